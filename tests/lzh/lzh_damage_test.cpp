// Damaged, truncated and made-up LZH streams: the decoder stays inside its
// blocks (the sanitizer build watches), always ends, produces its expected
// size or up to 59 bytes more, and the damage shows in the checksum.
#include <gtest/gtest.h>

#include "tests/lzh/lzh_test_util.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

using test::Bytes;

// Feeds the decoder cut, altered and invented streams and holds each result to the same size
// bounds. Where a stream began as a valid encoding, the checksum of the plain data is compared as
// well; invented streams have no original, so for them only the size counts.
void ExpectSizeBounds(const test::CodecResult& r, std::size_t expected) {
  EXPECT_GE(r.out.size(), expected);
  EXPECT_LE(r.out.size(), expected + 59);
}

struct Sample {
  const char* name;
  Bytes plain;
};

std::vector<Sample> Samples() {
  return {{"text", test::TextBytes(30000, 7)},
          {"binary", test::BinaryBytes(30000, 8)},
          {"random", test::RandomBytes(12000, 9)}};
}

TEST(LzhDamage, TruncatedStreamsReadOnAsZeroBits) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    Bytes coded = test::LzhEncodeBytes(s.plain).out;
    const std::uint32_t good = test::ByteSum(s.plain);
    const auto size = static_cast<std::int32_t>(s.plain.size());
    // Gives at most 97 cuts per sample: 9700 coded bytes make a step of 101. The +1 keeps the step
    // above zero for short streams, where the loop would never end.
    std::size_t step = coded.size() / 97 + 1;
    for (std::size_t cut = 0; cut < coded.size(); cut += step) {
      SCOPED_TRACE(cut);
      test::CodecResult r = test::LzhDecodeBytes(
          Bytes(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut)), size);
      ExpectSizeBounds(r, s.plain.size());
      // A cut in the last eight bytes may lose only bits that read as zero anyway, so the checksum
      // could still match there.
      if (cut + 8 < coded.size()) {
        EXPECT_NE(r.checksum, good);
      }
    }
  }
}

TEST(LzhDamage, CorruptedBytesStayInsideTheWindow) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    Bytes coded = test::LzhEncodeBytes(s.plain).out;
    const std::uint32_t good = test::ByteSum(s.plain);
    const auto size = static_cast<std::int32_t>(s.plain.size());
    std::uint32_t rng = 2024;
    for (int trial = 0; trial < 120; ++trial) {
      // A fresh copy for each trial, so damage does not add up.
      Bytes bad = coded;
      // The fixed seed makes failures repeatable. Positions and masks come from the higher bits,
      // as the low bits of such a generator repeat quickly.
      rng = rng * 1664525u + 1013904223u;
      // Damage before the last byte, whose low bits may be padding.
      std::size_t at = (rng >> 8) % (bad.size() - 1);
      int hits = trial % 3 == 0 ? 1 : 4;
      for (int h = 0; h < hits; ++h) {
        rng = rng * 1664525u + 1013904223u;
        // The first hit lands on "at" itself because h is 0; later ones lie up to 63 * h bytes
        // further, held short of the last byte.
        std::size_t pos = std::min(bad.size() - 2, at + h * ((rng >> 20) % 64));
        // The mask runs from 1 to 255, never 0, so a single hit always changes its byte.
        bad[pos] = static_cast<std::uint8_t>(bad[pos] ^ (1u + (rng >> 24) % 255u));
      }
      test::CodecResult r = test::LzhDecodeBytes(bad, size);
      ExpectSizeBounds(r, s.plain.size());
      EXPECT_NE(r.checksum, good) << "trial " << trial << " at " << at;
    }
  }
}

TEST(LzhDamage, MadeUpStreamsOfEveryKindEnd) {
  struct Case {
    const char* name;
    Bytes stream;
    std::int32_t size;
  };
  // Sizes are chosen apart from the input: 5000 bytes are due even from an empty stream, so
  // running out of input must not stop the output early.
  const Case cases[] = {
      {"no input at all", {}, 5000},
      {"one byte of input", {0xFF}, 1},
      {"all ones", Bytes(3000, 0xFF), 70000},  // long codes, far offsets
      {"all zeros", Bytes(3000, 0x00), 70000},
      {"random", test::RandomBytes(40000, 5), 200000},
      {"random, small size", test::RandomBytes(100, 6), 59},
      {"random, large size", test::RandomBytes(5000, 7), 3000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::CodecResult r = test::LzhDecodeBytes(c.stream, c.size);
    ExpectSizeBounds(r, static_cast<std::size_t>(c.size));
  }
}

}  // namespace
}  // namespace kolt
