// SPDX-License-Identifier: MIT
// FileSource: an archive file read through positioned reads, so several
// threads read one open file at their own places.
//
// Reads never ask past the size given (the file's size when the run
// began): at the end a positioned read answers 0 on POSIX but a system
// error on Windows, and a short archive must read the same everywhere. It
// names itself as the file does, so a short read says the same on every
// thread. Once stopping (if given) is set, reads return 0. Internal to the
// library's readers; not installed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/streams.h"

namespace kolt::api {

class FileSource : public TStream {
 public:
  // file must outlive the source; start is the first position read.
  FileSource(const TFileStream& file, std::int64_t start, std::int64_t size,
             const std::atomic<bool>* stopping)
      : file_(file), size_(size), position_(start), stopping_(stopping) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (stopping_ != nullptr && stopping_->load(std::memory_order_relaxed)) return 0;
    count = std::min(count, size_ - position_);
    if (count <= 0) return 0;
    std::int64_t n = file_.ReadAt(position_, buffer, count);
    if (n > 0) position_ += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    std::int64_t base = origin == SeekOrigin::kBeginning ? 0
                        : origin == SeekOrigin::kCurrent ? position_
                                                         : size_;
    if (base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
  }
  std::int64_t Size() override { return size_; }
  std::string Describe() const override { return file_.Describe(); }

 private:
  const TFileStream& file_;            // the archive, not owned
  std::int64_t size_;                  // the file's size when the run began
  std::int64_t position_;              // next byte to read
  const std::atomic<bool>* stopping_;  // read nothing more (may be null)
};

}  // namespace kolt::api
