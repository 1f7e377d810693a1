// SPDX-License-Identifier: MIT
// kolt create and test with -j: the archive is the same for every job
// count, failures keep archive order and their status, and a parallel test
// reports exactly what a one-thread test reports, damaged archives included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "archiver/common/archive_format.h"
#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

using test::Kolt;

// prefix followed by the number (GCC 12 warns falsely about "x" + string).
std::string Numbered(std::string prefix, std::uint32_t n, const char* suffix = "") {
  prefix += std::to_string(n);
  prefix += suffix;
  return prefix;
}

// 150 files in nested folders: text, binary, runs, incompressible, empty,
// and some past the writer's in-memory limit, so candidates spool to files.
void MakeManyFiles(const fs::path& root) {
  for (std::uint32_t i = 0; i < 150; ++i) {
    fs::path folder = root / Numbered("d", i % 6) / Numbered("e", i % 4);
    fs::create_directories(folder);
    std::size_t n = i % 11 == 0 ? 0 : i % 17 == 0 ? 400000 + i * 1000 : 100 + i * 97;
    Bytes data = i % 4 == 0   ? test::TextBytes(n, i)
                 : i % 4 == 1 ? test::BinaryBytes(n, i)
                 : i % 4 == 2 ? test::RunBytes(n, i)
                              : test::RandomBytes(n, i);
    test::WriteFile(folder / Numbered("f", i, ".dat"), data);
  }
}

TEST(KoltJobs, CreateWritesTheSameArchiveForEveryJobCount) {
  test::ScratchDir dir;
  MakeManyFiles(dir / "tree");
  for (std::string method : {"auto", "lh5"}) {
    for (bool keyed : {false, true}) {
      std::vector<std::string> env;
      if (keyed) env.push_back("KOLT_KEY=0x5EED");
      Bytes first;
      for (std::string jobs : {"1", "8", "3"}) {
        fs::path out = dir / ("out-" + method + "-" + jobs);
        fs::create_directories(out);
        auto c = Kolt({"create", "-q", "-j", jobs, "-m", method, (out / "a.kolt").string(),
                       (dir / "tree").string()},
                      {.env = env});
        ASSERT_EQ(c.exit_code, 0) << c.err;
        Bytes archive = test::ReadFile(out / "a.kolt");
        if (first.empty()) first = archive;
        EXPECT_EQ(archive, first) << method << " -j " << jobs << (keyed ? " keyed" : "");
        // The spools beside the archive leave nothing behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
        fs::remove_all(out);
      }
      fs::path archive = dir / "a.kolt";
      test::WriteFile(archive, first);
      auto t = Kolt({"test", "-q", "-j", "8", archive.string()}, {.env = env});
      EXPECT_EQ(t.exit_code, 0) << t.err;
    }
  }
}

// One file under several names (hard links, or named twice) is opened once
// for all the entries in flight: its exclusive open would fail a second one
// as busy.
TEST(KoltJobs, AFileUnderSeveralNamesIsOpenedOnce) {
  test::ScratchDir dir;
  fs::create_directories(dir / "tree" / "a");
  fs::create_directories(dir / "tree" / "b");
  test::WriteFile(dir / "tree" / "a" / "f", test::BinaryBytes(600000, 4));
  for (std::uint32_t i = 0; i < 6; ++i) {
    fs::create_hard_link(dir / "tree" / "a" / "f", dir / "tree" / "b" / Numbered("f", i));
  }
  const std::string f = (dir / "tree" / "a" / "f").string();
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{(dir / "tree").string()}, std::vector<std::string>{f, f, f}}) {
    Bytes first;
    for (std::string jobs : {"1", "8"}) {
      fs::path archive = dir / ("a" + jobs + ".kolt");
      std::vector<std::string> args = {"create", "-q", "-j", jobs, archive.string()};
      args.insert(args.end(), paths.begin(), paths.end());
      auto c = Kolt(args);
      ASSERT_EQ(c.exit_code, 0) << c.err;
      if (first.empty()) first = test::ReadFile(archive);
      EXPECT_EQ(test::ReadFile(archive), first) << "-j " << jobs;
    }
  }
}

// Two entries fail in different ways; whichever comes first in the archive
// is the one reported, and its status is the exit status.
TEST(KoltJobs, TheFirstFailureInArchiveOrderDecidesTheStatus) {
  test::ScratchDir dir;
  for (bool big_first : {true, false}) {
    fs::path tree = dir / (big_first ? "tree1" : "tree2");
    fs::create_directories(tree);
    for (int i = 0; i < 20; ++i) {
      test::WriteFile(tree / Numbered("m", static_cast<std::uint32_t>(i)),
                      test::TextBytes(20000, 1 + i));
    }
    // Over the format's limit (status 1); sparse, so it costs no disk.
    fs::path big = tree / (big_first ? "a-big" : "z-big");
    test::WriteFile(big, std::string("x"));
    fs::resize_file(big, 3ull << 30);
    // Held with an exclusive lock by this test: the open fails as busy (3).
    fs::path busy = tree / (big_first ? "z-busy" : "a-busy");
    test::WriteFile(busy, test::TextBytes(1000, 9));
    int fd = ::open(busy.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    for (std::string jobs : {"1", "8"}) {
      fs::path archive = dir / "out.kolt";
      auto c = Kolt({"create", "-q", "-j", jobs, archive.string(), "-C", tree.string(), "."});
      EXPECT_EQ(c.exit_code, big_first ? 1 : 3) << c.err;
      EXPECT_NE(c.err.find(big_first ? "a-big" : "a-busy"), std::string::npos) << c.err;
      EXPECT_EQ(c.err.find("z-"), std::string::npos) << "only the first failure: " << c.err;
      EXPECT_FALSE(fs::exists(archive));
    }
    ::close(fd);
  }
}

TEST(KoltJobs, ParallelTestReportsWhatOneThreadReports) {
  test::ScratchDir dir;
  MakeManyFiles(dir / "tree");
  fs::path good = dir / "good.kolt";
  ASSERT_EQ(Kolt({"create", "-q", "-m", "lh5", good.string(), (dir / "tree").string()}).exit_code,
            0);
  const Bytes archive = test::ReadFile(good);
  const std::vector<std::size_t> at = test::EntryOffsets(archive);
  ASSERT_GT(at.size(), 40u);
  auto patched = [&](const std::function<void(Bytes&)>& damage) {
    Bytes a = archive;
    damage(a);
    return a;
  };
  auto coded = [&](std::size_t from) {  // the first coded entry from there on
    while (DecodeEntryHeader(&archive[at[from]]).Method == kMethodStored) ++from;
    return at[from];
  };
  struct Case {
    std::string name;
    Bytes bytes;
    int status;
  };
  const Case cases[] = {
      {"good", archive, 0},
      // A wrong checksum (4), then an entry marked locked without a key (5).
      {"two-bad-entries", patched([&](Bytes& a) {
         a[coded(5) + 17] ^= 0x01;
         a[coded(30) + 21] = 1;
       }),
       5},
      // A damaged header stops the walk after the entries before it.
      {"bad-header", patched([&](Bytes& a) {
         a[coded(3) + 17] ^= 0x01;
         a[at[25]] = 0xFF;
         a[at[25] + 1] = 0x01;
       }),
       4},
  };
  for (const Case& c : cases) {
    fs::path file = dir / (c.name + ".kolt");
    test::WriteFile(file, c.bytes);
    for (std::string quiet : {"", "-q"}) {
      std::vector<std::string> one = {"test", "-j", "1", file.string()};
      std::vector<std::string> many = {"test", "-j", "8", file.string()};
      if (!quiet.empty()) {
        one.insert(one.begin() + 1, quiet);
        many.insert(many.begin() + 1, quiet);
      }
      auto a = Kolt(one);
      auto b = Kolt(many);
      EXPECT_EQ(a.exit_code, c.status) << c.name << "\n" << a.err;
      EXPECT_EQ(b.exit_code, a.exit_code) << c.name;
      EXPECT_EQ(b.out, a.out) << c.name;
      EXPECT_EQ(b.err, a.err) << c.name;
    }
  }
}

}  // namespace
}  // namespace kolt
