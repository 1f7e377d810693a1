// SPDX-License-Identifier: MIT
// kolt --level on create, add and encode: each level writes the same
// archive for every job count, the levels write different streams, exact
// is the default, and every level's archive tests sound.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/archiver/codecs/lh5/lh5_test_util.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

// The sizes differ widely on purpose for the job count checks: 300000 bytes of text outweigh the
// other three files together (170700), so with several jobs the files can finish coding in another
// order than the archive needs.
void MakeTree(const fs::path& root) {
  fs::create_directories(root / "d");
  WriteFile(root / "text", TextBytes(300000, 1));
  WriteFile(root / "d" / "binary", BinaryBytes(120000, 2));
  WriteFile(root / "d" / "runs", RunBytes(50000, 3));
  WriteFile(root / "small", TextBytes(700, 4));
}

// Puts extra between "-q" and the archive path, so it must hold options only. EXPECT is used
// because gtest's ASSERT can't leave a function that returns a value; after a failure the caller
// still goes on with whatever ReadFile gives. The soundness check passes no level, as reading an
// archive needs none.
Bytes Create(const fs::path& archive, const fs::path& tree, std::vector<std::string> extra) {
  std::vector<std::string> args = {"create", "-q"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(archive.string());
  args.push_back(tree.string());
  const RunResult r = Kolt(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const RunResult t = Kolt({"test", "-q", archive.string()});
  EXPECT_EQ(t.exit_code, 0) << t.err;
  return ReadFile(archive);
}

TEST(KoltLevels, CreateWritesOneArchivePerLevelForEveryJobCount) {
  ScratchDir dir;
  MakeTree(dir / "tree");
  // No --level here: this is the baseline that shows which level is the default.
  const Bytes plain = Create(dir / "plain.kolt", dir / "tree", {"-m", "lh5"});
  for (std::string method : {"lh5", "auto"}) {
    // Starts anew for each method, so levels are compared only within one method.
    std::vector<Bytes> seen;  // auto's LH5 candidate takes the level too
    for (std::string level : {"fast", "exact", "best"}) {
      const Bytes one =
          Create(dir / "one.kolt", dir / "tree", {"-m", method, "--level", level, "-j", "1"});
      const Bytes four =
          Create(dir / "four.kolt", dir / "tree", {"-m", method, "--level", level, "-j", "4"});
      EXPECT_EQ(one, four) << method << " " << level;
      // Only lh5 can be held against plain, which was made with -m lh5; auto may pick other
      // methods for some entries.
      if (method == "lh5" && level == "exact") {
        EXPECT_EQ(one, plain);
      }
      // With the third level, best is checked against both fast and exact, so each pair of levels
      // is covered.
      for (const Bytes& other : seen) EXPECT_NE(one, other) << method << " " << level;
      seen.push_back(one);
    }
  }
}

TEST(KoltLevels, AddCodesItsFilesAtTheLevel) {
  ScratchDir dir;
  MakeTree(dir / "tree");
  WriteFile(dir / "more", TextBytes(200000, 9));
  std::vector<Bytes> seen;
  for (std::string level : {"fast", "exact", "best"}) {
    Bytes first;
    for (std::string jobs : {"1", "4"}) {
      const fs::path archive = dir / ("a" + jobs + ".kolt");
      // Built again each round because add changes the archive it is given. The base takes no
      // level, so archives of different levels can differ only through the entry for "more".
      Create(archive, dir / "tree", {"-m", "lh5"});
      const RunResult r = Kolt({"add", "-q", "-m", "lh5", "--level", level, "-j", jobs,
                                archive.string(), (dir / "more").string()});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const RunResult t = Kolt({"test", "-q", archive.string()});
      EXPECT_EQ(t.exit_code, 0) << t.err;
      // Set in the -j 1 round, whose own comparison is then trivially true; the -j 4 round is the
      // real check.
      if (first.empty()) first = ReadFile(archive);
      EXPECT_EQ(ReadFile(archive), first) << level << " -j " << jobs;
    }
    for (const Bytes& other : seen) EXPECT_NE(first, other) << level;
    seen.push_back(first);
  }
}

TEST(KoltLevels, EncodeWritesTheLibrarysStreamOfTheLevel) {
  const Bytes data = TextBytes(60000, 5);
  const std::string input(data.begin(), data.end());
  const struct {
    const char* name;
    Lh5Level level;
  } levels[] = {{"fast", Lh5Level::kFast}, {"exact", Lh5Level::kExact}, {"best", Lh5Level::kBest}};
  for (const auto& l : levels) {
    const RunResult enc = Kolt({"encode", "-m", "lh5", "--level", l.name}, {.input = input});
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    const Bytes coded(enc.out.begin(), enc.out.end());
    // A round trip alone would pass even if two level names were swapped; comparing with the
    // library's stream catches that.
    EXPECT_EQ(coded, Lh5EncodeBytes(data, l.level)) << l.name;
    const RunResult dec =
        Kolt({"decode", "-m", "lh5", "--size", std::to_string(data.size())}, {.input = enc.out});
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    EXPECT_EQ(dec.out, input) << l.name;
  }
}

TEST(KoltLevels, AnUnknownLevelIsAUsageError) {
  ScratchDir dir;
  WriteFile(dir / "f", TextBytes(100, 6));
  // The archive named for add does not exist, yet the complaint must still be about the level.
  const std::vector<std::vector<std::string>> runs = {
      {"create", "--level", "quick", (dir / "a.kolt").string(), (dir / "f").string()},
      {"add", "--level", "9", (dir / "a.kolt").string(), (dir / "f").string()},
      {"encode", "-m", "lh5", "--level", "", (dir / "f").string()},
  };
  for (const auto& args : runs) {
    const RunResult r = Kolt(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_NE(r.err.find("fast, exact, best"), std::string::npos) << r.err;
  }
  // Checked after all the runs, so neither create nor add may have left an archive behind.
  EXPECT_FALSE(fs::exists(dir / "a.kolt"));
  // decode has no level to take.
  EXPECT_EQ(Kolt({"decode", "-m", "lh5", "--size", "1", "--level", "fast"}).exit_code, 2);
}

}  // namespace
}  // namespace kolt::test
