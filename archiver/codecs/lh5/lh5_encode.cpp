// SPDX-License-Identifier: MIT
// LH5 encoder: the match tree finds the longest match at every position,
// a one-step lazy choice picks literal or match, and the block coder writes
// the symbols.
//
// Window layout (Lh5State::Window, 16641 bytes): input enters at indices
// 8448..16639; CurrentPos runs from 8448 (first fill) or 8192 (after a
// slide) up to 16383, with up to 256 bytes of look-ahead after it and the
// 8192 bytes before it as the match window. At 16384 indices 8192..16639
// move down to 0..8447 and the area after is refilled from the input.
// Bytes after the end of the input are part of the output's definition:
// 0x20 at the first fill, and whatever the area held before at a refill.
//
// Input is taken in bulk where the frame has plain bytes pending; that is
// the same as one GetByte per byte (the same refills, sums and progress),
// and once the frame has reported the end every byte goes through GetByte
// as the byte loop would.
#include <algorithm>
#include <cstring>

#include "archiver/codecs/codecs.h"
#include "archiver/codecs/lh5/lh5_block_coder.h"
#include "archiver/codecs/lh5/lh5_match_tree.h"
#include "archiver/codecs/lh5/lh5_state.h"

namespace kolt {
namespace {

constexpr int kFirstPos = kLh5WindowSize + kLh5MaxMatch;  // 8448
constexpr int kSlidePos = 2 * kLh5WindowSize;             // 16384
constexpr int kFillEnd = kSlidePos + kLh5MaxMatch;        // 16640, one past the refill area

class Lh5Encoder {
 public:
  Lh5Encoder(CodecFrame& frame, Lh5State& state)
      : frame_(frame), s_(state), tree_(state), coder_(frame, state) {}

  void Run() {
    tree_.Init();
    std::uint8_t* const win = s_.Window.get();
    s_.CurrentPos = kFirstPos;
    s_.Remaining = FirstFill(win);
    if (s_.Remaining == 0) return;  // nothing at all is written
    s_.MatchPos = 0;
    s_.MatchLen = 0;
    tree_.InsertPosition();
    while (s_.Remaining > 0) {
      const int last_len = s_.MatchLen;
      const int last_pos = s_.MatchPos;
      Advance();
      if (s_.MatchLen > s_.Remaining) s_.MatchLen = s_.Remaining;
      if (s_.MatchLen > last_len || last_len < kLh5MinMatch) {
        coder_.Output(win[s_.CurrentPos - 1], 0);
      } else {
        // The match found one position back is not beaten by the next one.
        coder_.Output(static_cast<std::uint32_t>(last_len + (256 - kLh5MinMatch)),
                      static_cast<std::uint32_t>(s_.CurrentPos - last_pos - 2) & 0x1FFF);
        for (int k = last_len - 1; k > 0; --k) Advance();
        if (s_.MatchLen > s_.Remaining) s_.MatchLen = s_.Remaining;
      }
    }
    coder_.SendBlock();
    coder_.WriteBits(7, 0);  // completes a partly filled last byte
  }

 private:
  bool PlainPending() const { return !frame_.InputExhausted() && !frame_.ScramblesInput(); }

  // Copies up to n pending plain bytes to dst; the count taken.
  int TakePending(std::uint8_t* dst, int n) {
    const int take = static_cast<int>(std::min<std::size_t>(frame_.PendingInputCount(), n));
    std::memcpy(dst, frame_.PendingInput(), static_cast<std::size_t>(take));
    frame_.SkipPendingInput(static_cast<std::size_t>(take));
    return take;
  }

  // GetByte for every index of the refill area; bytes after the end
  // (or while a cancelled refill keeps the frame exhausted) become 0x20.
  int FirstFill(std::uint8_t* win) {
    int real = 0;
    int i = kFirstPos;
    while (i < kFillEnd) {
      if (PlainPending() && frame_.PendingInputCount() > 0) {
        const int n = TakePending(win + i, kFillEnd - i);
        i += n;
        real += n;
        continue;
      }
      const std::uint8_t b = frame_.GetByte();
      if (frame_.InputExhausted()) {
        win[i] = kLh5FillByte;
      } else {
        win[i] = b;
        ++real;
      }
      ++i;
    }
    return real;
  }

  // Moves the window down by 8192 and refills up to the first end of input
  // (the 0 that GetByte returns there is stored); the real bytes stored.
  int Slide(std::uint8_t* win) {
    std::memmove(win, win + kLh5WindowSize, kFillEnd - kLh5WindowSize);
    int i = kFirstPos;
    for (;;) {
      if (PlainPending() && frame_.PendingInputCount() > 0) {
        i += TakePending(win + i, kFillEnd - i);
        if (i == kFillEnd) return kLh5WindowSize;
        continue;
      }
      win[i] = frame_.GetByte();
      if (frame_.InputExhausted()) return i - kFirstPos;
      if (i == kFillEnd - 1) return kLh5WindowSize;
      ++i;
    }
  }

  void Advance() {
    --s_.Remaining;
    if (++s_.CurrentPos == kSlidePos) {
      s_.Remaining += Slide(s_.Window.get());
      s_.CurrentPos = kLh5WindowSize;
    }
    tree_.RemovePosition();
    tree_.InsertPosition();
  }

  CodecFrame& frame_;    // the run's byte source and sink
  Lh5State& s_;          // window, tree and block of the run
  Lh5MatchTree tree_;    // longest matches
  Lh5BlockCoder coder_;  // symbols to blocks
};

}  // namespace

void Lh5Encode(CodecFrame& frame) {
  Lh5State state;
  Lh5Allocate(state, true);
  Lh5Encoder(frame, state).Run();
}

}  // namespace kolt
