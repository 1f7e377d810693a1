// SPDX-License-Identifier: MIT
// One TArchiver decodes many entries in working blocks it keeps: whatever an
// earlier entry left in them (a good one, a damaged one, one that failed
// half-way), the next entry decodes exactly as it would in a fresh object.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "archiver/archiver.h"
#include "archiver/codecs/codecs.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

using test::Bytes;

// What one decode showed: the bytes written, the sum and the failure.
struct Outcome {
  Bytes written;
  std::uint32_t sum = 0;
  std::string error;  // the exception's type, empty when none
  bool operator==(const Outcome&) const = default;
};

Outcome Decode(TArchiver& a, std::uint8_t method, const Bytes& coded, std::int32_t size) {
  Outcome o;
  TMemoryStream src(coded), dst;
  try {
    a.RunCodec(dst, src, static_cast<std::int32_t>(coded.size()), size, method, o.sum, true, false);
  } catch (const Exception& e) {
    o.error = typeid(e).name();
  }
  o.written = dst.Bytes();
  return o;
}

Outcome DecodeFresh(std::uint8_t method, const Bytes& coded, std::int32_t size) {
  TArchiver fresh;
  return Decode(fresh, method, coded, size);
}

Bytes Encode(std::uint8_t method, const Bytes& plain) {
  TArchiver enc;
  enc.OutputMargin = -static_cast<std::int32_t>(plain.size());  // RLE may grow
  TMemoryStream src(plain), dst;
  std::uint32_t sum = 0;
  enc.RunCodec(dst, src, static_cast<std::int32_t>(plain.size()), 0, method, sum, false, false);
  return dst.Bytes();
}

// A first entry that fills the window and the tables with other contents
// than a fresh object's (not 0x20, long codes), so that anything read
// before it is written would show in the next entry.
Bytes FillingEntry() {
  Bytes b = test::BinaryBytes(50000, 11);
  Bytes r = test::RandomBytes(30000, 12);
  b.insert(b.end(), r.begin(), r.end());
  return b;
}

TEST(DecoderReuse, NextEntryDecodesAsInAFreshObject) {
  const Bytes filler = FillingEntry();
  const Bytes good = test::TextBytes(40000, 13);
  const Bytes tiny = test::ToBytes("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab");
  struct Damage {
    const char* name;
    Bytes (*make)(const Bytes& coded);
    // The size the damaged entry claims, relative to its true one.
    std::int32_t extra_size;
  };
  const Damage damages[] = {
      {"intact", [](const Bytes& c) { return c; }, 0},
      {"cut in half", [](const Bytes& c) { return Bytes(c.begin(), c.begin() + c.size() / 2); }, 0},
      {"cut after 3 bytes", [](const Bytes& c) { return Bytes(c.begin(), c.begin() + 3); }, 0},
      {"claims more than it holds", [](const Bytes& c) { return c; }, 5000},
      {"byte flipped near the start",
       [](const Bytes& c) {
         Bytes d = c;
         d[2] ^= 0x5A;
         return d;
       },
       0},
      {"byte flipped in the middle",
       [](const Bytes& c) {
         Bytes d = c;
         d[d.size() / 2] ^= 0xFF;
         return d;
       },
       0},
      {"all ones", [](const Bytes& c) { return Bytes(c.size(), 0xFF); }, 0},
      {"random bytes", [](const Bytes& c) { return test::RandomBytes(c.size(), 14); }, 0},
  };
  for (const std::uint8_t method : {kMethodRle, kMethodLzh, kMethodLh5}) {
    const Bytes filler_coded = Encode(method, filler);
    const Bytes good_coded = Encode(method, good);
    const Bytes tiny_coded = Encode(method, tiny);
    const Outcome good_fresh =
        DecodeFresh(method, good_coded, static_cast<std::int32_t>(good.size()));
    ASSERT_EQ(good_fresh.written, good);
    ASSERT_EQ(good_fresh.error, "");
    for (const Damage& d : damages) {
      SCOPED_TRACE(testing::Message() << "method " << int{method} << ", " << d.name);
      const Bytes damaged = d.make(filler_coded);
      const auto size = static_cast<std::int32_t>(filler.size()) + d.extra_size;
      TArchiver a;
      // The damaged entry itself decodes as in a fresh object, after a
      // good one and after itself.
      EXPECT_EQ(Decode(a, method, good_coded, static_cast<std::int32_t>(good.size())), good_fresh);
      const Outcome first = Decode(a, method, damaged, size);
      EXPECT_EQ(first, DecodeFresh(method, damaged, size));
      EXPECT_EQ(Decode(a, method, damaged, size), first);
      // Then good entries, long and short.
      EXPECT_EQ(Decode(a, method, good_coded, static_cast<std::int32_t>(good.size())), good_fresh);
      EXPECT_EQ(Decode(a, method, tiny_coded, static_cast<std::int32_t>(tiny.size())).written,
                tiny);
    }
  }
}

// Streams that decode to something but were never written by an encoder
// reach where an encoder never goes: matches into the window's initial
// contents, codes of every length. After an entry that left other contents
// there, each gives what a fresh object gives.
TEST(DecoderReuse, MutatedStreamsAfterAnotherEntry) {
  const Bytes filler = FillingEntry();
  const Bytes source = test::TextBytes(6000, 15);
  for (const std::uint8_t method : {kMethodRle, kMethodLzh, kMethodLh5}) {
    const Bytes filler_coded = Encode(method, filler);
    const Bytes coded = Encode(method, source);
    TArchiver a;
    for (std::size_t at = 0; at < coded.size(); at += 1 + coded.size() / 40) {
      for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0x3C}}) {
        SCOPED_TRACE(testing::Message()
                     << "method " << int{method} << ", byte " << at << " ^ " << int{flip});
        Bytes mutated = coded;
        mutated[at] ^= flip;
        const auto size = static_cast<std::int32_t>(source.size());
        (void)Decode(a, method, filler_coded, static_cast<std::int32_t>(filler.size()));
        EXPECT_EQ(Decode(a, method, mutated, size), DecodeFresh(method, mutated, size));
      }
    }
  }
}

// A progress handler that decodes through the same TArchiver while an entry
// is being decoded gets blocks of its own: neither run disturbs the other.
TEST(DecoderReuse, AHandlerDecodingThroughTheSameObjectLeavesTheOuterRunAlone) {
  const Bytes outer = test::TextBytes(60000, 16);
  const Bytes inner = FillingEntry();
  for (const std::uint8_t method : {kMethodRle, kMethodLzh, kMethodLh5}) {
    SCOPED_TRACE(testing::Message() << "method " << int{method});
    const Bytes outer_coded = Encode(method, outer);
    const Bytes inner_coded = Encode(method, inner);
    TArchiver a;
    int nested = 0;
    Outcome inner_seen;
    a.OnShowProgress = [&](std::int32_t&) {
      if (nested++ != 1) return;  // once, inside the run
      a.OnShowProgress = nullptr;
      inner_seen = Decode(a, method, inner_coded, static_cast<std::int32_t>(inner.size()));
    };
    const Outcome got = Decode(a, method, outer_coded, static_cast<std::int32_t>(outer.size()));
    EXPECT_GE(nested, 2);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.written, outer);
    EXPECT_EQ(inner_seen.written, inner);
    EXPECT_EQ(Decode(a, method, outer_coded, static_cast<std::int32_t>(outer.size())).written,
              outer);
  }
}

}  // namespace
}  // namespace kolt
