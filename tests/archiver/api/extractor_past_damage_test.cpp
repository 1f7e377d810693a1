// SPDX-License-Identifier: MIT
// The Extractor with past_damage: an entry whose data fails (overwritten
// data, a wrong checksum, a wrong key, data cut short by the archive's
// end, a stored entry's sizes disagreeing) costs that entry alone under
// every method and thread count; every file it calls written holds its
// entry's bytes. Without the option, or where no sound header follows
// the damage, the run stops at the first damaged entry as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archiver/api/extractor.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt::api {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr std::int32_t kKey = 0x2468;

// Built by appending: "g" + std::to_string(n) trips a false -Wrestrict of GCC 12.
std::string Named(const char* stem, int n, const char* rest = "") {
  std::string name = stem;
  name += std::to_string(n);
  name += rest;
  return name;
}
constexpr std::size_t kCount = 12;

// Runs, text and noise of 3,000 to 8,500 bytes: every method codes some.
std::vector<test::ArchiveItem> Items() {
  std::vector<test::ArchiveItem> items;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const std::size_t n = 3000 + i * 500;
    Bytes data = i % 3 == 0   ? test::RunBytes(n, i)
                 : i % 3 == 1 ? test::TextBytes(n, i)
                              : test::RandomBytes(n, i);
    items.push_back({Named("d\\f", static_cast<int>(i), ".bin"), std::move(data)});
  }
  return items;
}

TEntryHeader HeaderAt(const Bytes& a, std::size_t k) {
  return DecodeEntryHeader(&a[test::EntryOffsets(a)[k]]);
}

std::size_t DataAt(const Bytes& a, std::size_t k) {
  return test::EntryOffsets(a)[k] + kEntryHeaderSize + HeaderAt(a, k).NameLength;
}

struct RunResult {
  std::string error;               // what run() raised
  std::set<std::string> written;   // written events
  std::set<std::string> failed;    // failed events
  std::set<std::string> going_on;  // of them, those the run went past
  std::set<std::string> files;     // what the folder holds
  ExtractSummary summary;
};

// items: the entries whose files must hold their bytes by name (none when
// names may be bent).
RunResult Extract(const fs::path& archive, const fs::path& out, ExtractOptions options,
                  const std::vector<test::ArchiveItem>& items) {
  options.target_folder = out.string();
  RunResult r;
  Extractor x(options, [&](const ExtractEvent& e) {
    const std::string name(e.target);
    if (e.what == ExtractEvent::Kind::kWritten) r.written.insert(name);
    if (e.what == ExtractEvent::Kind::kFailed) {
      r.failed.insert(name);
      EXPECT_NE(e.error, nullptr) << name;
      if (e.going_on) r.going_on.insert(name);
    }
    return Decision::kExtract;
  });
  TFileStream stream(archive.string(), TFileStream::Mode::kOpenRead, true);
  x.open(stream);
  try {
    r.summary = x.run();
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  if (fs::exists(out)) {
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file()) r.files.insert(e.path().lexically_relative(out).generic_string());
    }
  }
  // No file is called written whose bytes are not its entry's.
  for (const test::ArchiveItem& it : items) {
    std::string name = it.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (r.written.count(name) != 0) {
      EXPECT_EQ(test::ReadFile(out / name), it.data) << name;
    }
  }
  return r;
}

std::string Shown(std::size_t k) {
  return Named("d/f", static_cast<int>(k), ".bin");
}

struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
  std::int32_t key = 0;     // extracted with (written with kKey when not 0)
  bool at_end = false;      // the last entry is the damaged one, not kDamaged
  bool coded_only = false;  // a key locks coded entries only
  bool stored_only = false;
};

const std::size_t kDamaged = 3;  // a run of bytes, coded by every method

const Damage kDamages[] = {
    {"data overwritten",
     [](Bytes& a) {
       const std::size_t at = DataAt(a, kDamaged) + HeaderAt(a, kDamaged).CompressedSize / 2;
       for (std::size_t i = 0; i < 8; ++i) a[at + i] = 0xFF;
     }},
    {"checksum wrong", [](Bytes& a) { a = test::BadChecksumAt(a, kDamaged); }},
    {"a wrong key", [](Bytes&) {}, kKey + 1, false, true},
    {"cut short at the end",
     [](Bytes& a) { a.resize(DataAt(a, kCount - 1) + HeaderAt(a, kCount - 1).CompressedSize / 2); },
     0, true},
    {"stored sizes disagree",
     [](Bytes& a) {
       const std::size_t at = test::EntryOffsets(a)[kDamaged];
       TEntryHeader h = DecodeEntryHeader(&a[at]);
       h.OriginalSize -= 1;
       EncodeEntryHeader(h, &a[at]);
     },
     0, false, false, true},
};

TEST(ExtractorPastDamage, EachDamagedEntryCostsItselfAlone) {
  test::ScratchDir dir;
  const std::vector<test::ArchiveItem> items = Items();
  int n = 0;
  for (const WriteMethod method :
       {WriteMethod::kStored, WriteMethod::kRle, WriteMethod::kLzh, WriteMethod::kLh5}) {
    for (const Damage& d : kDamages) {
      const bool stored = method == WriteMethod::kStored;
      if ((d.coded_only && stored) || (d.stored_only && !stored)) continue;
      const std::string what = std::string(d.what) + ", method " + std::to_string(int(method));
      SCOPED_TRACE(what);
      Bytes archive = test::WriteArchive(items, {.method = method, .key = d.key != 0 ? kKey : 0});
      d.apply(archive);
      const fs::path file = dir / Named("a", ++n, ".kolt");
      test::WriteFile(file, archive);
      // Which entries must fail: the damaged one, or with a wrong key
      // every locked one, or the last when the end is cut.
      std::set<std::string> bad;
      for (std::size_t k = 0; k < kCount; ++k) {
        const bool locked = HeaderAt(archive, k).LockMode > 0;
        if (d.key != 0 ? locked : k == (d.at_end ? kCount - 1 : kDamaged)) {
          bad.insert(Shown(k));
        }
      }
      ASSERT_FALSE(bad.empty());
      RunResult first;
      for (unsigned threads : {1u, 2u, 8u}) {
        ExtractOptions o;
        o.past_damage = true;
        o.key = d.key;
        o.threads = threads;
        const RunResult r = Extract(
            file, dir / Named(Named("out", n, "_").c_str(), static_cast<int>(threads)), o, items);
        EXPECT_EQ(r.error, "") << threads;
        EXPECT_EQ(r.failed, bad) << threads;
        EXPECT_EQ(r.going_on, bad) << threads;
        EXPECT_EQ(r.summary.written, static_cast<int>(kCount - bad.size())) << threads;
        EXPECT_EQ(r.summary.damaged, static_cast<int>(bad.size())) << threads;
        EXPECT_EQ(r.summary.damaged_by_key, d.key != 0 ? static_cast<int>(bad.size()) : 0)
            << threads;
        for (std::size_t k = 0; k < kCount; ++k) {
          if (bad.count(Shown(k)) == 0) {
            EXPECT_EQ(r.written.count(Shown(k)), 1u) << k;
          }
        }
        if (threads == 1) {
          first = r;
        } else {
          EXPECT_EQ(r.files, first.files) << threads;
          EXPECT_EQ(r.written, first.written) << threads;
        }
      }
      // Without the option the run stops at the first damaged entry.
      ExtractOptions stop;
      stop.key = d.key;
      const RunResult r = Extract(file, dir / Named("stop", n), stop, items);
      EXPECT_NE(r.error, "");
      EXPECT_EQ(r.failed.size(), 1u);
      EXPECT_TRUE(r.going_on.empty());
      EXPECT_EQ(r.summary.damaged, 0);
      EXPECT_EQ(r.written.count(Shown(kCount - 1)), 0u) << "nothing after the damage";
    }
  }
}

// A damaged entry whose size is damaged too puts the next header out of
// place: what lies there is no sound header, so the run stops at the
// damage, option or not.
TEST(ExtractorPastDamage, NoSoundHeaderAfterTheDamageStopsTheRun) {
  test::ScratchDir dir;
  const std::vector<test::ArchiveItem> items = Items();
  Bytes archive =
      test::BadChecksumAt(test::WriteArchive(items, {.method = WriteMethod::kLh5}), kDamaged);
  const std::size_t at = test::EntryOffsets(archive)[kDamaged];
  TEntryHeader h = DecodeEntryHeader(&archive[at]);
  h.CompressedSize += 37;
  EncodeEntryHeader(h, &archive[at]);
  test::WriteFile(dir / "a.kolt", archive);
  for (unsigned threads : {1u, 2u, 8u}) {
    ExtractOptions o;
    o.past_damage = true;
    o.threads = threads;
    const RunResult r =
        Extract(dir / "a.kolt", dir / Named("out", static_cast<int>(threads)), o, items);
    EXPECT_NE(r.error, "") << threads;
    EXPECT_EQ(r.failed, std::set<std::string>{Shown(kDamaged)}) << threads;
    EXPECT_TRUE(r.going_on.empty()) << threads;
    EXPECT_EQ(r.written.size(), kDamaged) << threads;
  }
}

// Every byte of three coded entries' headers and names bent two ways: a
// run going past the damage never calls a file written whose bytes are not
// an entry's own.
TEST(ExtractorPastDamage, BentHeadersNeverGiveGarbageAsWritten) {
  test::ScratchDir dir;
  std::vector<test::ArchiveItem> items;
  for (std::uint32_t i = 0; i < 8; ++i) {
    items.push_back({Named("g", static_cast<int>(i), ".txt"), test::TextBytes(1500 + i * 300, i)});
  }
  const Bytes archive = test::WriteArchive(items, {.method = WriteMethod::kLh5});
  const std::vector<std::size_t> offsets = test::EntryOffsets(archive);
  int n = 0;
  for (std::size_t k : {std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
    const std::size_t span = kEntryHeaderSize + DecodeEntryHeader(&archive[offsets[k]]).NameLength;
    for (std::size_t i = 0; i < span; ++i) {
      for (std::uint8_t bend : {std::uint8_t{0xFF}, std::uint8_t{0x01}}) {
        Bytes bent = archive;
        bent[offsets[k] + i] ^= bend;
        const fs::path file = dir / Named("b", ++n, ".kolt");
        test::WriteFile(file, bent);
        ExtractOptions o;
        o.past_damage = true;
        const RunResult r = Extract(file, dir / Named("o", n), o, {});
        // A bent name may rename an entry; its bytes must still be an entry's.
        for (const std::string& written : r.written) {
          const Bytes got = test::ReadFile(dir / Named("o", n) / fs::u8path(written));
          EXPECT_TRUE(std::any_of(items.begin(), items.end(),
                                  [&](const test::ArchiveItem& it) { return it.data == got; }))
              << "byte " << i << " of entry " << k << " gave \"" << written << "\" as written";
        }
      }
    }
  }
}

}  // namespace
}  // namespace kolt::api
