// Gathers the frame's 8192-byte blocks into large writes for encode and
// decode: one system call per block costs a whole-process run more than
// the decoding itself when the output is a pipe.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/streams.h"

namespace kolt::cli {

// Write-only stream over target. Bytes reach target when the buffer fills
// and at Flush(), which the caller must call on success; a failed write
// raises target's EWriteError there. Position is the count of bytes taken.
class BufferedOutput : public TStream {
 public:
  explicit BufferedOutput(TStream& target, std::size_t capacity = 1 << 20)
      : target_(target), capacity_(capacity) {
    buffer_.reserve(capacity_);
  }

  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* data, std::int64_t count) override {
    if (count <= 0) return 0;
    const auto n = static_cast<std::size_t>(count);
    if (buffer_.size() + n > capacity_) Flush();
    if (n >= capacity_) {
      target_.WriteBuffer(data, count);
    } else {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      buffer_.insert(buffer_.end(), bytes, bytes + n);
    }
    taken_ += count;
    return count;
  }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return taken_; }
  std::string Describe() const override { return target_.Describe(); }

  void Flush() {
    if (buffer_.empty()) return;
    target_.WriteBuffer(buffer_.data(), static_cast<std::int64_t>(buffer_.size()));
    buffer_.clear();
  }

 private:
  TStream& target_;                   // where the bytes go; not owned
  const std::size_t capacity_;        // bytes gathered before a write
  std::vector<std::uint8_t> buffer_;  // taken, not yet written
  std::int64_t taken_ = 0;            // bytes taken so far
};

}  // namespace kolt::cli
