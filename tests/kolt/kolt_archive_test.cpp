// SPDX-License-Identifier: MIT
// A damaged archive is never reported as fine: every cut, a TotalSize that
// disagrees and bytes after the last entry end list, test and extract with
// status 4 and a message that says which. Archives that are not regular
// files are refused, and readers share the archive with each other but not
// with the component's exclusive open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>

#include "archiver/write/archive_writer.h"
#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/written_archive.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

// Five entries of four methods, small enough to cut at every byte.
Bytes FiveEntries() {
  return WriteArchive({{"one.txt", TextBytes(150, 1)},
                       {"runs.bin", RunBytes(300, 2)},
                       {"sub\\two.txt", TextBytes(100, 3)},
                       {"random.bin", RandomBytes(40, 4)},
                       {"three.txt", TextBytes(120, 5)}});
}

void SetTotalSize(Bytes& archive, std::int32_t total) {
  for (int i = 0; i < 4; ++i) archive[8 + i] = static_cast<std::uint8_t>(total >> (8 * i));
}

std::int32_t TotalSizeOf(const Bytes& archive) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(archive[8 + i]) << (8 * i);
  return static_cast<std::int32_t>(v);
}

TEST(KoltArchive, EveryCutIsReported) {
  ScratchDir dir;
  const Bytes whole = FiveEntries();
  WriteFile(dir / "whole.kolt", whole);
  for (const char* cmd : {"list", "test"}) {
    EXPECT_EQ(Kolt({cmd, (dir / "whole.kolt").string()}).exit_code, 0) << cmd;
  }
  // Every cut is damage; one shorter than a header is no archive at all.
  for (std::size_t n = 1; n < whole.size(); ++n) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    WriteFile(dir / "cut.kolt", Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
    auto t = Kolt({"test", "-q", (dir / "cut.kolt").string()});
    ASSERT_EQ(t.exit_code, 4) << t.err;
    if (n % 23 == 0) {
      auto l = Kolt({"list", (dir / "cut.kolt").string()});
      EXPECT_EQ(l.exit_code, 4) << l.err;
      auto x = Kolt({"extract", "-q", "-C", (dir / "out").string(), (dir / "cut.kolt").string()});
      EXPECT_EQ(x.exit_code, 4) << x.err;
      EXPECT_TRUE(x.err.find("truncated archive") != std::string::npos ||
                  x.err.find("TotalSize") != std::string::npos)
          << x.err;
    }
  }
}

TEST(KoltArchive, TotalSizeAndTrailingBytesAreChecked) {
  ScratchDir dir;
  const Bytes whole = FiveEntries();
  const std::int32_t total = TotalSizeOf(whole);
  struct Case {
    const char* what;
    std::int32_t total_size;
    Bytes tail;
    std::string text;
  } cases[] = {
      {"zeroed TotalSize", 0, {}, "TotalSize 0 disagrees with the entries"},
      {"TotalSize that drops the last entry",
       total - 121,
       {},
       "it ends the archive after 4 entries, but 1 more"},
      {"TotalSize below the sum", total - 100, {}, "which hold 710 bytes"},
      {"raised TotalSize", total + 1000, {}, "may be cut short after entry 5"},
      {"bytes after the last entry", total, {1, 2, 3}, "3 bytes after the last entry"},
      {"a header-sized tail", total, Bytes(40, 0xEE), "40 bytes after the last entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes archive = whole;
    SetTotalSize(archive, c.total_size);
    archive.insert(archive.end(), c.tail.begin(), c.tail.end());
    WriteFile(dir / "a.kolt", archive);
    fs::remove_all(dir / "out");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"list"}, {"test", "-q"}, {"extract", "-q", "-C", "OUT"}}) {
      for (auto& a : args) a = a == "OUT" ? (dir / "out").string() : a;
      args.push_back((dir / "a.kolt").string());
      auto r = Kolt(args);
      EXPECT_EQ(r.exit_code, 4) << args[0] << ": " << r.err;
      EXPECT_NE(r.err.find(c.text), std::string::npos) << args[0] << ": " << r.err;
    }
  }
}

TEST(KoltArchive, SoundArchivesOfEveryShapePass) {
  ScratchDir dir;
  // No entries; an empty last entry (TotalSize one above the sum); an empty
  // entry past a TotalSize equal to the sum, which the expansion leaves out
  // by its rule (warned, not damage). A file shorter than a header is no
  // archive (kolt_verdict_test).
  std::vector<std::pair<std::string, Bytes>> archives;
  {
    TMemoryStream out;
    ArchiveWriter writer(out, {});
    writer.Finish();
    archives.emplace_back("no entries", out.Bytes());
  }
  {
    TMemoryStream out;
    ArchiveWriter writer(out, {});
    TMemoryStream a(TextBytes(100, 1)), b;
    writer.AddStream(a, "a.txt", 0x20216000, 0x20);
    writer.AddStream(b, "empty", 0x20216000, 0x20);
    writer.Finish();
    archives.emplace_back("empty last entry", out.Bytes());
  }
  archives.emplace_back("empty entry past TotalSize",
                        BuildArchive({StoredEntry("a.txt", "abc"), StoredEntry("empty", "")}, 3));
  for (const auto& [what, bytes] : archives) {
    SCOPED_TRACE(what);
    WriteFile(dir / "a.kolt", bytes);
    for (const char* cmd : {"list", "test"}) {
      auto r = Kolt({cmd, (dir / "a.kolt").string()});
      EXPECT_EQ(r.exit_code, 0) << cmd << ": " << r.err;
    }
    auto x = Kolt({"extract", "-q", "-C", (dir / "out").string(), (dir / "a.kolt").string()});
    EXPECT_EQ(x.exit_code, 0) << x.err;
  }
}

TEST(KoltArchive, AnEntryThatDecodesToTheWrongSizeFailsItsTest) {
  ScratchDir dir;
  RawEntry longer = StoredEntry("longer.txt", "abc");
  longer.header.OriginalSize = 10;  // the stored copy gives 3
  RawEntry unknown = StoredEntry("unknown.bin", "");
  unknown.header.Method = 9;  // writes nothing; checksum 0 matches nothing written
  unknown.header.Checksum = 0;
  unknown.header.OriginalSize = 100;
  const struct {
    RawEntry entry;
    std::string expected;  // in the message
  } cases[] = {
      // The component finds the stored data too short itself.
      {longer, "Entry data ends before its original size"},
      {unknown, "its header says 100"},
  };
  for (const auto& [e, expected] : cases) {
    SCOPED_TRACE(e.name);
    WriteFile(dir / "a.kolt", BuildArchive({e}, e.header.OriginalSize));
    auto r = Kolt({"test", "-q", (dir / "a.kolt").string()});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "with -q, failures go to standard error only";
  }
}

TEST(KoltArchive, ArchivesMustBeRegularFiles) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  for (const char* name : {"fifo", "folder"}) {
    for (std::vector<std::string> args : {std::vector<std::string>{"list"},
                                          {"test"},
                                          {"cat"},
                                          {"extract", "-C", (dir / "out").string()}}) {
      args.push_back((dir / name).string());
      if (args[0] == "cat") args.push_back("x");
      auto r = Kolt(args);
      EXPECT_EQ(r.exit_code, 3) << name << " " << args[0] << ": " << r.err;
      EXPECT_NE(r.err.find("an archive must be a regular file"), std::string::npos) << r.err;
    }
  }
}

TEST(KoltArchive, ReadersShareTheArchiveButNotWithAnExclusiveOpen) {
  ScratchDir dir;
  WriteFile(dir / "a.kolt", FiveEntries());
  int fd = ::open((dir / "a.kolt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Another kolt reader holds the archive: list, test and extract go on.
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  EXPECT_EQ(Kolt({"list", (dir / "a.kolt").string()}).exit_code, 0);
  EXPECT_EQ(Kolt({"test", "-q", (dir / "a.kolt").string()}).exit_code, 0);
  auto x = Kolt({"extract", "-q", "-C", (dir / "out").string(), (dir / "a.kolt").string()});
  EXPECT_EQ(x.exit_code, 0) << x.err;
  // The component's exclusive open (the launcher expanding it) keeps them out.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto busy = Kolt({"list", (dir / "a.kolt").string()});
  EXPECT_EQ(busy.exit_code, 3);
  EXPECT_NE(busy.err.find("busy"), std::string::npos) << busy.err;
  ::close(fd);
}

}  // namespace
}  // namespace kolt::test
