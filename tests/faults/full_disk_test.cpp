// SPDX-License-Identifier: MIT
// A real file system that runs out of space: a 1 MiB tmpfs, mounted for
// each test (root only; skipped where mounting is not possible). Expanding
// onto it must raise EWriteError with the earlier files intact, or, with the
// free-space check, EInsufficientDiskSpace before the file is created.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "archiver/archiver.h"
#include "tests/faults/fault_streams.h"
#include "tests/support/coded_entry.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// A tmpfs of `size` mounted on a fresh folder, unmounted at the end.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) : mount_point_(scratch_ / "disk") {
    fs::create_directories(mount_point_);
    if (::geteuid() != 0) {
      why_not_ = "mounting a " + size + " tmpfs needs root";
      return;
    }
    if (test::FindProgram("mount").empty() || test::FindProgram("umount").empty()) {
      why_not_ = "mount or umount is not on PATH";
      return;
    }
    test::RunResult r =
        test::RunProgram({"mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=0755", "tmpfs",
                          mount_point_.string()});
    if (r.exit_code != 0) {
      why_not_ = "mounting a tmpfs is not permitted here: " + r.err;
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_ && test::RunProgram({"umount", mount_point_.string()}).exit_code != 0) {
      test::RunProgram({"umount", "-l", mount_point_.string()});
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const fs::path& path() const { return mount_point_; }
  const fs::path& scratch() const { return scratch_.path(); }

 private:
  test::ScratchDir scratch_;  // holds the mount point and the archives
  fs::path mount_point_;      // where the small file system is
  bool mounted_ = false;      // it was mounted and must be unmounted
  std::string why_not_;       // why it was not, for the skip message
};

#define SKIP_UNLESS_MOUNTED(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << (disk).why_not()

struct Member {
  std::string name;
  std::uint8_t method;
  Bytes plain;
};

// Two files that fit (600 KiB), then one of 2 MiB that does not (its code,
// 60 KiB, fits easily), then a small one.
std::vector<Member> Members() {
  return {{"first.txt", kMethodStored, test::TextBytes(300 * 1024, 1)},
          {"second.lzh", kMethodLzh, test::TextBytes(300 * 1024, 2)},
          {"big.rle", kMethodRle, test::RunBytes(2 * 1024 * 1024, 3)},
          {"after.txt", kMethodStored, test::TextBytes(1000, 4)}};
}

fs::path WriteArchive(const fs::path& folder, const std::vector<Member>& members) {
  std::vector<test::RawEntry> entries;
  for (const Member& m : members) entries.push_back(test::CodedEntry(m.name, m.method, m.plain));
  fs::path archive = folder / "archive.kolt";
  test::WriteFile(archive, test::BuildArchive(entries, test::TotalOf(entries)));
  return archive;
}

// Expands the archive onto the disk with a List of every member, which
// must come back as it went in; returns what was raised.
std::exception_ptr ExpandOnto(TArchiver& archiver, const SmallDisk& disk, const fs::path& archive,
                              const std::vector<Member>& members) {
  archiver.SetTargetPath(ShortString(disk.path().string()));
  TStringList list;
  for (const Member& m : members) list.Add(ShortString(m.name));
  const int fds = test::OpenDescriptors();
  std::exception_ptr raised;
  try {
    archiver.ExpandArchiveFile(ShortString(archive.string()), &list);
  } catch (...) {
    raised = std::current_exception();
  }
  EXPECT_EQ(test::OpenDescriptors(), fds) << "a descriptor was left open";
  EXPECT_EQ(list.Count(), static_cast<int>(members.size())) << "the list changed";
  EXPECT_EQ(list[0].str(), members[0].name) << "the list changed";
  return raised;
}

TEST(FullDisk, WritingPastTheEndRaisesWriteErrorAndKeepsEarlierFiles) {
  SmallDisk disk("1m");
  SKIP_UNLESS_MOUNTED(disk);
  const std::vector<Member> members = Members();
  fs::path archive = WriteArchive(disk.scratch(), members);
  TArchiver archiver;
  std::exception_ptr raised = ExpandOnto(archiver, disk, archive, members);
  ASSERT_TRUE(raised) << "the expansion ended normally";
  EXPECT_THROW(std::rethrow_exception(raised), EWriteError);

  EXPECT_EQ(test::ReadFile(disk.path() / "first.txt"), members[0].plain);
  EXPECT_EQ(test::ReadFile(disk.path() / "second.lzh"), members[1].plain);
  // The failing file is closed and holds what fitted, in whole blocks.
  ASSERT_TRUE(fs::exists(disk.path() / "big.rle"));
  Bytes got = test::ReadFile(disk.path() / "big.rle");
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), 1024u * 1024u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), members[2].plain.begin()));
  EXPECT_FALSE(fs::exists(disk.path() / "after.txt"));
}

TEST(FullDisk, TheSpaceCheckRefusesBeforeTheFileIsCreated) {
  SmallDisk disk("1m");
  SKIP_UNLESS_MOUNTED(disk);
  const std::vector<Member> members = Members();
  fs::path archive = WriteArchive(disk.scratch(), members);
  TArchiver archiver;
  archiver.CheckSpaceBeforeExpand = true;
  std::exception_ptr raised = ExpandOnto(archiver, disk, archive, members);
  ASSERT_TRUE(raised) << "the expansion ended normally";
  try {
    std::rethrow_exception(raised);
  } catch (const EInsufficientDiskSpace& e) {
    EXPECT_EQ(e.Message(), "Not enough disk space to expand " + disk.path().string() + "\\big.rle");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "raised " << e.what();
  }
  EXPECT_EQ(test::ReadFile(disk.path() / "first.txt"), members[0].plain);
  EXPECT_EQ(test::ReadFile(disk.path() / "second.lzh"), members[1].plain);
  EXPECT_FALSE(fs::exists(disk.path() / "big.rle"));
}

TEST(FullDisk, AFileBeingReplacedCountsAsFreeSpace) {
  SmallDisk disk("1m");
  SKIP_UNLESS_MOUNTED(disk);
  // 700 KiB on the disk leave too little for 800 KiB, unless they are the
  // bytes the new file replaces.
  test::WriteFile(disk.path() / "big.rle", test::TextBytes(700 * 1024, 5));
  const std::vector<Member> members = {{"big.rle", kMethodRle, test::RunBytes(800 * 1024, 6)}};
  fs::path archive = WriteArchive(disk.scratch(), members);
  TArchiver archiver;
  archiver.CheckSpaceBeforeExpand = true;
  archiver.SetTargetPath(ShortString(disk.path().string()));
  archiver.ExpandArchiveFile(ShortString(archive.string()), nullptr);
  EXPECT_EQ(test::ReadFile(disk.path() / "big.rle"), members[0].plain);
}

TEST(FullDisk, KoltExtractReportsTheFullDisk) {
  SmallDisk disk("1m");
  SKIP_UNLESS_MOUNTED(disk);
  fs::path archive = WriteArchive(disk.scratch(), Members());
  struct Case {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {{{}, "big.rle: Stream write error"},
               {{"--check-space"}, "Not enough disk space to expand"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"extract", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-C", disk.path().string(), archive.string()});
    test::RunResult r = test::Kolt(args);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadFile(disk.path() / "first.txt"), Members()[0].plain);
    // A file cut short by the full disk is removed, and the report says so.
    EXPECT_FALSE(fs::exists(disk.path() / "big.rle"));
    if (c.options.empty()) {
      EXPECT_NE(r.err.find("the incomplete file was removed"), std::string::npos) << r.err;
    }
    fs::remove(disk.path() / "big.rle");
  }
}

}  // namespace
}  // namespace kolt
