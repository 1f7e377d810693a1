// SPDX-License-Identifier: MIT
// Exact LH5 streams: the encoder's output for small inputs is fixed bit for
// bit, and the decoder reads the hand-built streams of the format's corner
// cases (single-code sets, the zero-run field, overlapping matches, the
// pre-filled window, a block of 65536 symbols, codes longer than the
// lookup tables).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archiver/archiver_errors.h"
#include "archiver/codecs/lh5/lh5_code_builder.h"
#include "archiver/codecs/lh5/lh5_state.h"
#include "tests/archiver/codecs/lh5/lh5_test_util.h"

namespace kolt::test {
namespace {

TEST(Lh5Vectors, EncoderWritesTheExactStreams) {
  for (const Lh5Vector& v : Lh5GoldenVectors()) {
    EXPECT_EQ(Lh5EncodeBytes(ToBytes(v.plain)), v.coded) << v.name;
  }
}

TEST(Lh5Vectors, DecoderReadsThemBack) {
  for (const Lh5Vector& v : Lh5GoldenVectors()) {
    const auto size = static_cast<std::int32_t>(v.plain.size());
    EXPECT_EQ(Lh5DecodeBytes(v.coded, size), ToBytes(v.plain)) << v.name;
  }
  // The symbols of the two streams with matches, as the format spells them.
  EXPECT_EQ(Lh5ReferenceParse(Lh5GoldenVectors()[2].coded, 12).tokens,
            (std::vector<Lh5Token>{Literal('a'), Literal('b'), Literal('c'), Match(9, 2)}));
  EXPECT_EQ(Lh5ReferenceParse(Lh5GoldenVectors()[3].coded, 10).tokens,
            (std::vector<Lh5Token>{Literal('a'), Match(9, 0)}));
}

TEST(Lh5Vectors, EmptyInputWritesNothing) {
  EXPECT_TRUE(Lh5EncodeBytes({}).empty());
}

// At the second 'a' a 3-byte match exists, but the next position has a
// longer one, so the 'a' goes out as a literal and the 4-byte match follows.
TEST(Lh5Vectors, LazyChoicePrefersTheLongerMatchOneByteLater) {
  const Bytes plain = ToBytes("abcXbcdeabcde");
  const Bytes coded = Lh5EncodeBytes(plain);
  std::vector<Lh5Token> expected;
  for (char c : std::string("abcXbcdea")) expected.push_back(Literal(static_cast<std::uint8_t>(c)));
  expected.push_back(Match(4, 4));
  EXPECT_EQ(Lh5ReferenceParse(coded, 13).tokens, expected);
  EXPECT_EQ(Lh5DecodeBytes(coded, 13), plain);
}

TEST(Lh5CodeBuilder, FibonacciCountsAreLimitedTo16Bits) {
  Lh5State state;
  Lh5Allocate(state, true);
  std::uint16_t freq[2 * 20] = {};
  freq[0] = 1;
  freq[1] = 1;
  for (int i = 2; i < 20; ++i) freq[i] = static_cast<std::uint16_t>(freq[i - 1] + freq[i - 2]);
  ASSERT_EQ(freq[19], 6765);
  std::uint8_t lengths[20];
  std::uint16_t codes[20];
  const std::uint16_t root = Lh5BuildCode(state, 20, freq, lengths, codes);
  EXPECT_GE(root, 20);
  const std::vector<int> expected = {16, 16, 16, 16, 16, 16, 15, 13, 12, 11,
                                     10, 9,  8,  7,  6,  5,  4,  3,  2,  1};
  EXPECT_EQ(std::vector<int>(lengths, lengths + 20), expected);
  // Canonical: shorter codes first, a complete code of 65536.
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; ++i) sum += 1u << (16 - lengths[i]);
  EXPECT_EQ(sum, 0x10000u);
  EXPECT_EQ(codes[19], 0x0000);  // length 1
  EXPECT_EQ(codes[18], 0x8000);  // length 2
  EXPECT_EQ(codes[0], 0xFFFA);   // the first of the six 16-bit codes
  EXPECT_EQ(codes[5], 0xFFFF);
  EXPECT_EQ(state.TreeDepth, 0);
}

TEST(Lh5CodeBuilder, OneOrNoSymbolGivesNoTree) {
  Lh5State state;
  Lh5Allocate(state, true);
  std::uint16_t freq[27] = {};
  std::uint8_t lengths[14];
  std::uint16_t codes[14];
  EXPECT_EQ(Lh5BuildCode(state, 14, freq, lengths, codes), 0);
  freq[9] = 5;
  EXPECT_EQ(Lh5BuildCode(state, 14, freq, lengths, codes), 9);
  EXPECT_EQ(lengths[9], 0);
  EXPECT_EQ(codes[9], 0);
}

// A block whose symbol count field is 0 holds 65536 symbols: with a
// single-code main set of 'a' each takes no bits, and the 65537th symbol
// comes from the next block header (a single code of 'b'). Without that
// header the 65537th symbol needs bits the stream does not hold.
TEST(Lh5Decoder, SymbolCountZeroHolds65536Symbols) {
  auto block = [](BitWriter& w, std::uint32_t count, std::uint32_t symbol) {
    w.Put(16, count);
    w.Put(5, 0);  // length-code set: count 0 (single code)
    w.Put(5, 0);  //   symbol 0
    w.Put(9, 0);  // main set: count 0 (single code)
    w.Put(9, symbol);
    w.Put(4, 0);  // offset set: count 0 (single code)
    w.Put(4, 0);  //   symbol 0
  };
  BitWriter one, two;
  block(one, 0, 'a');
  block(two, 0, 'a');
  block(two, 1, 'b');
  const Bytes out = Lh5DecodeBytes(two.Finish(), 65537);
  ASSERT_EQ(out.size(), 65537u);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'a'), 65536);
  EXPECT_EQ(out.back(), 'b');
  EXPECT_EQ(Lh5DecodeBytes(one.Finish(), 65536), Bytes(65536, 'a'));
  EXPECT_THROW(Lh5DecodeBytes(one.Finish(), 65537), EDataUnderrun);
}

// A match reaching before the first byte reads the pre-filled spaces, and a
// last match is copied whole even past the expected size.
TEST(Lh5Decoder, MatchBeforeTheStartReadsSpacesAndIsNotCut) {
  BitWriter w;
  w.Put(16, 1);  // symbol count 1
  w.Put(5, 0);   // length-code set: single code 0
  w.Put(5, 0);
  w.Put(9, 0);  // main set: single code 262 (a match of 9)
  w.Put(9, 262);
  w.Put(4, 0);  // offset set: single code 0 (offset value 0)
  w.Put(4, 0);
  EXPECT_EQ(Lh5DecodeBytes(w.Finish(), 9), ToBytes("         "));
  EXPECT_EQ(Lh5DecodeBytes(w.Finish(), 1), ToBytes("         "));
}

// The 2-bit zero-run field of the length-code set is there exactly when the
// set has three lengths or more. A misplaced field would shift the main set.
TEST(Lh5Decoder, ZeroRunFieldOnlyAfterTheThirdLength) {
  {
    BitWriter w;
    w.Put(16, 3);         // symbol count 3
    w.Put(5, 2);          // length-code set: count 2
    w.PutSmallLength(1);  //   symbol 0: 1 bit
    w.PutSmallLength(1);  //   symbol 1: 1 bit (no zero-run field)
    w.Put(9, 0);          // main set: single code 'x'
    w.Put(9, 'x');
    w.Put(4, 0);  // offset set: single code 0
    w.Put(4, 0);
    EXPECT_EQ(Lh5DecodeBytes(w.Finish(), 3), ToBytes("xxx"));
  }
  {
    BitWriter w;
    w.Put(16, 3);         // symbol count 3
    w.Put(5, 3);          // length-code set: count 3
    w.PutSmallLength(1);  //   symbol 0
    w.PutSmallLength(2);  //   symbol 1
    w.PutSmallLength(2);  //   symbol 2
    w.Put(2, 0);          //   zero-run field: none
    w.Put(9, 0);          // main set: single code 'y'
    w.Put(9, 'y');
    w.Put(4, 0);  // offset set: single code 0
    w.Put(4, 0);
    EXPECT_EQ(Lh5DecodeBytes(w.Finish(), 3), ToBytes("yyy"));
  }
}

// Main codes up to 16 bits (past the 12-bit table) and offset codes up to
// 13 bits (past the 8-bit table), over several input chunks so that both
// the fast path and the exact path near each chunk's end decode them, and
// once more with the input scrambled (every byte through GetByte).
TEST(Lh5Decoder, CodesLongerThanTheLookupTables) {
  std::vector<int> main(510, 0);
  const int symbols[17] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i',
                           'j', 'k', 'l', 'm', 'n', 'o', 256, 509};
  for (int k = 0; k < 15; ++k) main[symbols[k]] = k + 1;  // lengths 1..15
  main[256] = 16;                                         // match of 3
  main[509] = 16;                                         // match of 256
  std::vector<int> offsets(14, 0);
  for (int j = 0; j < 13; ++j) offsets[j] = j + 1;  // lengths 1..13
  offsets[13] = 13;

  std::vector<Lh5Token> tokens;
  std::uint32_t s = 12345;
  auto next = [&s]() { return s = s * 1103515245u + 12345u, (s >> 16) & 0x7FFF; };
  for (int i = 0; i < 40000; ++i) {
    const std::uint32_t pick = next() % 19;
    if (pick < 15) {
      tokens.push_back(Literal(static_cast<std::uint8_t>(symbols[pick])));
    } else {
      const std::uint32_t j = next() % 14;  // every offset length
      const std::uint32_t offset = j <= 1 ? j : (1u << (j - 1)) + next() % (1u << (j - 1));
      tokens.push_back(Match(pick == 15 ? 3 : 256, offset));
    }
  }
  BitWriter w;
  PutBlock(w, main, offsets, tokens);
  const Bytes coded = w.Finish();
  ASSERT_GT(coded.size(), 3u * 8192);
  const Bytes expected = ApplyTokens(tokens);
  const auto size = static_cast<std::int32_t>(expected.size());
  EXPECT_EQ(Lh5ReferenceParse(coded, size).tokens, tokens);
  EXPECT_EQ(Lh5DecodeBytes(coded, size), expected);

  const std::int32_t key = 0x5A3C9F11;
  Bytes scrambled = coded;
  for (std::size_t i = 0; i < scrambled.size(); ++i) {
    scrambled[i] ^= static_cast<std::uint8_t>(static_cast<std::uint32_t>(key) >> (8 * (i % 4)));
  }
  CodecFrame::Options locked;
  locked.locked = true;
  locked.key = key;
  EXPECT_EQ(Lh5DecodeRun(scrambled, size, locked).output, expected);
}

}  // namespace
}  // namespace kolt::test
