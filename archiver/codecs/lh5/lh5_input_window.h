// SPDX-License-Identifier: MIT
// The input of the fast and best LH5 encoders: the last 8192 bytes coded
// (the match window) and up to 64 KiB ahead, read from the frame in bulk.
//
// Positions are counted from the start of the input plus kPosBase, so a
// position never changes when the buffer slides and 0 is further back than
// any match may reach (a hash table cleared to 0 holds no candidate).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "../../common/codec_frame.h"
#include "lh5_state.h"

namespace kolt {

class Lh5InputWindow {
 public:
  static constexpr std::uint32_t kPosBase = kLh5WindowSize + 1;
  static constexpr int kAhead = 1 << 16;
  static constexpr int kBytes = kLh5WindowSize + kAhead;
  static constexpr int kSlack = 8;  // for 8-byte compares past the end

  explicit Lh5InputWindow(CodecFrame& frame)
      : frame_(frame), buf_(std::make_unique<std::uint8_t[]>(kBytes + kSlack)) {}

  // The byte at position p (base() <= p < end()).
  const std::uint8_t* At(std::uint32_t p) const { return buf_.get() + (p - base_); }
  std::uint32_t end() const { return end_; }
  bool InputDone() const { return done_; }

  // Makes at least want bytes from p on available when the input has them:
  // slides the window down to keep 8192 bytes before p and refills.
  void Reserve(std::uint32_t p, int want) {
    if (done_ || end_ - p >= static_cast<std::uint32_t>(want)) return;
    if (p - base_ > static_cast<std::uint32_t>(kLh5WindowSize)) {
      const std::uint32_t drop = p - base_ - kLh5WindowSize;
      std::memmove(buf_.get(), buf_.get() + drop, end_ - base_ - drop);
      base_ += drop;
    }
    Fill();
  }

 private:
  // Reads until the buffer is full or the input ends.
  void Fill() {
    std::uint8_t* const buf = buf_.get();
    std::uint32_t i = end_ - base_;
    while (i < static_cast<std::uint32_t>(kBytes)) {
      if (!frame_.InputExhausted() && !frame_.ScramblesInput() && frame_.PendingInputCount() > 0) {
        const auto take = std::min<std::size_t>(frame_.PendingInputCount(), kBytes - i);
        std::memcpy(buf + i, frame_.PendingInput(), take);
        frame_.SkipPendingInput(take);
        i += static_cast<std::uint32_t>(take);
        continue;
      }
      const std::uint8_t b = frame_.GetByte();
      if (frame_.InputExhausted()) {
        done_ = true;
        break;
      }
      buf[i++] = b;
    }
    end_ = base_ + i;
  }

  CodecFrame& frame_;                    // the run's byte source
  std::unique_ptr<std::uint8_t[]> buf_;  // bytes from position base_ on, zero slack after
  std::uint32_t base_ = kPosBase;        // position of buf_[0]
  std::uint32_t end_ = kPosBase;         // one past the last byte read
  bool done_ = false;                    // the frame has reported the end
};

}  // namespace kolt
