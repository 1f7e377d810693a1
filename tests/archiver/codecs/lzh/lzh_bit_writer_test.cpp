// SPDX-License-Identifier: MIT
// The encoder's bit writer: codes longer than 16 bits go out in two pieces
// and land bit-exact at any alignment; offsets are prefix code plus six
// low bits; the last byte is completed with zeros.
#include "archiver/codecs/lzh/lzh_bit_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "archiver/codecs/lzh/lzh_model.h"
#include "platform/streams.h"

namespace kolt {
namespace {

std::string CodeOf(const LzhModel& m, unsigned symbol) {
  std::string code;
  for (unsigned k = m.parent[symbol + kLzhLeafMark]; k != kLzhRoot; k = m.parent[k]) {
    code.insert(code.begin(), (k & 1u) ? '1' : '0');
  }
  return code;
}

std::string Bits(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  for (std::uint8_t b : bytes) {
    for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
  }
  return s;
}

// Runs f against a writer over a fresh frame; the bytes it wrote.
template <typename F>
std::vector<std::uint8_t> Written(F f) {
  TMemoryStream src, dst;
  CodecFrame frame(src, dst, 0, {.expanding = false, .output_margin = -1000});
  LzhBitWriter out(frame);
  f(out);
  out.Flush();
  frame.Flush();
  return dst.Bytes();
}

TEST(LzhBitWriter, DeepCodesAreWrittenWholeAtEveryAlignment) {
  // Fibonacci counts from just above the mass of the unseen symbols build
  // a chain on top of them: the deepest codes the model takes.
  auto model = std::make_unique<LzhModel>();
  LzhInitModel(*model);
  const unsigned counts[] = {350, 350, 700, 1050, 1750, 2800, 4550, 7350, 11900};
  unsigned left[9];
  std::copy(std::begin(counts), std::end(counts), left);
  for (bool any = true; any;) {
    any = false;
    for (unsigned k = 0; k < 9; ++k) {
      if (left[k] > 0) {
        LzhUpdateModel(*model, k);
        --left[k];
        any = true;
      }
    }
  }
  unsigned deepest = 0;
  for (unsigned s = 0; s < kLzhSymbols; ++s) {
    if (CodeOf(*model, s).size() > CodeOf(*model, deepest).size()) deepest = s;
  }
  const std::string code = CodeOf(*model, deepest);
  ASSERT_GT(code.size(), 16u);
  for (unsigned lead = 0; lead < 8; ++lead) {
    SCOPED_TRACE(lead);
    auto m = std::make_unique<LzhModel>(*model);
    auto bytes = Written([&](LzhBitWriter& out) {
      if (lead > 0) out.WriteBits(lead, (0xFFFFu << (16 - lead)) & 0xFFFFu);  // lead one-bits
      out.WriteSymbol(*m, deepest);
    });
    std::string want = std::string(lead, '1') + code;
    want.resize((want.size() + 7) / 8 * 8, '0');
    EXPECT_EQ(Bits(bytes), want);
    // The symbol has been counted as the decoder will count it.
    auto expect = std::make_unique<LzhModel>(*model);
    LzhUpdateModel(*expect, deepest);
    EXPECT_EQ(std::memcmp(m.get(), expect.get(), sizeof(LzhModel)), 0);
  }
}

TEST(LzhBitWriter, OffsetsArePrefixCodeThenSixBits) {
  struct Case {
    unsigned offset;
    const char* bits;
  };
  const Case cases[] = {
      {0, "000000000"},
      {5, "000000101"},
      {64 * 11 + 1, "10001000001"},
      {64 * 23 + 63, "101111111111"},
      {64 * 47, "1110111000000"},
      {4095, "11111111111111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string want = c.bits;
    want.resize((want.size() + 7) / 8 * 8, '0');
    EXPECT_EQ(Bits(Written([&](LzhBitWriter& out) { out.WriteOffset(c.offset); })), want);
  }
  // Nothing pending: the flush writes nothing.
  EXPECT_TRUE(Written([](LzhBitWriter&) {}).empty());
  EXPECT_EQ(Bits(Written([](LzhBitWriter& out) {
              out.WriteBits(16, 0xABCDu);
              out.WriteBits(16, 0x1234u);
            })),
            Bits({0xAB, 0xCD, 0x12, 0x34}));
}

}  // namespace
}  // namespace kolt
