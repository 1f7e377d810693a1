// SPDX-License-Identifier: MIT
// Damaged, truncated and made-up LZH streams: the decoder stays inside its
// blocks (the sanitizer build watches), always ends, and either produces
// its expected size or up to 59 bytes more (the damage then shows in the
// checksum) or stops with EDataUnderrun where it needs bits past the end
// of the stream.
#include <gtest/gtest.h>

#include <optional>

#include "archiver/archiver_errors.h"
#include "tests/archiver/codecs/lzh/lzh_test_util.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

using test::Bytes;

// The decoded result, or nothing when the stream ran out first.
std::optional<test::CodecResult> DecodeOrUnderrun(const Bytes& stream, std::int32_t size) {
  try {
    return test::LzhDecodeBytes(stream, size);
  } catch (const EDataUnderrun&) {
    return std::nullopt;
  }
}

void ExpectSizeBounds(const std::optional<test::CodecResult>& r, std::size_t expected) {
  if (!r) return;
  EXPECT_GE(r->out.size(), expected);
  EXPECT_LE(r->out.size(), expected + 59);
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

// Up to the cut the decoder reads what it read from the whole stream, so it
// comes to a bit of the missing part and stops there.
TEST(LzhDamage, TruncatedStreamsEndInAnUnderrun) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    Bytes coded = test::LzhEncodeBytes(s.plain).out;
    const auto size = static_cast<std::int32_t>(s.plain.size());
    std::size_t step = coded.size() / 97 + 1;
    for (std::size_t cut = 0; cut < coded.size(); cut += step) {
      SCOPED_TRACE(cut);
      EXPECT_FALSE(DecodeOrUnderrun(
          Bytes(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut)), size));
    }
    EXPECT_FALSE(DecodeOrUnderrun(Bytes(coded.begin(), coded.end() - 1), size));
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
      Bytes bad = coded;
      rng = rng * 1664525u + 1013904223u;
      // Damage before the last byte, whose low bits may be padding.
      std::size_t at = (rng >> 8) % (bad.size() - 1);
      int hits = trial % 3 == 0 ? 1 : 4;
      for (int h = 0; h < hits; ++h) {
        rng = rng * 1664525u + 1013904223u;
        std::size_t pos = std::min(bad.size() - 2, at + h * ((rng >> 20) % 64));
        bad[pos] = static_cast<std::uint8_t>(bad[pos] ^ (1u + (rng >> 24) % 255u));
      }
      std::optional<test::CodecResult> r = DecodeOrUnderrun(bad, size);
      ExpectSizeBounds(r, s.plain.size());
      if (r) {
        EXPECT_NE(r->checksum, good) << "trial " << trial << " at " << at;
      }
    }
  }
}

TEST(LzhDamage, MadeUpStreamsOfEveryKindEnd) {
  struct Case {
    const char* name;
    Bytes stream;
    std::int32_t size;
    bool runs_out;  // expected: EDataUnderrun
  };
  const Case cases[] = {
      {"no input at all", {}, 5000, true},
      {"one byte of input", {0xFF}, 1, true},
      {"all ones", Bytes(3000, 0xFF), 70000, true},  // long codes, far offsets
      {"all zeros", Bytes(3000, 0x00), 70000, true},
      {"random", test::RandomBytes(40000, 5), 200000, false},
      {"random, small size", test::RandomBytes(100, 6), 59, false},
      {"random, large size", test::RandomBytes(5000, 7), 3000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::CodecResult> r = DecodeOrUnderrun(c.stream, c.size);
    EXPECT_EQ(!r, c.runs_out);
    ExpectSizeBounds(r, static_cast<std::size_t>(c.size));
  }
}

}  // namespace
}  // namespace kolt
