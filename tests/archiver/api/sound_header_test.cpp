// SPDX-License-Identifier: MIT
// The sound-header rule: a table of one header bent field by field, and
// sweeps over real archives of every method (every offset scanned, every
// header bit flipped), where a candidate the rule passes either is a real
// entry or fails its decoding: nothing the rule lets through decodes to
// bytes other than an entry's own with a checksum that agrees.
#include "archiver/api/sound_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archiver/api/archive_check.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt::api {
namespace {

using test::Bytes;

// Not zero, so an offset computed without adding the header's position would show up in the
// table's checks.
constexpr std::int64_t kAt = 21;  // where the header lies in the tests' streams

// The bytes of one entry header and its name, as BuildArchive lays them.
Bytes HeaderBytes(const TEntryHeader& h, const std::string& name) {
  // NameLength is taken from h and not from name, so a case can make the two disagree. No entry
  // data follows the name.
  Bytes out(kEntryHeaderSize);
  EncodeEntryHeader(h, out.data());
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

// The header the table starts from. NameLength 9 fits the name "dir\a.txt" that the loop pairs
// with it. In the stamp, the month is (0x2021 >> 5) & 15 = 1 and the hour is 0x6000 >> 11 = 12;
// the cases for month 13 and hour 24 change just those bits.
TEntryHeader GoodHeader() {
  TEntryHeader h;
  h.NameLength = 9;
  h.DateTime = 0x20216000;
  h.Attributes = 0x21;
  h.OriginalSize = 100;
  h.CompressedSize = 60;
  h.Method = kMethodLh5;
  h.Checksum = 1234;
  return h;
}

// One change to a good header and the verdict expected of it. The default total_left of -1 sets no
// limit: the good header's original size of 100 passes with it and with 100, but not with 99.
struct Case {
  const char* what;
  std::function<void(TEntryHeader&, std::string&)> bend;
  bool sound;
  std::int64_t total_left = -1;
};

TEST(SoundHeader, TableOfFields) {
  // 21 + 25 + 9 + 60 = 115, with no byte to spare, so a packed size of 61 already runs past the
  // end. The case with name length 0 adds the 9 missing name bytes to the packed size to end at
  // 115 again, leaving the name as its one fault. The bent names likewise keep 9 bytes.
  const std::int64_t end = kAt + 25 + 9 + 60;  // the data ends where the archive does
  const std::vector<Case> cases = {
      {"as written", [](TEntryHeader&, std::string&) {}, true},
      {"stored, sizes agree",
       [](TEntryHeader& h, std::string&) { h.Method = kMethodStored, h.OriginalSize = 60; }, true},
      {"stored, sizes differ", [](TEntryHeader& h, std::string&) { h.Method = kMethodStored; },
       false},
      {"RLE", [](TEntryHeader& h, std::string&) { h.Method = kMethodRle; }, true},
      {"LZH", [](TEntryHeader& h, std::string&) { h.Method = kMethodLzh; }, true},
      {"the application's method", [](TEntryHeader& h, std::string&) { h.Method = kMethodCustom; },
       false},
      {"method 5", [](TEntryHeader& h, std::string&) { h.Method = 5; }, false},
      {"name length 0",
       [](TEntryHeader& h, std::string& n) { h.NameLength = 0, n.clear(), h.CompressedSize += 9; },
       false},
      {"name length above 255", [](TEntryHeader& h, std::string&) { h.NameLength = 256; }, false},
      {"name cut short by the bytes", [](TEntryHeader& h, std::string&) { h.NameLength = 10; },
       false},
      {"a control byte", [](TEntryHeader&, std::string& n) { n[3] = '\n'; }, false},
      {"DEL", [](TEntryHeader&, std::string& n) { n[3] = 0x7F; }, false},
      {"a byte 1252 leaves undefined",
       [](TEntryHeader&, std::string& n) { n[3] = static_cast<char>(0x8D); }, false},
      {"a 1252 letter", [](TEntryHeader&, std::string& n) { n[3] = static_cast<char>(0xE9); },
       true},
      {"a NUL", [](TEntryHeader&, std::string& n) { n[3] = '\0'; }, false},
      {"an empty segment", [](TEntryHeader&, std::string& n) { n = "dir\\\\a.tx"; }, false},
      {"a separator first", [](TEntryHeader&, std::string& n) { n = "\\dira.txt"; }, false},
      {"a folder's name", [](TEntryHeader&, std::string& n) { n = "dir\\a.tx\\"; }, false},
      {"forward separators", [](TEntryHeader&, std::string& n) { n = "dir/a.txt"; }, true},
      {"negative original size", [](TEntryHeader& h, std::string&) { h.OriginalSize = -1; }, false},
      {"negative packed size", [](TEntryHeader& h, std::string&) { h.CompressedSize = -1; }, false},
      {"data past the end", [](TEntryHeader& h, std::string&) { h.CompressedSize = 61; }, false},
      {"data short of the end", [](TEntryHeader& h, std::string&) { h.CompressedSize = 59; }, true},
      {"lock mode 2", [](TEntryHeader& h, std::string&) { h.LockMode = 2; }, true},
      {"lock mode 1", [](TEntryHeader& h, std::string&) { h.LockMode = 1; }, false},
      {"lock mode -1", [](TEntryHeader& h, std::string&) { h.LockMode = -1; }, false},
      {"a zero stamp", [](TEntryHeader& h, std::string&) { h.DateTime = 0; }, true},
      {"month 13", [](TEntryHeader& h, std::string&) { h.DateTime = 0x21A16000; }, false},
      {"hour 24", [](TEntryHeader& h, std::string&) { h.DateTime = 0x2021C000; }, false},
      {"every DOS bit", [](TEntryHeader& h, std::string&) { h.Attributes = 0x37; }, true},
      {"a bit past them", [](TEntryHeader& h, std::string&) { h.Attributes = 0x0120; }, false},
      {"original size within TotalSize", [](TEntryHeader&, std::string&) {}, true, 100},
      {"original size past TotalSize", [](TEntryHeader&, std::string&) {}, false, 99},
      {"empty entry, nothing left", [](TEntryHeader& h, std::string&) { h.OriginalSize = 0; }, true,
       0},
  };
  for (const Case& c : cases) {
    // Header and name are made anew for each case, so one bend cannot leak into the next.
    TEntryHeader h = GoodHeader();
    std::string name = "dir\\a.txt";
    c.bend(h, name);
    const Bytes bytes = HeaderBytes(h, name);
    const std::optional<ArchiveEntry> entry =
        sound_entry_header(bytes, kAt, {.archive_end = end, .total_left = c.total_left});
    EXPECT_EQ(entry.has_value(), c.sound) << c.what;
    // A header accepted against expectation has been reported above; its fields are compared only
    // where the case is meant to pass.
    if (entry && c.sound) {
      EXPECT_EQ(entry->stored_name, name) << c.what;
      EXPECT_EQ(entry->header_offset, kAt) << c.what;
      // For the good name this is 21 + 25 + 9 = 55. The accepted cases all keep the name at the
      // length the header states.
      EXPECT_EQ(entry->data_offset, kAt + 25 + static_cast<std::int64_t>(name.size())) << c.what;
      EXPECT_EQ(entry->packed_size, h.CompressedSize) << c.what;
    }
  }
}

// The header and name take 25 + 9 = 34 bytes, so the lengths 0 to 33 must be refused, including
// those that hold the whole header but part of the name. The full 34 pass although none of the 60
// data bytes are there: the data is judged by archive_end, not by the span.
TEST(SoundHeader, FewerBytesThanAHeader) {
  const Bytes bytes = HeaderBytes(GoodHeader(), "dir\\a.txt");
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(sound_entry_header(std::span(bytes).first(n), kAt, {.archive_end = 1000})) << n;
  }
  EXPECT_TRUE(sound_entry_header(bytes, kAt, {.archive_end = 1000}));
}

// Forty entries of text, binary, runs and noise, 100 to 5,100 bytes each,
// under one method (and key).
std::vector<test::ArchiveItem> Items() {
  std::vector<test::ArchiveItem> items;
  for (std::uint32_t n = 0; n < 40; ++n) {
    // n = 0 gives 100 bytes, n = 5 gives 100 + 4885 = 4985, and n = 6 wraps round to 100 + 5862 %
    // 5001 = 961. The kind of data changes with n % 4, and n is also the seed.
    const std::size_t size = 100 + (n * 977) % 5001;
    Bytes data = n % 4 == 0   ? test::TextBytes(size, n)
                 : n % 4 == 1 ? test::BinaryBytes(size, n)
                 : n % 4 == 2 ? test::RunBytes(size, n)
                              : test::RandomBytes(size, n);
    std::string name = "files\\part";  // appended: a false -Wrestrict of GCC 12 otherwise
    name += std::to_string(n);
    name += ".dat";
    items.push_back({std::move(name), std::move(data)});
  }
  return items;
}

// Whether entry decodes, checksum and size agreeing, and to what.
bool Decodes(const Bytes& archive, const ArchiveEntry& entry, std::int32_t key, Bytes& out) {
  TMemoryStream source(archive), dest;
  TArchiver archiver;
  // The key must be the one the archive was written with; otherwise a failure would say nothing
  // about the candidate header.
  archiver.Key = key;
  ArchiveInfo info;
  info.start = 0;
  info.size = static_cast<std::int64_t>(archive.size());
  // Whatever standard exception the decoding raises counts as a refusal, and out then keeps its
  // old value. Callers look at out only after true.
  try {
    source.SetPosition(entry.data_offset);
    expand_entry(archiver, info, entry, source, dest);
  } catch (const std::exception&) {
    return false;
  }
  out = dest.Bytes();
  return true;
}

struct Sweep {
  WriteMethod method;
  std::int32_t key;
};

// LH5 is swept twice, the second time with a key, so that locked data is scanned as well.
const Sweep kSweeps[] = {{WriteMethod::kStored, 0},
                         {WriteMethod::kRle, 0},
                         {WriteMethod::kLzh, 0},
                         {WriteMethod::kLh5, 0},
                         {WriteMethod::kLh5, 4242}};

// Tries each byte position after the archive header as if an entry began there. The writer's own
// headers must pass; another position may pass the rule, but then its decoding has to fail.
TEST(SoundHeader, EveryOffsetOfRealArchives) {
  const std::vector<test::ArchiveItem> items = Items();
  for (const Sweep& s : kSweeps) {
    const Bytes archive = test::StampedArchive(s.method, items, s.key);
    const std::vector<std::size_t> offsets = test::EntryOffsets(archive);
    // The true header positions as a set, for a quick lookup at each of the many offsets.
    const std::set<std::size_t> headers(offsets.begin(), offsets.end());
    const SoundHeaderLimits limits{.archive_end = static_cast<std::int64_t>(archive.size())};
    // Counts the positions that pass without being real headers. Real ones leave the loop earlier,
    // so the limit below concerns false candidates alone.
    int candidates = 0;
    for (std::size_t p = kArchiveHeaderSize; p < archive.size(); ++p) {
      const std::optional<ArchiveEntry> entry =
          sound_entry_header(std::span(archive).subspan(p), static_cast<std::int64_t>(p), limits);
      // A real header must not be refused. It skips the decoding check, which expects failure and
      // would be wrong for it.
      if (headers.count(p) != 0) {
        EXPECT_TRUE(entry) << "the writer's header at " << p << " is sound";
        continue;
      }
      if (!entry) continue;
      ++candidates;
      Bytes decoded;
      EXPECT_FALSE(Decodes(archive, *entry, s.key, decoded))
          << "garbage at " << p << " decodes as good, method " << static_cast<int>(s.method);
    }
    // Scanned coded data yields few candidates at all.
    EXPECT_LT(candidates, 4) << "method " << static_cast<int>(s.method);
  }
}

// A flipped bit need not make the header unsound: a changed letter in the name, for example, can
// leave a good header whose data still decodes. What must not happen is that a coded entry decodes
// to different bytes.
TEST(SoundHeader, EveryBitOfAHeaderFlipped) {
  const std::vector<test::ArchiveItem> items = Items();
  for (const Sweep& s : kSweeps) {
    const Bytes archive = test::StampedArchive(s.method, items, s.key);
    const std::vector<std::size_t> offsets = test::EntryOffsets(archive);
    // Three entries with different kinds of data: 1 is binary, 7 is random noise and 22 is runs,
    // by n % 4 in Items.
    for (std::size_t k : {std::size_t{1}, std::size_t{7}, std::size_t{22}}) {
      const std::size_t at = offsets[k];
      // Covers the fixed header and the name. For entry 1, "files\part1.dat" has 15 bytes, so 25 +
      // 15 = 40 bytes give 320 flips. The length is read from the untouched archive, so flips in
      // the length field do not change the loop's bound.
      const std::size_t span = kEntryHeaderSize + DecodeEntryHeader(&archive[at]).NameLength;
      for (std::size_t i = 0; i < span * 8; ++i) {
        // A new copy for each flip keeps the difference from the real archive at exactly one bit.
        Bytes bent = archive;
        // Bit i is bit i % 8 of byte i / 8: i = 13 flips bit 5 of the header's second byte.
        bent[at + i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
        const std::optional<ArchiveEntry> entry =
            sound_entry_header(std::span(bent).subspan(at), static_cast<std::int64_t>(at),
                               {.archive_end = static_cast<std::int64_t>(bent.size())});
        // Stored data carries no checksum the reader checks, so only coded
        // entries can prove their bytes.
        Bytes decoded;
        // The order matters: the entry is looked into only once it is known to exist, and decoded
        // has meaning only after Decodes returned true.
        if (entry && entry->method != Method::kStored && Decodes(bent, *entry, s.key, decoded)) {
          // Entry k of the archive is item k, so the expected bytes come straight from the list it
          // was built from.
          EXPECT_EQ(decoded, items[k].data)
              << "bit " << i << " of entry " << k << ", method " << static_cast<int>(s.method);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kolt::api
