// SPDX-License-Identifier: MIT
// The fast and best LH5 levels: every stream they write decodes to its
// input through the component's decoder and the independent reference
// decoder, with matches at the window's and the match length's edges.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "archiver/archiver_errors.h"
#include "tests/archiver/codecs/lh5/lh5_test_util.h"

namespace kolt::test {
namespace {

// Encodes generated inputs at the fast, exact and best levels and checks that the streams decode
// back to them. ExpectRoundTrip is the check the shape and size tests share: it compares the
// encoder's checksum with ByteSum, a 32-bit sum that wraps, then decodes the stream in two
// independent ways. The later tests look at the parsed tokens, the stream sizes, repeatability,
// the output budget and scrambling with a key.
std::uint32_t ByteSum(const Bytes& b) {
  return std::accumulate(b.begin(), b.end(), 0u);
}

constexpr Lh5Level kLevels[] = {Lh5Level::kFast, Lh5Level::kExact, Lh5Level::kBest};

std::string LevelName(Lh5Level level) {
  return level == Lh5Level::kFast ? "fast" : level == Lh5Level::kBest ? "best" : "exact";
}

// The second copy starts part.size() + gap bytes after the first: 4096 + 4096 gives distance 8192,
// and a gap of 4097 gives 8193. The filler is random, so it offers no long match of its own.
Bytes Twice(const Bytes& part, std::size_t gap) {
  Bytes out = part;
  const Bytes filler = RandomBytes(gap, 77);
  out.insert(out.end(), filler.begin(), filler.end());
  out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct Shape {
  const char* name;
  Bytes data;
};

// The equal runs surround the longest match of 256: 257 bytes are one literal and one full match,
// 258 leave a byte over, and 513 are one literal and two full matches.
std::vector<Shape> Shapes() {
  return {
      {"empty", {}},
      {"one byte", {0x61}},
      {"two bytes", {0x61, 0x61}},
      {"three equal", Bytes(3, 0x41)},
      {"255 equal", Bytes(255, 0x41)},
      {"256 equal", Bytes(256, 0x41)},
      {"257 equal", Bytes(257, 0x41)},
      {"258 equal", Bytes(258, 0x41)},
      {"513 equal", Bytes(513, 0x41)},
      {"runs", RunBytes(100000, 1)},
      {"text", TextBytes(200000, 2)},
      {"binary", BinaryBytes(100000, 3)},
      {"random", RandomBytes(70000, 4)},
      {"text 8191", TextBytes(8191, 5)},
      {"text 8192", TextBytes(8192, 6)},
      {"text 8193", TextBytes(8193, 7)},
      // A copy exactly one window back, and one a byte further.
      {"repeat at 8192", Twice(RandomBytes(4096, 8), 4096)},
      {"repeat at 8193", Twice(RandomBytes(4096, 9), 4097)},
      {"random 8192 twice", Twice(RandomBytes(8192, 10), 0)},
      {"zeros 70000", Bytes(70000, 0)},
  };
}

// The ASSERT macros return from this helper only, so the calling loop goes on to its next case
// after a failure.
void ExpectRoundTrip(const Bytes& data, Lh5Level level, const std::string& what) {
  CodecFrame::Options options;
  options.expanding = false;
  // With expanding off, output beyond the budget raises EUnableToCompress, and random data does
  // grow when coded. The negative margin leaves room for that: for 70000 bytes it is -(4375 +
  // 4096) = -8471.
  options.output_margin = -static_cast<std::int32_t>(data.size() / 16 + 4096);
  const CodecRun enc = Lh5EncodeRun(data, std::move(options), level);
  ASSERT_EQ(enc.checksum, ByteSum(data)) << what;
  ASSERT_EQ(enc.source_position, static_cast<std::int64_t>(data.size())) << what;
  // Empty input must give an empty stream, so there is nothing to hand to the decoders.
  if (data.empty()) {
    ASSERT_TRUE(enc.output.empty()) << what;
    return;
  }
  const auto size = static_cast<std::int32_t>(data.size());
  const CodecRun dec = Lh5DecodeRun(enc.output, size, {});
  ASSERT_TRUE(dec.output == data) << what;
  // The reference parser reads the same stream, so an error that our encoder and decoder share
  // would still show here.
  ASSERT_TRUE(ApplyTokens(Lh5ReferenceParse(enc.output, size).tokens) == data) << what;
}

TEST(Lh5Levels, EveryShapeRoundTrips) {
  for (const Shape& s : Shapes()) {
    for (Lh5Level level : kLevels) {
      ExpectRoundTrip(s.data, level, std::string(s.name).append(" ").append(LevelName(level)));
    }
  }
}

// Every size up to 300,000 in steps that grow, on four shapes: the ends of
// chunks, blocks and refills fall at every place in some of them.
TEST(Lh5Levels, SweepOfSizesRoundTrips) {
  const Shape shapes[] = {{"text", TextBytes(300000, 11)},
                          {"binary", BinaryBytes(300000, 12)},
                          {"random", RandomBytes(300000, 13)},
                          {"runs", RunBytes(300000, 14)}};
  std::vector<std::size_t> sizes;
  // Steps of one up to 40, then a fifth of the size plus 7: 40, 55, 73, 94 and so on. The steps
  // can jump over the top size, so it is added after the loop.
  for (std::size_t n = 0; n <= 300000; n = n < 40 ? n + 1 : n + n / 5 + 7) sizes.push_back(n);
  sizes.push_back(300000);
  for (const Shape& s : shapes) {
    for (Lh5Level level : {Lh5Level::kFast, Lh5Level::kBest}) {
      for (std::size_t n : sizes) {
        const Bytes part(s.data.begin(), s.data.begin() + static_cast<std::ptrdiff_t>(n));
        ExpectRoundTrip(part, level,
                        std::string(s.name)
                            .append(" ")
                            .append(LevelName(level))
                            .append(" ")
                            .append(std::to_string(n)));
      }
    }
  }
}

// A copy one whole window back is found: distance 8192, offset value 8191.
TEST(Lh5Levels, MatchesReachTheWholeWindow) {
  // The second half is 8192 / 256 = 32 full matches with no remainder, so the last token can have
  // the longest length. The offset value is the distance less one.
  const Bytes data = Twice(RandomBytes(8192, 20), 0);
  for (Lh5Level level : {Lh5Level::kFast, Lh5Level::kBest}) {
    const Lh5Parse parse = Lh5ReferenceParse(Lh5EncodeBytes(data, level), 16384);
    ASSERT_FALSE(parse.tokens.empty());
    EXPECT_EQ(parse.tokens.back(), Match(256, 8191)) << LevelName(level);
  }
}

// The first byte has nothing before it and must be a literal. The next match copies from distance
// 1, offset value 0, and overlaps the bytes it is writing, so one byte is enough to fill 256.
TEST(Lh5Levels, EqualRunsBecomeMatchesOfTheLongestLength) {
  for (Lh5Level level : {Lh5Level::kFast, Lh5Level::kBest}) {
    const Lh5Parse parse = Lh5ReferenceParse(Lh5EncodeBytes(Bytes(20000, 0x41), level), 20000);
    ASSERT_GE(parse.tokens.size(), 3u);
    EXPECT_EQ(parse.tokens[0], Literal(0x41)) << LevelName(level);
    EXPECT_EQ(parse.tokens[1], Match(256, 0)) << LevelName(level);
  }
}

// On text the levels come in order of size; a level that lost its matches
// or its prices would fall out of it.
TEST(Lh5Levels, TextSizesFollowTheLevels) {
  const Bytes data = TextBytes(300000, 30);
  const std::size_t fast = Lh5EncodeBytes(data, Lh5Level::kFast).size();
  const std::size_t exact = Lh5EncodeBytes(data, Lh5Level::kExact).size();
  const std::size_t best = Lh5EncodeBytes(data, Lh5Level::kBest).size();
  EXPECT_LT(best, exact);
  EXPECT_LT(exact, fast);
  // Fast may cost less than a fifth more than exact: if exact takes 30000 bytes, fast must stay
  // under 36000.
  EXPECT_LT(fast, exact + exact / 5);
}

// Two runs in one process must agree, so nothing left over from an earlier call may steer the
// encoder's choices.
TEST(Lh5Levels, SameInputSameStream) {
  const Bytes data = TextBytes(150000, 40);
  for (Lh5Level level : kLevels) {
    EXPECT_EQ(Lh5EncodeBytes(data, level), Lh5EncodeBytes(data, level)) << LevelName(level);
  }
}

// Random bytes do not shrink, and the margin that ExpectRoundTrip sets is absent here, so the
// stream outgrows its 30000-byte budget and the encoder must throw.
TEST(Lh5Levels, OutputOverTheBudgetRaises) {
  for (Lh5Level level : {Lh5Level::kFast, Lh5Level::kBest}) {
    CodecFrame::Options options;
    options.expanding = false;  // budget: the input size
    EXPECT_THROW(Lh5EncodeRun(RandomBytes(30000, 41), std::move(options), level),
                 EUnableToCompress);
  }
}

TEST(Lh5Levels, ScrambledOutputDecodesWithTheKey) {
  const Bytes data = TextBytes(50000, 42);
  const std::int32_t key = -123456789;
  for (Lh5Level level : {Lh5Level::kFast, Lh5Level::kBest}) {
    // Both option sets are built anew for each level because std::move gives them away to the run.
    // The key must be the same on both sides; locked is set only for decoding.
    CodecFrame::Options enc;
    enc.expanding = false;
    enc.key = key;
    const CodecRun coded = Lh5EncodeRun(data, std::move(enc), level);
    CodecFrame::Options dec;
    dec.key = key;
    dec.locked = true;
    EXPECT_EQ(Lh5DecodeRun(coded.output, 50000, std::move(dec)).output, data) << LevelName(level);
  }
}

}  // namespace
}  // namespace kolt::test
