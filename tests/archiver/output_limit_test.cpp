// SPDX-License-Identifier: MIT
// No entry writes more than its header's original size: the frame stops
// every decoder there and the entry is reported as damaged, also when the
// bytes up to the limit match the stored checksum, and also at the 2 GiB
// end of the format, where the old budget gave a compression error.
#include <gtest/gtest.h>

#include <filesystem>

#include "archiver/archiver.h"
#include "archiver/common/codec_frame.h"
#include "tests/support/coded_entry.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Takes every write and keeps only the count.
class CountingSink : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    written += count;
    return count;
  }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return written; }
  std::int64_t written = 0;
};

TEST(OutputLimit, TheFrameStopsAtTheLimitWhenExpanding) {
  TMemoryStream src, dst;
  CodecFrame f(src, dst, 0, {.expanding = true, .output_limit = 10});
  Bytes twelve(12, 9);
  EXPECT_THROW(f.PutBytes(twelve.data(), 12), EDataOverrun);
  f.Flush();
  EXPECT_EQ(dst.Bytes().size(), 10u) << "exactly the limit, never more";

  CodecFrame g(src, dst, 0, {.expanding = true, .output_limit = -5});
  EXPECT_THROW(g.PutByte(1), EDataOverrun) << "a negative limit allows nothing";
}

TEST(OutputLimit, PastTwoGigabytesIsADecodingError) {
  TMemoryStream src;
  CountingSink sink;
  CodecFrame f(src, sink, 0, {.expanding = true});
  std::int64_t left = 0x7FFFFFFF;
  while (left > 0) {
    std::size_t room = 0;
    f.OutputSpace(room);
    std::size_t n = std::min<std::size_t>(room, static_cast<std::size_t>(left));
    f.CommitOutput(n, 0);
    left -= static_cast<std::int64_t>(n);
  }
  try {
    f.PutByte(0);
    FAIL() << "the byte past 2,147,483,647 was taken";
  } catch (const EUnableToCompress&) {
    FAIL() << "a decoding run reported a compression error";
  } catch (const EDataOverrun& e) {
    EXPECT_NE(std::string(e.what()).find("decodes to more"), std::string::npos) << e.what();
  }
}

// Entries whose data decodes to more than they declare.
class OutputLimitExpand : public ::testing::Test {
 protected:
  void SetUp() override { archiver.SetTargetPath(ShortString(dir.path().string())); }

  // An entry of plain under method that declares only `declared` bytes,
  // with the checksum of exactly those bytes, so only the size gives it away.
  static test::RawEntry Declaring(std::uint8_t method, const Bytes& plain, std::int32_t declared,
                                  std::int32_t key = 0) {
    test::RawEntry e = test::CodedEntry("f", method, plain, key);
    e.header.OriginalSize = declared;
    std::uint32_t sum = test::ByteSumOf({plain.data(), static_cast<std::size_t>(declared)});
    e.header.Checksum = static_cast<std::int32_t>(sum + static_cast<std::uint32_t>(key));
    return e;
  }
  void Expand(const test::RawEntry& e) {
    TMemoryStream stream(test::BuildArchive({e}, 0x7FFFFFFF));
    archiver.ExpandArchiveStream(stream, nullptr);
  }

  test::ScratchDir dir;
  TArchiver archiver;
};

TEST_F(OutputLimitExpand, AnEntryNeverWritesMoreThanItsHeaderSays) {
  const Bytes runs(100000, 'A');
  const Bytes text = test::TextBytes(80, 5);
  struct Case {
    const char* what;
    std::uint8_t method;
    const Bytes& plain;
    std::int32_t declared;
    bool damaged;  // else written in full, exactly `declared` bytes
  } cases[] = {
      {"RLE runs far past the size", kMethodRle, runs, 10, true},
      {"RLE one byte past the size", kMethodRle, text, 79, true},
      {"RLE exactly the size", kMethodRle, text, 80, false},
      {"LH5 a match past the size", kMethodLh5, runs, 10, true},
      {"LH5 exactly the size", kMethodLh5, runs, 100000, false},
      {"LH5 stopping inside the text", kMethodLh5, text, 10, false},
      {"stored data longer than the size", kMethodStored, text, 10, true},
      {"stored data of exactly the size", kMethodStored, text, 80, false},
      {"stored data declared empty", kMethodStored, text, 0, true},
      // The LZH decoder stops at the expected size by itself.
      {"LZH past the size", kMethodLzh, text, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "f");
    if (c.damaged) {
      EXPECT_THROW(Expand(Declaring(c.method, c.plain, c.declared)), EBadChecksum);
      ASSERT_TRUE(fs::exists(dir / "f")) << "a damaged file stays, as for a bad checksum";
      EXPECT_LE(fs::file_size(dir / "f"), static_cast<std::uintmax_t>(c.declared));
    } else {
      Expand(Declaring(c.method, c.plain, c.declared));
      EXPECT_EQ(fs::file_size(dir / "f"), static_cast<std::uintmax_t>(c.declared));
    }
  }
}

TEST_F(OutputLimitExpand, ALockedEntryThatRunsOverIsAWrongKey) {
  const std::int32_t key = 0x0BADF00D;
  archiver.Key = key;
  EXPECT_THROW(Expand(Declaring(kMethodRle, Bytes(100000, 'A'), 10, key)), EInvalidKey);
  EXPECT_FALSE(fs::exists(dir / "f")) << "deleted, as for any wrong key";
}

}  // namespace
}  // namespace kolt
