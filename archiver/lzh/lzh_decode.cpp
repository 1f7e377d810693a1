// LZH decoder: adaptive-Huffman symbols walked bit by bit from the root,
// offsets through the fixed prefix code, copies through the 4096-byte
// window that starts as 4036 spaces.
//
// The stream is untrusted and never validated: every symbol the walk can
// reach is in range and every window index is masked, so damage shows only
// in the output (and so in the checksum). Missing input reads as zero bits.
#include <cstring>

#include "archiver/codecs.h"
#include "archiver/lzh/lzh_model.h"

namespace kolt {
namespace {

// What one decoding run owns; zero-filled, so the look-ahead positions
// (4036..4095) a damaged stream may read before they are written are fixed.
struct LzhDecodeState {
  LzhModel model;                       // the adaptive code
  std::uint8_t window[kLzhWindowSize];  // the last 4096 bytes produced
};

// Pending input bits, left-aligned in 16 bits. A refill takes at most one
// byte, and only when 8 or fewer bits are pending, so the bytes taken from
// the frame (and when) are exactly those of the stream's definition.
class LzhBitReader {
 public:
  explicit LzhBitReader(CodecFrame& frame) : frame_(frame) {}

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

  // Walks the tree from the root to a leaf, then counts the symbol.
  unsigned ReadSymbol(LzhModel& m) {
    unsigned c = m.child[kLzhRoot];
    unsigned buf = buf_;
    unsigned count = count_;
    while (c < kLzhLeafMark) {
      if (count <= 8) {
        // The symbol walk uses the byte as it comes, even one handed out
        // after a cancelled refill; the data readers take 0 then.
        buf |= static_cast<unsigned>(frame_.GetByte()) << (8 - count);
        count += 8;
      }
      c = m.child[c + (buf >> 15)];
      buf = (buf << 1) & 0xFFFFu;
      --count;
    }
    buf_ = buf;
    count_ = count;
    unsigned symbol = c - kLzhLeafMark;
    LzhUpdateModel(m, symbol);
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
  void RefillData() {
    if (count_ <= 8) {
      unsigned b = frame_.GetByte();
      if (frame_.InputExhausted()) b = 0;
      buf_ |= b << (8 - count_);
      count_ += 8;
    }
  }

  CodecFrame& frame_;   // the byte source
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
  std::uint8_t* const window = state->window;
  LzhInitModel(model);
  std::memset(window, kLzhFillByte, kLzhStartPos);
  LzhBitReader in(frame);
  unsigned r = kLzhStartPos;
  // 64 bits: a last match may run up to 59 past a size near 2^31.
  std::int64_t count = 0;
  while (count < expected_size) {
    unsigned c = in.ReadSymbol(model);
    if (c < 256) {
      frame.PutByte(static_cast<std::uint8_t>(c));
      window[r] = static_cast<std::uint8_t>(c);
      r = (r + 1) & kLzhWindowMask;
      ++count;
      continue;
    }
    unsigned distance = in.ReadOffset() + 1;  // 1..4096 back
    unsigned i = (r - distance) & kLzhWindowMask;
    unsigned length = c - kLzhLengthBias;
    if (distance >= length && i + length <= kLzhWindowSize && r + length <= kLzhWindowSize) {
      // No byte of the copy reads one it wrote and neither side wraps, so
      // a block move gives what the byte loop would.
      std::memmove(window + r, window + i, length);
      frame.PutBytes(window + r, length);
      r = (r + length) & kLzhWindowMask;
    } else {
      // Overlap repeats the bytes just written; wrap goes round the window.
      for (unsigned k = 0; k < length; ++k) {
        std::uint8_t b = window[(i + k) & kLzhWindowMask];
        frame.PutByte(b);
        window[r] = b;
        r = (r + 1) & kLzhWindowMask;
      }
    }
    count += length;
  }
}

}  // namespace kolt
