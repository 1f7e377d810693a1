// SPDX-License-Identifier: MIT
// TarWriter: a tar or tar.gz file written entry by entry, for kolt convert.
//
// Each file gets a ustar header; a pax extended record goes before it
// where ustar cannot say what it must: a name of more than 100 bytes that
// no '/' splits into ustar's 155-byte prefix and 100-byte name, or of any
// byte outside printable ASCII; a size of 8 GiB or more; a time before 1970
// or past ustar's 33 bits. Files are regular, owned by uid and gid 0 with
// no user or group names, mode 0644 or 0444. A plain tar is padded to whole
// 10240-byte records, as tar programs write it; a tar.gz is gzip through
// zlib and ends where its data does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/streams.h"

namespace kolt::cli {

class TarWriter {
 public:
  TarWriter(TStream& out, bool gzip);
  ~TarWriter();
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;

  // Starts a file of size bytes (its data follows through WriteData).
  void BeginFile(const std::string& utf8_path, std::int64_t size, std::int64_t unix_time,
                 bool read_only);
  void WriteData(const void* data, std::int64_t count);
  // Ends the file: EWriteError when it took another count than BeginFile said.
  void FinishFile();
  // Writes the end of the archive (and of the gzip stream).
  void Close();

  static constexpr std::size_t kBlock = 512;
  static constexpr std::size_t kRecord = 10240;

 private:
  struct Deflater;
  void Put(const void* data, std::size_t count);
  void Emit(const std::uint8_t* data, std::size_t count, bool finish);
  void PutHeader(const std::string& name, std::int64_t size, std::int64_t unix_time,
                 std::uint32_t mode, char type);

  TStream& out_;                        // the tar or tar.gz file
  std::unique_ptr<Deflater> deflater_;  // the gzip stream, for tar.gz
  std::vector<std::uint8_t> buffer_;    // output not yet written (deflated, for tar.gz)
  std::uint64_t offset_ = 0;            // bytes of the tar so far
  std::int64_t size_ = 0;               // bytes the current file announced
  std::int64_t taken_ = 0;              // bytes it took so far
};

}  // namespace kolt::cli
