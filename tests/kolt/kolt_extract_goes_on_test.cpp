// SPDX-License-Identifier: MIT
// An entry this host cannot make (a file stands where its folder must be, a
// character Windows does not allow in a name) is refused by name, and the
// extraction goes on with the entries after it (status 1) at every -j; it
// used to stop there with status 3 and every later entry was missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kolt/shown_names.h"
#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Built by appending: "g" + std::to_string(n) trips a false -Wrestrict of GCC 12.
std::string Named(const char* stem, int n, const std::string& rest) {
  std::string name = stem;
  name += std::to_string(n);
  name += rest;
  return name;
}

struct Case {
  const char* what;                // for the trace
  std::vector<std::string> names;  // stored between "first.txt" and "last.txt"
  std::string there;               // a file in the target before the run ("" for none)
  bool refused;                    // one entry refused, status 1 (else status 0)
  const char* says;                // in the refusal (with "/" for the host's separator)
};

TEST(KoltExtractGoesOn, AnEntryThatCannotBeMadeIsRefusedAndTheRunGoesOn) {
  const char* forbidden = "holds a character that Windows does not allow in a name";
  const std::vector<Case> cases = {
      {"a file of the archive in a folder's place", {"w\\q", "w\\q\\r"}, "", true, "\"w/q\""},
      {"the same, its name with /", {"w/q", "w/q/r"}, "", true, "\"w/q\""},
      {"a file of the target in a folder's place", {"w\\q\\r"}, "w", true, "\"w\""},
      {"vertical bar", {"a|b"}, "", kWindows, forbidden},
      {"question mark", {"d\\a?b"}, "", kWindows, forbidden},
      {"asterisk", {"a*b"}, "", kWindows, forbidden},
      {"angle brackets", {"a<b>"}, "", kWindows, forbidden},
      {"double quote", {"a\"b"}, "", kWindows, forbidden},
      {"control character",
       {"a\x01"
        "b"},
       "",
       kWindows,
       forbidden},
  };
  test::ScratchDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<test::RawEntry> e = {test::StoredEntry("first.txt", "1")};
    for (const std::string& name : c.names) e.push_back(test::StoredEntry(name, "x"));
    e.push_back(test::StoredEntry("last.txt", "2"));
    const fs::path archive = dir / Named("g", ++n, ".kolt");
    test::WriteFile(archive, test::BuildArchive(e, test::TotalOf(e)));
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      const fs::path out = dir / Named("out", n, std::string("-") + jobs);
      fs::create_directories(out);
      if (!c.there.empty()) test::WriteFile(out / c.there, std::string("mine"));
      test::RunResult x =
          test::Kolt({"extract", "-q", "-j", jobs, "-C", out.string(), archive.string()});
      EXPECT_EQ(x.exit_code, c.refused ? 1 : 0) << x.err;
      if (c.refused) {
        EXPECT_NE(x.err.find("refusing"), std::string::npos) << x.err;
        EXPECT_NE(x.err.find(test::ShownOnThisHost(c.says)), std::string::npos) << x.err;
      }
      EXPECT_EQ(test::ReadFile(out / "first.txt"), test::Bytes{'1'}) << x.err;
      EXPECT_EQ(test::ReadFile(out / "last.txt"), test::Bytes{'2'}) << x.err;
      if (!c.there.empty()) {
        EXPECT_EQ(test::ReadFile(out / c.there), test::Bytes({'m', 'i', 'n', 'e'}));
      }
    }
  }
}

}  // namespace
}  // namespace kolt
