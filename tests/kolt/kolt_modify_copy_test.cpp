// SPDX-License-Identifier: MIT
// kolt add and delete copy the old archive while walking it, beside the
// entries they code: entries larger than the copy's buffer and entries
// across its end keep their stored bytes, the archive header's TotalSize
// counts copied and new entries together (and the empty last entry's
// extra one), and a name met twice in the old archive is matched at its
// last entry, the one extraction leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archiver/api/archive_reader.h"
#include "archiver/common/archive_format.h"
#include "platform/streams.h"
#include "tests/support/kolt_runner.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

struct Stored {
  std::string name;  // as stored, backslash separators
  Bytes bytes;       // header, name and data as in the archive
};

std::vector<Stored> EntriesIn(const fs::path& archive) {
  const Bytes bytes = ReadFile(archive);
  TMemoryStream stream(bytes);
  api::ArchiveReader reader(stream);
  std::vector<Stored> entries;
  for (const api::ArchiveEntry& e : reader) {
    auto from = static_cast<std::ptrdiff_t>(e.header_offset);
    auto to = static_cast<std::ptrdiff_t>(e.data_offset + e.packed_size);
    entries.push_back({e.stored_name, Bytes(bytes.begin() + from, bytes.begin() + to)});
  }
  return entries;
}

std::int32_t TotalSizeOf(const fs::path& archive) {
  const Bytes bytes = ReadFile(archive);
  return DecodeArchiveHeader(bytes.data()).TotalSize;
}

// An entry of a hand-made archive; its data is never decoded by add or
// delete, so a size may be what no file here could be.
struct Made {
  std::string name;
  Bytes data;                  // stored as it is
  std::int32_t original = -1;  // -1: data's size
  std::uint8_t method = kMethodStored;
  std::uint32_t date_time = 0x4A210000;  // 2017
};

Bytes MadeArchive(const std::vector<Made>& entries, std::int32_t total) {
  TArchiveHeader header;
  header.Magic = kArchiveMagic;
  for (int i = 0; i < 3; ++i) header.MethodID[i] = "LH5"[i];
  header.TotalSize = total;
  header.ArchiveType = caMulti;
  Bytes out(kArchiveHeaderSize);
  EncodeArchiveHeader(header, out.data());
  for (const Made& m : entries) {
    TEntryHeader e;
    e.NameLength = static_cast<std::uint16_t>(m.name.size());
    e.DateTime = m.date_time;
    e.Attributes = 0x20;
    e.OriginalSize = m.original >= 0 ? m.original : static_cast<std::int32_t>(m.data.size());
    e.CompressedSize = static_cast<std::int32_t>(m.data.size());
    e.Method = m.method;
    std::uint32_t sum = 0;
    for (std::uint8_t b : m.data) sum += b;
    e.Checksum = static_cast<std::int32_t>(sum);
    std::uint8_t raw[kEntryHeaderSize];
    EncodeEntryHeader(e, raw);
    out.insert(out.end(), raw, raw + kEntryHeaderSize);
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), m.data.begin(), m.data.end());
  }
  return out;
}

TEST(KoltModifyCopy, EveryKeptEntryKeepsItsStoredBytes) {
  ScratchDir dir;
  // 8,000 entries of 0 to 96 bytes put entry headers and data across the
  // end of any buffer up to several hundred KiB; one of 700,000 bytes is
  // larger; the last is empty.
  std::vector<Made> made;
  std::int32_t total = 1;
  for (int i = 0; i < 8000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d\\e%04d", i);
    made.push_back(
        {name, RandomBytes(static_cast<std::size_t>(i % 97), static_cast<std::uint32_t>(i))});
    if (i == 4000) made.push_back({"m.bin", RandomBytes(700000, 1)});
  }
  made.push_back({"z_empty", {}});
  for (const Made& m : made) total += static_cast<std::int32_t>(m.data.size());
  const fs::path base = dir / "base.kolt";
  const fs::path work = dir / "work.kolt";
  WriteFile(base, MadeArchive(made, total));
  const std::vector<Stored> before = EntriesIn(base);
  ASSERT_EQ(before.size(), made.size());

  fs::create_directories(dir / "new" / "d");
  WriteFile(dir / "new" / "d" / "e2000", TextBytes(3000, 7));  // now: newer than the entry
  WriteFile(dir / "new" / "n.txt", TextBytes(5000, 8));
  WriteFile(dir / "new" / "o_empty", Bytes{});
  const std::string w = work.string();
  const std::string from_new = (dir / "new").string();  // -C: the files stored by name
  using Names = std::function<bool(const std::string&)>;
  const Names none = [](const std::string&) { return false; };
  struct Case {
    std::vector<std::string> args;
    Names deleted;
    Names replaced;                  // in place, by a new entry of the name
    std::vector<std::string> added;  // new entries, after the old ones
  } cases[] = {
      {{"add", "-j", "1", w, "-C", from_new, "n.txt"}, none, none, {"n.txt"}},
      {{"add", "-j", "4", w, "-C", from_new, "n.txt", "o_empty"}, none, none, {"n.txt", "o_empty"}},
      {{"add", "-u", w, "-C", from_new, "."},
       none,
       [](const std::string& n) { return n == "d\\e2000"; },
       {"n.txt", "o_empty"}},
      {{"delete", w, "d/e1*"},
       [](const std::string& n) { return n.rfind("d\\e1", 0) == 0; },
       none,
       {}},
      {{"delete", w, "m.bin", "z_empty"},
       [](const std::string& n) { return n == "m.bin" || n == "z_empty"; },
       none,
       {}},
      {{"delete", w, "*"}, [](const std::string&) { return true; }, none, {}},
  };
  for (const Case& k : cases) {
    std::string shown;
    for (const std::string& a : k.args) shown += a + " ";
    SCOPED_TRACE(shown);
    fs::copy_file(base, work, fs::copy_options::overwrite_existing);
    auto r = Kolt(k.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<Stored> after = EntriesIn(work);
    std::vector<std::string> names, expected;
    for (const Stored& e : after) names.push_back(e.name);
    for (const Stored& e : before) {
      if (!k.deleted(e.name)) expected.push_back(e.name);
    }
    expected.insert(expected.end(), k.added.begin(), k.added.end());
    ASSERT_EQ(names, expected);
    for (std::size_t i = 0, at = 0; i < before.size(); ++i) {
      if (k.deleted(before[i].name)) continue;
      if (!k.replaced(before[i].name)) {
        EXPECT_EQ(after[at].bytes, before[i].bytes)
            << before[i].name << " was not copied as stored";
      }
      ++at;
    }
    // TotalSize agrees with the entries, the empty last one's extra one too.
    auto t = Kolt({"test", "-q", w});
    EXPECT_EQ(t.exit_code, 0) << t.err;
  }
}

TEST(KoltModifyCopy, TheTotalCountsCopiedAndNewEntriesTogether) {
  ScratchDir dir;
  // Its entry claims nearly all a TotalSize can hold; add never decodes it.
  const std::int32_t huge = 2'147'483'000;
  const fs::path base = dir / "base.kolt";
  const fs::path work = dir / "work.kolt";
  WriteFile(base, MadeArchive({{"huge.dat", Bytes{1, 2, 3, 4}, huge, kMethodRle}}, huge));
  fs::create_directories(dir / "new");
  WriteFile(dir / "new" / "more.txt", TextBytes(1000, 1));
  WriteFile(dir / "new" / "huge.dat", TextBytes(1000, 2));
  const std::string from_new = (dir / "new").string();
  struct Case {
    std::vector<std::string> args;
    int expected;
    std::string message;
  } cases[] = {
      {{"add", "-j", "1", work.string(), "-C", from_new, "more.txt"},
       1,
       "Archive total would exceed"},
      {{"add", "-j", "4", work.string(), "-C", from_new, "more.txt"},
       1,
       "Archive total would exceed"},
      // The entry replaced counts no more: 1,000 bytes in all.
      {{"add", "-u", work.string(), "-C", from_new, "huge.dat"}, 0, "1 added (1 replacing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    fs::copy_file(base, work, fs::copy_options::overwrite_existing);
    auto r = Kolt(c.args);
    EXPECT_EQ(r.exit_code, c.expected) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.expected != 0) {
      EXPECT_EQ(ReadFile(work), ReadFile(base)) << "the archive is not changed";
    } else {
      EXPECT_EQ(TotalSizeOf(work), 1000);
    }
  }
}

TEST(KoltModifyCopy, ANameMetTwiceIsMatchedAtItsLastEntry) {
  ScratchDir dir;
  const fs::path base = dir / "base.kolt";
  const fs::path work = dir / "work.kolt";
  const Bytes first = ToBytes("first");
  const Bytes second = ToBytes("second");
  WriteFile(base, MadeArchive({{"A.TXT", first}, {"other", ToBytes("x")}, {"a.txt", second}},
                              static_cast<std::int32_t>(first.size() + 1 + second.size())));
  fs::create_directories(dir / "new");
  WriteFile(dir / "new" / "a.txt", ToBytes("newer"));  // now: newer than 2017
  const std::string from_new = (dir / "new").string();
  const std::vector<Stored> before = EntriesIn(base);
  ASSERT_EQ(before.size(), 3u);

  fs::copy_file(base, work);
  auto left_out = Kolt({"add", "-k", work.string(), "-C", from_new, "a.txt"});
  EXPECT_EQ(left_out.exit_code, 1) << left_out.err;
  EXPECT_NE(left_out.err.find("\"a.txt\" is in the archive already"), std::string::npos)
      << left_out.err;
  EXPECT_EQ(ReadFile(work), ReadFile(base));

  auto update = Kolt({"add", "-u", work.string(), "-C", from_new, "a.txt"});
  EXPECT_EQ(update.exit_code, 0) << update.err;
  EXPECT_NE(update.err.find("1 added (1 replacing"), std::string::npos) << update.err;
  const std::vector<Stored> after = EntriesIn(work);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].bytes, before[0].bytes) << "the first entry of the name stays as stored";
  EXPECT_EQ(after[1].bytes, before[1].bytes);
  EXPECT_EQ(after[2].name, "a.txt") << "the last entry of the name is replaced";
  EXPECT_NE(after[2].bytes, before[2].bytes);
  auto t = Kolt({"test", "-q", work.string()});
  EXPECT_EQ(t.exit_code, 0) << t.err;
}

// What add -u leaves must extract as the newer file: extracting keeps the
// last entry of a name, so replacing only the first of two brings the old
// data back. Archives of either shape come from kolt create itself (a file
// named twice, or two names differing in letter case), with only a warning.
TEST(KoltModifyCopy, AnUpdateOfARepeatedNameExtractsAsTheNewerFile) {
  struct Case {
    const char* shape;
    std::vector<Made> entries;
  } cases[] = {
      {"the same name twice", {{"a.txt", ToBytes("first")}, {"a.txt", ToBytes("second")}}},
      {"names differing in case", {{"A.TXT", ToBytes("first")}, {"a.txt", ToBytes("second")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    ScratchDir dir;
    const fs::path work = dir / "work.kolt";
    WriteFile(work, MadeArchive(c.entries, 11));
    fs::create_directories(dir / "new");
    WriteFile(dir / "new" / "a.txt", ToBytes("newer"));  // now: newer than 2017
    auto update = Kolt({"add", "-u", work.string(), "-C", (dir / "new").string(), "a.txt"});
    ASSERT_EQ(update.exit_code, 0) << update.err;
    fs::create_directories(dir / "out");
    auto x = Kolt({"extract", "-q", "-j", "1", "-C", (dir / "out").string(), work.string()});
    ASSERT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(ReadFile(dir / "out" / "a.txt"), ToBytes("newer"))
        << "add -u reported the entry replaced; extraction brings back an older one";
  }
}

}  // namespace
}  // namespace kolt::test
