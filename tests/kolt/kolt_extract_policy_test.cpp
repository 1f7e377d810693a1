// SPDX-License-Identifier: MIT
// kolt extract's options for a file already in an entry's place: what
// stays, what is said, and the status, with the other entries written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

// Runs kolt extract once per table row, with the same two-entry archive and a fresh output folder
// each time. A row says whether f.txt is absent there or already holds "old" with a modification
// time on one side of the entry's. The exit status and standard error are then checked, and,
// unless the options themselves are rejected, the contents of both files.
enum class Before { kNone, kOlder, kNewer };  // than the entry (1996)

TEST(KoltExtractPolicy, EachOptionOnAFileInTheWay) {
  ScratchDir dir;
  // f.txt comes first, so g.txt being written shows that the run went on past a kept or refused
  // entry.
  const std::vector<RawEntry> entries = {StoredEntry("f.txt", "new"), StoredEntry("g.txt", "g")};
  WriteFile(dir / "a.kolt", BuildArchive(entries, TotalOf(entries)));
  struct Case {
    std::vector<std::string> options;
    Before before;
    int expected;
    bool replaced;
    std::string message;  // on standard error; "": f.txt is not named there
  } cases[] = {
      {{}, Before::kNewer, 0, true, ""},
      {{"--overwrite"}, Before::kNewer, 0, true, ""},
      {{"--keep-existing"}, Before::kOlder, 0, false, "skipping existing \"f.txt\""},
      {{"-k"}, Before::kNone, 0, true, ""},
      {{"-k"}, Before::kOlder, 1, false, "refusing \"f.txt\": it exists already"},
      {{"--keep-old-files"}, Before::kNewer, 1, false, "refusing \"f.txt\": it exists already"},
      {{"--skip-old-files"}, Before::kNewer, 0, false, ""},
      {{"--keep-newer-files"}, Before::kOlder, 0, true, ""},
      {{"--keep-newer-files"}, Before::kNewer, 0, false, ""},
      {{"-v", "--keep-newer-files"},
       Before::kNewer,
       0,
       false,
       "keeping \"f.txt\": it is newer than the entry"},
      {{"-k", "--skip-old-files"}, Before::kOlder, 2, false, "do not go together"},
      {{"--overwrite", "--keep-existing"}, Before::kOlder, 2, false, "do not go together"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& o : c.options) shown += o + " ";
    // The number is the Before value: the row with -k and an older file is traced as "-k 1".
    SCOPED_TRACE(shown + std::to_string(static_cast<int>(c.before)));
    const fs::path out = dir / ("out" + std::to_string(++n));
    fs::create_directories(out);
    if (c.before != Before::kNone) {
      // The time is set after the write, since writing would move it to the present and make every
      // file newer than the entry.
      WriteFile(out / "f.txt", std::string("old"));
      // 1992, or 2023.
      SetModifiedTime(out / "f.txt", c.before == Before::kOlder ? 700'000'000 : 1'700'000'000);
    }
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-C", out.string(), (dir / "a.kolt").string()});
    RunResult r = Kolt(args);
    EXPECT_EQ(r.exit_code, c.expected) << r.err;
    // Other text on standard error is allowed here; only a mention of f.txt fails the row.
    if (c.message.empty()) {
      EXPECT_EQ(r.err.find("f.txt"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    if (c.expected == 2) continue;  // a usage error reads nothing
    // With no earlier file, replaced means that f.txt was created from the entry.
    EXPECT_EQ(ReadText(out / "f.txt"), c.replaced ? "new" : "old");
    EXPECT_EQ(ReadText(out / "g.txt"), "g");
  }
}

}  // namespace
}  // namespace kolt::test
