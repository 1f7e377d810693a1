// SPDX-License-Identifier: MIT
// Gathers the frame's 8192-byte blocks into large writes for encode and
// decode: one system call per block costs a whole-process run more than
// the decoding itself when the output is a pipe.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/streams.h"

namespace kolt::cli {

// Write-only stream over target. Bytes reach target when the buffer fills
// and at Flush(), which the caller must call on success; a failed write
// raises target's EWriteError there. Position is the count of bytes taken.
class BufferedOutput : public TStream {
 public:
  explicit BufferedOutput(TStream& target, std::size_t capacity = 1 << 20)
      : target_(target), capacity_(capacity), buffer_(new std::uint8_t[capacity]) {}

  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* data, std::int64_t count) override {
    if (count <= 0) return 0;
    const auto n = static_cast<std::size_t>(count);
    if (size_ + n > capacity_) Flush();
    if (n >= capacity_) {
      target_.WriteBuffer(data, count);
    } else {
      // Bytes the frame stored in Room() are in place already.
      if (data != buffer_.get() + size_) std::memcpy(buffer_.get() + size_, data, n);
      size_ += n;
    }
    taken_ += count;
    return count;
  }
  // The free end of the buffer when count bytes fit there.
  std::uint8_t* Room(std::int64_t count) override {
    const auto n = static_cast<std::size_t>(count);
    return count >= 0 && n < capacity_ && n <= capacity_ - size_ ? buffer_.get() + size_ : nullptr;
  }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return taken_; }
  std::string Describe() const override { return target_.Describe(); }

  void Flush() {
    if (size_ == 0) return;
    target_.WriteBuffer(buffer_.get(), static_cast<std::int64_t>(size_));
    size_ = 0;
  }

 private:
  TStream& target_;                         // where the bytes go; not owned
  const std::size_t capacity_;              // bytes gathered before a write
  std::unique_ptr<std::uint8_t[]> buffer_;  // taken, not yet written: the first size_ bytes
  std::size_t size_ = 0;                    // bytes of buffer_ in use
  std::int64_t taken_ = 0;                  // bytes taken so far
};

}  // namespace kolt::cli
