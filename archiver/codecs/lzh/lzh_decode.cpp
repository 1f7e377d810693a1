// SPDX-License-Identifier: MIT
// LZH decoder: adaptive-Huffman symbols walked bit by bit from the root,
// offsets through the fixed prefix code, copies through the 4096-byte
// window that starts as 4036 spaces.
//
// The stream is untrusted and never validated: every symbol the walk can
// reach is in range and every window index is masked, so damage shows only
// in the output (and so in the checksum), or as EDataUnderrun where the
// decoder needs bits past the end of the data.
//
// Output is kept in a linear buffer after 4096 bytes of history and reaches
// the frame in bulk: before every byte fetch that could refill the frame's
// input (where the progress event can look at Dest) and at the end. So Dest
// sees the same writes at the same moments as with one PutByte per byte,
// and a failing write stops the run at the same byte.
#include <algorithm>
#include <cstring>

#include "archiver/codecs/codecs.h"
#include "archiver/codecs/lzh/lzh_model.h"
#include "archiver/common/codec_errors.h"
#include "archiver/common/frame_output.h"

namespace kolt {
namespace {

// Linear output: history, then up to kSpan bytes not yet slid out, then
// slack for a match started just before the slide mark and an 8-byte
// over-copy. The span is a multiple of the window, so a linear index and
// the ring position it stands for agree modulo 4096.
constexpr int kSpan = 8 * kLzhWindowSize;
constexpr int kSlideAt = kLzhWindowSize + kSpan;
constexpr int kBufferBytes = kSlideAt + kLzhLookAhead + 8;
// The first byte is written at ring position 4036, one window above the
// start so that every distance (up to 4096) stays inside the buffer.
constexpr int kFirstIndex = kLzhWindowSize + kLzhStartPos;

// What one decoding run owns; zero-filled, so the look-ahead positions
// (4036..4095) a damaged stream may read before they are written are fixed.
struct LzhDecodeState {
  LzhModel model;                     // the adaptive code
  std::uint8_t buffer[kBufferBytes];  // history + output not yet slid out
};

// Pending input bits, left-aligned in 16 bits. A refill takes at most one
// byte, and only when 8 or fewer bits are pending, so the bytes taken from
// the frame (and when) are exactly those of the stream's definition.
// OnFetch runs before a fetch that would make the frame refill.
template <typename OnFetch>
class LzhBitReader {
 public:
  // A refill comes whenever 8 or fewer bits are pending, so the last code
  // of a stream may have fetched one byte past its end (read as 0); a
  // second such fetch comes only for bits the data does not hold.
  static constexpr std::int32_t kReadAhead = 1;

  LzhBitReader(CodecFrame& frame, OnFetch on_fetch) : frame_(frame), on_fetch_(on_fetch) {
    frame_.LimitReadsPastEnd(kReadAhead);
  }

  // At the end of a run: the fetch that found the end of the input added 8
  // zero bits below the data's last ones (a later fetch raises in the
  // frame), so fewer than 8 pending means some of them were used as data.
  void CheckEnd() const {
    if (frame_.InputEnded() && count_ < 8) throw EDataUnderrun();
  }

  unsigned ReadBits8() {
    RefillData();
    unsigned v = buf_ >> 8;
    buf_ = (buf_ << 8) & 0xFFFFu;
    count_ -= 8;
    return v;
  }

  // count 1..6.
  unsigned ReadBits(unsigned count) {
    RefillData();
    unsigned v = buf_ >> (16 - count);
    buf_ = (buf_ << count) & 0xFFFFu;
    count_ -= count;
    return v;
  }

  // Walks the tree from the root to a leaf, then counts the symbol along
  // the path just walked.
  unsigned ReadSymbol(LzhModel& m) {
    // Filled from the end: the root last, the leaf at path[depth] first.
    std::uint16_t path[kLzhMaxPath];
    path[kLzhMaxPath - 1] = kLzhRoot;
    unsigned depth = kLzhMaxPath - 1;
    unsigned c = m.child[kLzhRoot];
    unsigned buf = buf_;
    unsigned count = count_;
    while (c < kLzhLeafMark) {
      if (count <= 8) {
        // The symbol walk uses the byte as it comes, even one handed out
        // after a cancelled refill; the data readers take 0 then.
        buf |= static_cast<unsigned>(Fetch()) << (8 - count);
        count += 8;
      }
      const unsigned node = c + (buf >> 15);
      if (depth > 0) path[--depth] = static_cast<std::uint16_t>(node);
      c = m.child[node];
      buf = (buf << 1) & 0xFFFFu;
      --count;
    }
    buf_ = buf;
    count_ = count;
    unsigned symbol = c - kLzhLeafMark;
    if (depth > 0) {
      LzhUpdateModelAlong(m, symbol, path + depth, kLzhMaxPath - depth);
    } else {  // deeper than any real tree: walk the parents instead
      LzhUpdateModel(m, symbol);
    }
    return symbol;
  }

  // Eight bits first (code plus the first low bits), then the rest of the
  // six low bits.
  unsigned ReadOffset() {
    unsigned v = ReadBits8();
    unsigned high = kLzhOffsetTables.decode_high[v];
    unsigned n = kLzhOffsetTables.decode_length[v] - 2u;
    unsigned low = ((v << n) | ReadBits(n)) & 0x3Fu;
    return (high << 6) | low;
  }

 private:
  std::uint8_t Fetch() {
    if (frame_.PendingInputCount() == 0) on_fetch_();
    return frame_.GetByte();
  }

  void RefillData() {
    if (count_ <= 8) {
      unsigned b = Fetch();
      if (frame_.InputExhausted()) b = 0;
      buf_ |= b << (8 - count_);
      count_ += 8;
    }
  }

  CodecFrame& frame_;   // the byte source
  OnFetch on_fetch_;    // hands the pending output to the frame
  unsigned buf_ = 0;    // pending bits, bit 15 next; never above 16 bits
  unsigned count_ = 0;  // valid bits in buf_, 0..16
};

}  // namespace

void LzhDecode(CodecFrame& frame, std::int32_t expected_size) {
  // Nothing to produce: nothing is allocated, read or written. A negative
  // size, which only a damaged header gives, produces nothing either.
  if (expected_size <= 0) return;
  auto state = LzhAllocateBlock<LzhDecodeState>();
  LzhModel& model = state->model;
  std::uint8_t* const buffer = state->buffer;
  LzhInitModel(model);
  std::memset(buffer + kLzhWindowSize, kLzhFillByte, kLzhStartPos);
  std::uint8_t* out = buffer + kFirstIndex;  // next byte to produce
  std::uint8_t* flushed = out;               // first byte not yet handed to the frame
  auto flush = [&] {
    if (out > flushed) {
      const std::uint8_t* from = flushed;
      flushed = out;  // not handed twice if the frame raises
      PutPlainBytes(frame, from, static_cast<std::size_t>(out - from));
    }
  };
  auto on_fetch = [&] { flush(); };
  LzhBitReader<decltype(on_fetch)> in(frame, on_fetch);
  // 64 bits: a last match may run up to 59 past a size near 2^31.
  std::int64_t count = 0;
  while (count < expected_size) {
    if (out >= buffer + kSlideAt) {
      flush();
      std::memmove(buffer, out - kLzhWindowSize, kLzhWindowSize);
      out = flushed = buffer + kLzhWindowSize;
    }
    unsigned c = in.ReadSymbol(model);
    if (c < 256) {
      *out++ = static_cast<std::uint8_t>(c);
      ++count;
      continue;
    }
    const unsigned distance = in.ReadOffset() + 1;  // 1..4096 back
    const unsigned length = c - kLzhLengthBias;     // 3..60
    const std::uint8_t* src = out - distance;
    if (distance >= 8) {
      // Each 8-byte step reads bytes at least 8 back: all written already.
      for (unsigned k = 0; k < length; k += 8) std::memcpy(out + k, src + k, 8);
    } else {
      // Overlap repeats the bytes just written.
      for (unsigned k = 0; k < length; ++k) out[k] = src[k];
    }
    out += length;
    count += length;
  }
  in.CheckEnd();
  flush();
}

}  // namespace kolt
