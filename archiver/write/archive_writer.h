// SPDX-License-Identifier: MIT
// ArchiveWriter: assembles files into an archive that the expansion reads.
//
// Entries stream from their source to the archive; sizes and the checksum
// are patched into the entry header after the data, so no file is held in
// memory. A method that would not make an entry smaller is replaced by the
// stored form. With a key, coded entries are scrambled and locked (LockMode
// 2, checksum plus key); stored entries are never locked.
//
// A source that changes while it is read is never archived silently wrong:
// one that gives fewer bytes than its size raises EFileShrank (the archive
// is left incomplete); one that grew, or whose file changed otherwise, is
// archived at the size it had and reported through Options::warning with
// kFileChangedText.
//
// The output must be seekable and resizable (a file or memory stream).
// Raises the platform's stream errors, and WriterError for inputs the
// format cannot hold (names over 255 bytes, files over 2,147,483,647 bytes,
// a total over that size). ParallelArchiveWriter (parallel_writer.h) writes
// the same bytes with several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../archiver.h"
#include "writer_rules.h"

namespace kolt {

class ArchiveWriter {
 public:
  struct Options {
    WriteMethod method = WriteMethod::kAuto;
    Lh5Level lh5_level = Lh5Level::kExact;             // the LH5 encoder, lh5 and auto alike
    std::int32_t key = 0;                              // 0: no key
    std::function<void(std::int32_t&)> progress = {};  // per input chunk, as expansion
    // Whole-run progress: input bytes of all entries so far that the writer
    // has finished with, counting each entry's candidate methods as shares
    // of it; rises to the sum of the entries' sizes.
    std::function<void(std::int64_t bytes_done)> bytes_done = {};
    // A source that changed while it was read (subject: its host path or
    // entry name; text: kFileChangedText). Nothing raises after it.
    std::function<void(const std::string& subject, std::string_view text)> warning = {};
  };

  // Writes the archive header at out's position at once (patched by Finish).
  ArchiveWriter(TStream& out, Options options);

  // Adds a host file (UTF-8 path) as entry_name (1252 bytes, "\" or "/"
  // separators; "/" is stored as "\"). Time stamp, read-only bit and size
  // come from the file.
  void AddFile(const std::string& host_path, std::string_view entry_name);
  // Adds data from a seekable stream of known size.
  void AddStream(TStream& data, std::string_view entry_name, std::uint32_t dos_date_time,
                 std::uint16_t attributes);
  // Copies an entry of another archive unchanged, its data read from
  // source's position (writer_rules::CopyRawEntry); header is that entry's
  // header as stored, name its stored name.
  void AddRaw(TStream& source, const TEntryHeader& header, const ShortString& name);
  // Patches TotalSize. No entry may be added afterwards.
  void Finish();

  const std::vector<WrittenEntry>& Entries() const { return entries_; }

 private:
  // Returns false when the source grew past size (checked after the data).
  bool WriteEntry(TStream& data, std::int64_t size, std::string_view entry_name,
                  std::uint32_t dos_date_time, std::uint16_t attributes);
  // Codes size bytes of data into out_ at its position; the coded size, or
  // empty when the method did not make it smaller. EFileShrank when the
  // codec ran out of data before size bytes.
  std::optional<std::int64_t> TryMethod(TStream& data, std::int64_t data_start, std::int64_t size,
                                        std::uint8_t method, std::uint32_t& checksum);
  void Warn(const std::string& subject);

  TStream& out_;                       // the archive being written
  Options options_;                    // method, key, progress
  TArchiver coder_;                    // runs the codec frame with the writer's key
  std::int64_t start_ = 0;             // position of the archive header in out_
  std::int64_t total_ = 0;             // sum of the original sizes so far
  std::int64_t units_ = 0;             // progress: bytes times writer_rules::ProgressWeight
  std::vector<WrittenEntry> entries_;  // what has been written, in order
  bool finished_ = false;              // Finish() has run
};

}  // namespace kolt
