// SPDX-License-Identifier: MIT
// kolt cat with no names writes every entry in archive order, from a file
// or standard input, an empty archive as nothing; damage is reported after
// the entries before it are out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

TEST(KoltCat, WithoutNamesEveryEntryInArchiveOrder) {
  ScratchDir dir;
  // Not in the order of their names.
  const Bytes first = TextBytes(3000, 1);
  const std::vector<RawEntry> three = {StoredEntry("z.txt", "<z>"), StoredEntry("a.txt", "<a>"),
                                       StoredEntry("m\\n.txt", "<m/n>")};
  const Bytes whole = BuildArchive(three);
  // Stored entries carry no checksum that is checked: coded ones do.
  const Bytes damaged = BadChecksumAt(
      StampedArchive(
          WriteMethod::kLh5,
          {{"z.txt", first}, {"a.txt", TextBytes(3000, 2)}, {"m.txt", TextBytes(3000, 3)}}),
      1);
  // Into the last entry's header.
  const Bytes cut(whole.begin(),
                  whole.begin() + static_cast<std::ptrdiff_t>(EntryOffsets(whole)[2] + 5));
  struct Case {
    const char* what;
    Bytes archive;
    std::vector<std::string> options;
    bool on_stdin;
    int expected;
    std::string out;
    std::string err;  // a part of standard error; "" for none at all
  } cases[] = {
      {"three entries", whole, {}, false, 0, "<z><a><m/n>", ""},
      {"from standard input", whole, {}, true, 0, "<z><a><m/n>", ""},
      {"an exclusion", whole, {"--exclude", "a*"}, false, 0, "<z><m/n>", ""},
      {"an empty archive", BuildArchive({}), {}, false, 0, "", ""},
      {"a bad checksum",
       damaged,
       {},
       false,
       4,
       std::string(first.begin(), first.end()),
       "Bad checksum"},
      {"cut short", cut, {}, false, 4, "<z><a>", "is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = dir / "a.kolt";
    WriteFile(archive, c.archive);
    std::vector<std::string> args = {"cat"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.on_stdin ? "-" : archive.string());
    RunResult r =
        Kolt(args, {.input = c.on_stdin ? std::string(c.archive.begin(), c.archive.end()) : ""});
    EXPECT_EQ(r.exit_code, c.expected) << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    if (c.expected == 0) {
      EXPECT_EQ(r.out, c.out);
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace kolt::test
