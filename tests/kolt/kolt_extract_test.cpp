// SPDX-License-Identifier: MIT
// kolt extract refuses each unsafe entry by name and goes on (status 1),
// whatever refuses it; re-extracting replaces read-only files; and the
// smaller promises: --keep-existing keeps whatever is in the way, a refused
// -C folder is not made, a second entry for one host file is warned about,
// messages are escaped and whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>

#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

RunResult Extract(const fs::path& archive, const fs::path& out,
                  std::vector<std::string> options = {}) {
  std::vector<std::string> args = {"extract", "-q"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-C", out.string(), archive.string()});
  return Kolt(args);
}

TEST(KoltExtract, EveryRefusalIsReportedAndTheRunGoesOn) {
  ScratchDir dir;
  fs::path out = dir / "out";
  fs::create_directories(out / "folder.txt");
  ASSERT_EQ(::mkfifo((out / "fifo.txt").c_str(), 0600), 0);
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", out / "linked");
  std::string absolute = (dir / "absolute.txt").string();
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"..\\climb.txt", "\"..\" segment"},
      {std::string(130, '\xE9') + ".txt", "has a part of 264 bytes on this host"},
      {absolute, "absolute name"},
      {"folder.txt", "a folder is in its place"},
      {"fifo.txt", "a FIFO is in its place"},
      {"linked\\x.txt", "symbolic link"},
  };
  std::vector<RawEntry> entries;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    entries.push_back(StoredEntry(refused[i].first, "refused"));
    entries.push_back(StoredEntry("ok" + std::to_string(i) + ".txt", "ok"));
  }
  WriteFile(dir / "a.kolt", BuildArchive(entries, TotalOf(entries)));
  auto r = Extract(dir / "a.kolt", out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_NE(r.err.find(refused[i].second), std::string::npos) << refused[i].second << r.err;
    EXPECT_EQ(ReadFile(out / ("ok" + std::to_string(i) + ".txt")), ToBytes("ok")) << i;
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_FALSE(fs::exists(dir / "climb.txt"));
  EXPECT_FALSE(fs::exists(dir / "absolute.txt"));
  struct stat st {};
  ASSERT_EQ(::lstat((out / "fifo.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "what is not a regular file is never replaced";
}

// A name within 255 characters can still be longer than a POSIX name holds
// in UTF-8 (é takes two bytes): such an entry is refused by name and the
// run goes on, on every thread count; a byte 1252 leaves undefined is a
// name as any other, written as test accepts it.
TEST(KoltExtract, APartLongerThanTheHostHoldsIsRefusedAndTheRunGoesOn) {
  ScratchDir dir;
  const std::string deep(150, 'd');
  std::vector<RawEntry> entries = {
      StoredEntry(std::string(128, '\xE9'), "fits"),  // 256 bytes: over
      StoredEntry("ok1.txt", "ok"),
      StoredEntry("sub\\" + std::string(251, '\xE9'), "x"),  // 255 characters, 502 bytes
      StoredEntry("ok2.txt", "ok"),
      StoredEntry(std::string(127, '\xE9'), "fits"),  // 254 bytes
      StoredEntry("odd\x81.txt", "odd"),
  };
  WriteFile(dir / "a.kolt", BuildArchive(entries, TotalOf(entries)));
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const fs::path out = dir / ("out" + std::string(jobs)) / deep;
    auto r = Extract(dir / "a.kolt", out, {"-j", jobs});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("has a part of 256 bytes on this host"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("has a part of 502 bytes on this host"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out / "ok1.txt"), ToBytes("ok"));
    EXPECT_EQ(ReadFile(out / "ok2.txt"), ToBytes("ok"));
    std::string fits;
    for (int i = 0; i < 127; ++i) fits += "\xC3\xA9";
    EXPECT_EQ(ReadFile(out / fits), ToBytes("fits"));
    EXPECT_EQ(ReadFile(out / "odd\xC2\x81.txt"), ToBytes("odd"));
  }
}

// The expansion resumed after a refused entry stops where it would have
// stopped had the entry been skipped: TotalSize still counts.
TEST(KoltExtract, ResumingKeepsTheStoppingRule) {
  ScratchDir dir;
  std::vector<RawEntry> entries = {StoredEntry("a.txt", "aaa"), StoredEntry("..\\x", "xxxx"),
                                   StoredEntry("b.txt", "bbbbb"), StoredEntry("c.txt", "cccccc")};
  // Covers a and b only, as an expansion that skips the refused x counts.
  WriteFile(dir / "a.kolt", BuildArchive(entries, 3 + 5));
  auto r = Extract(dir / "a.kolt", dir / "out");
  EXPECT_EQ(r.exit_code, 4) << "the TotalSize disagrees with the entries: " << r.err;
  EXPECT_TRUE(fs::exists(dir / "out" / "a.txt"));
  EXPECT_TRUE(fs::exists(dir / "out" / "b.txt"));
  EXPECT_FALSE(fs::exists(dir / "out" / "c.txt"));
  EXPECT_NE(r.err.find("refusing \"../x\""), std::string::npos) << r.err;
}

TEST(KoltExtract, ReExtractingReplacesReadOnlyFiles) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  WriteFile(dir / "src" / "ro.txt", std::string("read only"));
  fs::permissions(dir / "src" / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  ASSERT_EQ(Kolt({"create", "-q", (dir / "a.kolt").string(), "-C", (dir / "src").string(), "."})
                .exit_code,
            0);
  for (int round = 0; round < 2; ++round) {
    auto r = Extract(dir / "a.kolt", dir / "out");
    EXPECT_EQ(r.exit_code, 0) << "round " << round << ": " << r.err;
    EXPECT_EQ(ReadFile(dir / "out" / "ro.txt"), ToBytes("read only"));
    EXPECT_EQ(fs::status(dir / "out" / "ro.txt").permissions() & fs::perms::owner_write,
              fs::perms::none);
  }
  // --keep-existing keeps it, read-only or not.
  fs::permissions(dir / "out" / "ro.txt", fs::perms::owner_write, fs::perm_options::add);
  WriteFile(dir / "out" / "ro.txt", std::string("mine"));
  fs::permissions(dir / "out" / "ro.txt", fs::perms::owner_write, fs::perm_options::remove);
  auto k = Extract(dir / "a.kolt", dir / "out", {"--keep-existing"});
  EXPECT_EQ(k.exit_code, 0) << k.err;
  EXPECT_EQ(ReadFile(dir / "out" / "ro.txt"), ToBytes("mine"));
}

TEST(KoltExtract, KeepExistingKeepsWhateverIsInTheWay) {
  ScratchDir dir;
  fs::path out = dir / "out";
  fs::create_directories(out);
  ASSERT_EQ(::mkfifo((out / "fifo.txt").c_str(), 0600), 0);
  fs::create_symlink(dir / "nowhere", out / "dangling.txt");
  std::vector<RawEntry> entries = {StoredEntry("fifo.txt", "f"), StoredEntry("dangling.txt", "d"),
                                   StoredEntry("new.txt", "n")};
  WriteFile(dir / "a.kolt", BuildArchive(entries, TotalOf(entries)));
  auto r = Extract(dir / "a.kolt", out, {"--keep-existing"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::lstat((out / "fifo.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(out / "dangling.txt"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(ReadFile(out / "new.txt"), ToBytes("n"));
}

// Each name is judged alone: below a deep target folder an entry of 214
// characters, whose whole path passes 255, is written at every -j, and
// --keep-existing still finds the file in its place.
TEST(KoltExtract, ALongNameBelowADeepFolderIsWritten) {
  ScratchDir dir;
  fs::path deep = dir.path();
  while (deep.string().size() < 200) deep /= std::string(30, 'd');
  const std::string a(100, 'a'), b(100, 'b'), c(12, 'c');
  const std::vector<RawEntry> entries = {StoredEntry(a + "\\" + b + "\\" + c, "long"),
                                         StoredEntry("short.txt", "s")};
  ASSERT_EQ(entries[0].name.size(), 214u);
  WriteFile(dir / "a.kolt", BuildArchive(entries, TotalOf(entries)));
  for (const char* jobs : {"1", "4"}) {
    const fs::path out = deep / jobs;
    const fs::path file = out / a / b / c;
    auto r = Extract(dir / "a.kolt", out, {"-j", jobs});
    EXPECT_EQ(r.exit_code, 0) << "-j " << jobs << ": " << r.err;
    EXPECT_EQ(ReadFile(file), ToBytes("long")) << "-j " << jobs;
    EXPECT_EQ(ReadFile(out / "short.txt"), ToBytes("s")) << "-j " << jobs;
    WriteFile(file, std::string("mine"));
    auto k = Extract(dir / "a.kolt", out, {"-j", jobs, "--keep-existing"});
    EXPECT_EQ(k.exit_code, 0) << k.err;
    EXPECT_EQ(ReadFile(file), ToBytes("mine")) << "-j " << jobs;
  }
}

TEST(KoltExtract, ARefusedTargetFolderIsNotMade) {
  ScratchDir dir;
  WriteFile(dir / "a.kolt", BuildArchive({StoredEntry("a.txt", "a")}, 1));
  auto r = Extract(dir / "a.kolt", dir / "back\\slash");
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("backslash"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "back\\slash"));
  // Nor is one for an archive that cannot be read.
  auto missing = Extract(dir / "missing.kolt", dir / "never");
  EXPECT_EQ(missing.exit_code, 3) << missing.err;
  EXPECT_FALSE(fs::exists(dir / "never"));
}

// "x.txt" and "x.txt<NUL>y" name one host file: the second replaces the
// first, and says so.
TEST(KoltExtract, TwoEntriesForOneFileAreWarnedAbout) {
  ScratchDir dir;
  // A NUL would end the name on the host: that entry names no file and is
  // refused, named with its NUL escaped.
  std::vector<RawEntry> entries = {StoredEntry("x.txt", "first"), StoredEntry(".\\x.txt", "second"),
                                   StoredEntry(std::string("x.txt\0y", 7), "third")};
  WriteFile(dir / "a.kolt", BuildArchive(entries, TotalOf(entries)));
  auto r = Extract(dir / "a.kolt", dir / "out");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("names the same file as an earlier entry"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("refusing \"x.txt\\x00y\": it holds a NUL byte"), std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(dir / "out" / "x.txt"), ToBytes("second"));
}

// A name from the archive inside the component's own message: its C1
// controls are escaped as a listing shows them, and a NUL does not end it.
TEST(KoltExtract, MessagesAreEscapedAndWhole) {
  ScratchDir dir;
  RawEntry bad = StoredEntry(std::string("bad\x81\0tail", 9), "x");
  bad.header.OriginalSize = -1;
  WriteFile(dir / "a.kolt", BuildArchive({bad}, 10));
  for (const char* cmd : {"extract", "list"}) {
    std::vector<std::string> args = {cmd, (dir / "a.kolt").string()};
    if (std::string(cmd) == "extract") args.insert(args.begin() + 1, {"-C", (dir / "o").string()});
    auto r = Kolt(args);
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find("bad\\x81\\x00tail"), std::string::npos) << cmd << ": " << r.err;
    EXPECT_EQ(r.err.find("\xC2\x81"), std::string::npos) << cmd << ": a raw C1 control";
  }
}

// An archive cut short leaves no unfinished file, whatever the method:
// every file that is there is whole and right, the one whose data the cut
// went through is gone, and the message says so. Cut nowhere, a coded
// entry that fails its checksum stays, named.
TEST(KoltExtract, AnArchiveCutShortLeavesNoUnfinishedFile) {
  ScratchDir dir;
  fs::create_directories(dir / "tree" / "sub");
  const Bytes text = TextBytes(3000, 1);
  const Bytes bin = BinaryBytes(50000, 2);
  WriteFile(dir / "tree" / "a.txt", text);
  WriteFile(dir / "tree" / "sub" / "bin.dat", bin);
  struct Case {
    const char* method;
    std::size_t cut;    // bytes kept; 0: the whole archive
    bool bin_expected;  // sub/bin.dat is there (and right)
  } cases[] = {
      {"lh5", 5000, false},  {"lh5", 9000, false}, {"lh5", 11000, false}, {"lh5", 0, true},
      {"lzh", 5000, false},  {"lzh", 9000, false}, {"lzh", 0, true},      {"rle", 5000, false},
      {"rle", 30000, false}, {"rle", 0, true},     {"non", 5000, false},  {"non", 40000, false},
      {"non", 0, true},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.method) + " cut at " + std::to_string(c.cut);
    fs::path archive = dir / (std::string(c.method) + ".kolt");
    if (!fs::exists(archive)) {
      ASSERT_EQ(Kolt({"create", "-q", "-j", "1", "-m", c.method, archive.string(), "-C",
                      (dir / "tree").string(), "."})
                    .exit_code,
                0);
    }
    Bytes bytes = ReadFile(archive);
    ASSERT_LT(c.cut, bytes.size()) << label;
    if (c.cut > 0) bytes.resize(c.cut);
    fs::path cut = dir / "cut.kolt";
    WriteFile(cut, bytes);
    fs::path out = dir / ("out-" + label);
    auto r = Extract(cut, out);
    EXPECT_EQ(fs::exists(out / "sub" / "bin.dat"), c.bin_expected) << label << ": " << r.err;
    if (fs::exists(out / "sub" / "bin.dat")) {
      EXPECT_EQ(ReadFile(out / "sub" / "bin.dat"), bin) << label;
    }
    if (fs::exists(out / "a.txt")) {
      EXPECT_EQ(ReadFile(out / "a.txt"), text) << label;
    }
    if (c.cut == 0) {
      EXPECT_EQ(r.exit_code, 0) << label << ": " << r.err;
    } else {
      EXPECT_NE(r.exit_code, 0) << label;
      EXPECT_NE(r.err.find("truncated archive"), std::string::npos) << label << ": " << r.err;
      EXPECT_EQ(r.err.find("left as written"), std::string::npos) << label << ": " << r.err;
    }
  }

  // Whole, but one literal byte of the run-length data changed (the same
  // length, another sum): the file stays, named.
  Bytes damaged = ReadFile(dir / "rle.kolt");
  std::size_t at = damaged.size() - 100;
  while (damaged[at] == 0x94 || damaged[at] == 0x95 || damaged[at - 1] == 0x94 ||
         damaged[at - 2] == 0x94 || damaged[at + 1] == 0x94) {
    --at;
  }
  damaged[at] ^= 0x01;
  WriteFile(dir / "damaged.kolt", damaged);
  auto r = Extract(dir / "damaged.kolt", dir / "out-damaged");
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find("left as written"), std::string::npos) << r.err;
  EXPECT_EQ(fs::file_size(dir / "out-damaged" / "sub" / "bin.dat"), bin.size()) << r.err;
}

TEST(KoltExtract, AnUnknownSubcommandIsNamed) {
  auto r = Kolt({"bogus"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("unknown subcommand \"bogus\""), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kolt::test
