// SPDX-License-Identifier: MIT
// Back half of the LH5 encoder: collects the symbols of a block, builds the
// block's three codes from their counts and writes the block.
//
// Symbols arrive one at a time from the match finder (Output). They are
// kept in Lh5State::SymbolBuffer in groups of eight behind a flag byte (bit
// 7 first: the symbol is a match); a literal takes one byte, a match three
// (length - 3, then the offset value, high byte first). A block is sent when
// a new group would start at or after index 16360, so a block ends only at a
// group boundary; SendBlock sends the last one when the input ends.
//
// Bits go out most significant first; a byte is handed to the frame's
// PutByte as soon as its last bit is known. PutByte's EUnableToCompress
// leaves at once, the block unfinished.
#pragma once

#include <bit>
#include <cstdint>

#include "../../common/codec_frame.h"
#include "lh5_state.h"

namespace kolt {

class Lh5BlockCoder {
 public:
  static constexpr int kFlushMark = 16360;  // 16384 - 24: room for a whole group after it

  // state: blocks taken by Lh5Allocate(state, true). Clears the counts and
  // the buffer.
  Lh5BlockCoder(CodecFrame& frame, Lh5State& state);

  // Buffers one symbol: a literal (0..255), or a match's main symbol
  // (length + 253, 256..509) with its offset value (distance - 1, 0..8191).
  void Output(std::uint32_t symbol, std::uint32_t offset) {
    std::uint8_t* buf = s_.SymbolBuffer.get();
    s_.FlagMask = static_cast<std::uint8_t>(s_.FlagMask >> 1);
    if (s_.FlagMask == 0) {
      s_.FlagMask = 0x80;
      if (s_.BufferPos >= kFlushMark) {
        SendBlock();
        s_.BufferPos = 0;
      }
      s_.FlagIndex = s_.BufferPos;
      buf[s_.FlagIndex] = 0;
      ++s_.BufferPos;
    }
    buf[s_.BufferPos++] = static_cast<std::uint8_t>(symbol);
    ++s_.MainFreq[symbol];
    if (symbol >= 256) {
      buf[s_.FlagIndex] |= s_.FlagMask;
      buf[s_.BufferPos] = static_cast<std::uint8_t>(offset >> 8);
      buf[s_.BufferPos + 1] = static_cast<std::uint8_t>(offset);
      s_.BufferPos += 2;
      ++s_.OffsetFreq[std::bit_width(offset)];
    }
  }

  // Builds the codes of the buffered symbols, writes the block and clears
  // the counts (not the buffer position: Output and the caller do that).
  void SendBlock();

  // Writes the low count (0..16) bits of v.
  void WriteBits(int count, std::uint32_t v) { WriteCode(count, (v << (16 - count)) & 0xFFFF); }
  // Writes the top count (0..16) bits of a left-aligned 16-bit value whose
  // other bits are 0.
  void WriteCode(int count, std::uint32_t x) {
    acc_ |= (x << 16) >> acc_bits_;
    acc_bits_ += count;
    while (acc_bits_ >= 8) {
      frame_.PutByte(static_cast<std::uint8_t>(acc_ >> 24));
      acc_ <<= 8;
      acc_bits_ -= 8;
    }
  }

 private:
  template <typename Emit>
  void ForEachMainLengthCode(Emit emit) const;
  void CountLengthCodes();
  void WriteSmallLengths(int n, int count_bits, int special_index);
  void WriteMainLengths();
  int TrimmedMainCount() const;

  CodecFrame& frame_;      // where the bytes go
  Lh5State& s_;            // buffer, counts and codes of the block
  std::uint32_t acc_ = 0;  // bits not yet written, bit 31 first; the rest 0
  int acc_bits_ = 0;       // bits in acc_, 0..7 between writes
};

}  // namespace kolt
