// SPDX-License-Identifier: MIT
// LZH encoder: for every position the longest earlier string (3..60 bytes)
// among the preceding 4036 positions, else a literal, coded with the
// adaptive model shared with the decoder. Its choices fix the output bit
// for bit, so the order of reads, insertions and deletions is part of it.
#include <cstring>

#include "archiver/codecs/codecs.h"
#include "archiver/codecs/lzh/lzh_bit_writer.h"
#include "archiver/codecs/lzh/lzh_match_tree.h"
#include "archiver/codecs/lzh/lzh_model.h"

namespace kolt {
namespace {

// What one encoding run owns; zero-filled, so the look-ahead beyond a short
// input and the mirror before it is written read the same every run.
struct LzhEncodeState {
  LzhModel model;      // the adaptive code
  LzhMatchTree trees;  // window, mirror and match trees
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
