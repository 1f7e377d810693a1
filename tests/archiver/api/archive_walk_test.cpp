// SPDX-License-Identifier: MIT
// ArchiveWalk on its own: which entries it gives and how it says the
// archive ends (whole, cut short, bytes after the last entry, a TotalSize
// that disagrees, a damaged header), what it gives of each entry, and the
// helpers its header offers the readers (stamps, printable and stored
// names, opening an archive file).
#include "archiver/api/archive_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archiver/archiver_errors.h"
#include "platform/host_files.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"

namespace kolt::api {
namespace {

using test::Bytes;
using test::RawEntry;
using test::StoredEntry;

// What a walk gave from start to end.
struct Walked {
  std::vector<std::string> names;   // the entries next() gave, in order
  std::vector<std::string> beyond;  // those set_beyond was told of
  WalkVerdict verdict;
};

// Takes an archive from its header to its end. set_beyond is given before the first next(),
// because entries past TotalSize are told of while the walk finds its end. The verdict is read
// once next() has returned null.
Walked Walk(const Bytes& archive) {
  TMemoryStream stream(archive);
  TArchiver archiver;
  ArchiveWalk walk(archiver, stream);
  Walked w;
  walk.set_beyond([&](const ArchiveEntry& e) { w.beyond.push_back(e.name); });
  while (const ArchiveEntry* e = walk.next()) w.names.push_back(e->name);
  w.verdict = walk.verdict();
  EXPECT_EQ(walk.next(), nullptr) << "the end stays the end";
  return w;
}

Bytes Cut(Bytes archive, std::size_t size) {
  archive.resize(size);
  return archive;
}

// The cases add 7 bytes and 1 byte, fewer than the 25 of an entry header, so the tail cannot be
// read as another entry.
Bytes Append(Bytes archive, std::size_t n) {
  archive.insert(archive.end(), n, 0x55);
  return archive;
}

// a.txt: header at 21, data 51..54. b.txt: header at 54, data 84..89.
const RawEntry kA = StoredEntry("a.txt", "abc");
// The offsets come from 21 bytes of archive header and, for an entry, 25 bytes of header, then
// name and data: 21 + 25 + 5 = 51, 51 + 3 = 54, 54 + 25 + 5 = 84, 84 + 5 = 89. The cuts and
// expected messages below rest on them.
const RawEntry kB = StoredEntry("b.txt", "hello");

// fix_sizes is turned off so that the false length reaches the archive; CompressedSize is then set
// by hand. The name keeps its real bytes, so just the header is wrong.
RawEntry WithNameLength(RawEntry e, std::uint16_t length) {
  e.fix_sizes = false;
  e.header.NameLength = length;
  e.header.CompressedSize = static_cast<std::int32_t>(e.data.size());
  return e;
}

RawEntry WithOriginalSize(RawEntry e, std::int32_t size) {
  e.header.OriginalSize = size;
  return e;
}

TEST(ArchiveWalk, HowEachArchiveEnds) {
  const RawEntry empty = StoredEntry("e", "");
  // Stands behind a damaged header to show that the walk stops there: no case expects its name.
  // TotalSize 100 in those cases keeps the walk from ending before it meets the bad header.
  const RawEntry third = StoredEntry("c.txt", "z");
  // TotalSize is the sum of the original sizes, here 3 + 5 = 8, and the walk ends once the entries
  // given reach it. One more than the sum is accepted when the last entry is empty or there is
  // none (4 for 3 + 0), but 9 for 3 + 5 is damage. What lies past the end is then judged: a whole
  // entry with data is damage, an empty one a warning, and a broken or cut header counts as
  // trailing bytes.
  const struct Case {
    const char* what;
    Bytes archive;
    std::vector<std::string> names;
    std::string damage;
    // The defaults from here on stand for a readable header, no warning and no entry past
    // TotalSize; a case spells them out when it expects otherwise.
    bool header_damaged = false;
    std::string warning = {};
    std::vector<std::string> beyond = {};
  } cases[] = {
      {"exactly 21 bytes, TotalSize 0", test::BuildArchive({}, 0), {}, ""},
      {"exactly 21 bytes, TotalSize 1 as the writer gives it", test::BuildArchive({}, 1), {}, ""},
      {"exactly 21 bytes, TotalSize 5",
       test::BuildArchive({}, 5),
       {},
       "TotalSize 5 disagrees with the entries, which hold 0 bytes; the archive may be cut short "
       "after entry 0"},
      {"whole", test::BuildArchive({kA, kB}, 8), {"a.txt", "b.txt"}, ""},
      {"an empty last entry, TotalSize one more",
       test::BuildArchive({kA, empty}, 4),
       {"a.txt", "e"},
       ""},
      {"TotalSize one more without an empty last entry",
       test::BuildArchive({kA, kB}, 9),
       {"a.txt", "b.txt"},
       "TotalSize 9 disagrees with the entries, which hold 8 bytes; the archive may be cut short "
       "after entry 2"},
      {"an entry header cut short",
       Cut(test::BuildArchive({kA, kB}, 8), 54 + 10),
       {"a.txt"},
       "truncated archive: the entry header at offset 54 is cut short"},
      {"a name length past the end",
       Cut(test::BuildArchive({kA, kB}, 8), 54 + 25 + 2),
       {"a.txt"},
       "truncated archive: the entry header at offset 54 is cut short"},
      {"data past the end",
       Cut(test::BuildArchive({kA, kB}, 8), 89 - 2),
       {"a.txt", "b.txt"},
       "truncated archive: entry \"b.txt\" has 3 of its 5 bytes of data"},
      {"bytes after the last entry",
       Append(test::BuildArchive({kA, kB}, 8), 7),
       {"a.txt", "b.txt"},
       "7 bytes after the last entry, at offset 89"},
      {"one byte after the last entry",
       Append(test::BuildArchive({kA}, 3), 1),
       {"a.txt"},
       "1 byte after the last entry, at offset 54"},
      {"TotalSize reached with a whole entry to come",
       test::BuildArchive({kA, kB}, 3),
       {"a.txt"},
       "TotalSize 3 disagrees with the entries: it ends the archive after 1 entries, but 1 more (5 "
       "bytes) follow",
       false,
       "",
       {"b.txt"}},
      {"a negative TotalSize ends the archive before its first entry",
       test::BuildArchive({kA}, -1),
       {},
       "TotalSize -1 disagrees with the entries: it ends the archive after 0 entries, but 1 more "
       "(3 "
       "bytes) follow",
       false,
       "",
       {"a.txt"}},
      {"an empty entry past TotalSize",
       test::BuildArchive({kA, empty}, 3),
       {"a.txt"},
       "",
       false,
       "entry \"e\" is empty and lies past TotalSize; the expansion leaves it out",
       {"e"}},
      {"a negative size in the middle",
       test::BuildArchive({kA, WithOriginalSize(kB, -1), third}, 100),
       {"a.txt"},
       "Damaged entry header: negative size for \"b.txt\"",
       true},
      {"a name length above 255 in the middle",
       test::BuildArchive({kA, WithNameLength(kB, 300), third}, 100),
       {"a.txt"},
       "Damaged entry header: name length 300 is above 255, at offset 54",
       true},
      {"a damaged header after TotalSize is reached is bytes after the last entry",
       test::BuildArchive({kA, WithNameLength(kB, 300)}, 3),
       {"a.txt"},
       "35 bytes after the last entry, at offset 54"},
      {"a cut-short header after TotalSize is reached is bytes after the last entry",
       Cut(test::BuildArchive({kA, kB}, 3), 54 + 10),
       {"a.txt"},
       "10 bytes after the last entry, at offset 54"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Walked w = Walk(c.archive);
    EXPECT_EQ(w.names, c.names);
    // Entries told of through set_beyond are not counted.
    EXPECT_EQ(w.verdict.entries, static_cast<int>(c.names.size()));
    EXPECT_EQ(w.verdict.damage, c.damage);
    EXPECT_EQ(w.verdict.header_damaged, c.header_damaged);
    EXPECT_EQ(w.verdict.warning, c.warning);
    EXPECT_EQ(w.beyond, c.beyond);
  }
}

TEST(ArchiveWalk, FewerBytesThanAHeaderAreNoArchive) {
  for (std::size_t n : {0, 1, 20}) {
    SCOPED_TRACE(n);
    TMemoryStream stream(Cut(test::kFiftyFourByteArchive, n));
    TArchiver archiver;
    try {
      // The constructor itself must refuse, before next() is ever called; reaching the line below
      // means that the short stream was accepted.
      ArchiveWalk walk(archiver, stream);
      ADD_FAILURE() << "taken for an archive";
    } catch (const ENotAnArchive& e) {
      EXPECT_EQ(std::string(e.what()), "not an archive: " + std::to_string(n) +
                                           (n == 1 ? " byte" : " bytes") +
                                           ", shorter than a header");
    }
  }
  // Counted from the stream's position: 20 bytes after a prefix are no archive either.
  Bytes prefixed = Cut(test::kFiftyFourByteArchive, 20);
  // The stream now holds 30 bytes, more than a header's 21, but just 20 from position 10 on. A
  // check of the whole stream's size would let it pass.
  prefixed.insert(prefixed.begin(), 10, 0);
  TMemoryStream stream(prefixed);
  stream.SetPosition(10);
  TArchiver archiver;
  EXPECT_THROW(ArchiveWalk walk(archiver, stream), ENotAnArchive);
}

TEST(ArchiveWalk, ArchiveHeaderFaultsRaiseTheComponentsErrors) {
  // The return type is deduced as a value, so the info is copied out before the walk and its
  // stream go away. OnRecognize has to be set before the walk is made, as the header is judged
  // then.
  auto walk_of = [](const Bytes& archive, bool recognize = false) {
    TMemoryStream stream(archive);
    TArchiver archiver;
    if (recognize) archiver.OnRecognize = [](ShortString, bool& known) { known = true; };
    ArchiveWalk walk(archiver, stream);
    return walk.info();
  };
  Bytes magic = test::kFiftyFourByteArchive;
  magic[3] = 'X';
  EXPECT_THROW(walk_of(magic), EInvalidHeader);
  EXPECT_THROW(walk_of(test::BuildArchive({kA}, 3, "NON", 2)), EInvalidHeaderArchiveType);
  // Small letters do not make a known id. "APP" below passes because the handler vouches for it.
  EXPECT_THROW(walk_of(test::BuildArchive({kA}, 3, "non")), EUnrecognizedCompressionMethod);
  EXPECT_EQ(walk_of(test::BuildArchive({kA}, 3, "APP"), true).method_id, "APP");
}

TEST(ArchiveWalk, GivesEachEntryAsStoredAndWhereItLies) {
  RawEntry locked = StoredEntry(
      "Gr\xF6\xDF"
      "e.txt",
      "secret");
  // Not 1, so that lock_mode is seen to give the stored number while locked is a plain flag.
  locked.header.LockMode = 2;
  // The stored checksum no longer fits the data. The walk reads headers and does not decode, so it
  // must give the value as stored and name no damage.
  locked.header.Checksum += 7;
  locked.header.Attributes = kAttrReadOnly | kAttrArchive;
  locked.header.DateTime = 0x58C8A2D4;  // 2024-06-08 20:22:40
  const Bytes archive = test::BuildArchive({kA, locked}, 9, "LH5");
  // The archive after 7 bytes of something else, as in a setup executable.
  Bytes stream_bytes = archive;
  stream_bytes.insert(stream_bytes.begin(), 7, 0xEE);
  TMemoryStream stream(stream_bytes);
  // The walk takes the stream's position as the archive's start, so this comes before the walk is
  // made. Entry offsets still count from the start of the stream, hence the 7 added in the checks
  // below, while info.size leaves the prefix out.
  stream.SetPosition(7);
  TArchiver archiver;
  ArchiveWalk walk(archiver, stream);

  const ArchiveInfo& info = walk.info();
  EXPECT_EQ(info.method_id, "LH5");
  EXPECT_EQ(info.stored_method_id, "LH5");
  EXPECT_EQ(info.total_size, 9);
  EXPECT_EQ(info.archive_type, 1);
  EXPECT_EQ(info.start, 7);
  EXPECT_EQ(info.size, static_cast<std::int64_t>(archive.size()));

  const ArchiveEntry* a = walk.next();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->header_offset, 7 + 21);
  EXPECT_EQ(a->data_offset, 7 + 21 + 25 + 5);
  // A caller can read the data at once, without a seek.
  EXPECT_EQ(stream.Position(), a->data_offset) << "the stream waits at the entry's data";
  char data[3];
  ASSERT_EQ(stream.Read(data, 3), 3);
  EXPECT_EQ(std::string(data, 3), "abc");
  EXPECT_FALSE(a->locked);
  EXPECT_EQ(a->date_time.text(), "1996-01-01 12:00:00");

  // The caller moved the stream; the walk finds the next header itself.
  const ArchiveEntry* b = walk.next();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->header_offset, 7 + 54);
  EXPECT_EQ(b->name, "Größe.txt");
  EXPECT_EQ(b->stored_name, locked.name);
  EXPECT_EQ(b->original_size, 6);
  EXPECT_EQ(b->packed_size, 6);
  EXPECT_EQ(b->method, Method::kStored);
  EXPECT_EQ(b->dos_date_time, 0x58C8A2D4u);
  EXPECT_EQ(b->date_time.iso_text(), "2024-06-08T20:22:40");
  EXPECT_TRUE(b->read_only());
  EXPECT_TRUE(b->locked);
  EXPECT_EQ(b->lock_mode, 2);
  EXPECT_EQ(b->checksum, locked.header.Checksum);
  EXPECT_EQ(walk.next(), nullptr);
  EXPECT_EQ(walk.verdict().damage, "");
  EXPECT_EQ(walk.verdict().entries, 2);

  // Again from the first entry, the verdict built anew.
  walk.rewind();
  ASSERT_NE(walk.next(), nullptr);
  EXPECT_EQ(walk.next()->name, "Größe.txt");
  EXPECT_EQ(walk.next(), nullptr);
  EXPECT_EQ(walk.verdict().entries, 2);
  EXPECT_EQ(walk.verdict().damage, "");
}

// Headers that straddle the walk's read-ahead, and data larger than it,
// are found where the archive has them.
TEST(ArchiveWalk, EntriesAcrossTheReadAheadLieWhereTheArchiveHasThem) {
  std::vector<RawEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    // Lengths from 0 to 39 keep shifting where the headers fall, so that they meet the edges of
    // the read-ahead at different points.
    std::string text(static_cast<std::size_t>(i % 40), 'x');
    if (i == 1500) text.assign(70000, 'y');
    entries.push_back(StoredEntry(test::Numbered("n", static_cast<std::uint32_t>(i)), text));
  }
  const Bytes archive = test::BuildArchive(entries);
  const std::vector<std::size_t> offsets = test::EntryOffsets(archive);
  TMemoryStream stream(archive);
  TArchiver archiver;
  ArchiveWalk walk(archiver, stream);
  std::size_t i = 0;
  while (const ArchiveEntry* e = walk.next()) {
    // Guards the index below. ASSERT stops at the first entry out of step, since each one after it
    // would probably fail too.
    ASSERT_LT(i, offsets.size());
    ASSERT_EQ(e->header_offset, static_cast<std::int64_t>(offsets[i])) << "entry " << i;
    ASSERT_EQ(e->name, entries[i].name);
    ++i;
  }
  EXPECT_EQ(i, entries.size());
  EXPECT_EQ(walk.verdict().damage, "");
}

TEST(DosDateTime, UnpacksAndKnowsARealDate) {
  // Year since 1980 in 7 bits, month in 4, day in 5, hour in 5, minute in 6, halved seconds in 5.
  // 0x20216000 thus holds 16, 1, 1, 12, 0, 0: noon on 1 January 1996. Nothing is masked, so a
  // value too large for its field would spill into the next one.
  auto packed = [](int y, int mo, int d, int h, int mi, int s) {
    auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    return u(y - 1980) << 25 | u(mo) << 21 | u(d) << 16 | u(h) << 11 | u(mi) << 5 | u(s / 2);
  };
  // The impossible values still fit their bit fields, so text() must show them as they are and
  // valid() has to tell them apart. 2000 is a leap year because 400 divides it; 2100 is not. 2107
  // is 1980 + 127, the last year that 7 bits can hold.
  const struct {
    std::uint32_t packed;
    std::string text;
    bool valid;
  } cases[] = {
      {0x20216000, "1996-01-01 12:00:00", true},
      {0, "1980-00-00 00:00:00", false},  // a zero stamp
      {packed(2107, 12, 31, 23, 59, 58), "2107-12-31 23:59:58", true},
      {packed(2000, 2, 29, 0, 0, 0), "2000-02-29 00:00:00", true},
      {packed(2024, 2, 29, 0, 0, 0), "2024-02-29 00:00:00", true},
      {packed(2023, 2, 29, 0, 0, 0), "2023-02-29 00:00:00", false},
      {packed(2100, 2, 29, 0, 0, 0), "2100-02-29 00:00:00", false},
      {packed(2001, 4, 31, 0, 0, 0), "2001-04-31 00:00:00", false},
      {packed(2001, 13, 1, 0, 0, 0), "2001-13-01 00:00:00", false},
      {packed(2001, 1, 1, 24, 0, 0), "2001-01-01 24:00:00", false},
      {packed(2001, 1, 1, 0, 60, 0), "2001-01-01 00:60:00", false},
      {packed(2001, 1, 1, 0, 0, 60), "2001-01-01 00:00:60", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DosDateTime t = unpack_dos_date_time(c.packed);
    EXPECT_EQ(t.text(), c.text);
    EXPECT_EQ(t.valid(), c.valid);
  }
  EXPECT_EQ(unpack_dos_date_time(0x20216000).iso_text(), "1996-01-01T12:00:00");
}

TEST(PrintableName, EscapesWhatCouldSteerATerminal) {
  // Return, newline and tab get short escapes; other control characters and the bytes that 1252
  // leaves undefined get \x and two capital hex digits; the rest becomes UTF-8. The string with a
  // NUL needs its length given, or it would end after three characters.
  const struct {
    std::string stored;
    std::string shown;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"a\rb\nc\td", "a\\rb\\nc\\td"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[2J", "\\x1B[2J"},
      {"del\x7F", "del\\x7F"},
      {"\x81\x8D\x8F\x90\x9D", "\\x81\\x8D\\x8F\\x90\\x9D"},  // 1252's holes
      {"Gr\xF6\xDF"
       "e \x80",
       "Größe €"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(printable_name(c.stored), c.shown);
  }
}

TEST(StoredNameOf, Gives1252OrRefusesRatherThanCut) {
  EXPECT_EQ(stored_name_of("Größe €.txt"),
            "Gr\xF6\xDF"
            "e \x80.txt");
  EXPECT_EQ(stored_name_of(std::string(255, 'n')), std::string(255, 'n'));
  // The limit of 255 counts bytes of the stored form, so a name of twice that length in UTF-8
  // still fits. One more umlaut, in the refused cases, makes 256.
  std::string umlauts;
  for (int i = 0; i < 255; ++i) umlauts += "ä";  // 510 bytes of UTF-8, 255 of 1252
  EXPECT_EQ(stored_name_of(umlauts).size(), 255u);
  const struct {
    std::string name;
    std::string says;
  } refused[] = {
      {std::string(256, 'n'), "is 256 bytes long in the archive's code page; the format holds 255"},
      {umlauts + "ä", "is 256 bytes long"},
      {"\xE6\xBC\xA2.txt", "holds a character that the archive's code page (Windows-1252) lacks"},
      {"bad\xFF.txt", "lacks"},  // not UTF-8
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.says);
    try {
      stored_name_of(c.name, "member name");
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      // rfind from position 0 can match at the very start alone, so this asks whether the message
      // begins with the label passed in.
      EXPECT_EQ(what.rfind("member name \"", 0), 0u) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
  }
}

TEST(OpenArchive, OnlyARegularFile) {
  test::ScratchDir dir;
  test::WriteFile(dir / "a.kolt", test::kFiftyFourByteArchive);
  // This stream stays open to the end of the test, so the second open below would fail if the
  // first kept other readers out.
  std::unique_ptr<TFileStream> file = open_archive(FsText(dir / "a.kolt"));
  EXPECT_EQ(file->Size(), 54);
  // Readers side by side.
  std::unique_ptr<TFileStream> again = open_archive(FsText(dir / "a.kolt"));
  TArchiver archiver;
  ArchiveWalk walk(archiver, *again);
  EXPECT_EQ(walk.next()->name, "A.TXT");

  try {
    // A folder is turned down with the same class as a missing file, so the message has to name
    // the reason.
    open_archive(FsText(dir.path()));
    ADD_FAILURE() << "a folder opened";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("an archive must be a regular file (this is a folder)"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(open_archive(FsText(dir / "missing.kolt")), EFOpenError);
}

}  // namespace
}  // namespace kolt::api
