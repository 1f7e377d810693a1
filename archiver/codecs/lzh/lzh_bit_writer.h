// SPDX-License-Identifier: MIT
// The LZH encoder's bit writer: symbol codes read off the adaptive model,
// offset codes, and the final partial byte. Bits go out most significant
// first through the frame's PutByte, at most two bytes per call.
#pragma once

#include <cstdint>

#include "../../common/codec_frame.h"
#include "lzh_model.h"

namespace kolt {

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

}  // namespace kolt
