// SPDX-License-Identifier: MIT
// ReadAhead: a stream read through a window of 64 KiB, for the extractor's
// headers, names and small entries' data: a run over many small entries
// then costs one read per window, not a seek and three reads per entry.
// A read at least the window's size that starts outside it goes to the
// stream itself, so large data is not copied twice. Reading only; the
// stream below must not move under it. Internal to the library's readers;
// not installed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/streams.h"

namespace kolt::api {

class ReadAhead : public TStream {
 public:
  explicit ReadAhead(TStream& base) : base_(base), position_(base.Position()) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
      const std::int64_t at = position_ + done;
      if (at < start_ || at >= start_ + filled_) {
        if (count - done >= kSize) {
          base_.SetPosition(at);
          const std::int64_t n = base_.Read(out + done, count - done);
          if (n <= 0) break;
          done += n;
          continue;
        }
        if (bytes_.empty()) bytes_.resize(kSize);
        base_.SetPosition(at);
        start_ = at;
        filled_ = std::max<std::int64_t>(base_.Read(bytes_.data(), kSize), 0);
        if (filled_ == 0) break;
      }
      const std::int64_t n = std::min(count - done, start_ + filled_ - at);
      std::memcpy(out + done, bytes_.data() + (at - start_), static_cast<std::size_t>(n));
      done += n;
    }
    position_ += done;
    return done;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    const std::int64_t base = origin == SeekOrigin::kBeginning ? 0
                              : origin == SeekOrigin::kCurrent ? position_
                                                               : base_.Size();
    if (base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
  }
  std::int64_t Size() override { return base_.Size(); }
  std::string Describe() const override { return base_.Describe(); }

 private:
  static constexpr std::int64_t kSize = 65536;
  TStream& base_;                    // the archive, not owned
  std::vector<std::uint8_t> bytes_;  // the window, made at the first read
  std::int64_t start_ = 0;           // stream position of bytes_[0]
  std::int64_t filled_ = 0;          // bytes of the window that hold data
  std::int64_t position_;            // the reader's position
};

}  // namespace kolt::api
