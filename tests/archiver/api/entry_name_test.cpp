// SPDX-License-Identifier: MIT
// A stored name that is no file name (empty, a NUL in it, a folder's name,
// the target folder's own) is refused by that name alone, the same way by
// the check and by the extractor at every thread count, and the entries
// after it are still checked and written.
#include "archiver/api/entry_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/api/archive_check.h"
#include "archiver/api/extractor.h"
#include "platform/host_files.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"

namespace kolt::api {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct NameCase {
  std::string name;
  const char* why;  // nullptr: a file name
};

const std::vector<NameCase>& Names() {
  static const std::vector<NameCase> names = {
      {"", "it is empty"},
      {"folder\\", "it names a folder"},
      {"folder/", "it names a folder"},
      {"a\\b\\\\", "it names a folder"},
      {"dir\\.", "it names a folder"},
      {".", "it names the folder itself, not a file in it"},
      {".\\.\\", "it names the folder itself, not a file in it"},
      {"\\", "it names the folder itself, not a file in it"},
      {"x\0y"s, "it holds a NUL byte"},
      {"sub\\\0"s, "it holds a NUL byte"},
      {"plain.txt", nullptr},
      {".\\sub\\.hidden", nullptr},
      {"a\\\\b", nullptr},
      {"...", nullptr},
  };
  return names;
}

// For traces: a NUL shows.
std::string Shown(const std::string& name) {
  std::string s;
  for (char c : name) s += c == '\0' ? std::string("\\0") : std::string(1, c);
  return s;
}

TEST(EntryName, NotAFileName) {
  for (const NameCase& c : Names()) {
    SCOPED_TRACE(Shown(c.name));
    std::optional<std::string> why = NotAFileName(c.name);
    EXPECT_EQ(why.has_value(), c.why != nullptr);
    if (why && c.why) {
      EXPECT_EQ(*why, c.why);
    }
  }
}

// first.txt, the name under test, then a file large enough to go to a
// worker and a small one.
std::vector<std::uint8_t> AroundName(const std::string& name) {
  const test::Bytes big = test::RandomBytes(20000, 3);
  std::vector<test::RawEntry> e = {
      test::StoredEntry("first.txt", "1"), test::StoredEntry(name, "bad"),
      test::StoredEntry("big.bin", std::string(big.begin(), big.end())),
      test::StoredEntry("last.txt", "2")};
  return test::BuildArchive(e, test::TotalOf(e));
}

TEST(EntryName, RefusedByNameAndTheRunGoesOn) {
  test::ScratchDir dir;
  int n = 0;
  for (const NameCase& c : Names()) {
    if (c.why == nullptr) continue;
    SCOPED_TRACE(Shown(c.name));
    const fs::path archive = dir / ("a" + std::to_string(++n) + ".kolt");
    test::WriteFile(archive, AroundName(c.name));
    for (unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(threads);
      CheckOptions check;
      check.threads = threads;
      std::vector<std::string> results;
      CheckReport report = check_archive(FsText(archive), check, [&](const EntryCheck& e) {
        results.push_back(e.result == EntryResult::kOk ? "ok" : e.message);
        if (e.error) {
          EXPECT_THROW(std::rethrow_exception(e.error), ENotAFileName);
        }
      });
      EXPECT_EQ(results, (std::vector<std::string>{"ok", "refused: "s + c.why, "ok", "ok"}));
      EXPECT_EQ(report.failed, 1);
      EXPECT_EQ(report.worst, EntryResult::kFailed);
    }
    for (unsigned threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(threads);
      const fs::path out = dir / ("out" + std::to_string(n) + "-" + std::to_string(threads));
      std::vector<std::string> refusals;
      ExtractOptions options;
      options.target_folder = FsText(out);
      options.threads = threads;
      Extractor x(options, [&](const ExtractEvent& e) {
        if (e.what == ExtractEvent::Kind::kRefused) {
          EXPECT_EQ(e.why, Refusal::kNotAFileName);
          refusals.emplace_back(e.detail);
        }
        return Decision::kExtract;
      });
      TFileStream stream(FsText(archive), TFileStream::Mode::kOpenRead, true);
      x.open(stream);
      ExtractSummary summary;
      ASSERT_NO_THROW(summary = x.run());
      EXPECT_EQ(summary.written, 3);
      EXPECT_EQ(summary.refused, 1);
      EXPECT_EQ(refusals, std::vector<std::string>{c.why});
      EXPECT_EQ(test::ReadFile(out / "last.txt"), test::Bytes{'2'});
      EXPECT_EQ(fs::file_size(out / "big.bin"), 20000u);
    }
  }
}

// An absolute name that spells the target folder itself names no file in
// it either.
TEST(EntryName, TheTargetFolderSpelledInFull) {
#ifdef _WIN32
  // A name without a drive resolves against the current drive, which this
  // process cannot choose safely: a regression would write outside the
  // scratch folder.
  GTEST_SKIP() << "POSIX only";
#endif
  test::ScratchDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  ExtractOptions options;
  options.target_folder = FsText(out);
  options.absolute_names = true;
  Extractor x(options, [](const ExtractEvent&) { return Decision::kExtract; });
  const ShortString spelled = x.component().TargetPath();
  std::string name(spelled.view());
  ASSERT_FALSE(name.empty());
  name.pop_back();  // the folder without its trailing "\"
  std::replace(name.begin(), name.end(), '/', '\\');
  const fs::path archive = dir / "a.kolt";
  test::WriteFile(archive, AroundName(name));
  std::vector<std::string> refusals;
  Extractor y(options, [&](const ExtractEvent& e) {
    if (e.what == ExtractEvent::Kind::kRefused) refusals.emplace_back(e.detail);
    return Decision::kExtract;
  });
  TFileStream stream(FsText(archive), TFileStream::Mode::kOpenRead, true);
  y.open(stream);
  ExtractSummary summary = y.run();
  EXPECT_EQ(summary.written, 3) << name;
  EXPECT_EQ(refusals, std::vector<std::string>{"it names the folder itself, not a file in it"});
}

}  // namespace
}  // namespace kolt::api
