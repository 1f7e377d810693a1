// SPDX-License-Identifier: MIT
// ZipWriter: a zip file written entry by entry in bounded memory, for
// kolt convert.
//
// A zip file ends with a central directory that repeats every entry's
// header, so a writer that keeps it in memory (as libarchive does) grows by
// some ninety bytes an entry: 90 MB for a million entries. This one keeps
// at most kDirectoryInMemory bytes of it and spools the rest to an unnamed
// temporary file in the output's folder, copied behind the data at the end. One
// compressor serves every entry (reset, not set up again). A file of up to
// kHeldInMemory bytes is held whole, then stored when deflate does not make
// it smaller (as zip(1) does) and deflated else, its sizes in its header. A
// larger one is stored when a DeflateProbe over its bytes found it no
// smaller deflated (its sizes and CRC in its header), else deflated as it
// arrives, with a data descriptor after the data. Names are flagged as UTF-8, with the DOS time and
// a Unix time stamp (where its 32 bits hold the time), and Unix permissions 0644 or 0444; zip64
// records are added where the entry count or an offset outgrows the classic fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/streams.h"

namespace kolt::cli {

class DeflateProbe;

class ZipWriter {
 public:
  // Writes into out; spool_beside names the output, in whose folder the
  // directory's temporary is made when it is needed.
  ZipWriter(TStream& out, std::string spool_beside);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts a file of size bytes (its data follows through WriteData). A
  // file larger than kHeldInMemory is stored when probe has taken its bytes
  // and found them no smaller deflated; the same bytes must follow
  // (EWriteError at FinishFile else).
  void BeginFile(const std::string& utf8_path, std::int64_t size, std::uint32_t dos_date_time,
                 std::int64_t unix_time, bool read_only, const DeflateProbe* probe = nullptr);
  void WriteData(const void* data, std::int64_t count);
  // Ends the file: EWriteError when it took another count than BeginFile said.
  void FinishFile();
  // Writes the central directory and the end records.
  void Close();

  static constexpr std::size_t kDirectoryInMemory = 4 << 20;
  static constexpr std::size_t kHeldInMemory = 4 << 20;

 private:
  friend class DeflateProbe;
  struct Deflater;
  void Put(const void* data, std::size_t count);
  void Flush();
  void SpillDirectory();
  void Deflate(const std::uint8_t* data, std::size_t count, bool finish);
  void PutExtendedTime(std::vector<std::uint8_t>& out) const;
  void PutLocalHeader();
  void PutHeld();
  std::uint16_t Flags() const;
  std::uint16_t VersionNeeded() const;

  TStream& out_;                        // the zip file
  std::string spool_beside_;            // the output's path, for the temporary
  std::vector<std::uint8_t> buffer_;    // output not yet written
  std::uint64_t offset_ = 0;            // bytes of the zip file so far
  std::unique_ptr<Deflater> deflater_;  // the one compressor
  // The current file.
  std::string name_;                       // its UTF-8 name
  std::uint64_t header_offset_ = 0;        // offset of its local header
  std::uint32_t dos_ = 0;                  // its DOS time stamp
  std::int64_t unix_time_ = 0;             // its Unix time stamp
  bool has_unix_time_ = false;             // written: the stamp fits in 32 bits
  std::uint32_t mode_ = 0;                 // its Unix permissions and type
  std::int64_t size_ = 0;                  // bytes it announced
  std::int64_t taken_ = 0;                 // bytes it took so far
  std::uint32_t crc_ = 0;                  // CRC-32 of what it took
  std::uint32_t probe_crc_ = 0;            // the CRC-32 its probe found, when stored unheld
  std::uint64_t packed_ = 0;               // bytes of its data in the zip
  bool stored_ = false;                    // written as is: deflate made it no smaller
  bool held_ = false;                      // held whole until it is finished
  std::vector<std::uint8_t> held_data_;    // its bytes, while held
  std::vector<std::uint8_t> held_packed_;  // them deflated, once finished
  // The central directory.
  std::vector<std::uint8_t> directory_;  // its part still in memory
  std::unique_ptr<TStream> spool_;       // its part spilled (an unnamed temporary), once needed
  std::uint64_t directory_size_ = 0;     // its bytes in all
  std::uint64_t entries_ = 0;            // files finished
};

// Deflate over a file's bytes, counted and not kept, with their CRC: what
// a ZipWriter needs to store a file too large to hold before its header.
// The count is flushed at every kCheckEvery bytes, and deflating stops once
// the file is sure to shrink, so a file that deflates well costs little;
// the flushes cost a few bytes a check, so a file deflate would shrink by
// no more than that is stored.
class DeflateProbe : public TStream {
 public:
  // Takes a file of size bytes.
  explicit DeflateProbe(std::int64_t size);
  ~DeflateProbe() override;
  DeflateProbe(const DeflateProbe&) = delete;
  DeflateProbe& operator=(const DeflateProbe&) = delete;

  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return taken_; }

  // Ends the deflate stream: all bytes taken.
  void Finish();
  bool finished() const { return finished_; }
  // Deflate makes the bytes smaller (once finished).
  bool smaller() const { return shrinks_; }
  std::int64_t taken() const { return taken_; }
  std::uint32_t crc() const { return crc_; }

  static constexpr std::int64_t kCheckEvery = 1 << 20;

 private:
  void Run(const std::uint8_t* data, unsigned count, int flush);
  void Check();

  std::unique_ptr<ZipWriter::Deflater> deflater_;  // counts, output dropped
  std::int64_t size_;                              // bytes the file has
  std::int64_t taken_ = 0;                         // bytes taken
  std::uint64_t packed_ = 0;                       // bytes deflate made of them so far
  std::uint32_t crc_ = 0;                          // CRC-32 of them
  bool shrinks_ = false;                           // deflate makes the file smaller
  bool finished_ = false;                          // all bytes taken
};

}  // namespace kolt::cli
