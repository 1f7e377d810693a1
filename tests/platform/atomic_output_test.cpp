// SPDX-License-Identifier: MIT
// AtomicOutput: a temporary beside the target whatever the target's name,
// an interruption that says truly whether the output was written, wherever
// it lands in the commit; OutputLock: one writer of an output at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/exceptions.h"
#include "platform/host_file.h"
#include "platform/host_files.h"
#include "platform/output_file.h"
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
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

// A reader with the old file open when the output is put in place (a list
// beside an add) neither fails nor makes the commit fail; Windows, which
// will not replace an open file, waits for it to close.
TEST(AtomicOutput, ACommitOutlastsAReaderOfTheOldFile) {
  test::ScratchDir dir;
  const fs::path target = dir / "a.kolt";
  test::WriteFile(target, std::string("old"));
  AtomicOutput out(FsText(target));
  out.stream().WriteBuffer("new", 3);
  HostInput reader = OpenHostForReading(FsText(target), HostReadMode::kSharedFile);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char got[3] = {};
    EXPECT_EQ(reader.file->Read(got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "old");
    reader.file.reset();
  });
  EXPECT_NO_THROW(out.Commit());
  closer.join();
  EXPECT_EQ(test::ReadFile(target), test::ToBytes("new"));
}

// The second holder of an output's lock waits until the first lets go
// (on POSIX it then finds the name removed and takes a new file), and the
// last leaves nothing behind.
TEST(OutputLock, ASecondHolderWaitsForTheFirst) {
  test::ScratchDir dir;
  const std::string target = FsText(dir / "a.kolt");
  std::optional<OutputLock> first(std::in_place, target);
  std::atomic<bool> second_holds{false};
  std::thread second([&] {
    OutputLock lock(target);
    second_holds = true;
  });
  // Time for a second holder that does not wait to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_holds);
  first.reset();
  second.join();
  EXPECT_TRUE(second_holds);
  EXPECT_TRUE(Names(dir.path()).empty());
}

// One lock for one output however its name is spelt (Windows names
// compare without case), short beside any legal name.
TEST(OutputLock, OneShortNamePerOutput) {
  EXPECT_EQ(LockName("Setup.KOLT"), LockName("setup.kolt"));
  EXPECT_NE(LockName("a.kolt"), LockName("b.kolt"));
  for (const std::string& base : {std::string("a"), std::string(250, 'n')}) {
    EXPECT_EQ(LockName(base).size(), 21u);
    EXPECT_EQ(LockName(base).rfind(".kolt-lock-", 0), 0u);
  }
}

// Two spellings of one output take one lock: on Windows letter case outside
// ASCII compares alike too, and an output that is there is locked by the
// name on disk (a second writer by "ä.kolt" lost the first's change to "Ä.kolt").
TEST(OutputLock, EverySpellingOfAnOutputTakesOneLock) {
  test::ScratchDir dir;
  const std::string upper = FsText(dir.path()) + "/\xC3\x84.kolt";  // Ä
  const std::string lower = FsText(dir.path()) + "/\xC3\xA4.kolt";  // ä
#ifdef _WIN32
  const bool one_file = true;
#else
  const bool one_file = false;  // two names, two files
#endif
  for (bool there : {false, true}) {
    SCOPED_TRACE(there ? "the output is there" : "no output yet");
    if (there) test::WriteFile(FsPath(upper), std::string("x"));
    std::optional<OutputLock> first(std::in_place, upper);
    std::atomic<bool> second_holds{false};
    std::thread second([&] {
      OutputLock lock(lower);
      second_holds = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(second_holds.load(), !one_file);
    first.reset();
    second.join();
    EXPECT_TRUE(second_holds);
  }
}

// The empty file a run killed outright leaves is taken over and removed.
TEST(OutputLock, TakesOverALockFileLeftBehind) {
  test::ScratchDir dir;
  test::WriteFile(dir / LockName("a.kolt"), std::string());
  { OutputLock lock(FsText(dir / "a.kolt")); }
  EXPECT_TRUE(Names(dir.path()).empty());
}

#ifndef _WIN32
// Something planted under the lock's name is neither followed nor waited
// on, and stays as it was.
TEST(OutputLock, RefusesWhatIsNotAPlainFile) {
  test::ScratchDir dir;
  const fs::path lock = dir / LockName("a.kolt");
  const fs::path elsewhere = dir / "elsewhere";
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    if (kind == 0) fs::create_symlink(elsewhere, lock);
    if (kind == 1) {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    }
    if (kind == 2) fs::create_directory(lock);
    EXPECT_THROW(OutputLock(FsText(dir / "a.kolt")), EFCreateError);
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::exists(fs::symlink_status(lock)));
    fs::remove(lock);
  }
}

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

// A signal that lands inside the commit, at each of its steps, in a run
// that then goes on to its end: the message says what the commit did, and
// the process still ends by the signal.
TEST(AtomicOutputDeathTest, ASignalDuringTheCommitGetsTheTruth) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    CommitStep step;
    bool folder_meanwhile;  // the target becomes a folder: no rename
    const char* expected_message;
  };
  const char* const kWritten = "interrupted after the output was written in full";
  for (const Case& c :
       {Case{CommitStep::kBeforeRename, false, kWritten},
        Case{CommitStep::kAfterRename, false, kWritten}, Case{CommitStep::kDone, false, kWritten},
        Case{CommitStep::kBeforeRename, true, "interrupted; nothing was written"}}) {
    SCOPED_TRACE(static_cast<int>(c.step));
    test::ScratchDir dir;
    const fs::path target = dir / "out.bin";
    test::WriteFile(target, std::string("old"));
    EXPECT_EXIT(
        {
          signal(SIGHUP, SIG_DFL);
          try {
            AtomicOutput out(target.string());
            out.SetCommitHook([&](CommitStep now) {
              if (now != c.step) return;
              if (c.folder_meanwhile) {
                fs::remove(target);
                fs::create_directory(target);
              }
              ::kill(::getpid(), SIGHUP);
            });
            out.stream().WriteBuffer("new", 3);
            out.Commit();
          } catch (const EFCreateError&) {
          }
          ::_exit(0);
        },
        testing::KilledBySignal(SIGHUP), c.expected_message);
    if (!c.folder_meanwhile) {
      EXPECT_EQ(test::ReadFile(target), test::ToBytes("new"));
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.bin"});
  }
}

// An OutputRun speaks for the whole command: holding the lock before any
// output exists, while the output is written, and after the output is gone
// (a listing that follows), the message is true and the lock goes.
TEST(AtomicOutputDeathTest, AnOutputRunSaysWhatBecameOfTheOutputThroughout) {
  GTEST_FLAG_SET(death_test_style, "fast");
  enum class Stage { kLocked, kWriting, kCommitted, kOutputGone, kGivenUp };
  struct Case {
    Stage stage;
    const char* expected_message;
    const char* expected_content;
  };
  const char* const kNothing = "interrupted; nothing was written";
  const char* const kWritten = "interrupted after the output was written in full";
  for (const Case& c :
       {Case{Stage::kLocked, kNothing, "old"}, Case{Stage::kWriting, kNothing, "old"},
        Case{Stage::kCommitted, kWritten, "new"}, Case{Stage::kOutputGone, kWritten, "new"},
        Case{Stage::kGivenUp, kNothing, "old"}}) {
    SCOPED_TRACE(static_cast<int>(c.stage));
    test::ScratchDir dir;
    const fs::path target = dir / "out.bin";
    test::WriteFile(target, std::string("old"));
    EXPECT_EXIT(
        {
          signal(SIGHUP, SIG_DFL);
          OutputRun run(target.string());
          run.Lock();
          // The watcher takes the signal while this thread waits: nothing
          // moves on meanwhile.
          auto stop = [&](Stage now) {
            if (now != c.stage) return;
            ::kill(::getpid(), SIGHUP);
            for (;;) ::pause();
          };
          stop(Stage::kLocked);
          {
            AtomicOutput out(target.string(), run);
            out.stream().WriteBuffer("new", 3);
            stop(Stage::kWriting);
            if (c.stage != Stage::kGivenUp) out.Commit();
            stop(Stage::kCommitted);
          }
          stop(Stage::kOutputGone);
          stop(Stage::kGivenUp);
        },
        testing::KilledBySignal(SIGHUP), c.expected_message);
    EXPECT_EQ(test::ReadFile(target), test::ToBytes(c.expected_content));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.bin"});
  }
}
#endif

}  // namespace
}  // namespace kolt
