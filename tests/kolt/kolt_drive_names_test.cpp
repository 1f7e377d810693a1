// SPDX-License-Identifier: MIT
// An entry name with a drive of its own ("C:\windows\x") is what Windows
// calls an absolute name: extract names it so, with --absolute-names too,
// and goes on with the entries after it.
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

TEST(KoltDriveNames, ANameWithADriveLetterIsRefusedAsAbsolute) {
#ifndef _WIN32
  GTEST_SKIP() << "a drive letter is a Windows name's";
#else
  const struct {
    std::string name;
    std::string shown;  // the part the reason quotes
  } cases[] = {
      {"C:\\windows\\x", "\"C:\\windows\\x\""},
      {"d:relative.txt", "\"d:relative.txt\""},
      {"Z:/other/y", "\"Z:/other/y\""},
  };
  test::ScratchDir dir;
  for (const auto& c : cases) {
    for (bool absolute : {false, true}) {
      SCOPED_TRACE(c.name + (absolute ? " --absolute-names" : ""));
      std::vector<test::RawEntry> e = {test::StoredEntry(c.name, "evil"),
                                       test::StoredEntry("last.txt", "2")};
      const fs::path archive = dir / "drive.kolt";
      test::WriteFile(archive, test::BuildArchive(e, test::TotalOf(e)));
      const fs::path out = dir / "out";
      fs::remove_all(out);
      std::vector<std::string> args = {"extract", "-q"};
      if (absolute) args.push_back("--absolute-names");
      args.insert(args.end(), {"-C", out.string(), archive.string()});
      test::RunResult r = test::Kolt(args);
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_NE(r.err.find(c.shown + " is an absolute name with a drive letter"), std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("data stream"), std::string::npos) << r.err;
      EXPECT_TRUE(fs::exists(out / "last.txt"));
    }
  }
#endif
}

}  // namespace
}  // namespace kolt
