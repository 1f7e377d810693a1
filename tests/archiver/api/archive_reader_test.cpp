// SPDX-License-Identifier: MIT
// ArchiveReader: entries come out with every field as written, expand to
// their data, locked ones only with the key, and damaged archives raise
// the component's errors at the step where the damage is met.
#include "archiver/api/archive_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "archiver/write/archive_writer.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt::api {
namespace {

using test::Bytes;

using Item = test::ArchiveItem;

// 2021-03-04 05:06:08 in DOS form.
constexpr std::uint32_t kStamp = ((41u << 9 | 3u << 5 | 4u) << 16) | (5u << 11 | 6u << 5 | 4u);

// The tests pick these by index: 0 is text that gets smaller when coded, 1 has attributes 0x21,
// whose low bit is read-only, and 2 has no data. The list is built on the first call, and being
// static it keeps the returned reference valid.
const std::vector<Item>& Items() {
  static const std::vector<Item> items = {
      {"Gr\xF6\xDF"
       "e.txt",
       test::TextBytes(40000, 1), 0x20, kStamp},
      {"sub\\data.bin", test::BinaryBytes(9000, 2), 0x21, kStamp},
      {"empty", {}, 0x20, kStamp},
  };
  return items;
}

Bytes Write(WriteMethod method, std::int32_t key = 0) {
  return test::WriteArchive(Items(), {.method = method, .key = key});
}

TEST(ArchiveReader, ListsEveryFieldAndExpandsEachEntry) {
  TMemoryStream archive(Write(WriteMethod::kLh5));
  ArchiveReader reader(archive);
  EXPECT_EQ(reader.method_id(), "LH5");
  std::vector<ArchiveEntry> entries = reader.entries();
  ASSERT_EQ(entries.size(), Items().size());

  // name is in UTF-8, while stored_name keeps the archive's own 1252 bytes, so the two differ as
  // soon as a name leaves ASCII.
  EXPECT_EQ(entries[0].name, "Größe.txt");
  EXPECT_EQ(entries[0].stored_name, Items()[0].name);
  EXPECT_EQ(entries[1].name, "sub\\data.bin");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.original_size, static_cast<std::int32_t>(Items()[i].data.size()));
    EXPECT_EQ(e.attributes, Items()[i].attributes);
    EXPECT_FALSE(e.locked);
    DosDateTime t = e.date_time;
    // A DOS stamp counts seconds in twos: the 4 in kStamp's lowest five bits comes out as 8.
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
              std::vector<int>({2021, 3, 4, 5, 6, 8}));
    EXPECT_EQ(reader.read(e), Items()[i].data);
  }
  EXPECT_EQ(entries[0].method, Method::kLh5);
  // The text has to shrink here; had it been stored, the read above would prove nothing about
  // decoding.
  EXPECT_LT(entries[0].packed_size, entries[0].original_size);
  EXPECT_EQ(entries[2].method, Method::kStored);  // nothing to gain: stored
  EXPECT_TRUE(entries[1].read_only());
}

TEST(ArchiveReader, ExpandingWhileIteratingKeepsTheWalkInStep) {
  TMemoryStream archive(Write(WriteMethod::kAuto));
  ArchiveReader reader(archive);
  std::size_t i = 0;
  // expand works on the same stream as the walk and moves it, so the iterator must find the next
  // header by itself and not rely on where the stream stands.
  for (const ArchiveEntry& e : reader) {
    TMemoryStream out;
    reader.expand(e, out);
    EXPECT_EQ(out.Bytes(), Items().at(i).data);
    ++i;
  }
  EXPECT_EQ(i, Items().size());
  EXPECT_EQ(reader.entries().size(), Items().size());  // a second walk starts again
}

TEST(ArchiveReader, LockedEntriesNeedTheKey) {
  constexpr std::int32_t kKey = 0x2468ACE;
  TMemoryStream archive(Write(WriteMethod::kLzh, kKey));
  ArchiveReader reader(archive);
  // A copy, so it outlives the temporary vector. It is listed before a key is set: listing needs
  // none.
  ArchiveEntry coded = reader.entries().at(0);
  ASSERT_TRUE(coded.locked);

  // The order matters: a key stays set in the reader, so the case without one has to come first.
  // The last read also shows that two failed tries leave the reader usable.
  EXPECT_THROW(reader.read(coded), EInvalidKey);  // no key
  reader.set_key(kKey + 1);
  EXPECT_THROW(reader.read(coded), EInvalidKey);  // wrong key
  reader.set_key(kKey);
  EXPECT_EQ(reader.read(coded), Items()[0].data);
}

// The steps in the order a reader takes them. A case names the step where its damage must show;
// the steps before it must raise nothing.
enum class Step { kOpen, kIterate, kRead };

// Which exception a call raised, by class; "none" when it returned.
std::string Raised(const std::function<void()>& call) {
  // The first handler that fits is taken, so the general Exception has to stand last.
  try {
    call();
  } catch (const EInvalidHeader&) {
    return "EInvalidHeader";
  } catch (const EUnrecognizedCompressionMethod&) {
    return "EUnrecognizedCompressionMethod";
  } catch (const EDamagedEntryHeader&) {
    return "EDamagedEntryHeader";
  } catch (const EBadChecksum&) {
    return "EBadChecksum";
  } catch (const EReadError&) {
    return "EReadError";
  } catch (const Exception& e) {
    return std::string("other: ") + e.what();
  }
  return "none";
}

TEST(ArchiveReader, DamageRaisesWhereItIsMet) {
  // One run-length entry: its data is checksummed and every byte counts.
  Bytes data = test::RunBytes(5000, 9);
  TMemoryStream plain;
  {
    ArchiveWriter writer(plain, {.method = WriteMethod::kRle});
    TMemoryStream source(data);
    writer.AddStream(source, "a.txt", kStamp, 0x20);
    writer.Finish();
  }
  const Bytes good = plain.Bytes();
  constexpr std::size_t kEntry = kArchiveHeaderSize;  // first entry header
  // The 5 is the length of the name "a.txt", which lies between the entry header and the data.
  constexpr std::size_t kData = kEntry + kEntryHeaderSize + 5;

  // Setting the second byte of the little-endian NameLength turns 5 into 0x0105, which is 261 and
  // above the limit. 0x80 in the top byte of OriginalSize sets the sign bit, so 5000 reads as a
  // negative number.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    Step step;
    const char* raised;
  } cases[] = {
      {"bad magic", [](Bytes& b) { b[0] = 'X'; }, Step::kOpen, "EInvalidHeader"},
      {"unknown archive method", [](Bytes& b) { b[5] = 'Q'; }, Step::kOpen,
       "EUnrecognizedCompressionMethod"},
      // NameLength is the first field of the entry header.
      {"name length above 255", [](Bytes& b) { b[kEntry + 1] = 0x01; }, Step::kIterate,
       "EDamagedEntryHeader"},
      // OriginalSize: bytes 8..11 of the entry header.
      {"negative size", [](Bytes& b) { b[kEntry + 11] = 0x80; }, Step::kIterate,
       "EDamagedEntryHeader"},
      {"flipped data byte", [](Bytes& b) { b[kData + 10] ^= 0x01; }, Step::kRead, "EBadChecksum"},
      {"data cut short", [](Bytes& b) { b.resize(b.size() - 100); }, Step::kRead, "EBadChecksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good;
    c.damage(bytes);
    TMemoryStream archive(bytes);
    // Held by pointer so that it can be built inside Raised and still serve the later steps. It
    // stays null when the constructor raises, which is why a kOpen case ends before the entries
    // are asked for.
    std::unique_ptr<ArchiveReader> reader;
    std::vector<ArchiveEntry> entries;
    std::string open = Raised([&] { reader = std::make_unique<ArchiveReader>(archive); });
    if (c.step == Step::kOpen) {
      EXPECT_EQ(open, c.raised);
      continue;
    }
    ASSERT_EQ(open, "none");
    std::string iterate = Raised([&] { entries = reader->entries(); });
    if (c.step == Step::kIterate) {
      EXPECT_EQ(iterate, c.raised);
      continue;
    }
    ASSERT_EQ(iterate, "none");
    ASSERT_EQ(entries.size(), 1u);
    // Makes sure the data was coded and not stored, so that the damage hits run-length code.
    ASSERT_EQ(entries[0].method, Method::kRle);
    EXPECT_EQ(Raised([&] { reader->read(entries[0]); }), c.raised);
  }
}

TEST(ArchiveReader, MissingFileRaisesOpenError) {
  test::ScratchDir dir;
  EXPECT_THROW(ArchiveReader(dir / "missing.kolt"), EFOpenError);
}

// find takes '/' and '\' alike, as patterns do; every other character of
// the name still counts.
TEST(ArchiveReader, FindTakesEitherSeparator) {
  const std::vector<Item> items = {
      {"sub\\data.bin", test::ToBytes("1")},
      {"dir/named-with-slash.txt", test::ToBytes("2")},  // stored with a backslash
      {"a\\b\\c", test::ToBytes("3")},
  };
  TMemoryStream archive(test::WriteArchive(items, {}));
  ArchiveReader reader(archive);
  // Separators match one for one: a doubled, missing or leading one makes a different name, which
  // the archive does not have.
  const struct {
    const char* name;
    const char* found;  // the stored name found, or null
  } cases[] = {
      {"sub\\data.bin", "sub\\data.bin"},
      {"sub/data.bin", "sub\\data.bin"},
      {"SUB/DATA.BIN", "sub\\data.bin"},
      {"dir/named-with-slash.txt", "dir\\named-with-slash.txt"},
      {"dir\\named-with-slash.txt", "dir\\named-with-slash.txt"},
      {"a/b\\c", "a\\b\\c"},
      {"sub//data.bin", nullptr},
      {"subdata.bin", nullptr},
      {"/sub/data.bin", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ArchiveEntry> e = reader.find(c.name);
    // ASSERT ends the test on a mismatch, so below it a found entry means that c.found is not null
    // and can be compared as text.
    ASSERT_EQ(e.has_value(), c.found != nullptr);
    if (e) {
      EXPECT_EQ(e->stored_name, c.found);
    }
  }
}

}  // namespace
}  // namespace kolt::api
