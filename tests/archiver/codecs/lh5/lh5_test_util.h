// SPDX-License-Identifier: MIT
// Helpers of the LH5 tests: running the codec through a frame, writing
// streams bit by bit, and an independent reference decoder.
//
// The reference decoder is a plain transcription of the format's byte
// reader: a 16-bit look-ahead refilled one GetByte at a time, one PutByte
// per output byte, codes found by their canonical value. It is slow and
// simple on purpose, so the fast decoder can be checked against it for the
// symbols of a stream and for every moment the frame can show (reads,
// progress events, writes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archiver/common/codec_frame.h"
#include "archiver/common/lh5_level.h"
#include "tests/support/test_support.h"

namespace kolt::test {

// The codec through a fresh frame over memory streams.
struct CodecRun {
  Bytes output;                      // what reached Dest (after the final flush)
  std::uint32_t checksum = 0;        // the frame's checksum
  std::uint32_t input_sum = 0;       // sum of the input bytes the codec took
  std::int64_t source_position = 0;  // where Source stood at the end
};
// Encodes with a budget wide enough for incompressible data.
Bytes Lh5EncodeBytes(const Bytes& plain, Lh5Level level = Lh5Level::kExact);
CodecRun Lh5EncodeRun(const Bytes& plain, CodecFrame::Options options,
                      Lh5Level level = Lh5Level::kExact);
Bytes Lh5DecodeBytes(const Bytes& coded, std::int32_t expected_size);
CodecRun Lh5DecodeRun(const Bytes& coded, std::int32_t expected_size, CodecFrame::Options options);

// Writes fields most significant bit first; Finish pads with zero bits.
class BitWriter {
 public:
  void Put(int count, std::uint32_t value);
  // A small-set length in its 3-bit form with the unary extension.
  void PutSmallLength(int length);
  Bytes Finish() const;

 private:
  Bytes bytes_;
  int used_ = 8;  // bits used in the last byte
};

// One decoded symbol.
struct Lh5Token {
  bool match = false;
  std::uint32_t value = 0;   // literal byte, or match length 3..256
  std::uint32_t offset = 0;  // offset value 0..8191 (distance - 1)
  bool operator==(const Lh5Token&) const = default;
};
inline Lh5Token Literal(std::uint8_t b) {
  return {false, b, 0};
}
inline Lh5Token Match(std::uint32_t length, std::uint32_t offset) {
  return {true, length, offset};
}

// Applies tokens to a window of spaces: the bytes they stand for.
Bytes ApplyTokens(const std::vector<Lh5Token>& tokens);

// Writes one block with the given main (510) and offset (14) code lengths,
// which must be complete or hold one symbol (then written as a single-code
// set). The length-code set is a fixed complete one.
void PutBlock(BitWriter& w, const std::vector<int>& main_lengths,
              const std::vector<int>& offset_lengths, const std::vector<Lh5Token>& tokens);

// Reference decoding of a stream through the frame. EDataUnderrun when a
// symbol needs bits past the end of the input.
struct Lh5Parse {
  std::vector<std::uint32_t> block_sizes;   // symbol count of each block header read
  std::vector<std::uint64_t> block_starts;  // bit position of each header in the stream
  std::vector<Lh5Token> tokens;             // symbols in order
  std::uint64_t bits_used = 0;              // bits of the stream the symbols took
};
Lh5Parse Lh5ReferenceDecode(CodecFrame& frame, std::int32_t expected_size);
Lh5Parse Lh5ReferenceParse(const Bytes& coded, std::int32_t expected_size);

// Small streams pinned bit for bit: what the encoder writes of `plain`.
struct Lh5Vector {
  const char* name;
  std::string plain;
  Bytes coded;
};

const std::vector<Lh5Vector>& Lh5GoldenVectors();

}  // namespace kolt::test
