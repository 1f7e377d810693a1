// SPDX-License-Identifier: MIT
// The run-length codec: the worked example, its edges in both directions,
// and the bulk decoding path against the byte loop.
#include <gtest/gtest.h>

#include "archiver/archiver_errors.h"
#include "archiver/codecs.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

using test::Bytes;

// Runs the codec one way over all of `in` and returns what reached the destination. A key of 0
// means unlocked, so that value can't be tested as a real key.
Bytes Code(const Bytes& in, bool expanding, std::int32_t key = 0) {
  TMemoryStream src(in), dst;
  // The negative margin leaves room for output larger than the input: three markers code to six
  // bytes, which an encoder held to its input's size would refuse.
  CodecFrame f(src, dst, static_cast<std::int32_t>(in.size()),
               {.expanding = expanding,
                .locked = key != 0,
                .key = key,
                .output_margin = -static_cast<std::int32_t>(in.size()) - 16});
  if (expanding) {
    RleDecode(f);
  } else {
    RleEncode(f);
  }
  // The frame holds back its last partial block, so `dst` is complete only after this.
  f.Flush();
  return dst.Bytes();
}

Bytes Repeat(std::uint8_t b, std::size_t n) {
  return Bytes(n, b);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A run's count includes the byte before the marker and stops at 255, so 300 equal bytes become
// runs of 255 and 45 (0x2D), each naming the byte again. Two equal bytes stay as they are, which
// is why 257 ends in two plain bytes. A marker in the data is written as 0x94 0x00.
TEST(Rle, EncodeCases) {
  struct Case {
    const char* what;
    Bytes plain, coded;
  } cases[] = {
      {"worked example",
       {0x41, 0x41, 0x41, 0x41, 0x42, 0x94, 0x94, 0x43, 0x43, 0x00, 0x00, 0x00},
       {0x41, 0x94, 0x04, 0x42, 0x94, 0x00, 0x94, 0x00, 0x43, 0x43, 0x00, 0x94, 0x03}},
      {"300 bytes", Repeat(0x41, 300), {0x41, 0x94, 0xFF, 0x41, 0x94, 0x2D}},
      {"empty", {}, {}},
      {"single", {0x07}, {0x07}},
      {"pair", {0x07, 0x07}, {0x07, 0x07}},
      {"zeros at the start", {0, 0, 0}, {0x00, 0x94, 0x03}},
      {"markers are not runs", {0x94, 0x94, 0x94}, {0x94, 0, 0x94, 0, 0x94, 0}},
      {"255", Repeat(0x58, 255), {0x58, 0x94, 0xFF}},
      {"256", Repeat(0x58, 256), {0x58, 0x94, 0xFF, 0x58}},
      {"257", Repeat(0x58, 257), {0x58, 0x94, 0xFF, 0x58, 0x58}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Code(c.plain, false), c.coded) << c.what;
    EXPECT_EQ(Code(c.coded, true), c.plain) << c.what;
  }
}

// A count of n adds n - 1 copies of the previous byte, and that byte is zero before any output:
// 0x94 0x05 at the start gives four zeros.
TEST(Rle, DecodeOnlyCases) {
  struct Case {
    const char* what;
    Bytes coded, plain;
  } cases[] = {
      {"count 1", {0x41, 0x94, 0x01}, {0x41}},
      {"count 2", {0x41, 0x94, 0x02}, {0x41, 0x41}},
      {"lone marker at the end", {0x41, 0x94}, {0x41, 0x94}},
      {"run at the start copies zeros", {0x94, 0x05}, {0, 0, 0, 0}},
      {"after a pair the previous is the marker",
       {0x41, 0x94, 0x03, 0x94, 0x03},
       {0x41, 0x41, 0x41, 0x94, 0x94}},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(c.coded, true), c.plain) << c.what;
}

TEST(Rle, RoundTripsAndBulkPathAgreesWithByteLoop) {
  const std::int32_t key = 0x5A3C9611;
  std::vector<Bytes> inputs = {test::RunBytes(100000, 1), test::TextBytes(50000, 2),
                               test::RandomBytes(30000, 3), test::BinaryBytes(40000, 4),
                               Cat({Repeat(0x94, 9000), Repeat(1, 9000)})};
  for (const Bytes& plain : inputs) {
    Bytes coded = Code(plain, false);
    EXPECT_EQ(Code(coded, true), plain);
    // A key forces the byte-at-a-time path on both sides.
    Bytes locked = Code(plain, false, key);
    Bytes unlocked_by_hand = locked;
    // Locking XORs the coded bytes with the key's four bytes in turn, lowest first: 0x11, 0x96,
    // 0x3C, 0x5A, then 0x11 again. It leaves the length unchanged, so undoing it must give the
    // unlocked stream exactly.
    for (std::size_t i = 0; i < locked.size(); ++i) {
      unlocked_by_hand[i] =
          static_cast<std::uint8_t>(locked[i] ^ (static_cast<std::uint32_t>(key) >> (8 * (i % 4))));
    }
    EXPECT_EQ(unlocked_by_hand, coded);
    EXPECT_EQ(Code(locked, true, key), plain);
  }
}

TEST(Rle, ChecksumIsTheSumOfThePlainBytes) {
  Bytes plain = test::RunBytes(20000, 9);
  // Unsigned, so a large sum wraps modulo 2^32.
  std::uint32_t want = 0;
  for (auto b : plain) want += b;
  Bytes coded = Code(plain, false);
  TMemoryStream src(coded), dst;
  CodecFrame f(src, dst, static_cast<std::int32_t>(coded.size()), {});
  RleDecode(f);
  // Read without a Flush: the sum must already cover every decoded byte when RleDecode returns.
  EXPECT_EQ(f.Checksum(), want);
  TMemoryStream src2(plain), dst2;
  CodecFrame g(src2, dst2, static_cast<std::int32_t>(plain.size()),
               {.expanding = false, .output_margin = -1000});
  RleEncode(g);
  EXPECT_EQ(g.Checksum(), want);
}

// Each marker codes to two bytes, so 100 would become 200, and this frame is given no negative
// margin to allow that.
TEST(Rle, GrowingOutputRaisesUnableToCompress) {
  Bytes markers = Repeat(0x94, 100);
  TMemoryStream src(markers), dst;
  CodecFrame f(src, dst, 100, {.expanding = false});
  EXPECT_THROW(RleEncode(f), EUnableToCompress);
}

}  // namespace
}  // namespace kolt
