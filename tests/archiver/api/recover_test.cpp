// SPDX-License-Identifier: MIT
// Recovery of damaged archives: every entry the damage does not touch comes
// back, and nothing comes back whose content differs from what was stored.
#include "archiver/api/recover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "archiver/api/archive_reader.h"
#include "archiver/api/span_stream.h"
#include "archiver/api/writer.h"
#include "tests/support/test_support.h"

namespace kolt::api {
namespace {

using Contents = std::map<std::string, test::Bytes>;

// An archive in memory with what went into it. The map holds the bytes given to the writer under
// their stored names; entries holds the offsets and sizes read back from the finished archive, so
// tests can aim damage at a chosen entry.
struct Built {
  test::Bytes archive;
  Contents files;
  std::vector<ArchiveEntry> entries;
};

// The entries are returned by value, so they stay usable after the stream and the reader are gone.
std::vector<ArchiveEntry> EntriesOf(const test::Bytes& archive) {
  TMemoryStream stream(archive);
  ArchiveReader reader(stream);
  return reader.entries();
}

// count entries of 100 to 5,100 bytes, text-like so every method codes them.
Built Build(WriteMethod method, int count, std::int32_t key = 0,
            const std::vector<std::pair<std::string, test::Bytes>>& extra = {},
            const std::string& folder = "dir") {
  Built b;
  std::vector<std::pair<std::string, test::Bytes>> files = extra;
  for (int i = 0; i < count; ++i) {
    // Sizes jump about instead of growing: i = 0 gives 100, i = 1 gives 2793, i = 2 gives 100 +
    // 5386 % 5001 = 485, and i = 4 gives 870.
    const std::size_t size = 100 + (static_cast<std::size_t>(i) * 2693) % 5001;
    files.emplace_back(folder + "\\f" + std::to_string(i) + ".txt",
                       test::TextBytes(size, static_cast<std::uint32_t>(i + 1)));
  }
  TMemoryStream out;
  WriteOptions o;
  o.method = method;
  o.key = key;
  o.threads = 1;
  // The writer is handed references, so the sources must outlast it. Growing the vector moves the
  // pointers but not the streams, and since it is declared outside the inner block it is destroyed
  // after w.
  std::vector<std::unique_ptr<TMemoryStream>> inputs;
  {
    Writer w(out, o);
    for (const auto& [name, data] : files) {
      inputs.push_back(std::make_unique<TMemoryStream>(data));
      w.add_stream(*inputs.back(), name, 0x5A214C00u, 0x20);
      // Keyed by name: a name used twice would keep the later bytes alone, so names in extra must
      // not clash with the generated ones.
      b.files[name] = data;
    }
    w.finish();
  }
  b.archive = out.Bytes();
  b.entries = EntriesOf(b.archive);
  return b;
}

// Nothing is caught here, so an entry the reader raises on fails the calling test. Entries that
// share a name would collapse into one, which means size() counts distinct names.
Contents Read(const test::Bytes& archive, std::int32_t key = 0) {
  TMemoryStream stream(archive);
  ArchiveReader reader(stream);
  reader.set_key(key);
  Contents c;
  for (const ArchiveEntry& e : reader.entries()) c[e.name] = reader.read(e);
  return c;
}

struct Recovered {
  RecoverReport report;
  test::Bytes output;
};

// Recovers bytes through files, checking that the input is left as it was.
Recovered Recover(const test::Bytes& damaged, std::int32_t key = 0) {
  test::ScratchDir dir;
  test::WriteFile(dir / "in.kolt", damaged);
  Recovered r;
  r.report =
      recover_archive((dir / "in.kolt").string(), (dir / "out.kolt").string(), RecoverOptions{key});
  EXPECT_EQ(test::ReadFile(dir / "in.kolt"), damaged);
  r.output = test::ReadFile(dir / "out.kolt");
  // The report without writing is the same.
  TMemoryStream stream(damaged);
  // The scan runs over the same bytes in memory. It is compared with the first report by the
  // number of recovered and skipped entries, not entry by entry.
  const RecoverReport scan = scan_archive(stream, RecoverOptions{key});
  EXPECT_EQ(scan.recovered.size(), r.report.recovered.size());
  EXPECT_EQ(scan.skipped.size(), r.report.skipped.size());
  return r;
}

enum class Damage { kPackedSize, kCut, kInsert, kCutShort, kHeaderByte, kDataByte, kArchiveMagic };

// Half-open, and counted in offsets from before the damage, so it can be compared with Built's
// entries even after bytes were cut out or inserted.
struct Range {
  std::int64_t from, to;  // bytes of the original the damage touches
};

// Damages bytes in place. The entry must describe them as they were before, because its offsets
// are used as given; callers therefore pass a fresh copy of the archive.
Range Apply(Damage d, test::Bytes& bytes, const ArchiveEntry& e) {
  const auto at = [&](std::int64_t p) { return bytes.begin() + p; };
  switch (d) {
    case Damage::kPackedSize: {
      // Still inside the archive, so the header alone looks sound.
      const std::int32_t wrong = e.packed_size + 37;
      // The packed size is four bytes at header offset 12, lowest byte first. A size of 60 becomes
      // 97 and is written as 61 00 00 00 in hex.
      for (int i = 0; i < 4; ++i) bytes[e.header_offset + 12 + i] = (wrong >> (8 * i)) & 0xFF;
      return {e.header_offset + 12, e.header_offset + 16};
    }
    case Damage::kCut:
      // The cut has a fixed length, so it can run past the entry. File 4 holds 870 bytes: stored,
      // the cut stays inside its data, but if a method packs it below 505 bytes the cut reaches
      // the following header, and the returned range then marks that entry as touched too.
      bytes.erase(at(e.data_offset + 5), at(e.data_offset + 505));
      return {e.data_offset + 5, e.data_offset + 505};
    case Damage::kInsert: {
      const test::Bytes noise = test::RandomBytes(300, 7);
      bytes.insert(at(e.data_offset + 3), noise.begin(), noise.end());
      // No byte is lost, so one byte is enough to mark the entry that now holds the noise. Later
      // entries count as untouched although they lie 300 bytes further on, and must be found
      // there.
      return {e.data_offset + 3, e.data_offset + 4};
    }
    case Damage::kCutShort: {
      const std::int64_t end = e.data_offset + e.packed_size / 2;
      const std::int64_t size = static_cast<std::int64_t>(bytes.size());
      bytes.resize(static_cast<std::size_t>(end));
      // Uses the size taken before the resize: whatever lay between the cut and the old end counts
      // as touched.
      return {end, size};
    }
    case Damage::kHeaderByte:
      // For "dir\f4.txt" the length 10 becomes 10 ^ 64 = 74, which puts the supposed start of the
      // data 64 bytes too far on.
      bytes[e.header_offset] ^= 0x40;  // the name length
      return {e.header_offset, e.header_offset + 1};
    case Damage::kDataByte:
      // The header and both sizes stay right, so the way to the next entry is unbroken and the
      // content alone is wrong.
      bytes[e.data_offset + e.packed_size / 2] ^= 0x11;
      return {e.data_offset + e.packed_size / 2, e.data_offset + e.packed_size / 2 + 1};
    case Damage::kArchiveMagic:
      // This byte lies before the first entry, so the range overlaps none and all twelve must come
      // back.
      bytes[1] ^= 0x20;
      return {1, 2};
  }
  return {0, 0};
}

TEST(Recover, EveryIntactEntryComesBackAndNothingDifferent) {
  const struct {
    Damage damage;
    const char* what;
    bool last;  // damages the last entry, not one in the middle
  } cases[] = {
      {Damage::kPackedSize, "packed size overwritten", false},
      {Damage::kCut, "500 bytes cut out", false},
      {Damage::kInsert, "300 bytes inserted", false},
      {Damage::kCutShort, "cut short", true},
      {Damage::kHeaderByte, "a header byte flipped", false},
      {Damage::kDataByte, "a data byte flipped", false},
      {Damage::kArchiveMagic, "the archive header's magic", false},
  };
  for (WriteMethod method :
       {WriteMethod::kStored, WriteMethod::kRle, WriteMethod::kLzh, WriteMethod::kLh5}) {
    const Built built = Build(method, 12);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", method " + std::to_string(static_cast<int>(method)));
      test::Bytes damaged = built.archive;
      // Index 11 is the last of the twelve entries; index 4 has neighbours on both sides, so
      // recovery must get past the damage to reach the rest.
      const Range r = Apply(c.damage, damaged, built.entries[c.last ? 11 : 4]);
      const Recovered got = Recover(damaged);
      EXPECT_TRUE(got.report.damaged());
      // The exact count is pinned for these two alone: the magic hits no entry, a flipped data
      // byte hits one, stored entries included.
      if (c.damage == Damage::kArchiveMagic || c.damage == Damage::kDataByte) {
        EXPECT_EQ(got.report.damaged_entries, c.damage == Damage::kDataByte ? 1u : 0u);
      }
      const Contents back = Read(got.output);
      // A touched entry may come back or not, but if it does its bytes must be right. A name that
      // was never stored makes at() throw, which fails the test as well.
      for (const auto& [name, data] : back) EXPECT_EQ(data, built.files.at(name)) << name;
      for (const ArchiveEntry& e : built.entries) {
        // Overlap of two half-open ranges. An entry at 300 to 400 is touched by damage at 399 to
        // 400, but not by damage at 400 to 401, because 400 < 400 is false.
        const bool touched = e.header_offset < r.to && r.from < e.data_offset + e.packed_size;
        if (!touched) {
          EXPECT_EQ(back.count(e.name), 1u) << e.name;
        }
      }
    }
  }
}

// Comparing whole files also covers headers, order and locked data, which a comparison of contents
// through Read would miss.
TEST(Recover, AWholeArchiveComesBackByteForByte) {
  for (WriteMethod method : {WriteMethod::kStored, WriteMethod::kLh5, WriteMethod::kAuto}) {
    for (std::int32_t key : {0, 4711}) {
      const Built built = Build(method, 9, key);
      const Recovered got = Recover(built.archive, key);
      EXPECT_FALSE(got.report.damaged()) << static_cast<int>(method) << " " << key;
      EXPECT_EQ(got.output, built.archive) << static_cast<int>(method) << " " << key;
    }
  }
  // No entry at all.
  const Built empty = Build(WriteMethod::kLh5, 0);
  EXPECT_EQ(Recover(empty.archive).output, empty.archive);
}

TEST(Recover, AnArchiveStoredInAnEntryStaysOneEntry) {
  const Built inner = Build(WriteMethod::kLh5, 5);
  // The outer archive stores its entries, so the inner archive's headers lie in it as plain bytes
  // a scan could mistake for its own. The folder "outer" keeps the two sets of names apart; the
  // inner files are under "dir".
  const Built outer =
      Build(WriteMethod::kStored, 3, 0,
            {{"first.bin", test::TextBytes(900, 40)}, {"inner.kolt", inner.archive}}, "outer");
  ASSERT_EQ(outer.entries[1].name, "inner.kolt");
  for (bool break_chain : {false, true}) {
    // Offset 15 is the top byte of the packed size, so the size becomes at least 0x7F000000, over
    // two billion, and points far past the end.
    test::Bytes damaged = outer.archive;
    // The first entry's sizes lead nowhere: the scan starts before the inner archive.
    if (break_chain) damaged[outer.entries[0].header_offset + 15] = 0x7F;
    const Contents back = Read(Recover(damaged).output);
    // Two extra files and three built ones make five; with the chain broken, first.bin is lost and
    // four remain.
    EXPECT_EQ(back.size(), break_chain ? 4u : 5u) << break_chain;
    EXPECT_EQ(back.at("inner.kolt"), inner.archive) << break_chain;
    for (const ArchiveEntry& e : inner.entries) EXPECT_EQ(back.count(e.name), 0u) << e.name;
  }
}

TEST(Recover, LockedEntriesNeedTheirKey) {
  const Built built = Build(WriteMethod::kLh5, 6, 1234);
  // No key and a wrong key must give the same outcome: nothing recovered, and the verdict is the
  // key, not damage. Names and offsets are still reported.
  for (std::int32_t key : {0, 99}) {
    const Recovered got = Recover(built.archive, key);
    EXPECT_TRUE(got.report.recovered.empty()) << key;
    ASSERT_EQ(got.report.skipped.size(), 6u) << key;
    EXPECT_EQ(got.report.skipped[2].stored_name, "dir\\f2.txt");
    EXPECT_EQ(got.report.skipped[2].offset, built.entries[2].header_offset);
    EXPECT_EQ(got.report.worst, EntryResult::kKey) << key;
  }
  test::Bytes damaged = built.archive;
  Apply(Damage::kDataByte, damaged, built.entries[2]);
  const Recovered got = Recover(damaged, 1234);
  EXPECT_EQ(Read(got.output, 1234).size(), 5u);
  // With the right key the worst verdict is the damage to entry 2, and the other five come back.
  EXPECT_EQ(got.report.worst, EntryResult::kDamaged);
}

TEST(Recover, TheInputIsNeverTheOutput) {
  const Built built = Build(WriteMethod::kLh5, 3);
  test::ScratchDir dir;
  test::WriteFile(dir / "a.kolt", built.archive);
  EXPECT_THROW(recover_archive((dir / "a.kolt").string(), (dir / "a.kolt").string(), {}),
               EFCreateError);
  // The "." segment spells the same file differently, so comparing the two path strings would not
  // be enough.
  EXPECT_THROW(recover_archive((dir / "a.kolt").string(), (dir / "." / "a.kolt").string(), {}),
               EFCreateError);
  // Checked after both refusals: opening the output for writing before refusing could already have
  // emptied the file.
  EXPECT_EQ(test::ReadFile(dir / "a.kolt"), built.archive);
}

}  // namespace
}  // namespace kolt::api
