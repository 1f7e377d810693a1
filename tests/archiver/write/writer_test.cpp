// SPDX-License-Identifier: MIT
// The archive writer: what it writes comes back whole through the
// expansion, empty entries included, locked and stored as the rules say.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "archiver/codecs/codecs.h"
#include "archiver/write/archive_writer.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt {
namespace {

using test::Bytes;

using Item = test::ArchiveItem;

// The defaults give an unlocked archive. When entries is given, it receives one record per item in
// item order, which lets tests check the method, sizes and lock mode chosen for each.
Bytes Write(const std::vector<Item>& items, WriteMethod method, std::int32_t key = 0,
            std::vector<WrittenEntry>* entries = nullptr) {
  return test::WriteArchive(items, {.method = method, .key = key}, entries);
}

// Expands into a scratch folder; returns name -> content of what was listed.
std::map<std::string, Bytes> ExpandAll(const Bytes& archive, std::int32_t key = 0) {
  test::ScratchDir dir;
  TArchiver a;
  a.Key = key;
  a.MakeDirectories = true;
  a.SetTargetPath(ShortString(dir.path().string()));
  TMemoryStream s(archive);
  TStringList names;
  // A list naming nothing would select nothing; OnCheckFile collects instead.
  std::vector<std::string> written;
  // The handler sees the full target path, not the bare entry name, so the prefix has to come off
  // below.
  a.OnCheckFile = [&](ShortString& p, TProcessMode) { written.push_back(p.str()); };
  a.ExpandArchiveStream(s, nullptr);
  std::map<std::string, Bytes> result;
  // Read back from the archiver so that the cut matches the form it puts in front of each name.
  std::string prefix = a.TargetPath().str();
  for (const auto& w : written) {
    std::string rel = w.substr(prefix.size());
    std::string host = rel;
    // Only the copy used to open the file changes: "dir\sub\file" is read from dir/sub/file but
    // stays the key. Files must be read here, while dir is still in scope.
    std::replace(host.begin(), host.end(), '\\', '/');
    result[rel] = test::ReadFile(dir.path() / host);
  }
  return result;
}

TEST(Writer, EveryEntryComesBackEmptyOnesIncluded) {
  std::vector<std::vector<Item>> archives = {
      {{"a", test::ToBytes("abc")}, {"empty1", {}}, {"empty2", {}}},  // empty ones last
      {{"only-empty", {}}},
      {{"e1", {}}, {"e2", {}}, {"x", test::ToBytes("x")}},
      {},
  };
  for (const auto& items : archives) {
    for (WriteMethod m : {WriteMethod::kStored, WriteMethod::kRle, WriteMethod::kAuto}) {
      auto got = ExpandAll(Write(items, m));
      // Equal counts plus a successful at() for each distinct name mean nothing is missing and
      // nothing extra was listed. The archive without items must give an empty map.
      ASSERT_EQ(got.size(), items.size());
      for (const auto& it : items) EXPECT_EQ(got.at(it.name), it.data) << it.name;
    }
  }
}

TEST(Writer, StoresWhatDoesNotShrink) {
  std::vector<WrittenEntry> entries;
  Bytes random = test::RandomBytes(5000, 1);
  Bytes runs = test::RunBytes(50000, 2);
  Bytes markers(300, 0x94);  // RLE doubles these
  Write({{"random", random}, {"runs", runs}, {"markers", markers}}, WriteMethod::kRle, 0, &entries);
  // Stops the test here on a wrong count, since the lines below index entries.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].header.Method, kMethodStored);
  EXPECT_EQ(entries[1].header.Method, kMethodRle);
  EXPECT_LT(entries[1].header.CompressedSize, 50000);
  // Coding would take 600 bytes for these 300, so the entry falls back to stored and its
  // compressed size equals its plain size.
  EXPECT_EQ(entries[2].header.Method, kMethodStored);
  EXPECT_EQ(entries[2].header.CompressedSize, 300);
}

TEST(Writer, KeyLocksCodedEntriesOnly) {
  const std::int32_t key = 0x13572468;
  Bytes runs = test::RunBytes(40000, 3);
  Bytes random = test::RandomBytes(3000, 4);
  std::vector<WrittenEntry> entries;
  Bytes archive = Write({{"runs", runs}, {"random", random}}, WriteMethod::kRle, key, &entries);
  // Unsigned, so that both the byte sum and the added key wrap modulo 2^32 like the checksum in
  // the header.
  std::uint32_t sum = 0;
  for (auto b : runs) sum += b;
  EXPECT_EQ(entries[0].header.LockMode, 2);
  EXPECT_EQ(static_cast<std::uint32_t>(entries[0].header.Checksum), sum + key);
  EXPECT_EQ(entries[1].header.Method, kMethodStored);
  // This entry fell back to stored, so it stays unlocked although the same key was passed.
  EXPECT_EQ(entries[1].header.LockMode, 0);
  // One locked entry is enough to mark the whole archive.
  EXPECT_EQ(archive[17], 2) << "archive header LockMode";

  auto got = ExpandAll(archive, key);
  EXPECT_EQ(got.at("runs"), runs);
  EXPECT_EQ(got.at("random"), random);
  EXPECT_THROW(ExpandAll(archive, 0), EInvalidKey);
  // A key wrong in a single bit, 0x13572568, must be refused just like a missing one.
  EXPECT_THROW(ExpandAll(archive, key ^ 0x100), EInvalidKey);
}

TEST(Writer, NamesUseBackslashesAndFitTheFormat) {
  std::vector<WrittenEntry> entries;
  Write({{"dir/sub/file", test::ToBytes("1")}}, WriteMethod::kStored, 0, &entries);
  EXPECT_EQ(entries[0].name.str(), "dir\\sub\\file");
  TMemoryStream out;
  ArchiveWriter w(out, {});
  TMemoryStream data(test::ToBytes("x"));
  EXPECT_THROW(w.AddStream(data, std::string(256, 'n'), 0, 0x20), WriterError);
  // 255 characters is the longest name accepted. The refused call before it must leave the writer
  // usable, and a throw here would fail the test.
  w.AddStream(data, std::string(255, 'n'), 0, 0x20);
}

TEST(Writer, HeaderTotalCountsEveryEntry) {
  Bytes archive =
      Write({{"a", test::ToBytes("abc")}, {"b", test::ToBytes("de")}}, WriteMethod::kStored);
  // The total is a little-endian 32-bit value at offset 8, here 3 + 2 plain bytes.
  EXPECT_EQ(GetLe32(archive.data() + 8), 5u);
  archive = Write({{"a", test::ToBytes("abc")}, {"b", {}}}, WriteMethod::kStored);
  // 3 + 0 plain bytes, plus 1 because the last entry is empty.
  EXPECT_EQ(GetLe32(archive.data() + 8), 4u) << "one more so the empty last entry is reached";
}

TEST(Writer, ParseWriteMethod) {
  EXPECT_EQ(ParseWriteMethod("LZH"), WriteMethod::kLzh);
  EXPECT_EQ(ParseWriteMethod("non"), WriteMethod::kStored);
  EXPECT_EQ(ParseWriteMethod("auto"), WriteMethod::kAuto);
  // Tests that no method was found, not the value of one.
  EXPECT_FALSE(ParseWriteMethod("zip"));
}

TEST(Writer, ParseLh5Level) {
  EXPECT_EQ(ParseLh5Level("fast"), Lh5Level::kFast);
  EXPECT_EQ(ParseLh5Level("Exact"), Lh5Level::kExact);
  EXPECT_EQ(ParseLh5Level("BEST"), Lh5Level::kBest);
  EXPECT_FALSE(ParseLh5Level(""));
  // Input is matched whole: trailing blanks are not trimmed, and an empty string does not select a
  // default.
  EXPECT_FALSE(ParseLh5Level("best "));
  EXPECT_FALSE(ParseLh5Level("9"));
}

}  // namespace
}  // namespace kolt
