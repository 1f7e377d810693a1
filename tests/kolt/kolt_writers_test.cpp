// SPDX-License-Identifier: MIT
// Two kolt runs writing one archive at once: the second waits for the
// first, so both changes land (neither run's rename undoes the other's),
// and a list running meanwhile reads the old archive or the new one, never
// fails. Each run codes a few MiB, long enough for the two to overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_files.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::Kolt;
using test::KoltRun;
using test::RunResult;

// The entry names kolt list shows: the first word of each line between the
// heading and the totals.
std::set<std::string> Listed(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::set<std::string> names;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    names.insert(lines[i].substr(0, lines[i].find(' ')));
  }
  return names;
}

class KoltWriters : public testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(dir_ / "base.txt", std::string("kept"));
    test::WriteFile(dir_ / "gone.txt", std::string("deleted"));
    test::WriteFile(dir_ / "fresh.txt", std::string("a new archive"));
    test::WriteFile(dir_ / "one.txt", test::TextBytes(4u << 20, 1));
    test::WriteFile(dir_ / "two.txt", test::TextBytes(4u << 20, 2));
  }
  // kolt in the scratch folder, so that entries have the files' names.
  RunResult Run(std::vector<std::string> args) const {
    return Kolt(std::move(args), KoltRun{.cwd = dir_.path()});
  }
  void MakeArchive() const {
    ASSERT_EQ(Run({"create", "-q", "-m", "non", "a.kolt", "base.txt", "gone.txt"}).exit_code, 0);
  }
  std::set<std::string> Entries() const {
    RunResult list = Run({"list", "a.kolt"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    return Listed(list.out);
  }
  bool Litter() const {
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      if (FsText(e.path().filename()).rfind(".kolt-", 0) == 0) return true;
    }
    return false;
  }

  test::ScratchDir dir_;
};

TEST_F(KoltWriters, TwoRunsAtOnceBothTakeEffect) {
  struct Case {
    const char* what;
    std::vector<std::string> first, second;
    std::set<std::string> there, not_there;
  };
  const std::vector<Case> cases = {
      {"two adds",
       {"add", "-q", "-j", "1", "-m", "lzh", "a.kolt", "one.txt"},
       {"add", "-q", "-j", "1", "-m", "lzh", "a.kolt", "two.txt"},
       {"base.txt", "gone.txt", "one.txt", "two.txt"},
       {}},
      {"add and delete",
       {"add", "-q", "-j", "1", "-m", "lzh", "a.kolt", "one.txt"},
       {"delete", "-q", "a.kolt", "gone.txt"},
       {"base.txt", "one.txt"},
       {"gone.txt"}},
      // In either order the new archive holds what create put there.
      {"add and create over it",
       {"add", "-q", "-j", "1", "-m", "lzh", "a.kolt", "one.txt"},
       {"create", "-q", "-m", "lzh", "a.kolt", "fresh.txt", "two.txt"},
       {"fresh.txt", "two.txt"},
       {"base.txt", "gone.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 3; ++round) {
      MakeArchive();
      RunResult first, second;
      std::thread other([&] { second = Run(c.second); });
      first = Run(c.first);
      other.join();
      EXPECT_EQ(first.exit_code, 0) << first.err;
      EXPECT_EQ(second.exit_code, 0) << second.err;
      std::set<std::string> entries = Entries();
      for (const std::string& name : c.there) EXPECT_EQ(entries.count(name), 1u) << name;
      for (const std::string& name : c.not_there) EXPECT_EQ(entries.count(name), 0u) << name;
      EXPECT_FALSE(Litter());
    }
  }
}

// The lock comes first but leaves what cannot be an archive to the read,
// whose message says what is wrong with it.
TEST_F(KoltWriters, AnArchiveThatIsNotThereIsNamedAsOne) {
  fs::create_directory(dir_ / "sub");
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  for (const Case& c : {Case{{"add", "missing/a.kolt", "base.txt"}, "Cannot open file"},
                        Case{{"delete", "missing.kolt", "x"}, "Cannot open file"},
                        Case{{"add", "sub/", "base.txt"}, "must be a regular file"}}) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 3) << c.args[1];
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    EXPECT_FALSE(Litter());
  }
}

TEST_F(KoltWriters, AListDuringAnAddSeesTheOldArchiveOrTheNew) {
  const std::set<std::string> before = {"base.txt", "gone.txt"};
  const std::set<std::string> after = {"base.txt", "gone.txt", "one.txt", "two.txt"};
  for (int round = 0; round < 3; ++round) {
    MakeArchive();
    std::atomic<bool> done{false};
    RunResult add;
    std::thread writer([&] {
      add = Run({"add", "-q", "-j", "1", "-m", "lzh", "a.kolt", "one.txt", "two.txt"});
      done = true;
    });
    bool saw_after = false;
    while (!saw_after) {
      const bool last = done;  // one more look once the add has ended
      RunResult list = Run({"list", "a.kolt"});
      EXPECT_EQ(list.exit_code, 0) << list.err;
      if (list.exit_code != 0) break;
      std::set<std::string> names = Listed(list.out);
      EXPECT_TRUE(names == before || names == after) << list.out;
      saw_after = names == after;
      if (last) break;
    }
    writer.join();
    EXPECT_EQ(add.exit_code, 0) << add.err;
    EXPECT_TRUE(saw_after);
  }
}

}  // namespace
}  // namespace kolt
