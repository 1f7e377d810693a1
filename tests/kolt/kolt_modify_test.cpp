// SPDX-License-Identifier: MIT
// kolt add and delete write a new archive in the old one's place: entries
// that stay keep their stored bytes exactly (locked ones stay locked), new
// ones are coded as create codes them, a name already present is replaced
// (with --update only by a newer file, with -k never), adding to a keyed archive
// needs its key, and a damaged archive, a pattern that matches nothing or
// "-" change nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/api/archive_reader.h"
#include "platform/streams.h"
#include "tests/support/kolt_runner.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

// One entry as a value of its own, so entries from the archive before and after a run can be
// compared byte by byte.
struct Entry {
  std::string name;  // "/" separators
  bool locked;
  Bytes stored;  // header, name and data as in the archive
};

// Loads the whole archive and walks it with the library's reader, without giving a key. Each entry
// gets its own copy of its bytes, so the result stays usable after the stream and reader are gone.
// The order is the reader's, which the callers compare by position.
std::vector<Entry> EntriesIn(const fs::path& archive) {
  const Bytes bytes = ReadFile(archive);
  TMemoryStream stream(bytes);
  api::ArchiveReader reader(stream);
  std::vector<Entry> entries;
  for (const api::ArchiveEntry& e : reader) {
    std::string n = e.name;
    // Lets the expected names below be written with "/" whichever separator the reader hands out.
    std::replace(n.begin(), n.end(), '\\', '/');
    // The span starts before the data: back over the name as stored, then over the 25 header
    // bytes. With data_offset 130 and a 5-byte stored name it starts at 100. The size is cast to a
    // signed type so the subtraction stays signed.
    auto from = static_cast<std::ptrdiff_t>(e.data_offset - 25 -
                                            static_cast<std::int64_t>(e.stored_name.size()));
    auto to = static_cast<std::ptrdiff_t>(e.data_offset + e.packed_size);
    entries.push_back({n, e.locked, Bytes(bytes.begin() + from, bytes.begin() + to)});
  }
  return entries;
}

std::vector<std::string> NamesOf(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

// Exact, case-sensitive match; null when the name is absent. The pointer goes into the caller's
// vector, so that vector must outlive it unchanged.
const Entry* Find(const std::vector<Entry>& entries, const std::string& name) {
  for (const Entry& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// tree/ of three entries, archived as base.kolt; new/ with files to add.
struct Fixture {
  // Declared first because the initializers of base and work use it.
  ScratchDir dir;
  fs::path base = dir / "base.kolt";
  fs::path work = dir / "work.kolt";

  explicit Fixture(const std::vector<std::string>& env = {}) {
    fs::create_directories(dir / "tree" / "sub");
    WriteFile(dir / "tree" / "a.txt", TextBytes(3000, 1));
    WriteFile(dir / "tree" / "sub" / "b.txt", TextBytes(4000, 2));
    WriteFile(dir / "tree" / "sub" / "c.log", TextBytes(5000, 3));
    SetModifiedTime(dir / "tree" / "a.txt", 1'500'000'000);
    fs::create_directories(dir / "new");
    WriteFile(dir / "new" / "a.txt", TextBytes(2500, 4));
    WriteFile(dir / "new" / "n.txt", TextBytes(6000, 5));
    auto c =
        Kolt({"create", "-q", base.string(), "-C", (dir / "tree").string(), "."}, {.env = env});
    EXPECT_EQ(c.exit_code, 0) << c.err;
  }
  void Reset() const { fs::copy_file(base, work, fs::copy_options::overwrite_existing); }
};

TEST(KoltModify, AddAndDeleteTable) {
  Fixture f;
  const std::string work = f.work.string();
  const std::string from_new = (f.dir / "new").string();  // -C: the files stored by name
  struct Case {
    std::vector<std::string> args;  // the archive is "work"
    int expected;
    std::vector<std::string> names;  // after the run
    std::vector<std::string> kept;   // entries whose stored bytes are the old ones
    std::string message;             // on standard error
  } cases[] = {
      {{"add", "work", "-C", from_new, "n.txt"},
       0,
       {"a.txt", "sub/b.txt", "sub/c.log", "n.txt"},
       {"a.txt", "sub/b.txt", "sub/c.log"},
       "1 added"},
      {{"add", "-k", "work", "-C", from_new, "a.txt"},
       1,
       {"a.txt", "sub/b.txt", "sub/c.log"},
       {"a.txt", "sub/b.txt", "sub/c.log"},
       "is in the archive already"},
      {{"add", "work", "-C", from_new, "a.txt"},
       0,
       {"a.txt", "sub/b.txt", "sub/c.log"},
       {"sub/b.txt", "sub/c.log"},
       "1 added (1 replacing"},
      // Newer than the entry (its file's time was set back): replaced in place.
      {{"add", "-u", "work", "-C", from_new, "a.txt", "n.txt"},
       0,
       {"a.txt", "sub/b.txt", "sub/c.log", "n.txt"},
       {"sub/b.txt", "sub/c.log"},
       "2 added (1 replacing"},
      {{"add", "--update", "-m", "non", "-j", "1", "work", "-C", from_new, "n.txt"},
       0,
       {"a.txt", "sub/b.txt", "sub/c.log", "n.txt"},
       {"a.txt", "sub/b.txt", "sub/c.log"},
       ""},
      {{"delete", "work", "*.log"}, 0, {"a.txt", "sub/b.txt"}, {"a.txt", "sub/b.txt"}, "1 deleted"},
      {{"delete", "work", "SUB"}, 0, {"a.txt"}, {"a.txt"}, "2 deleted"},
      {{"delete", "work", "a.txt", "nothing*"},
       1,
       {"sub/b.txt", "sub/c.log"},
       {"sub/b.txt", "sub/c.log"},
       "nothing*: no such entry"},
      {{"delete", "work", "nothing"},
       1,
       {"a.txt", "sub/b.txt", "sub/c.log"},
       {"a.txt", "sub/b.txt", "sub/c.log"},
       "nothing: no such entry"},
      {{"delete", "-", "a.txt"},
       2,
       {"a.txt", "sub/b.txt", "sub/c.log"},
       {"a.txt", "sub/b.txt", "sub/c.log"},
       "cannot take \"-\""},
      {{"add", "-", "-C", from_new, "n.txt"},
       2,
       {"a.txt", "sub/b.txt", "sub/c.log"},
       {"a.txt", "sub/b.txt", "sub/c.log"},
       "cannot take \"-\""},
  };
  const std::vector<Entry> before = EntriesIn(f.base);
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    f.Reset();
    // The file in tree/ is from 2017; new/a.txt is from now.
    std::vector<std::string> args = c.args;
    std::replace(args.begin(), args.end(), std::string("work"), work);
    auto r = Kolt(args);
    EXPECT_EQ(r.exit_code, c.expected) << r.err;
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    std::vector<Entry> after = EntriesIn(f.work);
    EXPECT_EQ(NamesOf(after), c.names);
    for (const std::string& name : c.kept) {
      const Entry* old = Find(before, name);
      const Entry* now = Find(after, name);
      ASSERT_TRUE(old != nullptr && now != nullptr) << name;
      EXPECT_EQ(now->stored, old->stored) << name << " was not copied as stored";
    }
    auto t = Kolt({"test", "-q", work});
    EXPECT_EQ(t.exit_code, 0) << t.err;
  }

  // An older file does not replace a newer entry.
  f.Reset();
  SetModifiedTime(f.dir / "new" / "a.txt", 1'000'000'000);
  auto older = Kolt({"add", "-u", work, "-C", (f.dir / "new").string(), "a.txt"});
  EXPECT_EQ(older.exit_code, 0) << older.err;
  EXPECT_EQ(ReadFile(f.work), ReadFile(f.base)) << "nothing to add: the archive is as it was";
}

// A file whose name is an entry's: replaced by default, with -u only when
// the file is newer, with -k never (and named, status 1); -v names each
// entry replaced or kept.
TEST(KoltModify, SameNameTable) {
  Fixture f;
  const fs::path file = f.dir / "new" / "a.txt";
  constexpr std::int64_t kNewer = 1'700'000'000;  // 2023; the entry is from 2017
  constexpr std::int64_t kOlder = 1'000'000'000;  // 2001
  struct Case {
    std::vector<std::string> options;
    std::int64_t file_time;
    int expected;
    bool replaced;
    std::string message;  // on standard error; "" for none of the notes below
  } cases[] = {
      {{"-v"}, kNewer, 0, true, "replaces \"a.txt\""},
      {{"-v"}, kOlder, 0, true, "replaces \"a.txt\""},
      {{}, kOlder, 0, true, ""},
      {{"-v", "-u"}, kNewer, 0, true, "replaces \"a.txt\""},
      {{"-v", "--update"}, kOlder, 0, false, "kept \"a.txt\": the entry is as new"},
      {{"-u"}, kOlder, 0, false, ""},
      {{"-v", "-k"}, kNewer, 1, false, "left out: \"a.txt\" is in the archive already"},
      {{"--keep-old-files"}, kOlder, 1, false, "left out: \"a.txt\" is in the archive already"},
      {{"-u", "-k"}, kNewer, 2, false, "-u and -k do not go together"},
  };
  const Entry* old = nullptr;
  const std::vector<Entry> before = EntriesIn(f.base);
  old = Find(before, "a.txt");
  ASSERT_NE(old, nullptr);
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.options) shown += a + " ";
    SCOPED_TRACE(shown + std::to_string(c.file_time));
    f.Reset();
    SetModifiedTime(file, c.file_time);
    std::vector<std::string> args = {"add"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(),
                {f.work.string(), "-C", file.parent_path().string(), file.filename().string()});
    auto r = Kolt(args);
    EXPECT_EQ(r.exit_code, c.expected) << r.err;
    if (c.message.empty()) {
      EXPECT_EQ(r.err.find("replaces \""), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("kept \""), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    std::vector<Entry> after = EntriesIn(f.work);
    EXPECT_EQ(NamesOf(after), (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/c.log"}));
    const Entry* now = Find(after, "a.txt");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->stored != old->stored, c.replaced);
  }
}

TEST(KoltModify, TheSameArchiveForEveryJobCount) {
  Fixture f;
  Bytes first;
  for (const char* jobs : {"1", "4"}) {
    f.Reset();
    auto r = Kolt({"add", "-q", "-j", jobs, f.work.string(), "-C", (f.dir / "new").string(), "."});
    EXPECT_EQ(r.exit_code, 0) << "a.txt replaces its entry: " << r.err;
    if (first.empty()) {
      first = ReadFile(f.work);
    } else {
      EXPECT_EQ(ReadFile(f.work), first) << "-j " << jobs;
    }
  }
}

// add stores a name as create does, in the archive's code page, and finds
// it again: a UTF-8 name stored as it came listed as "GrÃ¶ÃŸe.txt" and was
// never matched, so a second add put in a second entry of that name.
TEST(KoltModify, AddStoresNamesOutsideAsciiAsCreateDoes) {
  Fixture f;
  const fs::path umlaut = f.dir / "new" / "Größe.txt";
  WriteFile(umlaut, TextBytes(700, 6));
  const std::string stored =
      "Gr\xF6\xDF"
      "e.txt";
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    f.Reset();
    auto first = Kolt({"add", "-q", "-j", jobs, f.work.string(), "-C", (f.dir / "new").string(),
                       umlaut.filename().string()});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    std::vector<Entry> after = EntriesIn(f.work);
    ASSERT_EQ(NamesOf(after),
              (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/c.log", "Größe.txt"}));
    const Bytes& e = after.back().stored;
    EXPECT_EQ(
        std::string(e.begin() + 25, e.begin() + 25 + static_cast<std::ptrdiff_t>(stored.size())),
        stored);
    auto again = Kolt({"add", "-k", "-j", jobs, f.work.string(), "-C", (f.dir / "new").string(),
                       umlaut.filename().string()});
    EXPECT_EQ(again.exit_code, 1) << again.err;
    EXPECT_NE(again.err.find("is in the archive already"), std::string::npos) << again.err;
    EXPECT_EQ(EntriesIn(f.work).size(), 4u);
  }
}

TEST(KoltModify, AKeyedArchiveNeedsItsKey) {
  Fixture f({"KOLT_KEY=77"});
  const std::string work = f.work.string();
  const std::string from_new = (f.dir / "new").string();
  struct Case {
    std::vector<std::string> env;
    int expected;
    std::string message;
  } cases[] = {
      {{}, 5, "adding to it needs that key"},
      {{"KOLT_KEY=78"}, 5, "the key does not open"},
      {{"KOLT_KEY=77"}, 0, "1 added"},
  };
  const std::vector<Entry> before = EntriesIn(f.base);
  ASSERT_TRUE(before[0].locked);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.empty() ? "no key" : c.env[0]);
    f.Reset();
    auto r = Kolt({"add", work, "-C", from_new, "n.txt"}, {.env = c.env});
    EXPECT_EQ(r.exit_code, c.expected) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.expected != 0) {
      EXPECT_EQ(ReadFile(f.work), ReadFile(f.base));
    }
  }
  std::vector<Entry> after = EntriesIn(f.work);
  ASSERT_EQ(after.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i].stored, before[i].stored);
  EXPECT_TRUE(after[3].locked) << "the new entry is locked with the archive's key";
  EXPECT_EQ(Kolt({"test", "-q", work}, {.env = {"KOLT_KEY=77"}}).exit_code, 0);

  // Deleting copies what stays as stored: no key needed, locked stays locked.
  auto d = Kolt({"delete", work, "a.txt"});
  EXPECT_EQ(d.exit_code, 0) << d.err;
  after = EntriesIn(f.work);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].stored, before[1].stored);
  EXPECT_EQ(Kolt({"test", "-q", work}, {.env = {"KOLT_KEY=77"}}).exit_code, 0);
}

TEST(KoltModify, ADamagedArchiveIsNotChanged) {
  Fixture f;
  Bytes cut = ReadFile(f.base);
  cut.resize(cut.size() - 10);
  WriteFile(f.work, cut);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add", f.work.string(), "-C", (f.dir / "new").string(), "n.txt"},
        std::vector<std::string>{"delete", f.work.string(), "a.txt"}}) {
    SCOPED_TRACE(args[0]);
    auto r = Kolt(args);
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find("the archive is not changed"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(f.work), cut);
  }
}

// In a folder nothing can be written to, a run that writes nothing ends as
// it always did; one that would write says why it cannot.
TEST(KoltModify, AReadOnlyFolderStopsOnlyTheRunsThatWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Fixture f;
  fs::create_directories(f.dir / "ro");
  const fs::path archive = f.dir / "ro" / "a.kolt";
  fs::copy_file(f.base, archive);
  fs::permissions(f.dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto unmatched = Kolt({"delete", archive.string(), "nothing.here"});
  auto writing = Kolt({"delete", archive.string(), "a.txt"});
  fs::permissions(f.dir / "ro", fs::perms::owner_all);
  EXPECT_EQ(unmatched.exit_code, 1) << unmatched.err;
  EXPECT_NE(unmatched.err.find("nothing.here: no such entry"), std::string::npos) << unmatched.err;
  EXPECT_EQ(writing.exit_code, 3) << writing.err;
  EXPECT_EQ(ReadFile(archive), ReadFile(f.base));
}

}  // namespace
}  // namespace kolt::test
