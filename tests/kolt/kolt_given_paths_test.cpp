// SPDX-License-Identifier: MIT
// create and add store each path as it is given, as tar and zip do: the
// names a command line gives, the folders -C reads them from, what is
// removed from an absolute path, what is refused and what is an error
// before anything is written. On both hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/kolt/shown_names.h"
#include "tests/support/kolt_runner.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The entry names of archive, in archive order, as list -1 shows them:
// the host's separator between folders.
Names Listed(const fs::path& archive, const fs::path& cwd) {
  RunResult r = Kolt({"list", "-1", archive.string()}, {.cwd = cwd});
  Names names;
  for (std::size_t at = 0; at < r.out.size();) {
    std::size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    names.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Expected names, written with "/", as this host shows them.
Names OnThisHost(Names names) {
  for (std::string& n : names) n = test::ShownOnThisHost(n);
  return names;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// docs/ (readme.txt, sub/x.txt), a/ and b/ with a same.txt each, p/ and q/
// with names that differ in case alone, e/ with an empty folder beside a
// file, and base.kolt holding base.txt for add.
struct Tree {
  ScratchDir dir;
  Tree() {
    fs::create_directories(dir / "docs" / "sub");
    WriteFile(dir / "docs" / "readme.txt", std::string("readme"));
    WriteFile(dir / "docs" / "sub" / "x.txt", std::string("x"));
    for (const char* d : {"a", "b"}) {
      fs::create_directories(dir / d);
      WriteFile(dir / d / "same.txt", std::string(d));
    }
    fs::create_directories(dir / "p");
    fs::create_directories(dir / "q");
    WriteFile(dir / "p" / "Same.TXT", std::string("p"));
    WriteFile(dir / "q" / "same.txt", std::string("q"));
    fs::create_directories(dir / "e" / "inner");
    WriteFile(dir / "e" / "f.txt", std::string("f"));
    WriteFile(dir / "list.txt", std::string("docs/readme.txt\r\n./a//same.txt\n"));
    WriteFile(dir / "base.txt", std::string("base"));
    RunResult base = Kolt({"create", "-q", "base.kolt", "base.txt"}, {.cwd = dir.path()});
    EXPECT_EQ(base.exit_code, 0) << base.err;
  }
};

TEST(KoltGivenPaths, CommandLinesAndTheNamesTheyStore) {
  Tree t;
  const std::string absolute_readme = (t.dir / "docs" / "readme.txt").string();
  const std::string absolute_x = (t.dir / "docs" / "sub" / "x.txt").string();
  auto without_root = [](const std::string& p) {
    return fs::path(p).relative_path().generic_string();
  };
  const std::string empty_note =
      "inner: warning: the folder is empty; the archive format holds no folders";
  struct Case {
    std::string command;             // create, or add to a copy of base.kolt
    std::vector<std::string> paths;  // after the archive
    std::string input;               // standard input
    int expected;                    // exit status
    Names entries;                   // in the archive after the run
    std::string message;             // on standard error, once (empty: nothing there)
  } cases[] = {
      {"create", {"docs/readme.txt"}, "", 0, {"docs/readme.txt"}, ""},
      {"create", {"docs"}, "", 0, {"docs/readme.txt", "docs/sub/x.txt"}, ""},
      {"create", {"./docs/sub/x.txt"}, "", 0, {"docs/sub/x.txt"}, ""},
      {"create", {"docs//sub/./x.txt"}, "", 0, {"docs/sub/x.txt"}, ""},
      {"create", {"docs/sub/"}, "", 0, {"docs/sub/x.txt"}, ""},
      // -C: where the following paths are read from, each relative to the last.
      {"create", {"-C", "docs", "."}, "", 0, {"readme.txt", "sub/x.txt"}, ""},
      {"create", {"-C", "docs", "sub", "-C", "sub", "x.txt"}, "", 0, {"sub/x.txt", "x.txt"}, ""},
      {"create",
       {"-C", "docs", "readme.txt", "-C", "..", "a/same.txt"},
       "",
       0,
       {"readme.txt", "a/same.txt"},
       ""},
      // The root goes, with one message for the run.
      {"create",
       {absolute_readme, absolute_x},
       "",
       0,
       {without_root(absolute_readme), without_root(absolute_x)},
       "removing leading"},
      {"create",
       {"docs/../a/same.txt", "docs/readme.txt"},
       "",
       1,
       {"docs/readme.txt"},
       "docs/../a/same.txt: left out: a \"..\" segment"},
      // One file reached twice is stored once.
      {"create",
       {"docs/readme.txt", "./docs/readme.txt", "docs"},
       "",
       0,
       {"docs/readme.txt", "docs/sub/x.txt"},
       ""},
      {"create",
       {"-C", "p", ".", "-C", "../q", "."},
       "",
       0,
       {"Same.TXT", "same.txt"},
       "get the same entry name (letter case aside)"},
      {"create", {"-T", "list.txt"}, "", 0, {"docs/readme.txt", "a/same.txt"}, ""},
      {"create",
       {"--null", "-T", "-"},
       std::string("docs/sub\0b/same.txt\0", 20),
       0,
       {"docs/sub/x.txt", "b/same.txt"},
       ""},
      {"create", {"-C", "docs", "-T", "-"}, "sub\n", 0, {"sub/x.txt"}, ""},
      {"create", {"e"}, "", 0, {"e/f.txt"}, empty_note},
      {"create", {"-C", "e/inner", "."}, "", 0, {}, empty_note},
      // add collects by the same rules.
      {"add",
       {"docs", "-C", "a", "same.txt"},
       "",
       0,
       {"base.txt", "docs/readme.txt", "docs/sub/x.txt", "same.txt"},
       ""},
      {"add", {"-C", "e", "."}, "", 0, {"base.txt", "f.txt"}, empty_note},
      {"add",
       {"../x", "docs/readme.txt"},
       "",
       1,
       {"base.txt", "docs/readme.txt"},
       "../x: left out: a \"..\" segment"},
  };
  for (const Case& c : cases) {
    std::string shown = c.command;
    for (const std::string& p : c.paths) shown += " " + p;
    SCOPED_TRACE(shown);
    fs::remove(t.dir / "out.kolt");
    if (c.command == "add") fs::copy_file(t.dir / "base.kolt", t.dir / "out.kolt");
    std::vector<std::string> args = {c.command, "-q", "out.kolt"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    RunResult r = Kolt(args, {.input = c.input, .cwd = t.dir.path()});
    EXPECT_EQ(r.exit_code, c.expected) << r.err;
    EXPECT_EQ(Listed(t.dir / "out.kolt", t.dir.path()), OnThisHost(c.entries));
    if (c.message.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(Count(r.err, c.message), 1u) << r.err;
    }
  }
}

// Two files that would be stored under one name: extracting would keep
// the last, so the run ends with status 2, naming both, before anything is
// written.
TEST(KoltGivenPaths, TwoFilesOfOneNameWriteNothing) {
  Tree t;
  const Bytes base = ReadFile(t.dir / "base.kolt");
  for (const std::string command : {"create", "add"}) {
    for (const std::vector<std::string>& paths :
         {std::vector<std::string>{"-C", "a", ".", "-C", "../b", "."},
          std::vector<std::string>{"-C", "a", "same.txt", "-C", "../b", "same.txt"}}) {
      SCOPED_TRACE(command + " " + paths[2]);
      fs::remove(t.dir / "out.kolt");
      if (command == "add") fs::copy_file(t.dir / "base.kolt", t.dir / "out.kolt");
      std::vector<std::string> args = {command, "-q", "out.kolt"};
      args.insert(args.end(), paths.begin(), paths.end());
      RunResult r = Kolt(args, {.cwd = t.dir.path()});
      EXPECT_EQ(r.exit_code, 2) << r.err;
      EXPECT_NE(r.err.find("same.txt\" would both be stored as \"same.txt\"; nothing was written"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(Count(r.err, "same.txt\""), 3u) << r.err;  // both paths and the name
      if (command == "add") {
        EXPECT_EQ(ReadFile(t.dir / "out.kolt"), base);
      } else {
        EXPECT_FALSE(fs::exists(t.dir / "out.kolt"));
      }
    }
  }
}

// A -T list as editors and shells write it: UTF-8 with a BOM or none,
// UTF-16 after its BOM (PowerShell 5's ">"). A line of no UTF-8 is 1252 on
// Windows; elsewhere it is named and left out, and the rest goes on.
TEST(KoltGivenPaths, ListsInTheirEncodings) {
  Tree t;
  WriteFile(t.dir.path() / fs::path(u8"caf\u00E9.txt"), std::string("e"));
  auto utf16 = [](const std::string& ascii, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
      out += little ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
  };
  const struct {
    const char* what;
    std::string list;
    int expected;
    Names entries;
  } cases[] = {
      {"utf-8", "docs/readme.txt\ncaf\xC3\xA9.txt\n", 0, {"docs/readme.txt", "caf\xC3\xA9.txt"}},
      {"utf-8 bom",
       "\xEF\xBB\xBF"
       "docs/readme.txt\r\n",
       0,
       {"docs/readme.txt"}},
      {"utf-16le",
       utf16("docs/readme.txt\r\na/same.txt\r\n", true),
       0,
       {"docs/readme.txt", "a/same.txt"}},
      {"utf-16be", utf16("docs/sub\n", false), 0, {"docs/sub/x.txt"}},
  // \xE9 alone is no UTF-8: 1252's e-acute on Windows.
#ifdef _WIN32
      {"1252", "caf\xE9.txt\ndocs/readme.txt\n", 0, {"caf\xC3\xA9.txt", "docs/readme.txt"}},
#else
      {"1252", "caf\xE9.txt\ndocs/readme.txt\n", 1, {"docs/readme.txt"}},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(t.dir / "out.kolt");
    WriteFile(t.dir / "in.lst", c.list);
    RunResult r = Kolt({"create", "-q", "out.kolt", "-T", "in.lst"}, {.cwd = t.dir.path()});
    EXPECT_EQ(r.exit_code, c.expected) << r.err;
    EXPECT_EQ(Listed(t.dir / "out.kolt", t.dir.path()), OnThisHost(c.entries));
    if (c.expected == 1) {
      EXPECT_EQ(Count(r.err, "left out: the list's line is not UTF-8"), 1u) << r.err;
    }
  }
}

// cmd leaves "*" and "?" to the program, so kolt expands them on Windows,
// storing the names as typed; a POSIX shell has expanded them already, and
// there a "*" is a name's own.
TEST(KoltGivenPaths, WildcardsAreWindowsOwn) {
  Tree t;
  const struct {
    std::vector<std::string> paths;
    int expected;
    Names entries;
    std::string message;
  } cases[] = {
#ifdef _WIN32
      {{"docs/*.txt"}, 0, {"docs/readme.txt"}, ""},
      {{"docs\\*"}, 0, {"docs/readme.txt", "docs/sub/x.txt"}, ""},
      {{"?/same.txt"}, 0, {"a/same.txt", "b/same.txt", "p/same.txt", "q/same.txt"}, ""},
      // A match is spelled as the folder holds it, the rest as typed.
      {{"D*/SUB/*.TXT"}, 0, {"docs/SUB/x.txt"}, ""},
      {{"-C", "docs", "s*b\\?.TXT"}, 0, {"sub/x.txt"}, ""},
      {{"d*/sub/x.txt"}, 0, {"docs/sub/x.txt"}, ""},
      {{"docs/*.none", "base.txt"},
       1,
       {"base.txt"},
       "docs/*.none: left out: no file or folder matches it"},
      {{"[ab]/same.txt", "base.txt"}, 3, {}, "No such file or folder"},
      // A walk names what it meets below the folder as typed, not as read.
      {{"e"}, 0, {"e/f.txt"}, "kolt: e\\inner: warning: the folder is empty"},
#else
      {{"star*.txt"}, 0, {"star*.txt"}, ""},
      {{"docs/*.txt"}, 3, {}, "No such file or folder"},
#endif
  };
#ifndef _WIN32
  WriteFile(t.dir / "star*.txt", std::string("*"));
#endif
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& p : c.paths) shown += " " + p;
    SCOPED_TRACE(shown);
    fs::remove(t.dir / "out.kolt");
    std::vector<std::string> args = {"create", "-q", "out.kolt"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    RunResult r = Kolt(args, {.cwd = t.dir.path()});
    EXPECT_EQ(r.exit_code, c.expected) << r.err;
    if (c.expected < 2) {
      EXPECT_EQ(Listed(t.dir / "out.kolt", t.dir.path()), OnThisHost(c.entries));
    }
    if (c.message.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(Count(r.err, c.message), 1u) << r.err;
    }
  }
}

}  // namespace
}  // namespace kolt::test
