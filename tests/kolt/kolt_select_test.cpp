// SPDX-License-Identifier: MIT
// list, test, cat, extract and convert select entries by pattern (a
// folder selects what lies below it, --exclude leaves out), report each
// pattern that matched nothing with status 1, read the archive from
// standard input for "-"; list -1 prints names for scripts, -v the table,
// whose columns a long name does not shift; extract -v names each file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/writer/archive_writer.h"
#include "platform/streams.h"
#include "tests/support/kolt_runner.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

// The name is 5 + 60 + 4 = 69 characters, so it would push the table's columns out of line if the
// listing let it, yet it fits the 100-byte name field that TarNames reads.
const std::string kLongName = "docs\\" + std::string(60, 'n') + ".txt";

// Seven entries, in the order the expected listings below repeat. Each of the first six holds its
// own stored name in angle brackets, so the output of cat shows which entries were read and in
// what order.
Bytes Fixture() {
  TMemoryStream out;
  ArchiveWriter writer(out, ArchiveWriter::Options{});
  for (const char* name :
       {"a.txt", "docs\\readme.TXT", "docs\\old.bak", "src\\main.c", "src\\util.c", "Z.log"}) {
    std::string text = std::string("<") + name + ">";
    TMemoryStream data(ToBytes(text));
    writer.AddStream(data, name, 0x20216000, 0x20);
  }
  TMemoryStream data(ToBytes("long"));
  writer.AddStream(data, kLongName, 0x20216000, 0x20);
  writer.Finish();
  return out.Bytes();
}

// Names of the members of an uncompressed tar, in order.
std::vector<std::string> TarNames(const Bytes& tar) {
  std::vector<std::string> names;
  // The condition leaves a whole 512-byte header to read, so the fixed offsets below stay inside
  // the buffer.
  for (std::size_t at = 0; at + 512 <= tar.size();) {
    std::string name(reinterpret_cast<const char*>(&tar[at]), 100);
    // A name that fills all 100 bytes has no terminating NUL, hence the fallback to 100.
    name.resize(name.find('\0') == std::string::npos ? 100 : name.find('\0'));
    // The zero blocks that end a tar read as an empty name.
    if (name.empty()) break;
    std::string size_field(reinterpret_cast<const char*>(&tar[at + 124]), 12);
    // The size field is octal text; stoul stops at the NUL or space that ends it.
    const std::size_t size = std::stoul(size_field, nullptr, 8);
    names.push_back(name);
    // Data is padded to whole 512-byte blocks: 7 bytes give (7 + 511) / 512 = 1 block, so the next
    // header is 1024 bytes on, while an empty file moves only past its header.
    at += 512 + (size + 511) / 512 * 512;
  }
  return names;
}

TEST(KoltSelect, PatternsThroughEveryReader) {
  ScratchDir dir;
  const Bytes archive = Fixture();
  WriteFile(dir / "a.kolt", archive);
  const std::string a = (dir / "a.kolt").string();
  const std::string stdin_archive(archive.begin(), archive.end());
  // list shows "/" where the archive stores a backslash; the lines of test, and the contents cat
  // prints, keep the backslash.
  const std::string long_shown = "docs/" + std::string(60, 'n') + ".txt";
  struct Case {
    std::vector<std::string> args;
    bool archive_on_stdin;
    int expected;
    // Embedded NULs count in the comparison, so the --null case passes its length, 10 + 1 + 10 + 1
    // = 22; without it the string would end at the first NUL.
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
       "OK      src\\main.c\nOK      src\\util.c\n2 entries OK\n",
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
    // An empty string is found in any text, so a search alone would let stray messages pass; this
    // branch demands silence.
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

  // -q does not silence the names that -v asks for.
  auto x = Kolt({"extract", "-q", "-v", "-C", (dir / "x").string(), a, "src", "*.log"});
  EXPECT_EQ(x.exit_code, 0) << x.err;
  EXPECT_EQ(x.out, "src/main.c\nsrc/util.c\nZ.log\n");
  EXPECT_TRUE(fs::exists(dir / "x" / "src" / "util.c"));
  EXPECT_FALSE(fs::exists(dir / "x" / "a.txt"));

  auto s = Kolt({"extract", "-q", "--exclude", "docs", "-C", (dir / "s").string(), "-"},
                {.input = stdin_archive});
  EXPECT_EQ(s.exit_code, 0) << s.err;
  EXPECT_EQ(s.out, "");
  EXPECT_TRUE(fs::exists(dir / "s" / "a.txt"));
  // Excluding a folder drops what lies below it, and the folder itself is not created.
  EXPECT_FALSE(fs::exists(dir / "s" / "docs"));
  // "-" must mean standard input and leave no file of that name in the working directory.
  EXPECT_FALSE(fs::exists(fs::current_path() / "-"));

  auto none = Kolt({"extract", "-q", "-C", (dir / "n").string(), a, "a.txt", "missing"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("missing: no such entry"), std::string::npos) << none.err;
  // A pattern without a match sets status 1 but does not stop the matched entry from being
  // written.
  EXPECT_TRUE(fs::exists(dir / "n" / "a.txt"));

#if KOLT_HAVE_CONVERT
  auto c = Kolt({"convert", "-q", "--exclude", "util*", a, (dir / "c.tar").string(), "src", "a*"});
  EXPECT_EQ(c.exit_code, 0) << c.err;
  // The order is the archive's, not that of the patterns, which name "src" before "a*"; "util*"
  // removes src/util.c from the selected folder.
  EXPECT_EQ(TarNames(ReadFile(dir / "c.tar")), (std::vector<std::string>{"a.txt", "src/main.c"}));
  auto cs =
      Kolt({"convert", "-q", "-", (dir / "s.tar").string(), "nothing"}, {.input = stdin_archive});
  EXPECT_EQ(cs.exit_code, 1);
  EXPECT_NE(cs.err.find("nothing: no such entry"), std::string::npos) << cs.err;
#endif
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
  // Starts after the first line. The offset in original counts from the start of the whole output,
  // so it serves as a column only while the header is that first line.
  for (std::size_t at = table.out.find('\n') + 1; at < table.out.size();) {
    std::size_t end = table.out.find('\n', at);
    std::string line = table.out.substr(at, end - at);
    at = end + 1;
    // Only lines containing this text count as entry rows; the count of 7 below keeps the filter
    // from skipping rows unnoticed.
    if (line.find("NON") == std::string::npos) continue;
    ++rows;
    // Must stop the test on failure, since the next check indexes the line at original - 1.
    ASSERT_GE(line.size(), original) << line;
    EXPECT_NE(line[original - 1], ' ') << "the size ends under its header: " << line;
    EXPECT_EQ(line[original], ' ') << line;
  }
  EXPECT_EQ(rows, 7u);
  EXPECT_NE(table.out.find(std::string(60, 'n')), std::string::npos) << "the whole name shows";
  auto one = Kolt({"list", a, "a.txt"});
  // The trailing space rules out "1 files", which would also contain "1 file".
  EXPECT_NE(one.out.find("1 file "), std::string::npos) << one.out;
}

}  // namespace
}  // namespace kolt::test
