// SPDX-License-Identifier: MIT
// Bit reader of the LH5 decoder: the stream's bits, most significant first,
// taken from the codec frame with the frame's observable behaviour of a
// reader that fetches one byte whenever fewer than 16 bits are left.
//
// Why it may look further ahead. That reader's fetches are observable only
// where a fetch reaches the frame's Source: a refill reads the next chunk and
// raises the progress event, and bytes written to Dest before that moment
// are visible to the handler. Bytes of the chunk already in the frame's
// buffer can be looked at without anyone noticing. So this reader keeps up
// to 64 bits and loads greedily from the pending chunk, but it calls
// GetByte (the only call that can refill) exactly where the byte reader
// would: when, after some bits were consumed, fewer than 16 remain and the
// pending chunk is used up. Before that call the decoder's pending output is
// handed to the frame (the OnFetch hook), and the bytes loaded so far are
// taken from the frame as the byte reader would have taken them. At the end
// of a run Commit() takes exactly the bytes the byte reader would have
// fetched by then, so the frame's input sum and position come out the same.
//
// When the frame unscrambles the input, the pending bytes are not plain and
// every byte goes through GetByte; the behaviour is the same, only slower.
//
// The end of the input. The byte reader holds 16 bits of look-ahead, so
// the last code of a stream has fetched up to two bytes past its end (each
// read as 0); this reader makes those same fetches, and a third is wanted
// only for bits the data does not hold: the frame then raises
// EDataUnderrun (its limit is set here). After a cancelled refill every
// further bit is 0 and GetByte is never called again.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "../../common/codec_frame.h"

namespace kolt {

class Lh5BitReader {
 public:
  // Bits a caller may consume after Load() without a further check.
  static constexpr int kLoadedBits = 56;
  // Pending bytes that must stay before a fast-path symbol: an 8-byte load,
  // and enough that the symbol (at most 44 bits) cannot bring the byte
  // reader to the end of the chunk.
  static constexpr std::ptrdiff_t kFastLead = 16;
  // Pending bytes the fast path needs to start: the lead plus one symbol's
  // load (at most 7 bytes).
  static constexpr std::ptrdiff_t kFastMargin = kFastLead + 7;

  // Fetches past the end of the data the byte reader makes for the last code.
  static constexpr std::int32_t kReadAhead = 2;

  explicit Lh5BitReader(CodecFrame& frame)
      : frame_(frame),
        direct_(!frame.ScramblesInput()),
        exhausted_(frame.InputExhausted()),
        ended_(frame.InputEnded()) {
    frame_.LimitReadsPastEnd(kReadAhead);
  }

  // --- Exact path: each consume is followed by the byte reader's fetches.
  // The next 16 bits, bit 15 first; valid after Settle() and every Consume.
  std::uint32_t Peek16() const { return static_cast<std::uint32_t>(bits_ >> 48); }

  // Brings the buffer to at least 16 bits: the reader's first step (the
  // first two bytes), and the way from the fast path back to the exact one
  // (which then needs no fetch: the fast path leaves bytes pending).
  template <typename OnFetch>
  void Settle(OnFetch&& on_fetch) {
    if (count_ < 16) Fill(on_fetch);
  }

  // Drops n (0..17) bits, then fetches as the byte reader would.
  template <typename OnFetch>
  void Consume(int n, OnFetch&& on_fetch) {
    if (n > 16) {
      Drop(n - 16);
      Fill(on_fetch);
      n = 16;
    }
    Drop(n);
    if (count_ < 16) Fill(on_fetch);
  }

  // Top n (0..16) bits as a number, then Consume(n).
  template <typename OnFetch>
  std::uint32_t Read(int n, OnFetch&& on_fetch) {
    std::uint32_t x = n == 0 ? 0 : static_cast<std::uint32_t>(bits_ >> (64 - n));
    Consume(n, on_fetch);
    return x;
  }

  // --- Fast path: the decoder's hot loop works on a copy of the cursor in
  // locals (so stores to the window cannot force reloads) while at least
  // kFastMargin bytes are pending, and hands it back afterwards.
  struct Cursor {
    std::uint64_t bits;        // as bits_
    int count;                 // as count_
    const std::uint8_t* next;  // as in_next_
    const std::uint8_t* end;   // as in_end_
  };
  bool FastReady() const { return in_end_ - in_next_ >= kFastMargin; }
  Cursor Export() const { return {bits_, count_, in_next_, in_end_}; }
  void Import(const Cursor& c) {
    bits_ = c.bits;
    count_ = c.count;
    in_next_ = c.next;
  }
  // Tops c up to at least kLoadedBits from the pending chunk (8 bytes there).
  static void Load(Cursor& c) {
    std::uint64_t w;
    std::memcpy(&w, c.next, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    // The bits past the whole bytes counted are the true next bits of the
    // chunk; a later load puts the same bits there again.
    c.bits |= w >> c.count;
    c.next += (63 - c.count) >> 3;
    c.count |= 56;
  }

  // Takes from the frame the bytes the byte reader would have fetched by
  // now. Call at the end of a run and when leaving it by an exception.
  void Commit() noexcept {
    if (!direct_ || in_base_ == nullptr) return;
    // The byte reader holds 16..23 bits; this one count_ bits, ending at a
    // byte boundary, so it is ahead by floor((count_ - 16) / 8) bytes.
    const std::uint8_t* fetched = in_next_ - ((count_ - 16) >> 3);
    if (fetched > in_end_) fetched = in_end_;
    if (fetched > in_base_) {
      frame_.SkipPendingInput(static_cast<std::size_t>(fetched - in_base_));
      in_base_ = fetched;
    }
  }

 private:
  template <typename OnFetch>
  void Fill(OnFetch& on_fetch) {
    while (count_ < 16) {
      if (in_next_ < in_end_) {
        bits_ |= static_cast<std::uint64_t>(*in_next_++) << (56 - count_);
        count_ += 8;
      } else {
        Fetch(on_fetch);
      }
    }
    // Cheap while bytes are pending, and saves byte steps later.
    if (in_end_ - in_next_ >= 8) {
      Cursor c = Export();
      Load(c);
      Import(c);
    }
  }

  void Drop(int n) {
    bits_ <<= n;
    count_ -= n;
  }

  // The byte reader's GetByte: the chunk is used up (or not visible).
  template <typename OnFetch>
  void Fetch(OnFetch& on_fetch) {
    if (exhausted_) {
      if (ended_) {
        (void)frame_.GetByte();  // 0, or EDataUnderrun past the read-ahead
        count_ += 8;             // every bit below count_ is already 0
      } else {
        count_ = 64;  // stopped: every bit below count_ is already 0
      }
      return;
    }
    if (direct_ && in_base_ != nullptr) {
      frame_.SkipPendingInput(static_cast<std::size_t>(in_end_ - in_base_));
    }
    in_base_ = in_next_ = in_end_ = nullptr;
    // GetByte refills only when nothing is pending; only then can anything
    // outside see the moment.
    if (frame_.PendingInputCount() == 0) on_fetch();
    const std::uint8_t b = frame_.GetByte();
    if (frame_.InputExhausted()) {
      exhausted_ = true;
      ended_ = frame_.InputEnded();
      count_ = ended_ ? count_ + 8 : 64;  // the bits below count_ are 0
      return;
    }
    bits_ |= static_cast<std::uint64_t>(b) << (56 - count_);
    count_ += 8;
    if (direct_) {
      in_base_ = in_next_ = frame_.PendingInput();
      in_end_ = in_next_ + frame_.PendingInputCount();
    }
  }

  CodecFrame& frame_;       // where the bytes come from
  const bool direct_;       // pending bytes are plain and may be looked at
  bool exhausted_;          // the input has ended or was stopped: all further bits are 0
  bool ended_;              // it ended (not stopped): fetches go on, counted by the frame
  std::uint64_t bits_ = 0;  // next bits, bit 63 first; below count_ zero or true next bits
  int count_ = 0;           // valid bits in bits_, 0..64
  const std::uint8_t* in_next_ = nullptr;  // next pending byte not yet loaded
  const std::uint8_t* in_end_ = nullptr;   // end of the pending chunk
  const std::uint8_t* in_base_ = nullptr;  // first pending byte not yet taken from the frame
};

}  // namespace kolt
