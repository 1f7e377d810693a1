// SPDX-License-Identifier: MIT
// writer: an archive from host files and streams, named in UTF-8, on one
// thread or on a pool; the same bytes either way. Entries of another
// archive can be copied in as they are stored, beside the coded ones.
//
// Coded entries try the method asked for (auto: the codecs an entry's size
// and a sample of its bytes say can win, the smallest of them wins; a
// method that does not make an entry smaller gives way to the stored
// form). A key scrambles and locks every coded entry (a stored one
// is never locked). A source that gives fewer bytes than its size raises
// EFileShrank; one that grew or changed otherwise is archived at the size
// it had and reported through WriteOptions::warning. A pool bounds the
// memory it takes whatever the files (large entries spool to temporary
// files). Entry names are UTF-8 with "/" or "\" separators and are stored
// in code page 1252; a name 1252 cannot hold, or one over 255 bytes there,
// raises std::invalid_argument (stored_name_of, archive_walk.h) before
// anything of its entry is written; inputs the format cannot hold (over
// 2,147,483,647 bytes, alone or in total) raise WriterError. Every
// callback runs on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../platform/api_export.h"
#include "archive_walk.h"
#include "write_method.h"

namespace kolt::api {

struct WriteOptions {
  WriteMethod method = WriteMethod::kAuto;
  // The LH5 encoder (lh5, and the LH5 candidate of auto); not stored.
  Lh5Level lh5_level = Lh5Level::kExact;
  std::int32_t key = 0;  // scrambles and locks coded entries; 0: none
  // Coding threads: 0 for the cores this process may use, 1 for the
  // caller's thread alone (no pool).
  unsigned threads = 0;
  // Where a pool spools the candidates of large entries ("" for TMPDIR or
  // /tmp); put it beside the archive, where the room for it is expected.
  std::string spool_folder = {};
  // The archive header is marked locked although no key codes anything:
  // a rewrite that copies a locked archive's entries keeps its mark.
  bool locked_header = false;
  // Input bytes of all entries the writer has finished with so far.
  std::function<void(std::int64_t bytes_done)> bytes_done = {};
  // After each coded entry is written, in archive order.
  std::function<void(const WrittenEntry&)> written = {};
  // A file that failed (it could not be opened, it shrank, ...): true
  // leaves it out, nothing of it written, and goes on; false (or unset)
  // raises the failure. In archive order, on the caller's thread.
  std::function<bool(const std::exception& error)> on_failure = {};
  // A source that changed while it was read (subject: its host path; text:
  // kFileChangedText).
  std::function<void(const std::string& subject, std::string_view text)> warning = {};
};

// Counts over every entry of the archive so far, copied and coded.
struct WriteTotals {
  std::size_t entries = 0;
  std::size_t copied = 0;          // of them copied as stored
  std::int64_t original_size = 0;  // their original sizes
  std::int64_t packed_size = 0;    // their sizes in the archive
};

class KOLT_API Writer {
 public:
  // Writes the archive header at out's position (patched by finish()).
  // out must be seekable and resizable, and outlive the writer.
  Writer(TStream& out, WriteOptions options);
  // Stops work still running; what was written stays (an unfinished
  // archive: write to a temporary and rename it once finish() returns).
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Adds the host file host_path (UTF-8) as entry_name (UTF-8); its time
  // stamp and read-only bit come from the file. On a pool the file is
  // read later and its failure raised from a later call; expected_size
  // (-1: unknown) only lets a large file start early there.
  void add_file(const std::string& host_path, std::string_view entry_name,
                std::int64_t expected_size = -1);
  // Adds the bytes of data from its position to its end as entry_name
  // (UTF-8). data must be seekable, serve this entry alone and stay until
  // finish(): a pool reads it later, from its workers one at a time.
  void add_stream(TStream& data, std::string_view entry_name, std::uint32_t dos_date_time,
                  std::uint16_t attributes);
  // Copies entry, of the archive source holds, as it is stored: its header
  // (method, lock mode, checksum, time stamp, attributes), its stored name
  // and its coded bytes from entry.data_offset, never decoded, so a locked
  // entry stays locked under the key it was written with, whatever this
  // writer's key. Entries queued before it are written first. A copy calls
  // no callback and is not kept in entries(): copying a large archive
  // keeps nothing per entry. WriterError for a negative size or a total
  // past what the archive header holds; EReadError when source ends first.
  void copy_stored(const ArchiveEntry& entry, TStream& source);
  // Writes what is queued, then patches the archive header.
  void finish();

  // The coded entries written so far, in order.
  const std::vector<WrittenEntry>& entries() const;
  WriteTotals totals() const;
  // Threads coding (0 on the caller's thread alone).
  unsigned threads() const;

 private:
  struct KOLT_HIDDEN impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace kolt::api
