// LZH encoder: for every position the longest earlier string (3..60 bytes)
// among the preceding 4036 positions, else a literal, coded with the
// adaptive model shared with the decoder. Its choices fix the output bit
// for bit, so the order of reads, insertions and deletions is part of it.
#include <cstring>

#include "archiver/codecs.h"
#include "archiver/lzh/lzh_match_tree.h"
#include "archiver/lzh/lzh_model.h"

namespace kolt {
namespace {

// What one encoding run owns; zero-filled, so the look-ahead beyond a short
// input and the mirror before it is written read the same every run.
struct LzhEncodeState {
  LzhModel model;      // the adaptive code
  LzhMatchTree trees;  // window, mirror and match trees
};

// Output bits, most significant first, at most two bytes per call.
class LzhBitWriter {
 public:
  explicit LzhBitWriter(CodecFrame& frame) : frame_(frame) {}

  // Appends the top count (1..16) bits of code; the bits below are zero.
  void WriteBits(unsigned count, unsigned code) {
    buf_ |= code >> count_;
    count_ += count;
    if (count_ >= 8) {
      frame_.PutByte(static_cast<std::uint8_t>(buf_ >> 8));
      count_ -= 8;
      if (count_ >= 8) {
        frame_.PutByte(static_cast<std::uint8_t>(buf_));
        count_ -= 8;
        // The bits of code that did not fit, shifted to the top (a shift
        // by 16 leaves none).
        buf_ = ((code & 0xFFFFu) << (count - count_)) & 0xFFFFu;
      } else {
        buf_ = (buf_ << 8) & 0xFFFFu;
      }
    }
  }

  // The current code of symbol, read from the leaf up, then the update.
  void WriteSymbol(LzhModel& m, unsigned symbol) {
    std::uint32_t acc = 0;
    unsigned n = 0;
    unsigned k = m.parent[symbol + kLzhLeafMark];
    do {
      acc = (acc >> 1) | ((k & 1u) << 31);
      ++n;
      k = m.parent[k];
    } while (k != kLzhRoot);
    if (n > 16) {
      WriteBits(16, acc >> 16);
      WriteBits(n - 16, acc & 0xFFFFu);
    } else {
      WriteBits(n, acc >> 16);
    }
    LzhUpdateModel(m, symbol);
  }

  void WriteOffset(unsigned offset) {
    unsigned u = offset >> 6;
    WriteBits(kLzhOffsetTables.code_length[u], static_cast<unsigned>(kLzhOffsetTables.code[u])
                                                   << 8);
    WriteBits(6, (offset & 0x3Fu) << 10);
  }

  // The last partial byte, completed with zero bits.
  void Flush() {
    if (count_ > 0) frame_.PutByte(static_cast<std::uint8_t>(buf_ >> 8));
  }

 private:
  CodecFrame& frame_;   // the byte sink
  unsigned buf_ = 0;    // pending bits, left-aligned in 16 bits
  unsigned count_ = 0;  // pending bits, 0..7 between calls
};

}  // namespace

void LzhEncode(CodecFrame& frame) {
  auto state = LzhAllocateBlock<LzhEncodeState>();
  LzhModel& model = state->model;
  LzhMatchTree& trees = state->trees;
  std::uint8_t* const text = trees.text;
  LzhInitModel(model);
  LzhInitTrees(trees);
  unsigned s = 0;             // oldest position, the next to be overwritten
  unsigned r = kLzhStartPos;  // current position, always s + 4036
  std::memset(text, kLzhFillByte, kLzhStartPos);
  int n = 0;  // look-ahead count
  while (n < kLzhLookAhead) {
    std::uint8_t b = frame.GetByte();
    if (frame.InputExhausted()) break;
    text[r + static_cast<unsigned>(n)] = b;
    ++n;
  }
  if (n == 0) return;
  for (unsigned i = 1; i <= kLzhLookAhead; ++i) LzhInsertString(trees, r - i);
  LzhInsertString(trees, r);
  LzhBitWriter out(frame);
  while (n > 0) {
    unsigned length = trees.match_length;
    if (length > static_cast<unsigned>(n)) length = static_cast<unsigned>(n);
    if (length <= kLzhThreshold) {
      length = 1;
      out.WriteSymbol(model, text[r]);
    } else {
      out.WriteSymbol(model, length + kLzhLengthBias);
      out.WriteOffset(trees.match_offset);
    }
    unsigned i = 0;
    for (; i < length; ++i) {
      std::uint8_t b = frame.GetByte();
      if (frame.InputExhausted()) break;
      // The oldest string leaves before its first byte is overwritten.
      LzhDeleteString(trees, s);
      text[s] = b;
      if (s < kLzhLookAhead - 1) text[s + kLzhWindowSize] = b;
      s = (s + 1) & kLzhWindowMask;
      r = (r + 1) & kLzhWindowMask;
      LzhInsertString(trees, r);
    }
    // Past the end of the input the look-ahead drains.
    for (; i < length; ++i) {
      LzhDeleteString(trees, s);
      s = (s + 1) & kLzhWindowMask;
      r = (r + 1) & kLzhWindowMask;
      if (--n > 0) LzhInsertString(trees, r);
    }
  }
  out.Flush();
}

}  // namespace kolt
