// SPDX-License-Identifier: MIT
// Spool: where one candidate's coded bytes wait until the writer reaches
// their entry. Small entries spool to memory; larger ones to an unnamed
// temporary file (gone with the descriptor, whatever ends the process), so
// the memory a run holds does not grow with the files in it.
//
// on_write(total) is called before each write with the size the spool
// would reach; it may throw to abandon the candidate (the write is not done).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/host_file.h"
#include "../../platform/streams.h"

namespace kolt {

class Spool : public TStream {
 public:
  // In memory when in_memory (room for `expected` bytes taken at once, so
  // the block never outgrows what it will hold), else an unnamed temporary
  // file in folder ("" for the host's temporary folder:
  // CreateUnnamedTemporary); EFCreateError when it cannot be made.
  Spool(bool in_memory, std::int64_t expected, const std::string& folder,
        std::function<void(std::int64_t)> on_write = {});
  ~Spool() override;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Appends only; reads go through CopyTo.
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return size_; }
  std::int64_t Size() override { return size_; }

  // Writes the whole content to out (EReadError, EWriteError).
  void CopyTo(TStream& out);
  // Drops the content now (a losing candidate), freeing its memory or disk.
  void Release();

 private:
  bool in_memory_;                              // memory_ holds the bytes, else file_
  std::unique_ptr<HostFile> file_;              // the temporary file
  std::vector<std::uint8_t> memory_;            // the bytes, when in memory
  std::int64_t size_ = 0;                       // bytes written
  std::function<void(std::int64_t)> on_write_;  // lets the owner abandon it
};

}  // namespace kolt
