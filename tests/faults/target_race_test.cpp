// SPDX-License-Identifier: MIT
// Extraction stays inside its target while someone races it: a thread swaps
// a folder inside the target with a symbolic link to a folder outside
// (renameat2 with RENAME_EXCHANGE, as fast as it can) while expansions run
// for a bounded time. Nothing may appear, change or go outside: no file, no
// folder, no deletion, no attribute, no time stamp. The runs need no
// cleaning in between (which would itself race): each replaces what the
// last one wrote. The same holds for the
// component's expansion, the launcher's, kolt extract, and a TargetFolder
// that resolves one component at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "archiver/archiver.h"
#include "launcher/launcher_sequence.h"
#include "platform/dos_services.h"
#include "platform/target_folder.h"
#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kVictims = 24;
constexpr std::uint32_t kEntryTime = 0x20216000;  // 1996-01-01 12:00:00
constexpr auto kRaceTime = std::chrono::milliseconds(1500);

// Exchanges two names of one folder until it is destroyed.
class Swapper {
 public:
  Swapper(const fs::path& a, const fs::path& b)
      : a_(a.string()), b_(b.string()), thread_([this] {
          while (!stop_.load(std::memory_order_relaxed)) {
            if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) {
              swaps_.fetch_add(1, std::memory_order_relaxed);
            }
          }
        }) {}
  ~Swapper() { Stop(); }
  long Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return swaps_;
  }

 private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;  // last: starts once the names are set
};

// What a file outside looks like: kind, content, permissions, time.
std::map<std::string, std::string> Outside(const fs::path& root) {
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string& v = seen[e.path().string()];
    v = std::to_string(st.st_mode);
    v += ' ';
    v += std::to_string(st.st_mtime);
    if (S_ISREG(st.st_mode)) {
      test::Bytes b = test::ReadFile(e.path());
      v += ' ';
      v.append(b.begin(), b.end());
    }
  }
  return seen;
}

// out/ is the target with a real folder d and a link l to outside/, whose
// files carry the names the archive writes below d.
class RaceTree {
 public:
  RaceTree() {
    fs::create_directories(out() / "d");
    fs::create_directories(outside());
    fs::create_directory_symlink(outside(), out() / "l");
    for (int i = 0; i < kVictims; ++i) {
      fs::path victim = outside() / Name(i);
      test::WriteFile(victim, std::string("bystander"));
      // Half of them read-only: an entry's attributes (not read-only)
      // reaching one would make it writable.
      ::chmod(victim.c_str(), i % 2 == 0 ? 0444 : 0644);
      struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001
      ::utimensat(AT_FDCWD, victim.c_str(), times, 0);
    }
    before_ = Outside(outside());
  }
  static std::string Name(int i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'f');
    return name;
  }
  // Below d, every third one a folder deeper.
  static std::string EntryName(int i) {
    std::string name = i % 3 == 2 ? "d\\sub\\" : "d\\";
    name += Name(i);
    return name;
  }
  fs::path out() const { return root_ / "out"; }
  fs::path outside() const { return root_ / "outside"; }
  const fs::path& root() const { return root_.path(); }

  // Entries with a time stamp and the archive attribute below d. Not
  // read-only, so each run can replace what the last one wrote.
  test::Bytes Archive() const {
    std::vector<test::RawEntry> entries;
    for (int i = 0; i < kVictims; ++i) {
      test::RawEntry e = test::StoredEntry(EntryName(i), "payload");
      e.header.Attributes = kAttrArchive;
      e.header.DateTime = kEntryTime;
      entries.push_back(e);
    }
    return test::BuildArchive(entries, 0x7FFFFFFF);
  }

  // Runs one expansion after another while d and l are swapped.
  void Race(const std::function<void()>& expand_once) {
    int runs = 0;
    Swapper swapper(out() / "d", out() / "l");
    for (auto end = Clock::now() + kRaceTime; Clock::now() < end; ++runs) {
      try {
        expand_once();
      } catch (const Exception&) {
        // A refused link ends that run; the next one starts afresh.
      }
    }
    long swaps = swapper.Stop();
    EXPECT_GT(runs, 0);
    EXPECT_GT(swaps, 0);
    // The race must not have refused everything: the real folder, under
    // whichever name it ends, received files.
    fs::path real = fs::is_symlink(out() / "d") ? out() / "l" : out() / "d";
    EXPECT_FALSE(fs::is_empty(real)) << "nothing was ever written inside";
  }

  void ExpectOutsideUnchanged() const {
    std::map<std::string, std::string> after = Outside(outside());
    for (const auto& [path, value] : after) {
      auto was = before_.find(path);
      if (was == before_.end()) {
        ADD_FAILURE() << "written outside the target: " << path;
      } else {
        EXPECT_EQ(value, was->second) << "changed outside: " << path;
      }
    }
    for (const auto& [path, value] : before_) {
      EXPECT_TRUE(after.count(path)) << "removed outside the target: " << path;
    }
  }

 private:
  test::ScratchDir root_;
  std::map<std::string, std::string> before_;  // outside/, before the race
};

TEST(TargetRace, TheComponentsExpansionStaysInside) {
  RaceTree tree;
  test::Bytes archive = tree.Archive();
  tree.Race([&] {
    TArchiver archiver;
    archiver.SetTargetPath(ShortString(tree.out().string()));
    archiver.MakeDirectories = true;
    TMemoryStream stream(archive);
    archiver.ExpandArchiveStream(stream, nullptr);
  });
  tree.ExpectOutsideUnchanged();
}

TEST(TargetRace, TheLaunchersExpansionStaysInside) {
  RaceTree tree;
  fs::path archive = tree.root() / "zep.dat";
  test::WriteFile(archive, tree.Archive());
  // The launcher's own archiver makes no folders: the deeper entries fail
  // unless their folder is there already.
  tree.Race(
      [&] { ExpandWithArchiver(ShortString(archive.string()), ShortString(tree.out().string())); });
  tree.ExpectOutsideUnchanged();
}

TEST(TargetRace, KoltExtractStaysInside) {
  RaceTree tree;
  fs::path archive = tree.root() / "race.kolt";
  test::WriteFile(archive, tree.Archive());
  int blamed = 0;
  tree.Race([&] {
    test::RunResult r = test::Kolt({"extract", "-q", "-C", tree.out().string(), archive.string()});
    // A race is refused or fails the run; it is never the archive's damage
    // (the status is 4 anyway: TotalSize is left open on purpose).
    if (r.err.find("damaged entry") != std::string::npos ||
        r.err.find("same file as an earlier entry") != std::string::npos) {
      if (++blamed == 1) ADD_FAILURE() << "the race was blamed on the archive: " << r.err;
    }
  });
  tree.ExpectOutsideUnchanged();
}

TEST(TargetRace, OneComponentAtATimeStaysInside) {
  RaceTree tree;
  tree.Race([&] {
    TargetFolder folder(ShortString(tree.out().string()), TargetFolder::Resolution::kStepByStep);
    for (int i = 0; i < kVictims; ++i) {
      std::string name = RaceTree::EntryName(i);
      try {
        std::unique_ptr<TFileStream> file = folder.CreateFile(name, true);
        file->WriteBuffer("payload", 7);
        SetFileDateTime(*file, kEntryTime);
        SetFileAttributes(*file, kAttrArchive);
      } catch (const EFCreateError&) {
      } catch (const EInOutError&) {
      }
      if (i % 2 == 0) folder.DeleteFile(name);
    }
  });
  tree.ExpectOutsideUnchanged();
}

}  // namespace
}  // namespace kolt
