// SPDX-License-Identifier: MIT
// The run-length codec: the worked example, its edges in both directions,
// and the bulk decoding path against the byte loop.
#include <gtest/gtest.h>

#include "archiver/archiver_errors.h"
#include "archiver/codecs/codecs.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

using test::Bytes;

// Tests the run-length codec by running it through a CodecFrame between two memory streams, in the
// direction asked for. Results are compared with hand-written byte lists, with the input after a
// round trip, and with a simple item-by-item decoder that defines what a stream means. The margin
// lets output reach 2 * n + 16 bytes, enough for input made only of markers, which doubles. Flush
// has to come before the output is read, because the frame holds back an unfinished block.
Bytes Code(const Bytes& in, bool expanding, std::int32_t key = 0) {
  TMemoryStream src(in), dst;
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

// The count after 0x94 is the whole run, including the literal before it: four 0x41 become 41 94
// 04. A pair stays as two literals, and a 0x94 in the data becomes 94 00. Runs are cut at 255 and
// the rest starts afresh, so 300 bytes give 255 + 45 (0x2D), and 256 leaves a single literal.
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

// Streams the encoder's cases above don't produce but the decoder must accept. A count n adds n -
// 1 copies of the previous byte, so count 1 adds nothing. At the start the previous byte is 0, so
// 94 05 gives four zeros. A marker with no count after it stands for itself.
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
  // The last input codes its 9000 markers as 18000 bytes, which spreads the escapes over several
  // 8192-byte blocks.
  std::vector<Bytes> inputs = {test::RunBytes(100000, 1), test::TextBytes(50000, 2),
                               test::RandomBytes(30000, 3), test::BinaryBytes(40000, 4),
                               Cat({Repeat(0x94, 9000), Repeat(1, 9000)})};
  for (const Bytes& plain : inputs) {
    Bytes coded = Code(plain, false);
    EXPECT_EQ(Code(coded, true), plain);
    // A key forces the byte-at-a-time path on both sides.
    Bytes locked = Code(plain, false, key);
    Bytes unlocked_by_hand = locked;
    // Undoes the scrambling independently: byte i is XORed with key byte i % 4, lowest first, here
    // 11, 96, 3C, 5A and then 11 again. What remains must be the unkeyed stream, so the key
    // changes no coding decision.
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
  std::uint32_t want = 0;
  for (auto b : plain) want += b;
  Bytes coded = Code(plain, false);
  TMemoryStream src(coded), dst;
  CodecFrame f(src, dst, static_cast<std::int32_t>(coded.size()), {});
  RleDecode(f);
  // Read without a Flush, so the sum has to count bytes as they are put and not when their block
  // is written.
  EXPECT_EQ(f.Checksum(), want);
  TMemoryStream src2(plain), dst2;
  CodecFrame g(src2, dst2, static_cast<std::int32_t>(plain.size()),
               {.expanding = false, .output_margin = -1000});
  RleEncode(g);
  EXPECT_EQ(g.Checksum(), want);
}

// The decoder's meaning of a stream, one item at a time.
Bytes ReferenceDecode(const Bytes& coded) {
  Bytes out;
  std::uint8_t prev = 0;
  for (std::size_t i = 0; i < coded.size(); ++i) {
    const std::uint8_t a = coded[i];
    if (a != 0x94) {
      out.push_back(a);
    } else {
      // A count missing at the end reads as 0, which makes the last marker a literal.
      const std::uint8_t n = i + 1 < coded.size() ? coded[++i] : 0;
      if (n == 0) {
        out.push_back(0x94);
      } else {
        out.insert(out.end(), n - 1u, prev);
      }
    }
    // After a marker and its count this is 0x94 and not the repeated byte, so a repeat directly
    // after another one copies markers.
    prev = a;
  }
  return out;
}

// Decodes coded through the frame; the output and the frame's sum.
std::pair<Bytes, std::uint32_t> DecodeWithSum(const Bytes& coded) {
  TMemoryStream src(coded), dst;
  CodecFrame f(src, dst, static_cast<std::int32_t>(coded.size()), {});
  RleDecode(f);
  f.Flush();
  return {dst.Bytes(), f.Checksum()};
}

// Items at every offset of the 16- and 32-byte steps of the bulk path, and
// across the 8192-byte input and output blocks: plain stretches of 0..70
// bytes, each followed by a repeat (counts 1..255), an escaped marker or a
// run of escaped markers.
TEST(Rle, BulkPathMatchesTheItemLoopAtEveryOffset) {
  std::uint32_t s = 12345;
  // A xorshift generator: the run is the same each time, and the seed must not be 0, since 0 would
  // only yield 0.
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  struct Case {
    const char* what;
    int item;  // 0 repeat, 1 escaped marker, 2 run of escaped markers, 3 any
  } cases[] = {{"repeats", 0}, {"escaped markers", 1}, {"escaped runs", 2}, {"mixed", 3}};
  for (const auto& c : cases) {
    Bytes coded;
    for (int k = 0; coded.size() < 70000; ++k) {
      const std::size_t plain = static_cast<std::size_t>(k % 71);
      for (std::size_t j = 0; j < plain; ++j) {
        std::uint8_t b = static_cast<std::uint8_t>(next());
        // A stray marker would swallow the next byte as its count and spoil the intended layout of
        // plain stretches and items.
        if (b == 0x94) b = 0x95;
        coded.push_back(b);
      }
      const int item = c.item == 3 ? static_cast<int>(next() % 3) : c.item;
      if (item == 0) {
        // The count is 1..255; a 0 would turn the repeat into an escaped marker.
        coded.insert(coded.end(), {0x94, static_cast<std::uint8_t>(1 + next() % 255)});
      } else {
        // A run of 1..40 escapes takes 2..80 coded bytes, so the longer ones span more than one
        // 32-byte step.
        const std::size_t n = item == 1 ? 1 : 1 + next() % 40;
        for (std::size_t j = 0; j < n; ++j) coded.insert(coded.end(), {0x94, 0x00});
      }
    }
    const Bytes want = ReferenceDecode(coded);
    std::uint32_t want_sum = 0;
    for (auto b : want) want_sum += b;
    const auto [got, sum] = DecodeWithSum(coded);
    EXPECT_EQ(got, want) << c.what;
    EXPECT_EQ(sum, want_sum) << c.what;
  }
}

TEST(Rle, ChecksumOfEveryShape) {
  struct Case {
    const char* what;
    Bytes plain;
  } cases[] = {{"text", test::TextBytes(50000, 2)},
               {"binary", test::BinaryBytes(40000, 4)},
               {"random", test::RandomBytes(30000, 3)},
               {"markers", Repeat(0x94, 9000)}};
  for (const auto& c : cases) {
    std::uint32_t want = 0;
    for (auto b : c.plain) want += b;
    const auto [got, sum] = DecodeWithSum(Code(c.plain, false));
    EXPECT_EQ(got, c.plain) << c.what;
    EXPECT_EQ(sum, want) << c.what;
  }
}

// With no margin the output may not exceed the 100 input bytes, while 100 escaped markers need
// 200.
TEST(Rle, GrowingOutputRaisesUnableToCompress) {
  Bytes markers = Repeat(0x94, 100);
  TMemoryStream src(markers), dst;
  CodecFrame f(src, dst, 100, {.expanding = false});
  EXPECT_THROW(RleEncode(f), EUnableToCompress);
}

}  // namespace
}  // namespace kolt
