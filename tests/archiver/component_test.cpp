// SPDX-License-Identifier: MIT
// TArchiver's properties, published order, exception texts and records.
#include <gtest/gtest.h>

#include "archiver/archiver.h"
#include "tests/support/archive_builder.h"

namespace kolt {
namespace {

// A new archiver has an empty path, its flags off, a zero key and no handlers. The expansion tests
// start from this state and set only what they need, so a changed default would alter what they
// prove.
TEST(Component, FreshInstanceIsEmpty) {
  TArchiver a;
  EXPECT_TRUE(a.TargetPath().empty());
  EXPECT_FALSE(a.MakeDirectories);
  EXPECT_FALSE(a.ExceptionOnFileError);
  EXPECT_FALSE(a.CheckSpaceBeforeExpand);
  EXPECT_EQ(a.Key, 0);
  EXPECT_EQ(a.ElapsedTime, 0);
  EXPECT_EQ(a.OutputMargin, 0);
  // The handlers are joined with ||, so a failure says that at least one is set but not which.
  EXPECT_FALSE(a.OnCompress || a.OnExpand || a.OnRecognize || a.OnCheckFile || a.OnShowProgress);
}

// The setter adds a backslash unless the path is empty or already ends in one. A ShortString holds
// 255 characters, so 254 characters grow to exactly 255 while 255 stay as they are.
TEST(Component, SetTargetPath) {
  struct Case {
    std::string in, out;
  } cases[] = {{"C:\\temp", "C:\\temp\\"},
               {"C:\\temp\\", "C:\\temp\\"},
               {"", ""},
               {std::string(255, 'x'), std::string(255, 'x')},  // no room for the backslash
               {std::string(254, 'x'), std::string(254, 'x') + "\\"}};
  for (const auto& c : cases) {
    TArchiver a;
    a.SetTargetPath(ShortString(c.in));
    EXPECT_EQ(a.TargetPath().str(), c.out) << c.in.size();
  }
}

// Comparing whole vectors pins the order and the count as well as the names. ElapsedTime and
// OutputMargin are public but not in this list.
TEST(Component, PublishedPropertiesInOrder) {
  std::vector<std::string> names;
  for (const auto& p : TArchiver::PublishedProperties()) names.emplace_back(p.Name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"OnCompress", "OnExpand", "OnCheckFile", "OnRecognize",
                                      "OnShowProgress", "TargetPath", "MakeDirectories",
                                      "ExceptionOnFileError", "Key", "CheckSpaceBeforeExpand"}));
}

TEST(Component, ExceptionTexts) {
  EXPECT_STREQ(EInsufficientDiskSpace("C:\\temp\\A.TXT").what(),
               "Not enough disk space to expand C:\\temp\\A.TXT");
  EXPECT_STREQ(EUnrecognizedCompressionMethod("lzh").what(),
               "Unrecognized compression method: \"lzh\" in header");
  EXPECT_STREQ(EInvalidHeaderArchiveType().what(), "Archive type must be caMulti");
  EXPECT_STREQ(EInvalidHeader().what(), "Can't recognize compressed file header");
  EXPECT_STREQ(EBadChecksum().what(), "Bad checksum during expansion -- data may be invalid");
  EXPECT_STREQ(EInvalidKey().what(), "File locked -- valid key required");
  EXPECT_STREQ(ELZHBadDecodeTable().what(), "Bad decode table in archive!");
  EXPECT_STREQ(EUnableToCompress().what(), "Could not compress data");
}

// The archiver is not deleted here, since the owner does that. A second delete would free it
// twice, and the pointer must not be used after the owner is gone.
TEST(Component, OwnerFreesWhatItOwns) {
  auto* owner = new TComponent(nullptr);
  auto* a = new TArchiver(owner);
  EXPECT_EQ(a->Owner(), owner);
  EXPECT_EQ(owner->ComponentCount(), 1);
  delete owner;  // frees a too; LeakSanitizer would report otherwise
}

// The offsets show packed fields: the one-byte Method at 16 puts Checksum at the unaligned offset
// 17. The value -2 is stored as FE FF FF FF, which checks that the sign survives.
TEST(Format, RecordsRoundTripLittleEndian) {
  TEntryHeader e;
  e.NameLength = 0x0102;
  e.DateTime = 0x20216000;
  e.Attributes = 0x0021;
  e.OriginalSize = -2;
  e.CompressedSize = 0x7FFFFFFF;
  e.Method = 4;
  e.Checksum = static_cast<std::int32_t>(0x89ABCDEF);
  e.LockMode = 2;
  std::uint8_t raw[kEntryHeaderSize];
  EncodeEntryHeader(e, raw);
  EXPECT_EQ(raw[0], 0x02);
  EXPECT_EQ(raw[1], 0x01);
  EXPECT_EQ(raw[8], 0xFE);   // OriginalSize low byte
  EXPECT_EQ(raw[11], 0xFF);  // OriginalSize high byte
  EXPECT_EQ(raw[17], 0xEF);  // Checksum low byte
  TEntryHeader back = DecodeEntryHeader(raw);
  EXPECT_EQ(back.OriginalSize, -2);
  EXPECT_EQ(back.Checksum, e.Checksum);
  EXPECT_EQ(back.DateTime, e.DateTime);
  EXPECT_EQ(back.LockMode, 2);
}

// Only a positive key gives lock mode 2; zero and -5 both give 0.
TEST(Format, InitArchiveHeaderLockFollowsKeySign) {
  struct Case {
    std::int32_t key, lock;
  } cases[] = {{0, 0}, {1, 2}, {-5, 0}};
  for (const auto& c : cases) {
    TArchiver a;
    a.Key = c.key;
    TArchiveHeader h;
    a.InitArchiveHeader(h, "LH5", caMulti, 7);
    EXPECT_EQ(h.LockMode, c.lock) << c.key;
    EXPECT_EQ(h.TotalSize, 7);
    // The three characters are taken by count, so the check does not rely on a terminator.
    EXPECT_EQ(std::string(h.MethodID.data(), 3), "LH5");
    EXPECT_EQ(h.Magic, kArchiveMagic);
  }
}

}  // namespace
}  // namespace kolt
