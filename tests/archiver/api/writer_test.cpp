// SPDX-License-Identifier: MIT
// The library's writer: UTF-8 names stored in 1252, a name 1252 cannot
// hold refused before its entry, the same archive for every thread count,
// and inputs read beside other readers of them.
#include "archiver/api/writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "archiver/api/archive_reader.h"
#include "archiver/write/entry_input.h"
#include "tests/support/test_support.h"

namespace kolt::api {
namespace {

// Packs files from a scratch directory into an in-memory archive with Writer, then checks the
// bytes or reads them back through ArchiveReader. Write is the path the thread-count test shares:
// it adds the host and name pairs in order, calls finish, and takes the stream's bytes only after
// that. The other tests drive Writer directly, because they look at a throw, at entries() or at a
// file held open elsewhere.
test::Bytes Write(const std::vector<std::pair<std::string, std::string>>& files, unsigned threads,
                  int* written = nullptr) {
  TMemoryStream out;
  WriteOptions o;
  o.method = WriteMethod::kAuto;
  o.threads = threads;
  o.written = [written](const WrittenEntry&) {
    if (written != nullptr) ++*written;
  };
  Writer w(out, o);
  for (const auto& [host, name] : files) w.add_file(host, name);
  w.finish();
  return out.Bytes();
}

TEST(Writer, TheSameArchiveForEveryThreadCount) {
  test::ScratchDir dir;
  test::WriteFile(dir / "text", test::TextBytes(300000, 1));
  test::WriteFile(dir / "runs", test::RunBytes(100000, 2));
  test::WriteFile(dir / "random", test::RandomBytes(50000, 3));
  // The literal is split after \x9F because a hex escape takes in every hex digit that follows, so
  // the 'e' of the name would become part of it.
  const std::vector<std::pair<std::string, std::string>> files = {
      {(dir / "text").string(),
       "Gr\xC3\xB6\xC3\x9F"
       "e/text.txt"},
      {(dir / "runs").string(), "runs"},
      {(dir / "random").string(), "sub\\random"}};
  int written = 0;
  const test::Bytes one = Write(files, 1, &written);
  EXPECT_EQ(written, 3);
  // The single-threaded archive is the reference; no counter is passed here, so the callback does
  // nothing.
  for (unsigned threads : {0u, 2u, 4u}) EXPECT_EQ(Write(files, threads), one) << threads;

  TMemoryStream stream(one);
  ArchiveReader reader(stream);
  std::vector<ArchiveEntry> entries = reader.entries();
  ASSERT_EQ(entries.size(), 3u);
  // In 1252 the two letters take one byte each (F6, DF) instead of two, and the forward slash
  // given to add_file comes back as a backslash.
  EXPECT_EQ(entries[0].stored_name,
            "Gr\xF6\xDF"
            "e\\text.txt");
  EXPECT_EQ(entries[0].name,
            "Gr\xC3\xB6\xC3\x9F"
            "e\\text.txt");
  EXPECT_EQ(reader.read(entries[0]), test::TextBytes(300000, 1));
}

TEST(Writer, ANameTheCodePageLacksIsRefused) {
  test::ScratchDir dir;
  test::WriteFile(dir / "f", std::string("x"));
  for (unsigned threads : {1u, 2u}) {
    TMemoryStream out;
    WriteOptions o;
    o.threads = threads;
    Writer w(out, o);
    // The bytes E2 98 83 are U+2603, which has no place in 1252. The throw has to come from
    // add_file itself, also with two threads, and the same writer must then accept the next file.
    EXPECT_THROW(w.add_file((dir / "f").string(), "snow\xE2\x98\x83"), std::invalid_argument)
        << threads;
    w.add_file((dir / "f").string(), "plain");
    w.finish();
    EXPECT_EQ(w.entries().size(), 1u) << threads;
  }
}

// A file that others are reading is still taken: another writer's open of
// it (two runs over one tree) or an archive reader's. The exclusive open
// the launcher takes of its own files still keeps the writer out.
TEST(Writer, AFileOthersReadIsStillTaken) {
  test::ScratchDir dir;
  const std::string file = (dir / "f").string();
  const test::Bytes data = test::TextBytes(200000, 4);
  test::WriteFile(dir / "f", data);
  struct Holder {
    const char* what;
    // Opens the file only when called, so each thread count gets a fresh open; shared_ptr<void>
    // still closes it through the real type's destructor.
    std::function<std::shared_ptr<void>()> hold;
    bool taken;
  } holders[] = {
      {"another writer's open", [&] { return std::make_shared<FileEntryInput>(file, 0); }, true},
      {"an archive reader's open",
       [&] {
         return std::make_shared<TFileStream>(file, TFileStream::Mode::kOpenReadShared, true);
       },
       true},
      {"an exclusive open",
       [&] { return std::make_shared<TFileStream>(file, TFileStream::Mode::kOpenRead, true); },
       false},
  };
  for (const Holder& h : holders) {
    for (unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << h.what << ", threads " << threads);
      // Declared before the writer, so it is destroyed after it and the file stays held for the
      // whole run.
      std::shared_ptr<void> held = h.hold();
      TMemoryStream out;
      WriteOptions o;
      o.threads = threads;
      Writer w(out, o);
      if (!h.taken) {
        // Both calls stand in one statement, so the open error may surface from either add_file or
        // finish.
        EXPECT_THROW(
            {
              w.add_file(file, "f");
              w.finish();
            },
            EFOpenError);
        continue;
      }
      w.add_file(file, "f");
      w.finish();
      TMemoryStream stream(out.Bytes());
      ArchiveReader reader(stream);
      std::vector<ArchiveEntry> entries = reader.entries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(reader.read(entries[0]), data);
    }
  }
}

}  // namespace
}  // namespace kolt::api
