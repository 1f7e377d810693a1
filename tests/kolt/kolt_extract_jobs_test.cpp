// SPDX-License-Identifier: MIT
// kolt extract -j N says and leaves what -j 1 says and leaves: standard
// output (-v), standard error, the exit status and the tree (names,
// contents, times, write permission), over archives that succeed, fail
// part way, refuse, replace and keep.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archiver/common/archive_format.h"
#include "archiver/write/archive_writer.h"
#include "platform/dos_services.h"
#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

using test::Numbered;
using Member = test::ArchiveItem;

// The sizes mix quick and slow entries so that jobs finish out of order: every 11th file is empty,
// every 23rd has 900000 bytes, and the others grow by 53, for example 133 bytes for file 1. The
// empty rule is tested first, so file 0 is empty. Text, binary and random data take turns.
std::vector<Member> Tree(std::uint32_t count, std::uint32_t seed) {
  std::vector<Member> files;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t n = i % 11 == 0 ? 0 : i % 23 == 0 ? 900000 : 80 + i * 53;
    Bytes data = i % 3 == 0   ? test::TextBytes(n, seed + i)
                 : i % 3 == 1 ? test::BinaryBytes(n, seed + i)
                              : test::RandomBytes(n, seed + i);
    // The number fixes the folder: file 6 is d2\f6.dat and file 30 is d2\f30.dat, the two names
    // that the test puts in the way beforehand. Files 3, 10, 17 and so on are read-only.
    files.push_back({Numbered("d", i % 4) + "\\" + Numbered("f", i, ".dat"), data,
                     i % 7 == 3 ? std::uint16_t(kAttrReadOnly | kAttrArchive) : kAttrArchive});
  }
  return files;
}

// The expected status is held against the run with one job; the other runs are held against that
// run.
struct Case {
  std::string name;
  Bytes archive;
  int expected_status;
  std::vector<std::string> options = {};
  std::vector<std::string> env = {};
  bool pre_existing = false;  // files in the way before the run
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"a tree", test::StampedArchive(WriteMethod::kAuto, Tree(90, 1)), 0});
  cases.push_back({"a bad checksum",
                   test::BadChecksumAt(test::StampedArchive(WriteMethod::kLh5, Tree(40, 2)), 18),
                   4});
  {
    Bytes a = test::StampedArchive(WriteMethod::kAuto, Tree(60, 3));
    a.resize(a.size() / 2);
    cases.push_back({"cut short", a, 4});
  }
  // The archive is written with key 0x77 and read with 0x78 from the environment.
  cases.push_back({"a wrong key",
                   test::StampedArchive(WriteMethod::kLh5, Tree(20, 4), 0x77),
                   5,
                   {},
                   {"KOLT_KEY=0x78"}});
  {
    std::vector<test::RawEntry> e;
    // Thirty entries share twelve names, so s\t0.txt is stored as v0, v12 and v24. Whichever
    // content one job leaves, several jobs must leave too, though they may finish in another
    // order.
    for (std::uint32_t i = 0; i < 30; ++i) {
      e.push_back(test::StoredEntry(Numbered("s\\t", i % 12, ".txt"), Numbered("v", i)));
    }
    e.insert(e.begin() + 7, test::StoredEntry("..\\up.txt", "x"));
    // The position counts the entry inserted just before, so one ordinary entry stands between the
    // two refused ones.
    e.insert(e.begin() + 9, test::StoredEntry("\\abs.txt", "x"));
    cases.push_back({"refused and named twice", test::BuildArchive(e, test::TotalOf(e)), 1});
  }
  cases.push_back(
      {"replacing", test::StampedArchive(WriteMethod::kAuto, Tree(40, 5)), 0, {}, {}, true});
  cases.push_back({"keeping",
                   test::StampedArchive(WriteMethod::kAuto, Tree(40, 5)),
                   0,
                   {"--keep-existing"},
                   {},
                   true});
  // Of these four only --keep-old-files treats a file in the way as an error, hence its status 1.
  for (const char* policy :
       {"--overwrite", "--skip-old-files", "--keep-newer-files", "--keep-old-files"}) {
    cases.push_back({policy,
                     test::StampedArchive(WriteMethod::kAuto, Tree(40, 5)),
                     std::string(policy) == "--keep-old-files" ? 1 : 0,
                     {policy},
                     {},
                     true});
  }
  // The options follow the archive on the command line, so these two are names to select. They are
  // written with a slash although the archive stores a backslash.
  cases.push_back({"selected",
                   test::StampedArchive(WriteMethod::kAuto, Tree(60, 6)),
                   0,
                   {"d1/*", "d3/f7.dat"}});
  return cases;
}

// Maps each name below root to "folder" or to size, hash, time and read-only mark. Names are
// relative because every run has its own root. A time from started onwards becomes "recent", since
// files not given a stored time differ from run to run.
std::map<std::string, std::string> TreeOf(const fs::path& root, std::int64_t started) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(root).generic_string();
    if (e.is_directory()) {
      tree[name] = "folder";
      continue;
    }
    const Bytes data = test::ReadFile(e.path());
    const std::int64_t time = test::ModifiedTime(e.path());
    tree[name] = std::to_string(data.size()) + " " + std::to_string(test::Fnv1a(data)) + " " +
                 (time >= started ? std::string("recent") : std::to_string(time)) +
                 (test::IsReadOnly(e.path()) ? " read-only" : "");
  }
  return tree;
}

// The search starts again from the front after each replacement, so part must not be empty or
// occur in "OUT", or the loop would not end. The folder paths passed in meet both conditions.
std::string Without(std::string text, const std::string& part) {
  for (std::size_t at; (at = text.find(part)) != std::string::npos;)
    text.replace(at, part.size(), "OUT");
  return text;
}

TEST(KoltExtractJobs, EveryJobCountSaysAndLeavesWhatOneJobDoes) {
  test::ScratchDir dir;
  std::uint32_t n = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const fs::path archive = dir / Numbered("a", ++n, ".kolt");
    test::WriteFile(archive, c.archive);
    struct Seen {
      int status;
      std::string out, err;
      std::map<std::string, std::string> tree;
    };
    std::vector<Seen> seen;
    // One job comes first, because seen[0] is what the others are compared with.
    for (const char* jobs : {"1", "2", "8"}) {
      const fs::path out = dir / Numbered("out", n) / jobs;
      fs::create_directories(out);
      if (c.pre_existing) {
        fs::create_directories(out / "d2");
        test::WriteFile(out / "d2" / "f6.dat", std::string("there before"));
        test::WriteFile(out / "d2" / "f30.dat", std::string("there before"));
      }
      // Two seconds of slack keep a file written at once "recent" even if the file system rounds
      // its time down.
      const std::int64_t started = std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count() -
                                   2;
      std::vector<std::string> args = {"extract", "-v", "-q",         "-j",
                                       jobs,      "-C", out.string(), archive.string()};
      args.insert(args.end(), c.options.begin(), c.options.end());
      test::RunResult r = test::Kolt(args, {.env = c.env});
      // The target folder ends in the job count, so its path has to go from both outputs before
      // they can be equal.
      seen.push_back({r.exit_code, Without(r.out, out.string()), Without(r.err, out.string()),
                      TreeOf(out, started)});
    }
    EXPECT_EQ(seen[0].status, c.expected_status) << seen[0].err;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].status, seen[0].status) << i;
      EXPECT_EQ(seen[i].out, seen[0].out) << i;
      EXPECT_EQ(seen[i].err, seen[0].err) << i;
      EXPECT_EQ(seen[i].tree, seen[0].tree) << i;
    }
  }
}

}  // namespace
}  // namespace kolt
