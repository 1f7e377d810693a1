// SPDX-License-Identifier: MIT
// Auto's candidates per entry: every method for small entries, RLE beside
// LH5 only where runs are common, nothing (stored) for packed data, and
// data that only looks uniform still coded; the writers judge an entry by
// its own bytes.
#include "archiver/write/auto_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "archiver/common/archive_format.h"
#include "archiver/write/archive_writer.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

using test::Bytes;
using Methods = std::vector<std::uint8_t>;

auto_choice::SampleReader Over(const Bytes& data) {
  return [&data](std::int64_t pos, std::uint8_t* buffer, std::int64_t n) {
    const std::int64_t take =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(data.size()) - pos, 0, n);
    std::memcpy(buffer, data.data() + pos, static_cast<std::size_t>(take));
    return take;
  };
}

// Every byte value once per 256, in order: a flat histogram whose every
// four bytes repeat 256 bytes back.
Bytes Ramp(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// Random bytes with a stretch of other data over [at, at + part.size()).
Bytes RandomWith(std::size_t n, std::size_t at, const Bytes& part) {
  Bytes b = test::RandomBytes(n, 5);
  std::copy(part.begin(), part.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  return b;
}

// One random 2 KiB block over and over: flat bytes that LH5's window
// matches whole.
Bytes RepeatedRandom(std::size_t n) {
  const Bytes unit = test::RandomBytes(2048, 9);
  Bytes b;
  while (b.size() < n) b.insert(b.end(), unit.begin(), unit.end());
  b.resize(n);
  return b;
}

// Runs of 8 to 63 bytes of values other than RLE's marker: RLE codes each
// in three bytes.
Bytes PlainRuns(std::size_t n) {
  const Bytes r = test::RandomBytes(n, 11);
  Bytes b;
  for (std::size_t i = 0; b.size() < n; i += 2) {
    const std::uint8_t v = r[i % n] == 0x94 ? 0 : r[i % n];
    b.insert(b.end(), 8 + r[(i + 1) % n] % 56, v);
  }
  b.resize(n);
  return b;
}

TEST(AutoChoice, CandidatesFollowTheData) {
  const Methods all = {kMethodRle, kMethodLzh, kMethodLh5};
  const Methods lh5 = {kMethodLh5};
  const Methods rle_lh5 = {kMethodRle, kMethodLh5};
  const Methods stored = {};
  const auto kSmall = static_cast<std::size_t>(auto_choice::kSmallEntry);
  struct Case {
    const char* what;
    Bytes data;
    Methods expected;
  };
  const std::vector<Case> cases = {
      {"small text", test::TextBytes(kSmall, 1), all},
      {"small random", test::RandomBytes(kSmall, 1), all},
      {"just above small, text", test::TextBytes(kSmall + 1, 1), lh5},
      {"random, one sample block only", test::RandomBytes(32767, 2), lh5},
      {"random, two sample blocks", test::RandomBytes(32768, 2), stored},
      {"random, large", test::RandomBytes(300000, 3), stored},
      {"text", test::TextBytes(300000, 4), lh5},
      {"structured binary", test::BinaryBytes(300000, 4), lh5},
      {"runs", PlainRuns(300000), rle_lh5},
      {"runs, one sample block", PlainRuns(20000), rle_lh5},
      // A quarter of these runs are of the marker, which RLE cannot shorten.
      {"runs with markers", test::RunBytes(300000, 4), lh5},
      {"a flat histogram that repeats", Ramp(300000), lh5},
      {"random blocks repeated in the window", RepeatedRandom(300000), lh5},
      // The last sample block ends at the entry's end.
      {"random, text at the end", RandomWith(300000, 300000 - 16384, test::TextBytes(16384, 6)),
       lh5},
      {"random, text in the middle block",
       RandomWith(300000, (300000 - 16384) / 3, test::TextBytes(16384, 6)), lh5},
      {"random, one long run", RandomWith(300000, 1000, Bytes(16384, 'x')), lh5},
  };
  for (const Case& c : cases) {
    const auto size = static_cast<std::int64_t>(c.data.size());
    EXPECT_EQ(auto_choice::AutoCandidates(size, Over(c.data)), c.expected) << c.what;
    // Only auto chooses; every other method codes with itself alone.
    EXPECT_EQ(auto_choice::EntryCandidates(WriteMethod::kLzh, size, Over(c.data)),
              Methods{kMethodLzh})
        << c.what;
  }
}

// The entry's bytes start at the stream's position: what comes before is
// no part of the sample. Packed bytes before a text entry must not make
// it stored, nor text before packed bytes make it coded.
TEST(AutoChoice, AStreamIsJudgedFromItsPosition) {
  struct Case {
    const char* what;
    Bytes before;
    Bytes entry;
    std::uint8_t method;
  };
  const std::vector<Case> cases = {
      {"text after packed bytes", test::RandomBytes(100000, 1), test::TextBytes(100000, 2),
       kMethodLh5},
      {"packed bytes after text", test::TextBytes(100000, 2), test::RandomBytes(100000, 1),
       kMethodStored},
  };
  for (const Case& c : cases) {
    Bytes all = c.before;
    all.insert(all.end(), c.entry.begin(), c.entry.end());
    TMemoryStream data(all);
    data.SetPosition(static_cast<std::int64_t>(c.before.size()));
    TMemoryStream out;
    ArchiveWriter w(out, {.method = WriteMethod::kAuto});
    w.AddStream(data, "entry", 0x20216000, 0x20);
    w.Finish();
    ASSERT_EQ(w.Entries().size(), 1u) << c.what;
    EXPECT_EQ(w.Entries()[0].header.Method, c.method) << c.what;
    EXPECT_EQ(w.Entries()[0].header.OriginalSize, static_cast<std::int32_t>(c.entry.size()))
        << c.what;
  }
}

}  // namespace
}  // namespace kolt
