// SPDX-License-Identifier: MIT
// An entry whose name is no file name is refused by name, with the same
// reason, by kolt test, kolt extract (every -j) and kolt convert; each goes
// on with the entries after it and ends with status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// a then b (GCC 12 warns falsely about "x" + string).
std::string Cat(std::string a, const std::string& b) {
  a += b;
  return a;
}

struct Case {
  std::string name;  // as stored
  std::string why;   // the reason every command gives
};

TEST(KoltEntryNames, NoFileNameIsRefusedByEveryCommandAndTheRunGoesOn) {
  const std::vector<Case> cases = {
      {"folder\\", "it names a folder"},
      {"deep\\er/", "it names a folder"},
      {"dir\\.", "it names a folder"},
      {".", "it names the folder itself, not a file in it"},
      {".\\\\.", "it names the folder itself, not a file in it"},
      {"na\0me.txt"s, "it holds a NUL byte"},
      {"", "it is empty"},
  };
  test::ScratchDir dir;
  const test::Bytes big = test::RandomBytes(20000, 5);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Cat(c.why, Cat(" in case ", std::to_string(n + 1))));
    std::vector<test::RawEntry> e = {
        test::StoredEntry("first.txt", "1"), test::StoredEntry(c.name, ""),
        test::StoredEntry("big.bin", std::string(big.begin(), big.end())),
        test::StoredEntry("last.txt", "2")};
    const fs::path archive = dir / Cat(Cat("a", std::to_string(++n)), ".kolt");
    test::WriteFile(archive, test::BuildArchive(e, test::TotalOf(e)));

    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(Cat("-j ", jobs));
      test::RunResult t = test::Kolt({"test", "-j", jobs, archive.string()});
      EXPECT_EQ(t.exit_code, 1) << t.err;
      EXPECT_NE(t.err.find(Cat("refused: ", c.why)), std::string::npos) << t.err;
      EXPECT_NE(t.out.find("OK      last.txt"), std::string::npos) << t.out;

      const fs::path out = dir / Cat(Cat("out", std::to_string(n)), Cat("-", jobs));
      test::RunResult x =
          test::Kolt({"extract", "-q", "-j", jobs, "-C", out.string(), archive.string()});
      EXPECT_EQ(x.exit_code, 1) << x.err;
      EXPECT_NE(x.err.find("refusing \""), std::string::npos) << x.err;
      EXPECT_NE(x.err.find(c.why), std::string::npos) << x.err;
      EXPECT_EQ(test::ReadFile(out / "last.txt"), test::Bytes{'2'});
      EXPECT_EQ(test::ReadFile(out / "big.bin"), big);
    }
#ifdef KOLT_HAS_CONVERT
    const fs::path zip = dir / Cat(Cat("c", std::to_string(n)), ".zip");
    test::RunResult v = test::Kolt({"convert", archive.string(), zip.string()});
    EXPECT_EQ(v.exit_code, 1) << v.err;
    EXPECT_NE(v.err.find("refusing \""), std::string::npos) << v.err;
    EXPECT_NE(v.err.find(c.why), std::string::npos) << v.err;
#endif
  }
}

}  // namespace
}  // namespace kolt
