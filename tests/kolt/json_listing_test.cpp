// SPDX-License-Identifier: MIT
// kolt list --json and test --json print one valid JSON document holding
// every field of the listing, names with umlauts and control characters
// included (as text and as stored bytes), locked entries marked, and per
// entry test results, for the entries patterns select; a damaged archive
// still gives a document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archiver/write/archive_writer.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint32_t kNoon1996 = 0x20216000;  // 1996-01-01 12:00:00
constexpr std::int32_t kKey = 0x1234ABCD;

using Entry = test::ArchiveItem;  // stamped kNoon1996

void WriteArchive(const fs::path& path, const std::vector<Entry>& entries, std::int32_t key) {
  test::WriteFile(path, test::WriteArchive(entries, {.key = key}));
}

using test::Kolt;

// Compressible entries are coded and so locked under a key; random data is
// stored, which is never locked.
const std::vector<Entry> kEntries = {
    {"Gr\xF6\xDF"
     "e.txt",
     test::TextBytes(5000, 1), 0x21},
    {"ctl\x01\x1B[31m.bin", test::RandomBytes(300, 2), 0x20},
    {"sub\\plain.txt", test::TextBytes(2000, 3), 0x20},
};

TEST(JsonListing, ListHoldsEveryField) {
  test::ScratchDir dir;
  WriteArchive(dir / "a.kolt", kEntries, kKey);
  auto r = Kolt({"list", "--json", (dir / "a.kolt").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << "control characters are escaped";
  json doc = json::parse(r.out);

  for (const char* key :
       {"archive", "method_id", "archive_type", "total_size", "lock_mode", "entries", "entry_count",
        "original_total", "packed_total", "ratio_percent"}) {
    EXPECT_TRUE(doc.contains(key)) << key;
  }
  EXPECT_EQ(doc["archive_type"], 1);
  EXPECT_EQ(doc["lock_mode"], 2);
  EXPECT_EQ(doc["entry_count"], 3);
  EXPECT_EQ(doc["total_size"], 5000 + 300 + 2000);
  EXPECT_EQ(doc["original_total"], 7300);
  EXPECT_FALSE(doc.contains("ok")) << "test fields only in test";

  const json& entries = doc["entries"];
  ASSERT_EQ(entries.size(), 3u);
  for (const json& e : entries) {
    for (const char* key :
         {"name", "name_hex", "original_size", "packed_size", "ratio_percent", "method",
          "method_name", "dos_date_time", "date_time", "attributes", "attribute_letters", "locked",
          "lock_mode", "checksum", "header_offset", "data_offset"}) {
      EXPECT_TRUE(e.contains(key)) << key << " in " << e.dump();
    }
    EXPECT_EQ(e["dos_date_time"], kNoon1996);
    EXPECT_EQ(e["date_time"], "1996-01-01T12:00:00");
  }
  const json& umlaut = entries[0];
  EXPECT_EQ(umlaut["name"], "Größe.txt");
  EXPECT_EQ(umlaut["name_hex"], "4772f6df652e747874");
  EXPECT_EQ(umlaut["original_size"], 5000);
  EXPECT_TRUE(umlaut["locked"]);
  EXPECT_EQ(umlaut["lock_mode"], 2);
  EXPECT_NE(umlaut["method"], 0);
  EXPECT_EQ(umlaut["attributes"], 0x21);
  EXPECT_EQ(umlaut["attribute_letters"], "R--A");
  EXPECT_EQ(umlaut["header_offset"], 21);
  EXPECT_EQ(umlaut["data_offset"], 21 + 25 + 9);
  EXPECT_EQ(umlaut["ratio_percent"],
            umlaut["packed_size"].get<int>() * 100 / umlaut["original_size"].get<int>());

  const json& ctl = entries[1];
  EXPECT_EQ(ctl["name"], "ctl\x01\x1B[31m.bin");
  EXPECT_EQ(ctl["name_hex"], "63746c011b5b33316d2e62696e");
  EXPECT_FALSE(ctl["locked"]);
  EXPECT_EQ(ctl["method"], 0);
  EXPECT_EQ(ctl["method_name"], "NON");
  std::uint32_t sum = 0;
  for (std::uint8_t b : kEntries[1].data) sum += b;
  EXPECT_EQ(ctl["checksum"], sum);
  EXPECT_EQ(entries[2]["name"], "sub\\plain.txt");
}

TEST(JsonListing, TestGivesEachEntrysResult) {
  test::ScratchDir dir;
  WriteArchive(dir / "a.kolt", kEntries, kKey);
  struct Case {
    std::vector<std::string> env;
    int status;
    int failed;
    std::size_t tested;
  } cases[] = {
      // No key: the first entry is refused, and the name after it, with its
      // control characters, is no sound header, so the check stops there.
      {{}, 5, 1, 1},
      {{"KOLT_KEY=0x1234ABCD"}, 0, 0, 3},  // the key
  };
  for (const Case& c : cases) {
    auto r = Kolt({"test", "--json", (dir / "a.kolt").string()}, {.env = c.env});
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["failed_count"], c.failed);
    EXPECT_EQ(doc["ok"], c.failed == 0);
    ASSERT_EQ(doc["entries"].size(), c.tested);
    EXPECT_EQ(doc.contains("error"), c.failed > 0);
    for (std::size_t i = 0; i < c.tested; ++i) {
      const json& e = doc["entries"][i];
      bool refused = c.failed > 0 && e["locked"].get<bool>();
      EXPECT_EQ(e["result"], refused ? "failed" : "ok") << i;
      EXPECT_EQ(e["status"], refused ? 5 : 0) << i;
      if (refused) {
        EXPECT_EQ(e["message"], "File locked -- valid key required");
      } else {
        EXPECT_TRUE(e["message"].is_null());
      }
    }
  }
}

// list --json and test --json take patterns and --exclude as list and test
// do: the document names them in "selection" and holds the selected entries
// alone, its totals theirs; a pattern that matches nothing is reported.
TEST(JsonListing, SelectionsLimitTheEntries) {
  test::ScratchDir dir;
  WriteArchive(dir / "a.kolt", kEntries, kKey);
  const struct {
    std::vector<std::string> args;  // after the archive
    std::vector<std::string> patterns, excludes;
    std::vector<std::string> names;  // the entries listed
    int status;
  } cases[] = {
      {{}, {}, {}, {"Größe.txt", "ctl\x01\x1B[31m.bin", "sub\\plain.txt"}, 0},
      {{"*.txt"}, {"*.txt"}, {}, {"Größe.txt", "sub\\plain.txt"}, 0},
      {{"sub/plain.txt"}, {"sub/plain.txt"}, {}, {"sub\\plain.txt"}, 0},
      {{"--exclude", "sub", "*.txt"}, {"*.txt"}, {"sub"}, {"Größe.txt"}, 0},
      {{"--exclude", "*.bin", "--exclude", "GR*"}, {}, {"*.bin", "GR*"}, {"sub\\plain.txt"}, 0},
      {{"nothing", "*.bin"}, {"nothing", "*.bin"}, {}, {"ctl\x01\x1B[31m.bin"}, 1},
  };
  for (const auto& c : cases) {
    for (std::string command : {"list", "test"}) {
      SCOPED_TRACE(command + " " + ::testing::PrintToString(c.args));
      std::vector<std::string> argv = {command, "--json", (dir / "a.kolt").string()};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      auto r = Kolt(argv, {.env = {"KOLT_KEY=0x1234ABCD"}});
      EXPECT_EQ(r.exit_code, c.status) << r.err;
      EXPECT_EQ(r.err.find("nothing: no such entry") != std::string::npos, c.status != 0) << r.err;
      json doc = json::parse(r.out);
      EXPECT_EQ(doc["selection"]["patterns"], json(c.patterns));
      EXPECT_EQ(doc["selection"]["excludes"], json(c.excludes));
      std::vector<std::string> names;
      std::int64_t original = 0;
      for (const json& e : doc["entries"]) {
        names.push_back(e["name"]);
        original += e["original_size"].get<std::int64_t>();
        if (command == "test") {
          EXPECT_EQ(e["result"], "ok");
        }
      }
      EXPECT_EQ(names, c.names);
      EXPECT_EQ(doc["entry_count"], c.names.size());
      EXPECT_EQ(doc["original_total"], original);
      if (command == "test") {
        EXPECT_EQ(doc["ok"], c.status == 0);
      }
    }
  }
  // -1 and -v are the table's forms, not the document's.
  for (const char* form : {"-1", "-v"}) {
    EXPECT_EQ(Kolt({"list", "--json", form, (dir / "a.kolt").string()}).exit_code, 2) << form;
  }
}

TEST(JsonListing, DamageAndC1ControlsStillGiveValidJson) {
  test::ScratchDir dir;
  // A name with 0x9D, which becomes the C1 control U+009D: it is written as
  // an escape, so nothing outside ASCII reaches the terminal, and the
  // document still parses to the same name.
  WriteArchive(dir / "c1.kolt",
               {{"a\x9D"
                 "b",
                 test::TextBytes(10, 4), 0x20}},
               0);
  auto c1 = Kolt({"list", "--json", (dir / "c1.kolt").string()});
  ASSERT_EQ(c1.exit_code, 0) << c1.err;
  for (unsigned char ch : c1.out) ASSERT_LT(ch, 0x80);
  EXPECT_EQ(json::parse(c1.out)["entries"][0]["name"],
            "a\u009D"
            "b");

  test::Bytes bad = test::ReadFile(dir / "c1.kolt");
  bad[0] = 'X';
  test::WriteFile(dir / "bad.kolt", bad);
  auto r = Kolt({"list", "--json", (dir / "bad.kolt").string()});
  EXPECT_EQ(r.exit_code, 4);
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["entry_count"], 0);
  EXPECT_EQ(doc["error"]["status"], 4);
  EXPECT_NE(doc["error"]["message"].get<std::string>().find("Can't recognize"), std::string::npos);
  EXPECT_NE(r.err.find("Can't recognize"), std::string::npos) << "also said on standard error";
}

}  // namespace
}  // namespace kolt
