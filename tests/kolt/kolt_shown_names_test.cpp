// SPDX-License-Identifier: MIT
// Every line kolt writes for people names a nested entry with the host's
// separator, "/" on POSIX and "\" on Windows, whichever the archive
// stored; the JSON listing keeps the stored form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;

// text with each "/" as this host shows a separator; a backslash in it
// (an escape) stays.
std::string OnHost(std::string text) {
#ifdef _WIN32
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
#endif
  return text;
}

// A stored entry whose header gives two sizes: damage its header shows.
test::RawEntry Damaged(const std::string& name) {
  test::RawEntry e = test::StoredEntry(name, "XY");
  e.header.OriginalSize = 1;
  return e;
}

// Nested names stored with either separator, one with a control character
// (whose escape's backslash is no separator), one refused, two that name
// one file, and a damaged one last.
std::vector<test::RawEntry> Entries() {
  return {test::StoredEntry("sub\\deep\\a.txt", "A"),
          test::StoredEntry("fwd/b.txt", "B"),
          test::StoredEntry("sub\\..\\evil.txt", "E"),
          test::StoredEntry("d\\ctl\x01.txt", "C"),
          test::StoredEntry("sub\\dup.txt", "1"),
          test::StoredEntry("sub/dup.txt", "2"),
          Damaged("sub\\bad.txt")};
}

struct Case {
  std::vector<std::string> args;  // "@" stands for the archive, "@@" for a scratch folder
  std::string out;                // standard output holds these lines
  std::string err;                // standard error holds this text
};

TEST(KoltShownNames, EveryPrinterShowsTheHostsSeparator) {
  test::ScratchDir dir;
  const fs::path archive = dir / "a.kolt";
  test::WriteFile(archive, test::BuildArchive(Entries()));
  const std::string row_end = "           1           1   100% NON";
  const std::vector<Case> cases = {
      {{"list", "@"}, OnHost("\nsub/deep/a.txt") + std::string(26, ' ') + row_end, ""},
      {{"list", "-v", "@"}, OnHost("\nfwd/b.txt") + std::string(31, ' ') + row_end, ""},
      {{"list", "-1", "@"},
       OnHost("sub/deep/a.txt\nfwd/b.txt\nsub/../evil.txt\nd/ctl\\x01.txt\nsub/dup.txt\n"
              "sub/dup.txt\nsub/bad.txt\n"),
       ""},
      {{"list", "-1", "@"}, "", OnHost("a.kolt: sub/bad.txt: ")},
      {{"list", "@", "no\\such/x"}, "", OnHost("a.kolt: no/such/x: no such entry")},
      {{"test", "@"}, OnHost("OK      sub/deep/a.txt\nOK      fwd/b.txt\n"), ""},
      {{"test", "@"}, OnHost("FAILED  sub/bad.txt\n"), OnHost("a.kolt: sub/bad.txt: ")},
      {{"test", "--json", "@"}, "\"name\": \"sub\\\\deep\\\\a.txt\"", ""},
      {{"extract", "-v", "-q", "-C", "@@", "@"}, OnHost("sub/deep/a.txt\nfwd/b.txt\n"), ""},
      {{"extract", "-q", "-C", "@@", "@"},
       "",
       OnHost("refusing \"sub/../evil.txt\": it has a \"..\" segment")},
      {{"extract", "-q", "-C", "@@", "@"},
       "",
       OnHost("warning: \"sub/dup.txt\" names the same file as an earlier entry")},
      {{"extract", "-q", "-C", "@@", "@"}, "", OnHost("a.kolt: sub/bad.txt: ")},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args;
    std::string shown;
    for (const std::string& a : c.args) {
      args.push_back(a == "@"    ? archive.string()
                     : a == "@@" ? (dir / ("out" + std::to_string(++n))).string()
                                 : a);
      shown += a + " ";
    }
    SCOPED_TRACE(shown);
    test::RunResult r = test::Kolt(args, {.cwd = dir.path()});
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// A tree stored and taken out again names its files with the host's
// separator as it writes and deletes them, whatever the user typed.
TEST(KoltShownNames, CreateAndDeleteNameEntriesWithTheHostsSeparator) {
  test::ScratchDir dir;
  fs::create_directories(dir / "tree" / "sub" / "deep");
  test::WriteFile(dir / "tree" / "sub" / "deep" / "a.txt", std::string("A"));
  const std::string archive = (dir / "t.kolt").string();
  test::RunResult c =
      test::Kolt({"create", "-v", "-j", "1", archive, "-C", (dir / "tree").string(), "sub"});
  EXPECT_EQ(c.exit_code, 0) << c.err;
  EXPECT_EQ(c.out, OnHost("sub/deep/a.txt\n"));
  test::RunResult d = test::Kolt({"delete", "-v", archive, "sub\\deep/A.TXT", "sub/none"});
  EXPECT_EQ(d.exit_code, 1) << d.err;
  EXPECT_EQ(d.out, OnHost("sub/deep/a.txt\n"));
  EXPECT_NE(d.err.find(OnHost("t.kolt: sub/none: no such entry")), std::string::npos) << d.err;
}

}  // namespace
}  // namespace kolt
