// SPDX-License-Identifier: MIT
// The library's writer: UTF-8 names stored in 1252, a name 1252 cannot
// hold refused before its entry, and the same archive for every thread
// count.
#include "archiver/api/writer.h"

#include <gtest/gtest.h>

#include <string>

#include "archiver/api/archive_reader.h"
#include "tests/support/test_support.h"

namespace kolt::api {
namespace {

// Returns the finished archive's bytes so that runs can be compared whole. The callback adds to
// the counter only when the caller passed one; with nullptr it does nothing.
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
  // The bytes are taken after finish(), so the comparison covers the complete archive.
  return out.Bytes();
}

TEST(Writer, TheSameArchiveForEveryThreadCount) {
  test::ScratchDir dir;
  test::WriteFile(dir / "text", test::TextBytes(300000, 1));
  test::WriteFile(dir / "runs", test::RunBytes(100000, 2));
  test::WriteFile(dir / "random", test::RandomBytes(50000, 3));
  // The literal is split after \x9F because a hex escape takes as many hex digits as follow, and
  // the "e" of the name would become part of it.
  const std::vector<std::pair<std::string, std::string>> files = {
      {(dir / "text").string(),
       "Gr\xC3\xB6\xC3\x9F"
       "e/text.txt"},
      {(dir / "runs").string(), "runs"},
      {(dir / "random").string(), "sub\\random"}};
  int written = 0;
  const test::Bytes one = Write(files, 1, &written);
  EXPECT_EQ(written, 3);
  // The single-threaded archive is the reference, and a count of 0 has to give the same bytes too.
  for (unsigned threads : {0u, 2u, 4u}) EXPECT_EQ(Write(files, threads), one) << threads;

  TMemoryStream stream(one);
  ArchiveReader reader(stream);
  std::vector<ArchiveEntry> entries = reader.entries();
  ASSERT_EQ(entries.size(), 3u);
  // The stored name holds one byte for each of the two non-ASCII letters (F6, DF) where the UTF-8
  // name has two, and the slash has become a backslash.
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
    // The refusal must leave the writer usable: the next add_file and finish() succeed, and one
    // entry remains.
    EXPECT_THROW(w.add_file((dir / "f").string(), "snow\xE2\x98\x83"), std::invalid_argument)
        << threads;
    w.add_file((dir / "f").string(), "plain");
    w.finish();
    EXPECT_EQ(w.entries().size(), 1u) << threads;
  }
}

}  // namespace
}  // namespace kolt::api
