// SPDX-License-Identifier: MIT
// list, test, cat, extract and convert select entries by pattern (a
// folder selects what lies below it, --exclude leaves out), report each
// pattern that matched nothing with status 1, read the archive from
// standard input for "-"; list -1 prints names for scripts, -v the table,
// whose columns a long name does not shift; extract -v names each file.
// A stored name may hold "/" where the format's separator is "\": every
// command selects it by the same rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archiver/write/archive_writer.h"
#include "platform/streams.h"
#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/written_archive.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

// 69 characters in all, which still fits the 100-byte name field that TarNames reads.
const std::string kLongName = "docs\\" + std::string(60, 'n') + ".txt";

// Except for the long one, each entry holds its own stored name in angle brackets, backslash
// included, so the output of cat tells which entries were taken and in what order. Upper and lower
// case are mixed in the names so that patterns can differ from them in case alone.
Bytes Fixture() {
  std::vector<ArchiveItem> items;
  for (const char* name :
       {"a.txt", "docs\\readme.TXT", "docs\\old.bak", "src\\main.c", "src\\util.c", "Z.log"}) {
    items.push_back({name, ToBytes(std::string("<") + name + ">")});
  }
  items.push_back({kLongName, ToBytes("long")});
  return WriteArchive(items);
}

// Names of the members of an uncompressed tar, in order.
std::vector<std::string> TarNames(const Bytes& tar) {
  // Member types are not looked at, so a folder member would be listed as well and would upset the
  // exact comparisons made by the callers.
  std::vector<std::string> names;
  // A header takes 512 bytes; the bound keeps every field read below inside the buffer, even when
  // the tar is cut short.
  for (std::size_t at = 0; at + 512 <= tar.size();) {
    std::string name(reinterpret_cast<const char*>(&tar[at]), 100);
    // The field is padded with NULs, but a name of exactly 100 bytes has none, and then all of it
    // counts.
    name.resize(name.find('\0') == std::string::npos ? 100 : name.find('\0'));
    // A zero-filled block marks the end of a tar, and its name reads as empty.
    if (name.empty()) break;
    // The size is written as octal digits; stoul stops at the NUL or blank that ends them.
    std::string size_field(reinterpret_cast<const char*>(&tar[at + 124]), 12);
    const std::size_t size = std::stoul(size_field, nullptr, 8);
    names.push_back(name);
    // Skips the header and the data, which is padded to whole blocks: 0 bytes advance by 512, 300
    // by 1024, 513 by 1536.
    at += 512 + (size + 511) / 512 * 512;
  }
  return names;
}

TEST(KoltSelect, PatternsThroughEveryReader) {
  ScratchDir dir;
  const Bytes archive = Fixture();
  WriteFile(dir / "a.kolt", archive);
  const std::string a = (dir / "a.kolt").string();
  // Built from a range, so NUL bytes within the archive survive.
  const std::string stdin_archive(archive.begin(), archive.end());
  const std::string long_shown = "docs/" + std::string(60, 'n') + ".txt";
  // The rows also fix the matching rules: case is ignored (z.LOG takes Z.log), a bare folder name
  // takes what is below it, and a pattern without a separator is tried on the last part of a name
  // (n* drops the long name inside docs).
  struct Case {
    std::vector<std::string> args;
    bool archive_on_stdin;
    // 1 as soon as one pattern matched nothing; entries that other patterns matched are still
    // written.
    int expected;
    // The --null row gives its length, 22, because a string made from a plain literal would end at
    // the first NUL: two names of 10 characters, each with a NUL after it.
    std::string out;  // standard output, exactly
    std::string err;  // found in standard error ("" : standard error empty)
  } cases[] = {
      {{"list", "-1", a},
       false,
       0,
       "a.txt\ndocs/readme.TXT\ndocs/old.bak\nsrc/main.c\nsrc/util.c\nZ.log\n" + long_shown + "\n",
       ""},
      {{"list", "--names", "--null", a, "src"},
       false,
       0,
       std::string("src/main.c\0src/util.c\0", 22),
       ""},
      {{"list", "-1", a, "*.c", "z.LOG"}, false, 0, "src/main.c\nsrc/util.c\nZ.log\n", ""},
      {{"list", "-1", a, "DOCS/*.txt"}, false, 0, "docs/readme.TXT\n" + long_shown + "\n", ""},
      {{"list", "-1", "--exclude", "*.bak", "--exclude", "n*", a, "docs"},
       false,
       0,
       "docs/readme.TXT\n",
       ""},
      {{"list", "-1", a, "a.txt", "nothing*"}, false, 1, "a.txt\n", "nothing*: no such entry"},
      {{"list", "-1", "-"},
       true,
       0,
       "a.txt\ndocs/readme.TXT\ndocs/old.bak\nsrc/main.c\nsrc/util.c\nZ.log\n" + long_shown + "\n",
       ""},
      {{"list", "-1", "-", "s?c/u*"}, true, 0, "src/util.c\n", ""},
      {{"test", a, "src/*"},
       false,
       0,
       "OK      src/main.c\nOK      src/util.c\n2 entries OK\n",
       ""},
      {{"test", "-q", "-", "[a-b].txt"}, true, 0, "", ""},
      {{"test", a, "*.none"}, false, 1, "", "*.none: no such entry"},
      {{"cat", a, "src/*.c"}, false, 0, "<src\\main.c><src\\util.c>", ""},
      {{"cat", "--exclude", "main*", a, "src"}, false, 0, "<src\\util.c>", ""},
      {{"cat", "-", "DOCS/README.txt"}, true, 0, "<docs\\readme.TXT>", ""},
      {{"cat", a, "docs/readme.txt", "gone"},
       false,
       1,
       "<docs\\readme.TXT>",
       "gone: no such entry"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    auto r = Kolt(c.args, {.input = c.archive_on_stdin ? stdin_archive : std::string()});
    EXPECT_EQ(r.exit_code, c.expected) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An empty text is found in any string, so silence has to be compared outright.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

TEST(KoltSelect, ExtractAndConvertSelectToo) {
  ScratchDir dir;
  const Bytes archive = Fixture();
  WriteFile(dir / "a.kolt", archive);
  const std::string a = (dir / "a.kolt").string();
  const std::string stdin_archive(archive.begin(), archive.end());

  // -v prints the names on standard output even though -q is given too.
  auto x = Kolt({"extract", "-q", "-v", "-C", (dir / "x").string(), a, "src", "*.log"});
  EXPECT_EQ(x.exit_code, 0) << x.err;
  EXPECT_EQ(x.out, "src/main.c\nsrc/util.c\nZ.log\n");
  EXPECT_TRUE(fs::exists(dir / "x" / "src" / "util.c"));
  EXPECT_FALSE(fs::exists(dir / "x" / "a.txt"));

  // For "-" the archive comes from standard input, and --exclude alone selects all the rest.
  auto s = Kolt({"extract", "-q", "--exclude", "docs", "-C", (dir / "s").string(), "-"},
                {.input = stdin_archive});
  EXPECT_EQ(s.exit_code, 0) << s.err;
  EXPECT_EQ(s.out, "");
  EXPECT_TRUE(fs::exists(dir / "s" / "a.txt"));
  EXPECT_FALSE(fs::exists(dir / "s" / "docs"));
  // The dash must not have been taken for a path to create.
  EXPECT_FALSE(fs::exists(fs::current_path() / "-"));

  // One unmatched pattern gives status 1 but does not hold back the file that the other one
  // selects.
  auto none = Kolt({"extract", "-q", "-C", (dir / "n").string(), a, "a.txt", "missing"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("missing: no such entry"), std::string::npos) << none.err;
  EXPECT_TRUE(fs::exists(dir / "n" / "a.txt"));

#if KOLT_HAVE_CONVERT
  auto c = Kolt({"convert", "-q", "--exclude", "util*", a, (dir / "c.tar").string(), "src", "a*"});
  EXPECT_EQ(c.exit_code, 0) << c.err;
  // Members come in archive order, not in the order of the patterns: a.txt is first although src
  // was named first. The stored backslash has become "/".
  EXPECT_EQ(TarNames(ReadFile(dir / "c.tar")), (std::vector<std::string>{"a.txt", "src/main.c"}));
  auto cs =
      Kolt({"convert", "-q", "-", (dir / "s.tar").string(), "nothing"}, {.input = stdin_archive});
  EXPECT_EQ(cs.exit_code, 1);
  EXPECT_NE(cs.err.find("nothing: no such entry"), std::string::npos) << cs.err;
#endif
}

// Patterns that take no entry leave no target folder, at every -j; an
// unmatched include pattern fails, --exclude alone does not.
TEST(KoltSelect, ExtractOfNothingMakesNoFolder) {
  ScratchDir dir;
  WriteFile(dir / "a.kolt", Fixture());
  const std::string a = (dir / "a.kolt").string();
  for (const char* jobs : {"1", "4"}) {
    // Each job count gets its own folders, m1 and e1, then m4 and e4, so one run cannot hide what
    // another created.
    const fs::path m = dir / (std::string("m") + jobs);
    auto missing = Kolt({"extract", "-q", "-j", jobs, "-C", m.string(), a, "missing"});
    EXPECT_EQ(missing.exit_code, 1) << missing.err;
    EXPECT_NE(missing.err.find("missing: no such entry"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(m));
    const fs::path e = dir / (std::string("e") + jobs);
    // A lone "*" also excludes entries inside folders, so nothing is left to extract.
    auto excluded = Kolt({"extract", "-q", "-j", jobs, "--exclude", "*", "-C", e.string(), a});
    EXPECT_EQ(excluded.exit_code, 0) << excluded.err;
    EXPECT_EQ(excluded.err, "");
    EXPECT_FALSE(fs::exists(e));
  }
}

TEST(KoltSelect, ListingsForPeopleAndScripts) {
  ScratchDir dir;
  WriteFile(dir / "a.kolt", Fixture());
  const std::string a = (dir / "a.kolt").string();
  auto table = Kolt({"list", a});
  auto verbose = Kolt({"list", "-v", a});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(verbose.out, table.out) << "-v is the table";
  EXPECT_NE(table.out.find("7 files"), std::string::npos) << table.out;
  // Every row's columns line up with the header's, the long name's too.
  const std::size_t original = table.out.find("Original") + std::string("Original").size();
  std::size_t rows = 0;
  for (std::size_t at = table.out.find('\n') + 1; at < table.out.size();) {
    std::size_t end = table.out.find('\n', at);
    std::string line = table.out.substr(at, end - at);
    at = end + 1;
    // Only entry rows carry the method name; other lines, such as the totals, are passed over.
    if (line.find("NON") == std::string::npos) continue;
    ++rows;
    // Guards the two reads below. A row of exactly this length is still in range, since index
    // size() yields a NUL, and the second check then fails cleanly.
    ASSERT_GE(line.size(), original) << line;
    EXPECT_NE(line[original - 1], ' ') << "the size ends under its header: " << line;
    EXPECT_EQ(line[original], ' ') << line;
  }
  // Without this count, a filter that matched no row would let the test pass unnoticed.
  EXPECT_EQ(rows, 7u);
  EXPECT_NE(table.out.find(std::string(60, 'n')), std::string::npos) << "the whole name shows";
  auto one = Kolt({"list", a, "a.txt"});
  // The blank after "file" rules out the plural.
  EXPECT_NE(one.out.find("1 file "), std::string::npos) << one.out;
}

// Names with "\", with "/" and with both, each stored as given; every
// entry's text is its stored name in angle brackets.
const std::vector<std::string> kSeparatorNames = {"a.txt", "bs\\x.txt", "fwd/only.txt",
                                                  "mix\\ed/name.txt", "tmp\\b.tmp"};

// A name as list -1 shows it and as the folders of an extraction hold it.
std::string Slashed(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// The files below root, "/" separators.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  // The iterator throws on a missing folder, while an extraction that selects nothing makes none;
  // both callers' cases then read as an empty set.
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.insert(e.path().lexically_relative(root).generic_string());
  }
  return files;
}

// Takes the names out of a command's output. Lines without the prefix are dropped, so with "OK
// " the summary line of test falls away and "OK      src/main.c" gives "src/main.c". An empty
// prefix keeps every line. As a set, the result says nothing of order or repeats.
std::set<std::string> Lines(const std::string& text, const std::string& prefix = "") {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.insert(Slashed(line.substr(prefix.size())));
  }
  return lines;
}

TEST(KoltSelect, EitherSeparatorSelectsAlikeInEveryCommand) {
  ScratchDir dir;
  // The entries are built raw so that each name keeps the separators given above.
  std::vector<RawEntry> entries;
  for (const std::string& n : kSeparatorNames) entries.push_back(StoredEntry(n, "<" + n + ">"));
  const Bytes archive = BuildArchive(entries, TotalOf(entries));
  const fs::path file = dir / "sep.kolt";
  WriteFile(file, archive);
  const std::string a = file.string();
  const std::set<std::string> all = {"a.txt", "bs/x.txt", "fwd/only.txt", "mix/ed/name.txt",
                                     "tmp/b.tmp"};
  // Each row runs through list, test, extract and, where the build has it, convert. Rows with
  // patterns also go through cat, and those without excludes through delete. Excludes follow the
  // same rules as patterns: "ed" drops mix\ed/name.txt by a folder in its middle, and "x.txt"
  // drops bs\x.txt by its last part.
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> excludes;
    std::set<std::string> selected;  // slashed
  } cases[] = {
      {{}, {}, all},
      {{"*"}, {}, all},
      {{}, {"zzz"}, all},
      {{"fwd*"}, {}, {"fwd/only.txt"}},
      {{"fwd/*"}, {}, {"fwd/only.txt"}},
      {{"fwd\\*"}, {}, {"fwd/only.txt"}},
      {{"fwd"}, {}, {"fwd/only.txt"}},
      {{"FWD\\ONLY.TXT"}, {}, {"fwd/only.txt"}},
      {{"mix/ed"}, {}, {"mix/ed/name.txt"}},
      {{"mix\\ed\\name.txt"}, {}, {"mix/ed/name.txt"}},
      {{"*/name.txt", "bs/x.txt"}, {}, {"bs/x.txt", "mix/ed/name.txt"}},
      {{"*"}, {"fwd"}, {"a.txt", "bs/x.txt", "mix/ed/name.txt", "tmp/b.tmp"}},
      {{}, {"ed"}, {"a.txt", "bs/x.txt", "fwd/only.txt", "tmp/b.tmp"}},
      {{}, {"*.tmp", "only.txt"}, {"a.txt", "bs/x.txt", "mix/ed/name.txt"}},
      {{"*.txt"}, {"mix\\ed/*", "x.txt"}, {"a.txt", "fwd/only.txt"}},
  };
  // Shared by all rows and commands, so no output meets one left by an earlier run: the first row
  // extracts to x0 and x1, and its tar is c2.tar.
  int run = 0;
  // A fresh output name for each run.
  auto scratch = [&](const char* stem, const char* ext) {
    std::string name = stem;
    name += std::to_string(run++);
    name += ext;
    return dir / name;
  };
  for (const Case& c : cases) {
    std::vector<std::string> selection;
    for (const std::string& x : c.excludes) {
      selection.push_back("--exclude");
      selection.push_back(x);
    }
    std::string shown;
    for (const std::string& s : selection) shown += s + " ";
    for (const std::string& p : c.patterns) shown += p + " ";
    SCOPED_TRACE(shown);
    // The command line: cmd, its options, the selection, the archive, the patterns.
    auto command = [&](std::vector<std::string> args) {
      // Options must come before the archive, since what follows it is read as patterns.
      args.insert(args.end(), selection.begin(), selection.end());
      args.push_back(a);
      args.insert(args.end(), c.patterns.begin(), c.patterns.end());
      return args;
    };
    std::string text;  // what cat writes: the selected entries in archive order
    for (const std::string& n : kSeparatorNames) {
      // Selection is looked up by the slashed name, but the text keeps the stored one: "mix/ed"
      // must give <mix\ed/name.txt>.
      if (c.selected.count(Slashed(n))) text += "<" + n + ">";
    }

    auto list = Kolt(command({"list", "-1"}));
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(Lines(list.out), c.selected) << "list";
    auto tested = Kolt(command({"test"}));
    EXPECT_EQ(tested.exit_code, 0) << tested.err;
    EXPECT_EQ(Lines(tested.out, "OK      "), c.selected) << "test";
    if (!c.patterns.empty()) {
      auto cat = Kolt(command({"cat"}));
      EXPECT_EQ(cat.exit_code, 0) << cat.err;
      EXPECT_EQ(cat.out, text) << "cat";
    }
    // One job and several must select the same files and stay equally silent.
    for (const char* jobs : {"1", "8"}) {
      const fs::path out = scratch("x", "");
      auto x = Kolt(command({"extract", "-q", "-j", jobs, "-C", out.string()}));
      EXPECT_EQ(x.exit_code, 0) << "extract -j " << jobs << ": " << x.err;
      EXPECT_EQ(x.err, "") << "extract -j " << jobs;
      EXPECT_EQ(FilesBelow(out), c.selected) << "extract -j " << jobs;
      // A missing file has already been reported by the comparison above; the check only keeps
      // ReadText off a path that is not there.
      if (c.selected.count("fwd/only.txt") && fs::exists(out / "fwd" / "only.txt")) {
        EXPECT_EQ(ReadText(out / "fwd" / "only.txt"), "<fwd/only.txt>");
      }
    }
#if KOLT_HAVE_CONVERT
    const fs::path tar = scratch("c", ".tar");
    std::vector<std::string> convert = {"convert", "-q"};
    // Put together by hand because the target path stands between the archive and the patterns,
    // where command() leaves no room for it.
    convert.insert(convert.end(), selection.begin(), selection.end());
    convert.insert(convert.end(), {a, tar.string()});
    convert.insert(convert.end(), c.patterns.begin(), c.patterns.end());
    auto converted = Kolt(convert);
    EXPECT_EQ(converted.exit_code, 0) << converted.err;
    std::vector<std::string> members = TarNames(ReadFile(tar));
    EXPECT_EQ(std::set<std::string>(members.begin(), members.end()), c.selected) << "convert";
#endif
    if (!c.patterns.empty() && c.excludes.empty()) {
      // delete takes patterns alone; what is left is what they did not select.
      const fs::path copy = scratch("d", ".kolt");
      // delete changes the archive in place, and the later rows still need the original whole.
      fs::copy_file(file, copy);
      std::vector<std::string> args = {"delete", copy.string()};
      args.insert(args.end(), c.patterns.begin(), c.patterns.end());
      auto deleted = Kolt(args);
      EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
      std::set<std::string> left;
      // Both inputs must be sorted, which std::set ensures. For the pattern "fwd" this leaves the
      // four other names.
      std::set_difference(all.begin(), all.end(), c.selected.begin(), c.selected.end(),
                          std::inserter(left, left.end()));
      auto rest = Kolt({"list", "-1", copy.string()});
      // Only the row with the lone "*" empties the archive, and its listing must then print
      // nothing at all.
      if (left.empty()) {
        EXPECT_EQ(rest.out, "") << "delete";
      } else {
        EXPECT_EQ(Lines(rest.out), left) << "delete";
      }
    }
  }
}

}  // namespace
}  // namespace kolt::test
