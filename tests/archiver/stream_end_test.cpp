// SPDX-License-Identifier: MIT
// Where an entry's data ends. Data that ends before the header's original
// size is damage (EDataUnderrun), found where a decoder first needs input
// the entry does not hold beyond its own read-ahead: a raised size costs
// no time and adds no made-up bytes. And every stream the encoders write
// still decodes, at every size, those whose last code ends at the last bit
// of the last byte included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/archiver.h"
#include "archiver/common/codec_frame.h"
#include "tests/faults/fault_streams.h"
#include "tests/support/coded_entry.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

enum class Outcome { kOk, kUnderrun, kOverrun, kBadChecksum, kBadTable, kInvalidKey, kReadError };

void PrintTo(Outcome o, std::ostream* os) {
  static const char* const kNames[] = {"ok",           "EDataUnderrun",      "EDataOverrun",
                                       "EBadChecksum", "ELZHBadDecodeTable", "EInvalidKey",
                                       "EReadError"};
  *os << kNames[static_cast<int>(o)];
}

struct Result {
  Outcome outcome = Outcome::kOk;
  Bytes out;  // what reached Dest
};

template <typename F>
Outcome Classify(F&& f) {
  try {
    f();
    return Outcome::kOk;
  } catch (const EDataUnderrun&) {
    return Outcome::kUnderrun;
  } catch (const EDataOverrun&) {
    return Outcome::kOverrun;
  } catch (const EBadChecksum&) {
    return Outcome::kBadChecksum;
  } catch (const ELZHBadDecodeTable&) {
    return Outcome::kBadTable;
  } catch (const EInvalidKey&) {
    return Outcome::kInvalidKey;
  } catch (const EReadError&) {
    return Outcome::kReadError;
  }
}

// A raw stream through the component's frame, as `kolt decode` and the
// raw API run it; the source hands out at most max_read bytes a read.
Result Decode(std::uint8_t method, const Bytes& coded, std::int32_t size,
              std::size_t max_read = 0) {
  test::FaultySource source(coded);
  source.max_read = max_read;
  TMemoryStream dest;
  TArchiver coder;
  std::uint32_t sum = 0;
  Result r;
  r.outcome = Classify([&] {
    coder.RunCodec(dest, source, static_cast<std::int32_t>(coded.size()), size, method, sum, true,
                   false);
  });
  r.out = dest.Bytes();
  return r;
}

// An entry through ExpandEntry, as every reader of archives runs it; the
// last `missing` bytes of its data are not in the archive (cut short).
Result Expand(const test::RawEntry& e, std::size_t missing = 0, std::int32_t key = 0) {
  Bytes data(e.data.begin(), e.data.end() - static_cast<std::ptrdiff_t>(missing));
  test::FaultySource source(data);
  TMemoryStream dest;
  TArchiver archiver;
  archiver.Key = key;
  Result r;
  r.outcome = Classify([&] {
    archiver.ExpandEntry(dest, source, e.header.CompressedSize, e.header.OriginalSize,
                         e.header.Checksum, e.header.Method, ShortString("NON"), e.header.LockMode);
  });
  r.out = dest.Bytes();
  return r;
}

Bytes Code(std::uint8_t method, const Bytes& plain) {
  return method == kMethodStored ? plain : test::EncodeWith(method, plain);
}

// True when the stream's last bit is one the decoder uses: flipping it
// changes what comes out, where flipping a padding bit changes nothing.
bool EndsAtItsLastBit(std::uint8_t method, const Bytes& coded, const Bytes& plain) {
  if (coded.empty()) return false;
  Bytes flipped = coded;
  flipped.back() ^= 1;
  const Result r = Decode(method, flipped, static_cast<std::int32_t>(plain.size()));
  return r.outcome != Outcome::kOk || r.out != plain;
}

// A text whose code ends at the last bit of its last byte (no padding), so
// that any missing byte or raised size needs bits the data lacks. Every
// run-length or stored stream ends on a byte.
test::RawEntry ExactEndEntry(std::uint8_t method) {
  for (std::size_t n = 200; n < 4000; ++n) {
    const Bytes plain = test::TextBytes(n, 11);
    const Bytes coded = Code(method, plain);
    if (method == kMethodStored || method == kMethodRle || EndsAtItsLastBit(method, coded, plain)) {
      test::RawEntry e = test::CodedEntry("f", method, plain);
      e.header.CompressedSize = static_cast<std::int32_t>(e.data.size());
      return e;
    }
  }
  ADD_FAILURE() << "no text of 200 to 4000 bytes ends at its last bit";
  return {};
}

// A source that counts the reads asked of it.
class CountedSource : public TMemoryStream {
 public:
  explicit CountedSource(std::vector<std::uint8_t> data) : TMemoryStream(std::move(data)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    ++reads;
    return TMemoryStream::Read(buffer, count);
  }
  int reads = 0;
};

TEST(StreamEnd, TheFrameAllowsADecoderItsReadAheadAndNoMore) {
  TMemoryStream dest;
  {
    CountedSource src({1, 2, 3});
    CodecFrame f(src, dest, 3, {.expanding = true});
    f.LimitReadsPastEnd(2);
    for (std::uint8_t b : {1, 2, 3}) EXPECT_EQ(f.GetByte(), b);
    EXPECT_FALSE(f.InputEnded());
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(f.GetByte(), 0);
      EXPECT_TRUE(f.InputExhausted() && f.InputEnded());
    }
    EXPECT_THROW(f.GetByte(), EDataUnderrun);
    EXPECT_EQ(src.reads, 1) << "the count is used up: nothing more is asked of the source";
  }
  {
    // A source that ends before the count: the end is where it gave nothing.
    CountedSource src({1, 2, 3});
    CodecFrame f(src, dest, 10, {.expanding = true});
    f.LimitReadsPastEnd(0);
    for (int i = 0; i < 3; ++i) f.GetByte();
    EXPECT_THROW(f.GetByte(), EDataUnderrun);
    EXPECT_EQ(src.reads, 2);
  }
  {
    // Input stopped by the progress handler is not damage: no limit holds.
    CountedSource src({1, 2, 3});
    CodecFrame f(src, dest, 3, {.expanding = true, .progress = [](std::int32_t& p) { p = -1; }});
    f.LimitReadsPastEnd(0);
    for (int i = 0; i < 10; ++i) f.GetByte();
    EXPECT_TRUE(f.InputExhausted());
    EXPECT_FALSE(f.InputEnded());
    EXPECT_NO_THROW(f.CheckOutputComplete(100));
  }
  {
    // Without a limit (an encoder's frame) reads past the end go on.
    CountedSource src({});
    CodecFrame f(src, dest, 0, {.expanding = true});
    for (int i = 0; i < 100; ++i) EXPECT_EQ(f.GetByte(), 0);
  }
}

TEST(StreamEnd, TheFrameTellsOutputShortOfTheSizeOnceTheInputHasEnded) {
  TMemoryStream src, dest;
  CodecFrame f(src, dest, 0, {.expanding = true, .output_limit = 5});
  const Bytes four = {1, 2, 3, 4};
  f.PutBytes(four.data(), four.size());
  EXPECT_NO_THROW(f.CheckOutputComplete(5)) << "the input has not ended yet";
  f.GetByte();
  EXPECT_THROW(f.CheckOutputComplete(5), EDataUnderrun);
  EXPECT_NO_THROW(f.CheckOutputComplete(4));
  f.PutByte(5);
  EXPECT_NO_THROW(f.CheckOutputComplete(5));
}

TEST(StreamEnd, DataThatEndsBeforeItsSizeIsAnUnderrunInEveryMethod) {
  enum class Edit { kNone, kCutData, kCutToHalf, kCutArchive, kRaiseSize, kSetSize };
  constexpr Outcome ok = Outcome::kOk, under = Outcome::kUnderrun, over = Outcome::kOverrun,
                    sum = Outcome::kBadChecksum, read = Outcome::kReadError;
  const struct Row {
    const char* what;
    Edit edit;
    std::int32_t amount;
    Outcome stored, rle, lzh, lh5;  // expected, by method
  } rows[] = {
      {"whole", Edit::kNone, 0, ok, ok, ok, ok},
      // CompressedSize follows the cut: the archive is consistent.
      {"data cut by 1", Edit::kCutData, 1, under, under, under, under},
      {"data cut by 2", Edit::kCutData, 2, under, under, under, under},
      {"data cut by 3", Edit::kCutData, 3, under, under, under, under},
      {"data cut by 17", Edit::kCutData, 17, under, under, under, under},
      {"data cut to half", Edit::kCutToHalf, 0, under, under, under, under},
      {"no data at all", Edit::kCutData, -1, under, under, under, under},
      // The archive ends inside the data: a stored copy cannot be made.
      {"archive cut by 1", Edit::kCutArchive, 1, read, under, under, under},
      {"archive cut by 10", Edit::kCutArchive, 10, read, under, under, under},
      {"size raised by 1", Edit::kRaiseSize, 1, under, under, under, under},
      {"size raised by 10", Edit::kRaiseSize, 10, under, under, under, under},
      {"size raised to 2^31 - 1", Edit::kSetSize, 2147483647, under, under, under, under},
      // The other side, for comparison: the LZH and LH5 decoders stop at
      // the size by themselves, so only the checksum tells (this LH5 text
      // ends in a match, which is copied whole and so runs over).
      {"size lowered by 1", Edit::kRaiseSize, -1, over, over, sum, over},
  };
  for (std::uint8_t method : {kMethodStored, kMethodRle, kMethodLzh, kMethodLh5}) {
    const test::RawEntry whole = ExactEndEntry(method);
    const std::size_t n = whole.data.size();
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(kMethodIdentifiers[method]) + ", " + row.what);
      test::RawEntry e = whole;
      std::size_t missing = 0;
      switch (row.edit) {
        case Edit::kNone:
          break;
        case Edit::kCutData:
          e.data.resize(row.amount < 0 ? 0 : n - static_cast<std::size_t>(row.amount));
          break;
        case Edit::kCutToHalf:
          e.data.resize(n / 2);
          break;
        case Edit::kCutArchive:
          missing = static_cast<std::size_t>(row.amount);
          break;
        case Edit::kRaiseSize:
          e.header.OriginalSize += row.amount;
          break;
        case Edit::kSetSize:
          e.header.OriginalSize = row.amount;
          break;
      }
      if (row.edit != Edit::kCutArchive) {
        e.header.CompressedSize = static_cast<std::int32_t>(e.data.size());
      }
      const Outcome expected = method == kMethodStored ? row.stored
                               : method == kMethodRle  ? row.rle
                               : method == kMethodLzh  ? row.lzh
                                                       : row.lh5;
      const Result r = Expand(e, missing);
      EXPECT_EQ(r.outcome, expected);
      const Bytes plain = test::TextBytes(static_cast<std::size_t>(whole.header.OriginalSize), 11);
      // Blocks already written stay; the frame's last partial block does
      // not reach Dest when the run fails.
      const bool prefix =
          r.out.size() <= plain.size() && std::equal(r.out.begin(), r.out.end(), plain.begin());
      if ((row.edit == Edit::kRaiseSize && row.amount > 0) || row.edit == Edit::kSetSize) {
        EXPECT_TRUE(prefix) << "nothing made up after the real data";
      }
      if (expected == under) {
        EXPECT_LE(r.out.size(), plain.size());
      }
    }
  }
}

// A locked entry that ends before its size reads, with the right key, as
// one whose checksum fails both ways: the key is the likely cause.
TEST(StreamEnd, ALockedEntryThatEndsEarlyIsAWrongKey) {
  const std::int32_t key = 0x0BADF00D;
  for (std::uint8_t method : {kMethodRle, kMethodLzh, kMethodLh5}) {
    SCOPED_TRACE(kMethodIdentifiers[method]);
    test::RawEntry e = test::CodedEntry("f", method, test::TextBytes(3000, 4), key);
    e.header.CompressedSize = static_cast<std::int32_t>(e.data.size());
    EXPECT_EQ(Expand(e, 0, key).outcome, Outcome::kOk);
    e.header.OriginalSize += 1;
    EXPECT_EQ(Expand(e, 0, key).outcome, Outcome::kInvalidKey);
  }
}

// The cases of the report, as archives: a 70-byte archive whose one LH5
// entry of 22 bytes claims 2,147,483,647 bytes, and an LZH entry claiming
// as much. Each stops at once with nothing made up (they used to run to the
// claimed size, the LH5 one in ten seconds, writing zeros or garbage).
TEST(StreamEnd, EntriesClaimingTwoGigabytesStopAtTheEndOfTheirData) {
  const Bytes plain = test::ToBytes("hello, world");
  const struct {
    std::uint8_t method;
    std::size_t archive_size;
  } cases[] = {{kMethodLh5, 70}, {kMethodLzh, 61}};
  for (const auto& c : cases) {
    SCOPED_TRACE(kMethodIdentifiers[c.method]);
    test::RawEntry e = test::HelloWorldEntry(c.method);
    const Bytes intact = test::BuildArchive({e}, e.header.OriginalSize);
    e.header.OriginalSize = 2147483647;
    const Bytes raised = test::BuildArchive({e}, 2147483647);
    ASSERT_EQ(raised.size(), c.archive_size);

    test::ScratchDir dir;
    TArchiver archiver;
    archiver.SetTargetPath(ShortString(dir.path().string()));
    TMemoryStream good(intact);
    archiver.ExpandArchiveStream(good, nullptr);
    EXPECT_EQ(test::ReadFile(dir / "hw"), plain) << "the intact archive expands";

    TMemoryStream bad(raised);
    try {
      archiver.ExpandArchiveStream(bad, nullptr);
      ADD_FAILURE() << "a 2 GiB claim passed";
    } catch (const EDataUnderrun& ex) {
      EXPECT_STREQ(ex.what(), "Entry data ends before its original size -- data may be invalid");
    }
    EXPECT_LE(fs::file_size(dir / "hw"), plain.size()) << "no zeros or garbage after the data";
  }
}

// Every size the encoders are given, on several kinds of data: the stream
// decodes to the data, a stream one byte short is an underrun, and a size
// one larger than the data is an underrun (LZH: unless the zero bits that
// complete its last byte happen to code one more literal, which only the
// checksum can tell; never for a stream without such padding).
TEST(StreamEnd, EveryEncoderOutputSizeDecodes) {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 2048; ++n) sizes.push_back(n);
  for (std::size_t n = 2049; n < 300000; n = n * 9 / 8 + 7) sizes.push_back(n);
  for (std::size_t n : {8191, 8192, 8193, 65535, 65536, 65537, 262144, 300000}) sizes.push_back(n);
  const struct {
    const char* name;
    Bytes (*make)(std::size_t, std::uint32_t);
  } shapes[] = {{"text", test::TextBytes},
                {"binary", test::BinaryBytes},
                {"runs", test::RunBytes},
                {"random", test::RandomBytes}};
  for (std::uint8_t method : {kMethodRle, kMethodLzh, kMethodLh5}) {
    std::vector<std::string> failures;
    int exact_ends = 0, padded_literals = 0;
    for (const auto& shape : shapes) {
      for (std::size_t n : sizes) {
        const Bytes plain = shape.make(n, static_cast<std::uint32_t>(n) + 1);
        const Bytes coded = test::EncodeWith(method, plain);
        const auto size = static_cast<std::int32_t>(n);
        const std::string at = std::string(shape.name) + " " + std::to_string(n) + ": ";
        auto fail = [&](const std::string& what) {
          if (failures.size() < 20) failures.push_back(at + what);
        };
        const Result whole = Decode(method, coded, size);
        if (whole.outcome != Outcome::kOk || whole.out != plain) fail("does not decode");
        if (n == 0) continue;
        const bool exact = method == kMethodRle || EndsAtItsLastBit(method, coded, plain);
        if (exact && method != kMethodRle) ++exact_ends;

        const Result cut = Decode(method, Bytes(coded.begin(), coded.end() - 1), size);
        // A run-length stream that ends in an escaped marker (0x94 0x00)
        // gives the same marker without its last byte.
        const bool same = method == kMethodRle && cut.outcome == Outcome::kOk && cut.out == plain;
        if (cut.outcome != Outcome::kUnderrun && !same) fail("one byte short is not an underrun");

        const Result raised = Decode(method, coded, size + 1);
        if (raised.outcome == Outcome::kOk && method == kMethodLzh && !exact &&
            Bytes(raised.out.begin(), raised.out.end() - 1) == plain) {
          ++padded_literals;
        } else if (raised.outcome != Outcome::kUnderrun) {
          fail("one byte more than the data is not an underrun");
        }
      }
    }
    SCOPED_TRACE(kMethodIdentifiers[method]);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    if (method != kMethodRle) {
      EXPECT_GT(exact_ends, 0) << "no stream ended at its last bit";
    }
    std::printf("%s: %d streams end at their last bit; %d size + 1 decodes from padding\n",
                std::string(kMethodIdentifiers[method]).c_str(), exact_ends, padded_literals);
  }
}

// The end of the data met at every chunk boundary: reads of 1 and 7 bytes
// give the same results as whole reads.
TEST(StreamEnd, ShortReadsMeetTheEndTheSameWay) {
  for (std::uint8_t method : {kMethodRle, kMethodLzh, kMethodLh5}) {
    SCOPED_TRACE(kMethodIdentifiers[method]);
    for (std::size_t n = 0; n <= 600; n += 3) {
      const Bytes plain = test::TextBytes(n, 21);
      const Bytes coded = test::EncodeWith(method, plain);
      for (std::int32_t size : {static_cast<std::int32_t>(n), static_cast<std::int32_t>(n + 1)}) {
        const Result whole = Decode(method, coded, size);
        for (std::size_t max_read : {1, 7}) {
          const Result part = Decode(method, coded, size, max_read);
          EXPECT_EQ(part.outcome, whole.outcome) << n << " bytes, reads of " << max_read;
          EXPECT_TRUE(part.out == whole.out) << n << " bytes, reads of " << max_read;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kolt
