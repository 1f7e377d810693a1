// SPDX-License-Identifier: MIT
// A stored entry's header carries the byte sum of its data: extract at
// every job count, test, test --json, convert and cat name an entry whose
// bytes no longer add up to it as bad, and go on past it. A sum of 0 (a
// writer that leaves it unset) and a locked entry's sum are not tested.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Bytes;
using test::Kolt;
using test::RawEntry;
using test::StoredEntry;

const std::string kBadSum = "Bad checksum during expansion -- data may be invalid";

struct Case {
  RawEntry entry;
  bool bad;
};

std::vector<Case> Cases() {
  RawEntry flipped = StoredEntry("flipped.txt", "the flipped byte is here");
  flipped.data[4] ^= 0x20;
  RawEntry unset = StoredEntry("unset.txt", "no sum was written");
  unset.header.Checksum = 0;
  RawEntry locked = StoredEntry("locked.txt", "a locked stored entry");
  locked.header.LockMode = 1;
  locked.header.Checksum += 0x2468;  // summed with a key
  return {
      {StoredEntry("right.txt", "its sum is right"), false},
      {flipped, true},
      {unset, false},
      {StoredEntry("empty.txt", ""), false},
      {locked, false},
      {StoredEntry("last.txt", "after the damage"), false},
  };
}

std::string Text(const RawEntry& e) {
  return std::string(e.data.begin(), e.data.end());
}

TEST(KoltStoredSum, AStoredEntryWhoseBytesDoNotAddUpIsBad) {
  test::ScratchDir dir;
  const std::vector<Case> cases = Cases();
  std::vector<RawEntry> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  const fs::path archive = dir / "a.kolt";
  test::WriteFile(archive, test::BuildArchive(entries));
  for (const char* jobs : {"1", "2", "8"}) {
    SCOPED_TRACE(jobs);
    const fs::path out = dir / (std::string("out") + jobs);
    auto r = Kolt({"extract", "-q", "-j", jobs, "-C", out.string(), archive.string()});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find(kBadSum), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("flipped.txt"), std::string::npos) << r.err;
    for (const Case& c : cases) {
      if (c.bad) continue;
      EXPECT_EQ(test::ReadFile(out / c.entry.name), c.entry.data) << c.entry.name;
    }
  }
  {
    auto r = Kolt({"test", archive.string()});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    for (const Case& c : cases) {
      const std::string line = (c.bad ? "FAILED  " : "OK      ") + c.entry.name;
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
    }
  }
  {
    auto r = Kolt({"test", "--json", archive.string()});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc["entries"].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(doc["entries"][i]["result"], cases[i].bad ? "failed" : "ok")
          << doc["entries"][i].dump();
    }
  }
  {
    auto r = Kolt({"convert", "-q", archive.string(), (dir / "a.tar").string()});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find("1 of 6 entries not converted"), std::string::npos) << r.err;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name);
    auto r = Kolt({"cat", archive.string(), c.entry.name});
    EXPECT_EQ(r.exit_code, c.bad ? 4 : 0) << r.err;
    if (c.bad) {
      EXPECT_NE(r.err.find(kBadSum), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.out, Text(c.entry));
    }
  }
}

}  // namespace
}  // namespace kolt
