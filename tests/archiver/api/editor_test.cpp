// SPDX-License-Identifier: MIT
// The library's editor: entries it leaves alone come out byte for byte as
// they were stored (header, name, coded bytes), whatever the key and the
// thread count; a name already stored is left out or replaced as asked;
// a locked archive takes new entries only under its proven key; and an
// edit that fails leaves the old archive and no temporary or lock.
#include "archiver/api/editor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "archiver/api/archive_reader.h"
#include "tests/support/test_support.h"

namespace kolt::api {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kKey = 4711;

// An archive of three files under key: text (coded, locked), random bytes
// (stored, never locked) and runs (coded, locked), each a file in dir.
fs::path MakeArchive(const test::ScratchDir& dir, std::int32_t key,
                     WriteMethod method = WriteMethod::kAuto) {
  test::WriteFile(dir / "text", test::TextBytes(40000, 1));
  test::WriteFile(dir / "random", test::RandomBytes(3000, 2));
  test::WriteFile(dir / "runs", test::RunBytes(20000, 3));
  const fs::path archive = dir / "a.kolt";
  TFileStream out(archive.string(), TFileStream::Mode::kCreate, true);
  WriteOptions o;
  o.method = method;
  o.key = key;
  o.threads = 1;
  Writer w(out, o);
  for (const char* name : {"text", "random", "runs"}) w.add_file((dir / name).string(), name);
  w.finish();
  return archive;
}

// Each entry's stored bytes (header, name, coded data) by stored name.
std::map<std::string, test::Bytes> StoredEntries(const fs::path& archive) {
  const test::Bytes bytes = test::ReadFile(archive);
  ArchiveReader reader(archive);
  std::map<std::string, test::Bytes> entries;
  for (const ArchiveEntry& e : reader.entries()) {
    entries[e.stored_name] =
        test::Bytes(bytes.begin() + e.header_offset, bytes.begin() + e.data_offset + e.packed_size);
  }
  return entries;
}

std::vector<std::string> Names(const fs::path& archive) {
  ArchiveReader reader(archive);
  std::vector<std::string> names;
  for (const ArchiveEntry& e : reader.entries()) names.push_back(e.name);
  return names;
}

// What the edit left in the archive's folder besides the archive.
std::vector<std::string> Leftovers(const fs::path& archive) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(archive.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".kolt", 0) == 0) left.push_back(name);
  }
  return left;
}

TEST(Editor, EntriesLeftAloneAreCopiedAsStored) {
  for (unsigned threads : {1u, 0u}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    test::ScratchDir dir;
    const fs::path archive = MakeArchive(dir, kKey);
    std::map<std::string, test::Bytes> before = StoredEntries(archive);
    test::WriteFile(dir / "new", test::TextBytes(5000, 9));

    Editor editor(archive.string());
    ASSERT_EQ(editor.prove_key(kKey).result, KeyProof::kProven);
    EntrySelection doomed;
    doomed.include("random");
    EXPECT_EQ(editor.remove(doomed), 1u);
    editor.add({{(dir / "new").string(), "sub/new"}});
    EditOptions options;
    options.threads = threads;
    const EditResult result = editor.commit(options);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.added, 1u);
    EXPECT_EQ(result.deleted, 1u);
    EXPECT_EQ(result.totals.entries, 3u);
    EXPECT_EQ(result.totals.copied, 2u);

    EXPECT_EQ(Names(archive), (std::vector<std::string>{"text", "runs", "sub\\new"}));
    std::map<std::string, test::Bytes> after = StoredEntries(archive);
    EXPECT_EQ(after["text"], before["text"]);
    EXPECT_EQ(after["runs"], before["runs"]);
    ArchiveReader reader(archive);
    reader.set_key(kKey);
    std::vector<ArchiveEntry> entries = reader.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].locked);
    EXPECT_TRUE(entries[2].locked);  // under the proven key
    EXPECT_EQ(reader.read(entries[2]), test::TextBytes(5000, 9));
    EXPECT_EQ(reader.read(entries[0]), test::TextBytes(40000, 1));
    EXPECT_TRUE(reader.verdict().damage.empty()) << reader.verdict().damage;
    EXPECT_TRUE(Leftovers(archive).empty());
  }
}

// Delete codes nothing: the new header names the old one's method and
// keeps its lock mark, with no key given.
TEST(Editor, DeleteKeepsTheHeadersMethodAndLockMark) {
  const struct {
    WriteMethod method;
    std::int32_t key;
  } cases[] = {{WriteMethod::kRle, kKey}, {WriteMethod::kLzh, 0}, {WriteMethod::kStored, 0}};
  for (const auto& c : cases) {
    test::ScratchDir dir;
    const fs::path archive = MakeArchive(dir, c.key, c.method);
    const test::Bytes old_bytes = test::ReadFile(archive);
    const std::map<std::string, test::Bytes> before = StoredEntries(archive);
    ArchiveInfo old_info;
    {
      ArchiveReader reader(archive);
      old_info = reader.info();
    }
    Editor editor(archive.string());
    EntrySelection doomed;
    doomed.include("runs");
    ASSERT_EQ(editor.remove(doomed), 1u);
    editor.commit(EditOptions{});

    ArchiveReader reader(archive);
    SCOPED_TRACE(old_info.method_id);
    EXPECT_EQ(reader.info().method_id, old_info.method_id);
    EXPECT_EQ(reader.info().lock_mode, old_info.lock_mode);
    EXPECT_TRUE(reader.verdict().damage.empty());
    const std::map<std::string, test::Bytes> after = StoredEntries(archive);
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(after.at("text"), before.at("text"));
    EXPECT_EQ(after.at("random"), before.at("random"));
  }
}

TEST(Editor, ANameInTheArchiveIsLeftOutOrReplacedAsAsked) {
  const struct {
    SameName same;
    bool newer;     // the file is newer than the entry
    bool replaced;  // the entry's data is the file's afterwards
  } cases[] = {
      {SameName::kLeaveOut, true, false},
      {SameName::kReplaceOlder, true, true},
      {SameName::kReplaceOlder, false, false},
      {SameName::kReplace, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.same) << " newer " << c.newer);
    test::ScratchDir dir;
    const fs::path archive = MakeArchive(dir, 0);
    const std::int64_t stored_time = test::ModifiedTime(dir / "runs");
    test::WriteFile(dir / "RUNS.new", test::TextBytes(777, 5));
    test::SetModifiedTime(dir / "RUNS.new", stored_time + (c.newer ? 3600 : -3600));
    std::vector<std::string> named_already;
    EditEvents events;
    events.named_already = [&](const NewFile& f, const std::string& stored) {
      named_already.push_back(f.name + "=" + stored);
    };
    Editor editor(archive.string(), events);
    // Names compare as one file on a host that ignores case.
    editor.add({{(dir / "RUNS.new").string(), "RUNS"}}, c.same);
    EXPECT_EQ(editor.replacements(), c.replaced ? 1u : 0u);
    EXPECT_EQ(named_already, c.same == SameName::kLeaveOut ? std::vector<std::string>{"RUNS=runs"}
                                                           : std::vector<std::string>{});
    const EditResult result = editor.commit(EditOptions{});
    EXPECT_EQ(result.changed, c.replaced);
    ArchiveReader reader(archive);
    std::vector<ArchiveEntry> entries = reader.entries();
    ASSERT_EQ(entries.size(), 3u);
    // A replacement takes the old entry's place.
    EXPECT_EQ(entries[2].name, c.replaced ? "RUNS" : "runs");
    EXPECT_EQ(reader.read(entries[2]),
              c.replaced ? test::TextBytes(777, 5) : test::RunBytes(20000, 3));
  }
}

// A new name meets an old entry when the two would be one file on a host
// that ignores case: the letters of code page 1252 in either case, either
// separator, empty and "." segments dropped.
TEST(Editor, NamesMeetAsOneFileOnAHostThatIgnoresCase) {
  test::ScratchDir dir;
  test::WriteFile(dir / "f", std::string("data"));
  const fs::path archive = dir / "a.kolt";
  {
    TFileStream out(archive.string(), TFileStream::Mode::kCreate, true);
    Writer w(out, WriteOptions{});
    w.add_file((dir / "f").string(),
               "Gr\xC3\xBC\xC3\x9F"
               "e.txt");
    w.add_file((dir / "f").string(), "docs/Read.me");
    w.finish();
  }
  const struct {
    const char* name;
    bool meets;
  } cases[] = {
      {"GR\xC3\x9C\xC3\x9F"
       "E.TXT",
       true},
      {"docs\\READ.ME", true},
      {"docs//./read.me", true},
      {"Grusse.txt", false},
      {"read.me", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int met = 0;
    EditEvents events;
    events.named_already = [&](const NewFile&, const std::string&) { ++met; };
    Editor editor(archive.string(), events);
    editor.add({{(dir / "f").string(), c.name}});
    EXPECT_EQ(met, c.meets ? 1 : 0);
    EXPECT_EQ(editor.new_entries(), c.meets ? 0u : 1u);
  }
}

TEST(Editor, NewEntriesOfALockedArchiveNeedItsKey) {
  const struct {
    std::int32_t archive_key;
    std::int32_t key;
    KeyProof::Result result;
  } cases[] = {
      {kKey, 0, KeyProof::kMissing},   {kKey, kKey + 1, KeyProof::kWrong},
      {kKey, kKey, KeyProof::kProven}, {0, 0, KeyProof::kProven},
      {0, 99, KeyProof::kProven},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.archive_key << " " << c.key);
    test::ScratchDir dir;
    const fs::path archive = MakeArchive(dir, c.archive_key);
    const test::Bytes old_bytes = test::ReadFile(archive);
    test::WriteFile(dir / "new", test::TextBytes(3000, 6));
    Editor editor(archive.string());
    const KeyProof proof = editor.prove_key(c.key);
    EXPECT_EQ(proof.result, c.result);
    // The smallest locked entry proves it.
    EXPECT_EQ(proof.entry, c.result == KeyProof::kWrong ? "runs" : "");
    editor.add({{(dir / "new").string(), "new"}});
    if (c.result != KeyProof::kProven) {
      EXPECT_THROW(editor.commit(EditOptions{}), WriterError);
      EXPECT_EQ(test::ReadFile(archive), old_bytes);
      continue;
    }
    editor.commit(EditOptions{});
    ArchiveReader reader(archive);
    reader.set_key(c.key);
    std::vector<ArchiveEntry> entries = reader.entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(reader.read(entries[3]), test::TextBytes(3000, 6));
    EXPECT_EQ(reader.read(entries[2]), test::RunBytes(20000, 3));
  }
}

// A failure in the write (an archive changed since it was read, a
// caller's callback that stops the edit) leaves the old archive, no
// temporary and no lock.
TEST(Editor, AFailedEditLeavesTheOldArchive) {
  enum class Fault { kArchiveChanged, kCallerStops };
#if defined(_WIN32)
  // Windows lets nobody write a file the editor has open.
  const Fault faults[] = {Fault::kCallerStops};
#else
  const Fault faults[] = {Fault::kArchiveChanged, Fault::kCallerStops};
#endif
  for (Fault fault : faults) {
    for (unsigned threads : {1u, 0u}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(fault) << " threads " << threads);
      test::ScratchDir dir;
      const fs::path archive = MakeArchive(dir, 0);
      test::WriteFile(dir / "new", test::TextBytes(3000, 6));
      EditEvents events;
      if (fault == Fault::kCallerStops) {
        events.added = [](const WrittenEntry&) { throw std::runtime_error("stop"); };
      }
      test::Bytes old_bytes;
      {
        Editor editor(archive.string(), events);
        editor.add({{(dir / "new").string(), "new"}});
        if (fault == Fault::kArchiveChanged) {
          test::Bytes cut = test::ReadFile(archive);
          cut.resize(cut.size() - 100);
          test::WriteFile(archive, cut);
        }
        old_bytes = test::ReadFile(archive);
        EditOptions options;
        options.threads = threads;
        EXPECT_ANY_THROW(editor.commit(options));
      }
      EXPECT_EQ(test::ReadFile(archive), old_bytes);
      EXPECT_EQ(Leftovers(archive), std::vector<std::string>{});
    }
  }
}

// A file gone between the plan and its turn is left out, and an entry it
// would replace stays where it was.
TEST(Editor, AFileGoneByItsTurnIsLeftOut) {
  for (SameName same : {SameName::kLeaveOut, SameName::kReplace}) {
    test::ScratchDir dir;
    const fs::path archive = MakeArchive(dir, 0);
    test::WriteFile(dir / "gone", test::TextBytes(300, 7));
    test::WriteFile(dir / "kept", test::TextBytes(400, 8));
    std::vector<std::string> vanished;
    EditEvents events;
    events.vanished = [&](const NewFile& f, const std::exception&) { vanished.push_back(f.name); };
    Editor editor(archive.string(), events);
    const std::string gone_name = same == SameName::kReplace ? "text" : "gone";
    editor.add({{(dir / "gone").string(), gone_name}, {(dir / "kept").string(), "kept"}}, same);
    fs::remove(dir / "gone");
    const EditResult result = editor.commit(EditOptions{});
    EXPECT_EQ(vanished, std::vector<std::string>{gone_name});
    EXPECT_EQ(result.added, 1u);
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"text", "random", "runs", "kept"}));
    ArchiveReader reader(archive);
    EXPECT_EQ(reader.read(reader.entries()[0]), test::TextBytes(40000, 1));
  }
}

// The writer's own copy: stored bytes kept, after entries queued before it
// on a pool, and the archive header's total over copied and coded entries.
TEST(Editor, TheWriterCopiesAnEntryAsStoredInItsPlace) {
  test::ScratchDir dir;
  const fs::path source_path = MakeArchive(dir, kKey);
  const std::map<std::string, test::Bytes> stored = StoredEntries(source_path);
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    TFileStream source(source_path.string(), TFileStream::Mode::kOpenReadShared, true);
    ArchiveReader reader(source_path);
    const std::vector<ArchiveEntry> old = reader.entries();
    TMemoryStream out;
    WriteOptions o;
    o.threads = threads;
    Writer w(out, o);
    w.add_file((dir / "runs").string(), "first");
    w.copy_stored(old[0], source);
    TMemoryStream data(test::TextBytes(2000, 4));
    w.add_stream(data, "streamed", 0, 0);
    w.copy_stored(old[2], source);
    w.finish();
    EXPECT_EQ(w.entries().size(), 2u);
    EXPECT_EQ(w.totals().entries, 4u);
    EXPECT_EQ(w.totals().copied, 2u);

    const fs::path copy = dir / ("copy" + std::to_string(threads));
    test::WriteFile(copy, out.Bytes());
    EXPECT_EQ(Names(copy), (std::vector<std::string>{"first", "text", "streamed", "runs"}));
    std::map<std::string, test::Bytes> copied = StoredEntries(copy);
    EXPECT_EQ(copied.at("text"), stored.at("text"));
    EXPECT_EQ(copied.at("runs"), stored.at("runs"));
    ArchiveReader check(copy);
    EXPECT_TRUE(check.verdict().damage.empty()) << check.verdict().damage;
    std::vector<ArchiveEntry> entries = check.entries();
    EXPECT_TRUE(check.verdict().damage.empty()) << check.verdict().damage;
    EXPECT_EQ(check.read(entries[2]), test::TextBytes(2000, 4));
  }
}

}  // namespace
}  // namespace kolt::api
