// SPDX-License-Identifier: MIT
// kolt extract, test, test --json and convert over archives with damaged
// entries, per method: the damaged entries are named, every other entry
// comes back with its bytes, the last line of extract counts the damage,
// the status is 5 when a key failed, else 4, and -j 1 and -j 8 agree.
// --stop-at-first-damage keeps the run that ends at the first one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Bytes;
using test::Kolt;

// Builds archives in memory, spoils each in a known way and compares what kolt reports with what
// the damage must cause. Cases pairs a write method with a function that alters the archive's
// bytes and with the exit status expected; BadOf turns such a case into the set of names that must
// fail. The first test runs every case through the commands and holds their output against that
// one set. The other two tests change sizes in one entry's header, to fix where the walk from
// header to header has to end. Offsets are looked up before any size is altered, since the headers
// are what locates the entries.
constexpr std::int32_t kKey = 0x2468;
constexpr std::size_t kCount = 10;
constexpr std::size_t kDamaged = 2;  // a run of bytes, which every method codes

// Built by appending: "f" + std::to_string(n) trips a false -Wrestrict of GCC 12.
std::string Named(const char* stem, std::size_t n, const char* rest = "") {
  std::string name = stem;
  name += std::to_string(n);
  name += rest;
  return name;
}

// Sizes rise by 400, from 2000 bytes for f0.bin to 5600 for f9.bin, so no two entries have equal
// data and one written under another's name would be noticed. Even entries are runs and odd ones
// text.
std::vector<test::ArchiveItem> Items() {
  std::vector<test::ArchiveItem> items;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const std::size_t n = 2000 + i * 400;
    items.push_back(
        {Named("f", i, ".bin"), i % 2 == 0 ? test::RunBytes(n, i) : test::TextBytes(n, i)});
  }
  return items;
}

// Entry k counts from 0 and must exist. The result is a decoded copy: a change to it reaches the
// archive only once EncodeEntryHeader writes it back.
TEntryHeader HeaderAt(const Bytes& a, std::size_t k) {
  return DecodeEntryHeader(&a[test::EntryOffsets(a)[k]]);
}

// The name lies between the fixed-size header and the data, so its length has to be added: 6 for
// "f2.bin".
std::size_t DataAt(const Bytes& a, std::size_t k) {
  return test::EntryOffsets(a)[k] + kEntryHeaderSize + HeaderAt(a, k).NameLength;
}

// Trailing newlines go first, or the last line would come out empty: "a\nb\n" gives "b". Text with
// no newline inside is returned whole.
std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const std::size_t cut = t.find_last_of('\n');
  return cut == std::string::npos ? t : t.substr(cut + 1);
}

struct Case {
  const char* what;
  WriteMethod method;
  // Changes the finished archive in place, before it is written to disk.
  std::function<void(Bytes&)> damage;
  bool key;        // locked, extracted with a wrong key: every locked entry fails
  // Not read when key is set; BadOf then goes by the headers.
  std::size_t at;  // else the damaged entry
  int status;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const auto overwrite = [](Bytes& a) {
    // Starts halfway into the packed data, so the header stays sound and the entries after it can
    // still be found. The 8 bytes stay within the entry only if it packs to at least 15 bytes: 15
    // / 2 is 7, and 7 + 8 is 15.
    const std::size_t at = DataAt(a, kDamaged) + HeaderAt(a, kDamaged).CompressedSize / 2;
    for (std::size_t i = 0; i < 8; ++i) a[at + i] = 0xFF;
  };
  const auto checksum = [](Bytes& a) { a = test::BadChecksumAt(a, kDamaged); };
  const auto cut = [](Bytes& a) {
    // Ends the file halfway through the last entry's data. Its header and the nine entries before
    // it stay whole, so only f9.bin may fail.
    a.resize(DataAt(a, kCount - 1) + HeaderAt(a, kCount - 1).CompressedSize / 2);
  };
  const auto sizes = [](Bytes& a) {
    const std::size_t at = test::EntryOffsets(a)[kDamaged];
    TEntryHeader h = DecodeEntryHeader(&a[at]);
    // Only the original size changes. The packed size still leads to the next header, so the
    // entries after this one must come back.
    h.OriginalSize -= 1;
    EncodeEntryHeader(h, &a[at]);
  };
  cases.push_back({"stored, sizes disagree", WriteMethod::kStored, sizes, false, kDamaged, 4});
  cases.push_back({"stored, cut short", WriteMethod::kStored, cut, false, kCount - 1, 4});
  for (WriteMethod m : {WriteMethod::kRle, WriteMethod::kLzh, WriteMethod::kLh5}) {
    cases.push_back({"data overwritten", m, overwrite, false, kDamaged, 4});
    cases.push_back({"checksum wrong", m, checksum, false, kDamaged, 4});
    // Nothing is damaged here: the failure comes from the key alone, hence status 5 rather than 4.
    cases.push_back({"a wrong key", m, [](Bytes&) {}, true, 0, 5});
    cases.push_back({"cut short", m, cut, false, kCount - 1, 4});
  }
  return cases;
}

// The entries that must fail.
std::set<std::string> BadOf(const Case& c, const Bytes& a) {
  std::set<std::string> bad;
  for (std::size_t k = 0; k < kCount; ++k) {
    // With a wrong key, an entry whose header shows no lock is still expected to come back. The
    // headers are read only in that case, so an archive cut short is not walked here.
    const bool hit = c.key ? HeaderAt(a, k).LockMode > 0 : k == c.at;
    if (hit) bad.insert(Named("f", k, ".bin"));
  }
  return bad;
}

TEST(KoltPastDamage, DamagedEntriesAreNamedAndTheRestComeBack) {
  test::ScratchDir dir;
  const std::vector<test::ArchiveItem> items = Items();
  int n = 0;
  for (const Case& c : Cases()) {
    const std::string what = std::string(c.what) + ", method " + std::to_string(int(c.method));
    SCOPED_TRACE(what);
    // Locked with 0x2468, which is 9320, while the runs below give 1 as the key.
    Bytes a = test::WriteArchive(items, {.method = c.method, .key = c.key ? kKey : 0});
    c.damage(a);
    const fs::path archive = dir / Named("a", static_cast<std::size_t>(++n), ".kolt");
    test::WriteFile(archive, a);
    const std::set<std::string> bad = BadOf(c, a);
    ASSERT_FALSE(bad.empty());
    const std::vector<std::string> env = {c.key ? "KOLT_KEY=1" : "KOLT_KEY="};
    // One bad entry of ten gives "1 entry damaged, 9 written"; two give "2 entries damaged, 8
    // written".
    const std::string last = std::to_string(bad.size()) +
                             (bad.size() == 1 ? " entry" : " entries") + " damaged, " +
                             std::to_string(kCount - bad.size()) + " written";
    std::string first_err;
    for (const char* jobs : {"1", "8"}) {
      const fs::path out = dir / (Named("out", static_cast<std::size_t>(n), "_") + jobs);
      auto r =
          Kolt({"extract", "-q", "-j", jobs, "-C", out.string(), archive.string()}, {.env = env});
      EXPECT_EQ(r.exit_code, c.status) << r.err;
      EXPECT_EQ(LastLine(r.err), "kolt: " + archive.string() + ": " + last) << r.err;
      for (const test::ArchiveItem& it : items) {
        if (bad.count(it.name) != 0) {
          EXPECT_NE(r.err.find(archive.string() + ": " + it.name + ": "), std::string::npos)
              << it.name << " is named: " << r.err;
          // A damaged entry may leave a file or none; if there is one, the messages must say so.
          if (fs::exists(out / it.name)) {
            EXPECT_NE(r.err.find("left as written"), std::string::npos) << it.name;
          }
        } else {
          EXPECT_EQ(test::ReadFile(out / it.name), it.data) << it.name;
        }
      }
      if (first_err.empty()) {
        first_err = r.err;
      } else {
        // The two runs extract to different folders, so this also holds the messages to not naming
        // the folder.
        EXPECT_EQ(r.err, first_err) << "-j 1 and -j 8 say the same";
      }
    }
    {
      const fs::path out = dir / Named("stop", static_cast<std::size_t>(n));
      auto r =
          Kolt({"extract", "-q", "--stop-at-first-damage", "-C", out.string(), archive.string()},
               {.env = env});
      EXPECT_EQ(r.exit_code, c.status) << r.err;
      // The closing count belongs to the run that goes on past damage, so it must be missing here.
      EXPECT_EQ(r.err.find("damaged,"), std::string::npos) << r.err;
      std::size_t lowest = kCount;
      for (const std::string& b : bad) {
        // Skips the "f" and reads the digits up to the dot: "f2.bin" gives 2.
        lowest = std::min<std::size_t>(lowest, std::stoul(b.substr(1)));
      }
      // The damaged entry itself is not checked, as part of it may have been written. When only
      // f9.bin is bad the loop has nothing to check.
      for (std::size_t k = lowest + 1; k < kCount; ++k) {
        EXPECT_FALSE(fs::exists(out / (Named("f", k, ".bin")))) << k;
      }
    }
    {
      auto r = Kolt({"test", archive.string()}, {.env = env});
      EXPECT_EQ(r.exit_code, c.status) << r.err;
      for (const test::ArchiveItem& it : items) {
        // Both words are padded to eight columns, so the names line up.
        const std::string line = (bad.count(it.name) != 0 ? "FAILED  " : "OK      ") + it.name;
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
      }
    }
    {
      auto r = Kolt({"test", "--json", archive.string()}, {.env = env});
      EXPECT_EQ(r.exit_code, c.status) << r.err;
      const json doc = json::parse(r.out);
      // Failed entries are listed too, even one whose data is cut short.
      ASSERT_EQ(doc["entries"].size(), kCount);
      for (const json& e : doc["entries"]) {
        const bool damaged = bad.count(e["name"].get<std::string>()) != 0;
        EXPECT_EQ(e["result"], damaged ? "failed" : "ok") << e.dump();
      }
    }
    {
      const fs::path tar = dir / Named("t", static_cast<std::size_t>(n), ".tar");
      auto r = Kolt({"convert", "-q", archive.string(), tar.string()}, {.env = env});
      EXPECT_EQ(r.exit_code, c.status) << r.err;
      EXPECT_NE(r.err.find(std::to_string(bad.size()) + " of " + std::to_string(kCount) +
                           " entries not converted"),
                std::string::npos)
          << r.err;
    }
  }
}

// A damaged entry whose size is damaged too leaves no sound header after
// it: extract stops there as before, and test and convert stop there too
// instead of reporting what follows as entries.
TEST(KoltPastDamage, NoSoundHeaderAfterTheDamageEndsEveryRun) {
  test::ScratchDir dir;
  const std::vector<test::ArchiveItem> items = Items();
  Bytes a = test::BadChecksumAt(test::WriteArchive(items, {.method = WriteMethod::kLh5}), kDamaged);
  const std::size_t at = test::EntryOffsets(a)[kDamaged];
  TEntryHeader h = DecodeEntryHeader(&a[at]);
  // The data does not move, so the next header is now looked for 37 bytes past the place where
  // f3.bin's really starts.
  h.CompressedSize += 37;
  EncodeEntryHeader(h, &a[at]);
  const fs::path archive = dir / "a.kolt";
  test::WriteFile(archive, a);
  const std::string stops = "no entry header follows the damaged entry \"f2.bin\"";
  for (const char* jobs : {"1", "8"}) {
    auto r = Kolt({"test", "-j", jobs, archive.string()});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find(stops), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("f3.bin"), std::string::npos) << r.out;
    auto j = Kolt({"test", "--json", "-j", jobs, archive.string()});
    EXPECT_EQ(j.exit_code, 4) << j.err;
    // f0.bin, f1.bin and the damaged f2.bin: the entry that ends the run is still reported.
    EXPECT_EQ(json::parse(j.out)["entries"].size(), kDamaged + 1);
    const fs::path out = dir / (std::string("out") + jobs);
    auto x = Kolt({"extract", "-q", "-j", jobs, "-C", out.string(), archive.string()});
    EXPECT_EQ(x.exit_code, 4) << x.err;
    EXPECT_FALSE(fs::exists(out / "f3.bin"));
    EXPECT_EQ(x.err.find("damaged,"), std::string::npos) << x.err;
  }
  auto r = Kolt({"convert", "-q", archive.string(), (dir / "t.tar").string()});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find(stops), std::string::npos) << r.err;
  // The total counts the entries reached, 3, and not the 10 that were written.
  EXPECT_NE(r.err.find("1 of 3 entries not converted"), std::string::npos) << r.err;
}

// A stored entry whose packed size grew shows its damage in its header,
// and the bytes after it are no header: list --json stops there as test
// does; with the sizes alone wrong it lists every entry.
TEST(KoltPastDamage, ListJsonStopsWhereNoSoundHeaderFollows) {
  test::ScratchDir dir;
  const std::vector<test::ArchiveItem> items = Items();
  for (const std::int32_t grow : {0, 37}) {
    SCOPED_TRACE(grow);
    Bytes a = test::WriteArchive(items, {.method = WriteMethod::kStored});
    const std::size_t at = test::EntryOffsets(a)[kDamaged];
    TEntryHeader h = DecodeEntryHeader(&a[at]);
    // With grow 0 the original size is one too small and all ten entries are listed; with 37 only
    // the packed size is off and the list ends after three. Either way the two sizes of a stored
    // entry disagree, and the status is 4.
    h.OriginalSize -= grow == 0 ? 1 : 0;
    h.CompressedSize += grow;
    EncodeEntryHeader(h, &a[at]);
    const fs::path archive = dir / Named("a", static_cast<std::size_t>(grow), ".kolt");
    test::WriteFile(archive, a);
    auto r = Kolt({"list", "--json", archive.string()});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["entries"].size(), grow == 0 ? kCount : kDamaged + 1);
    EXPECT_EQ(r.err.find("no entry header follows") != std::string::npos, grow != 0) << r.err;
  }
}

}  // namespace
}  // namespace kolt
