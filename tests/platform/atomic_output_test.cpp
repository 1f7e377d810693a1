// SPDX-License-Identifier: MIT
// AtomicOutput: a temporary beside the target whatever the target's name,
// and an interruption that says truly whether the output was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/host_files.h"
#include "platform/output_file.h"
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace kolt {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(FsText(e.path().filename()));
  return names;
}

TEST(AtomicOutput, TemporaryNamesHaveOneShortLength) {
  std::set<std::string> seen;
  for (std::uint64_t random : {0ull, 1ull, 35ull, 36ull, 0xFFFFFFFFFFFFFFFFull, 123456789ull}) {
    std::string name = TemporaryName(random);
    EXPECT_EQ(name.size(), 16u) << name;
    EXPECT_EQ(name.rfind(".kolt-", 0), 0u) << name;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 6u);
}

// A name near the longest one a folder entry may have: the temporary
// beside it must not add to it.
TEST(AtomicOutput, WritesAndReplacesATargetOfAnyLegalLength) {
  test::ScratchDir dir;
  const std::string name = std::string(240, 'n') + ".kolt";
  const fs::path target = dir / name;
  for (const std::string content : {"first", "second, longer"}) {
    AtomicOutput out(FsText(target));
    out.stream().WriteBuffer(content.data(), static_cast<std::int64_t>(content.size()));
    out.Commit();
    EXPECT_TRUE(out.committed());
    EXPECT_EQ(test::ReadFile(target), test::ToBytes(content));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
  }
  {
    // Not committed: the old file stays, the temporary goes.
    AtomicOutput out(FsText(target));
    out.stream().WriteBuffer("x", 1);
  }
  EXPECT_EQ(test::ReadFile(target), test::ToBytes("second, longer"));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
}

#ifndef _WIN32
// A signal before the commit removes the temporary and says nothing was
// written; after the commit the output stays, and the message says so.
TEST(AtomicOutputDeathTest, AnInterruptionSaysWhetherTheOutputIsInPlace) {
  // Forked where it stands (no thread runs yet), so the child writes into
  // this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    bool commit;
    const char* expected_message;
    const char* expected_content;
  };
  for (const Case& c : {Case{false, "interrupted; nothing was written", "old"},
                        Case{true, "interrupted after the output was written in full", "new"}}) {
    test::ScratchDir dir;
    const fs::path target = dir / "out.bin";
    test::WriteFile(target, std::string("old"));
    EXPECT_EXIT(
        {
          signal(SIGHUP, SIG_DFL);
          AtomicOutput out(target.string());
          out.stream().WriteBuffer("new", 3);
          if (c.commit) out.Commit();
          ::kill(::getpid(), SIGHUP);
          for (;;) ::pause();
        },
        testing::KilledBySignal(SIGHUP), c.expected_message);
    EXPECT_EQ(test::ReadFile(target), test::ToBytes(c.expected_content));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.bin"});
  }
}
#endif

}  // namespace
}  // namespace kolt
