// SPDX-License-Identifier: MIT
// Helpers of the LZH tests: the codec run through a frame over memory, and
// a parse of a stream into its literals and matches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "archiver/codecs/codecs.h"
#include "archiver/codecs/lzh/lzh_model.h"
#include "platform/streams.h"
#include "tests/support/test_support.h"

namespace kolt::test {

struct CodecResult {
  Bytes out;                   // bytes written to Dest
  std::uint32_t checksum = 0;  // the frame's sum of the plain data
};

using ProgressHandler = std::function<void(std::int32_t&)>;

// Encodes in through a frame whose budget lets a raw stream grow.
inline CodecResult LzhEncodeBytes(const Bytes& in, ProgressHandler progress = {}) {
  TMemoryStream src(in), dst;
  auto n = static_cast<std::int32_t>(in.size());
  CodecFrame frame(src, dst, n,
                   {.expanding = false, .output_margin = -n - 64, .progress = std::move(progress)});
  LzhEncode(frame);
  frame.Flush();
  return {dst.Bytes(), frame.Checksum()};
}

inline CodecResult LzhDecodeBytes(const Bytes& in, std::int32_t expected_size,
                                  ProgressHandler progress = {}) {
  TMemoryStream src(in), dst;
  CodecFrame frame(src, dst, static_cast<std::int32_t>(in.size()),
                   {.expanding = true, .progress = std::move(progress)});
  LzhDecode(frame, expected_size);
  frame.Flush();
  return {dst.Bytes(), frame.Checksum()};
}

inline std::uint32_t ByteSum(const Bytes& b) {
  std::uint32_t s = 0;
  for (std::uint8_t x : b) s += x;
  return s;
}

// One coded item of a stream: a literal or a match, at an output position.
struct LzhToken {
  std::size_t pos = 0;     // output position of its first byte
  unsigned length = 1;     // 1 for a literal, 3..60 for a match
  unsigned offset = 0;     // match offset, 0..4095
  unsigned code_bits = 0;  // length of the symbol's code when it was read
};

struct LzhParse {
  std::vector<LzhToken> tokens;
  unsigned max_code_bits = 0;  // longest symbol code met
};

// Reads the symbols of a well-formed stream (bits past its end are 0) until
// expected_size bytes are covered; independent of the decoder's reader.
inline LzhParse LzhParseStream(const Bytes& stream, std::size_t expected_size) {
  auto model = std::make_unique<LzhModel>();
  LzhInitModel(*model);
  std::size_t bit = 0;
  auto next_bit = [&]() -> unsigned {
    std::size_t byte = bit / 8;
    unsigned v = byte < stream.size() ? (stream[byte] >> (7 - bit % 8)) & 1u : 0u;
    ++bit;
    return v;
  };
  auto bits = [&](unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 1) | next_bit();
    return v;
  };
  LzhParse parse;
  std::size_t pos = 0;
  while (pos < expected_size) {
    unsigned c = model->child[kLzhRoot];
    unsigned depth = 0;
    while (c < kLzhLeafMark) {
      c = model->child[c + next_bit()];
      ++depth;
    }
    unsigned symbol = c - kLzhLeafMark;
    LzhUpdateModel(*model, symbol);
    LzhToken t;
    t.pos = pos;
    t.code_bits = depth;
    if (symbol >= 256) {
      t.length = symbol - kLzhLengthBias;
      unsigned v = bits(8);
      unsigned u = kLzhOffsetTables.decode_high[v];
      unsigned extra = kLzhOffsetTables.decode_length[v] - 2u;
      t.offset = u * 64 + (((v << extra) | bits(extra)) & 0x3Fu);
    }
    if (depth > parse.max_code_bits) parse.max_code_bits = depth;
    parse.tokens.push_back(t);
    pos += t.length;
  }
  return parse;
}

// Streams the encoder writes, bit for bit, and the decoder reads back.
struct LzhGolden {
  const char* name;
  Bytes plain;
  Bytes coded;
};

inline std::vector<LzhGolden> LzhGoldenVectors() {
  return {
      {"empty", {}, {}},
      {"one byte", ToBytes("a"), {0xF6, 0x80}},
      {"three literals", ToBytes("abc"), {0xF6, 0xFB, 0xBD, 0xE0}},
      // A match against the pre-filled spaces; the unwritten look-ahead
      // holds zeros, so the nearest space is the source.
      {"ten spaces", Bytes(10, 0x20), {0x93, 0x00, 0x00}},
      {"61 x", Bytes(61, 0x78), {0x04, 0x04, 0x00, 0x00}},
      {"hello", ToBytes("hello hello hello"), {0xFA, 0x7C, 0x7F, 0x18, 0x7F, 0xB9, 0x50, 0x28}},
  };
}

}  // namespace kolt::test
