// SPDX-License-Identifier: MIT
// The extractor's read-ahead window gives the bytes the stream holds, at
// every place: reads across the window's edge, reads larger than it from
// inside and outside it, seeks back into it and past the end.
#include "archiver/read/read_ahead.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/streams.h"
#include "tests/support/test_support.h"

namespace kolt::api {
namespace {

TEST(ReadAhead, ReadsWhatTheStreamHoldsAtEveryPlace) {
  constexpr std::int64_t kSize = 200000;
  test::Bytes bytes(kSize);
  for (std::int64_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  struct Step {
    std::int64_t seek;  // -1: read on from where the last read ended
    std::int64_t count;
  } steps[] = {
      {0, 25},          {-1, 17},    {-1, 65536 - 42 + 5},  // over the window's edge
      {65530, 100},     {10, 70000},                        // larger, starting inside
      {140000, 65536},  {-1, 3},                            // larger, from outside
      {139990, 20},     {5, 5},                             // back
      {kSize - 10, 25}, {kSize, 1},  {kSize + 5, 4},        // past the end: short
      {1, 0},
  };
  TMemoryStream base(bytes);
  ReadAhead ahead(base);
  EXPECT_EQ(ahead.Size(), kSize);
  std::int64_t at = 0;
  for (const Step& s : steps) {
    if (s.seek >= 0) {
      EXPECT_EQ(ahead.Seek(s.seek, SeekOrigin::kBeginning), s.seek);
      at = s.seek;
    }
    SCOPED_TRACE("read of " + std::to_string(s.count) + " at " + std::to_string(at));
    std::vector<std::uint8_t> got(static_cast<std::size_t>(s.count) + 1);
    const std::int64_t n = ahead.Read(got.data(), s.count);
    const std::int64_t expected = std::max<std::int64_t>(0, std::min(s.count, kSize - at));
    ASSERT_EQ(n, expected);
    for (std::int64_t i = 0; i < n; ++i) ASSERT_EQ(got[i], bytes[at + i]) << "byte " << i;
    at += n;
    EXPECT_EQ(ahead.Position(), at);
  }
}

}  // namespace
}  // namespace kolt::api
