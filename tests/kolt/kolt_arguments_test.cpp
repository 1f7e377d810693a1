// SPDX-License-Identifier: MIT
// Arguments reach kolt as typed: a pattern in brackets ("[*]", the one way
// to name an entry "*"), one with a comma, a file or folder named in
// brackets, through every subcommand that takes names or paths and through
// the options that take them. The option parser once read "[x,y]" as a
// list of x and y: "delete A [*]" emptied the archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archiver/write/archive_writer.h"
#include "platform/streams.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/written_archive.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Entries a bracket, a comma or a star in an argument could be taken for.
const Names kEntries = {"*", "a", "b", "c", "a-c", "[a]", "]a[", "[draft]", "draft", "x,y"};

// What the fixture's entry or file of that name holds.
std::string Content(const std::string& name) {
  // The marks show where one content ends and the next begins: a, b and c printed in a row give
  // "<a><b><c>".
  std::string text = "<";
  text += name;
  text += '>';
  return text;
}

// Entries keep the order of kEntries, so a listing can be compared with that list directly.
Bytes Fixture() {
  std::vector<ArchiveItem> items;
  for (const std::string& name : kEntries) items.push_back({name, ToBytes(Content(name))});
  return WriteArchive(items);
}

// A newline ends a line and does not start another: "a\nb\n" gives two lines, and an empty text
// gives none. Empty lines in between are kept.
Names Lines(const std::string& text) {
  Names lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline still counts; at then moves past the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Keeps the order of names, which the comparisons with listings rely on.
Names Without(const Names& names, const Names& gone) {
  Names kept;
  for (const std::string& n : names) {
    if (std::find(gone.begin(), gone.end(), n) == gone.end()) kept.push_back(n);
  }
  return kept;
}

#if KOLT_HAVE_CONVERT
// Names of the members of an uncompressed tar, in order.
Names TarNames(const Bytes& tar) {
  Names names;
  // Each pass needs a whole 512-byte header; anything shorter at the end is left alone.
  for (std::size_t at = 0; at + 512 <= tar.size();) {
    std::string name(reinterpret_cast<const char*>(&tar[at]), 100);
    // A name that fills all 100 bytes has no NUL. find then gives npos, and min keeps the full
    // length.
    name.resize(std::min(name.find('\0'), name.size()));
    // The archive ends with blocks of zeros, which read as an empty name.
    if (name.empty()) break;
    // The size is text in octal: 12 bytes at offset 124 of the header.
    const std::size_t size =
        std::stoul(std::string(reinterpret_cast<const char*>(&tar[at + 124]), 12), nullptr, 8);
    names.push_back(name);
    // Contents are padded to full blocks. For the 3 bytes of "<a>", (3 + 511) / 512 is 1, so the
    // next header is 1024 bytes on; an empty member takes only its header.
    at += 512 + (size + 511) / 512 * 512;
  }
  return names;
}
#endif

Names Listed(const fs::path& archive, const fs::path& cwd = {}) {
  RunResult r = Kolt({"list", "-1", archive.string()}, {.cwd = cwd});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return Lines(r.out);
}

TEST(KoltArguments, PatternsReachEveryCommandAsTyped) {
  ScratchDir dir;
  const Bytes fixture = Fixture();
  WriteFile(dir / "a.kolt", fixture);
  const std::string a = (dir / "a.kolt").string();
  // "[[]" stands for one opening bracket and "[]]" for one closing bracket, so "[[]a[]]" selects
  // "[a]". A set matches a single character: "[a-c]" leaves out the entry "a-c", and "[!a-z]"
  // finds only "*", the one name of a single character outside that range.
  const struct {
    std::string pattern;
    Names selected;  // in archive order
  } cases[] = {
      {"[*]", {"*"}},
      {"[a-c]", {"a", "b", "c"}},
      {"[[]a[]]", {"[a]"}},
      {"[]]a[[]", {"]a["}},
      {"[[]draft]", {"[draft]"}},
      {"[draft]", {"a"}},  // a set of one character, as everywhere
      {"x,y", {"x,y"}},
      {"[!a-z]", {"*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // What the commands should print is built from the selection. For "[a-c]", cat gives
    // "<a><b><c>" and test gives three OK lines and "3 entries OK".
    std::string contents;
    Names tested;
    for (const std::string& n : c.selected) {
      contents += Content(n);
      tested.push_back("OK      " + n);
    }
    tested.push_back(std::to_string(c.selected.size()) + " entries OK");

    RunResult list = Kolt({"list", "-1", a, c.pattern});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(Lines(list.out), c.selected);
    // The option must take one argument and no more; if it took the next as well, no archive would
    // be left to list.
    RunResult excluded = Kolt({"list", "-1", "--exclude", c.pattern, a});
    EXPECT_EQ(Lines(excluded.out), Without(kEntries, c.selected));
    // The same pattern joined to the option by "=", a second way through the option parser.
    RunResult excluded_inline =
        Kolt({"list", "-1", std::string("--exclude=").append(c.pattern), a});
    EXPECT_EQ(Lines(excluded_inline.out), Without(kEntries, c.selected));
    RunResult cat = Kolt({"cat", a, c.pattern});
    EXPECT_EQ(cat.exit_code, 0) << cat.err;
    EXPECT_EQ(cat.out, contents);
    RunResult test = Kolt({"test", "-j", "1", a, c.pattern});
    EXPECT_EQ(test.exit_code, 0) << test.err;
    EXPECT_EQ(Lines(test.out), tested);
    // The string is built from iterators, so zero bytes in the archive do not end it early.
    RunResult from_stdin =
        Kolt({"cat", "-", c.pattern}, {.input = std::string(fixture.begin(), fixture.end())});
    EXPECT_EQ(from_stdin.out, contents);

#ifndef _WIN32  // "*" is no Windows file name
    // The index of the case gives each one its own folder, x0 to x7, so files of an earlier case
    // cannot pass for this one's. c must stay a reference, or the subtraction would not point into
    // cases.
    const fs::path target = dir / std::string("x").append(std::to_string(&c - cases));
    RunResult extract = Kolt({"extract", "-q", "-v", "-C", target.string(), a, c.pattern});
    EXPECT_EQ(extract.exit_code, 0) << extract.err;
    EXPECT_EQ(Lines(extract.out), c.selected);
    for (const std::string& n : c.selected) EXPECT_TRUE(fs::exists(target / n)) << n;
#endif

    // delete rewrites its archive, so it gets a fresh copy each time; a.kolt has to stay whole for
    // the other commands and for the comparison at the end.
    WriteFile(dir / "d.kolt", fixture);
    RunResult del = Kolt({"delete", (dir / "d.kolt").string(), c.pattern});
    EXPECT_EQ(del.exit_code, 0) << del.err;
    EXPECT_EQ(Listed(dir / "d.kolt"), Without(kEntries, c.selected));

#if KOLT_HAVE_CONVERT
    RunResult convert = Kolt({"convert", "-q", a, (dir / "c.tar").string(), c.pattern});
    EXPECT_EQ(convert.exit_code, 0) << convert.err;
    EXPECT_EQ(TarNames(ReadFile(dir / "c.tar")), c.selected);
#endif
  }

  // A pattern that selects nothing is named as typed, comma and all.
  RunResult none = Kolt({"list", "-1", a, "[x,y]", "[]"});
  // "[x,y]" is a set of three single characters, so it does not select the entry "x,y", whose name
  // is three long.
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find(": [x,y]: no such entry"), std::string::npos) << none.err;
  EXPECT_NE(none.err.find(": []: no such entry"), std::string::npos) << none.err;
  RunResult kept = Kolt({"delete", a, "[x,y]"});
  EXPECT_EQ(kept.exit_code, 1);
  // Nothing selected means nothing rewritten: the archive is the same byte for byte.
  EXPECT_EQ(ReadFile(dir / "a.kolt"), fixture);
}

// File and folder names in brackets or with a comma, each where a
// subcommand takes a path: relative, so that the argument starts with the
// bracket.
TEST(KoltArguments, PathsReachEveryCommandAsTyped) {
  ScratchDir dir;
  const fs::path& cwd = dir.path();
  const Names files = {"[draft]", "[a-c]", "x,y", "[x,y]", "[]"};
  for (const std::string& f : files) WriteFile(dir / f, Content(f));
  // The list for -T, one path on each line.
  WriteFile(dir / "[list]", std::string("[a-c]\n[]\n"));

  // Here the arguments are paths, not patterns: "[x,y]" is the file of that name.
  RunResult create = Kolt({"create", "-q", "[c].kolt", "[draft]", "x,y", "[x,y]"}, {.cwd = cwd});
  ASSERT_EQ(create.exit_code, 0) << create.err;
  EXPECT_EQ(Listed(dir / "[c].kolt"), (Names{"[draft]", "x,y", "[x,y]"}));
  RunResult add = Kolt({"add", "-q", "-T", "[list]", "[c].kolt"}, {.cwd = cwd});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  // New entries follow the old ones, in the order of the list file.
  EXPECT_EQ(Listed(dir / "[c].kolt"), (Names{"[draft]", "x,y", "[x,y]", "[a-c]", "[]"}));

  fs::create_directories(dir / "[tree]");
  for (const std::string& f : files) WriteFile(dir / "[tree]" / f, f);
  // --exclude takes a pattern even where the other arguments are paths, so the bracket is written
  // "[[]". Of the five files, four remain.
  RunResult tree =
      Kolt({"create", "-q", "--exclude", "[[]x,y]", "[t].kolt", "-C", "[tree]", "."}, {.cwd = cwd});
  ASSERT_EQ(tree.exit_code, 0) << tree.err;
  Names in_tree = Listed(dir / "[t].kolt");
  // A folder is read in no fixed order. Sorted by byte, "[]" comes before "[a-c]", as "]" is lower
  // than "a".
  std::sort(in_tree.begin(), in_tree.end());
  EXPECT_EQ(in_tree, (Names{"[]", "[a-c]", "[draft]", "x,y"}));

  RunResult extract = Kolt({"extract", "-q", "-C", "[out]", "[c].kolt", "[[]x,y]"}, {.cwd = cwd});
  EXPECT_EQ(extract.exit_code, 0) << extract.err;
  EXPECT_EQ(ReadText(dir / "[out]" / "[x,y]"), "<[x,y]>");
  // An empty pair of braces is the end iterator, so this counts what the folder holds: the one
  // file and nothing beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "[out]"), {}), 1);

  // "[[]]" is the set "[[]" and then a plain "]", which together select "[]".
  RunResult cat = Kolt({"cat", "[c].kolt", "x,y", "[[]]"}, {.cwd = cwd});
  EXPECT_EQ(cat.exit_code, 0) << cat.err;
  EXPECT_EQ(cat.out, "<x,y><[]>");
  RunResult test = Kolt({"test", "-q", "[c].kolt"}, {.cwd = cwd});
  EXPECT_EQ(test.exit_code, 0) << test.err;

  for (const char* command : {"list", "test"}) {
    SCOPED_TRACE(command);
    RunResult json = Kolt({command, "--json", "[c].kolt"}, {.cwd = cwd});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    nlohmann::json doc = nlohmann::json::parse(json.out);
    // The archive is named as it was given, not as a full path.
    EXPECT_EQ(doc["archive"], "[c].kolt");
    Names names;
    for (const auto& e : doc["entries"]) names.push_back(e["name"]);
    EXPECT_EQ(names, (Names{"[draft]", "x,y", "[x,y]", "[a-c]", "[]"}));
  }

#if KOLT_HAVE_CONVERT
  RunResult convert = Kolt({"convert", "-q", "[c].kolt", "[c].tar", "[[]a-c]"}, {.cwd = cwd});
  EXPECT_EQ(convert.exit_code, 0) << convert.err;
  EXPECT_EQ(TarNames(ReadFile(dir / "[c].tar")), (Names{"[a-c]"}));
#endif

  fs::create_directories(dir / "[src]");
  WriteFile(dir / "[src]" / "[data].dsk", TextBytes(3000, 1));
  Bytes launcher = BinaryBytes(90000, 11);
  launcher.back() = 0;
  WriteFile(dir / "[setup]", launcher);
  WriteFile(dir / "[texts]", std::string("\n\n\n\n[a,b]\n"));
  RunResult disk =
      Kolt({"mkdisk", "-q", "--setup", "[setup]", "--texts", "[texts]", "[disk]", "[src]"},
           {.cwd = cwd});
  ASSERT_EQ(disk.exit_code, 0) << disk.err;
  EXPECT_TRUE(fs::exists(dir / "[disk]" / "[setup]"));
  // The source file is stored in zep.dat under its own name, brackets and all.
  EXPECT_EQ(Listed(dir / "[disk]" / "zep.dat"), (Names{"[data].dsk"}));

  // Each --entry takes a number and a text. The text "[]" must arrive as two characters, not as an
  // empty list.
  RunResult set = Kolt(
      {"msgtable", "set", "[setup]", "--entry", "1", "[a,b]", "--entry", "2", "[]"}, {.cwd = cwd});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  RunResult shown = Kolt({"msgtable", "show", "[setup]"}, {.cwd = cwd});
  // at throws if too few lines were printed, which fails the test instead of reading past the end.
  EXPECT_EQ(Lines(shown.out).at(0), "1: [a,b]");
  EXPECT_EQ(Lines(shown.out).at(1), "2: []");

  // Left over, an argument is named as typed, in the order typed.
  RunResult extra =
      Kolt({"mkdisk", "--texts", "[texts]", "[disk]", "[src]", "[x,y]", "z"}, {.cwd = cwd});
  // Wrong usage gives 2, apart from the 1 for a pattern that selects nothing. The newline in the
  // text looked for makes sure that z is the last one named.
  EXPECT_EQ(extra.exit_code, 2);
  EXPECT_NE(extra.err.find("not expected: [x,y] z\n"), std::string::npos) << extra.err;
}

}  // namespace
}  // namespace kolt::test
