// SPDX-License-Identifier: MIT
// The tar writer's files as tar readers see them: bsdtar, GNU tar and 7z
// unpack every name (at ustar's lengths and past them, outside ASCII),
// every size, time (before 1970, past 2038 and 2106, past ustar's 33 bits)
// and the read-only mode exactly as written, from a tar and a tar.gz.
#include "tools/kolt/tar_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/exceptions.h"
#include "tests/kolt/archive_readers.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;

struct TarCase {
  std::string name;
  std::size_t size;
  std::int64_t time;
  bool read_only;
};

// A name of length bytes in all: folders of nine letters, the rest in the
// last component.
std::string NameOf(std::size_t length, char letter) {
  std::string name;
  while (length - name.size() > 60) name += std::string(9, letter) + "/";
  return name + std::string(length - name.size(), letter);
}

std::vector<TarCase> Cases() {
  return {
      {"a", 1, 1700000000, false},
      {std::string(99, 'b'), 511, 1700000000, false},
      {std::string(100, 'c'), 512, 1700000000, false},
      {std::string(101, 'd'), 513, 1700000000, false},       // no '/': pax
      {"e/" + std::string(100, 'e'), 2, 1700000000, false},  // ustar's prefix
      {NameOf(160, 'f'), 3, 1700000000, false},              // still split
      {NameOf(256, 'g'), 4, 1700000000, false},              // prefix too long: pax
      {NameOf(400, 'h'), 5, 1700000000, false},
      {"Grüße/Übersicht.txt", 6, 1700000000, false},
      {"日本語/" + std::string(40, 'x') + "名前.txt", 7, 1700000000, false},
      {"empty", 0, 1700000000, false},
      {"large.bin", 300000, 1700000000, false},
      {"before-1970", 8, -86400 * 400, false},
      {"epoch", 9, 0, false},
      {"after-2038", 10, 0x80000000LL + 100, false},
      {"after-2106", 11, 0x100000000LL + 100, false},
      {"after-ustar", 12, 077777777777LL + 1, false},
      {"read-only", 13, 1700000000, true},
      {"ro/nested", 14, 1700000000, true},
  };
}

test::Bytes DataOf(const TarCase& c) {
  return test::RandomBytes(c.size, static_cast<std::uint32_t>(c.name.size()));
}

void WriteTar(const fs::path& file, bool gzip) {
  TFileStream out(file.string(), TFileStream::Mode::kCreate, true);
  cli::TarWriter tar(out, gzip);
  for (const TarCase& c : Cases()) {
    tar.BeginFile(c.name, static_cast<std::int64_t>(c.size), c.time, c.read_only);
    test::Bytes data = DataOf(c);
    // In two pieces: the writer must not care how its data arrives.
    const std::size_t half = data.size() / 2;
    tar.WriteData(data.data(), static_cast<std::int64_t>(half));
    tar.WriteData(data.data() + half, static_cast<std::int64_t>(data.size() - half));
    tar.FinishFile();
  }
  tar.Close();
}

TEST(TarWriter, ReadersUnpackEveryNameSizeTimeAndMode) {
  test::ScratchDir dir;
  int ran = 0;
  for (bool gzip : {false, true}) {
    const fs::path archive = dir / (gzip ? "out.tar.gz" : "out.tar");
    WriteTar(archive, gzip);
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(archive));
    if (!gzip) {
      EXPECT_EQ(size % cli::TarWriter::kRecord, 0) << "whole records";
    }
    for (const std::string& reader : test::ReadersOf(archive)) {
      SCOPED_TRACE(reader + (gzip ? " tar.gz" : " tar"));
      if (test::FindProgram(reader).empty()) {
        if (test::InCi()) ADD_FAILURE() << reader << " is required in CI";
        continue;
      }
      const fs::path target = dir / (reader + (gzip ? "-gz" : "-tar"));
      fs::create_directories(target);
      auto r = test::UnpackWith(reader, archive, target);
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      ++ran;
      std::size_t files = 0;
      for (const auto& e : fs::recursive_directory_iterator(target)) {
        files += e.is_regular_file();
      }
      EXPECT_EQ(files, Cases().size()) << "no stray files (a pax record unpacked as one)";
      for (const TarCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const fs::path file = target / fs::u8path(c.name);
        ASSERT_TRUE(fs::is_regular_file(file));
        EXPECT_EQ(test::ReadFile(file), DataOf(c));
        EXPECT_EQ(test::ModifiedTime(file), c.time);
        EXPECT_EQ(test::IsReadOnly(file), c.read_only);
      }
    }
  }
  if (ran == 0) GTEST_SKIP() << "no tar reader installed";
}

// Sizes ustar's eleven octal digits cannot hold go out in a pax record;
// the largest they hold does not need one.
TEST(TarWriter, SizesPastUstarTakeAPaxRecord) {
  const struct {
    std::int64_t size;
    bool pax;
  } cases[] = {{077777777777LL, false}, {077777777777LL + 1, true}, {std::int64_t{1} << 40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TMemoryStream out;
    cli::TarWriter tar(out, false);
    tar.BeginFile("big", c.size, 1700000000, false);
    tar.Close();  // the header out, with no data after it
    const std::string text(out.Bytes().begin(), out.Bytes().end());
    const std::string record = " size=" + std::to_string(c.size) + "\n";
    EXPECT_EQ(text.find(record) != std::string::npos, c.pax);
    // The file's own header follows the pax header and its one block.
    const std::size_t header = (c.pax ? 2 : 0) * cli::TarWriter::kBlock;
    ASSERT_GE(text.size(), header + cli::TarWriter::kBlock);
    EXPECT_EQ(text.compare(header, 4, std::string("big\0", 4)), 0);
  }
}

// A file that takes more or less than it announced is refused, not padded.
TEST(TarWriter, RefusesDataOtherThanAnnounced) {
  TMemoryStream out;
  cli::TarWriter tar(out, false);
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  tar.BeginFile("short", 4, 0, false);
  tar.WriteData(bytes, 3);
  EXPECT_THROW(tar.FinishFile(), EWriteError);
  cli::TarWriter other(out, false);
  other.BeginFile("long", 3, 0, false);
  EXPECT_THROW(other.WriteData(bytes, 4), EWriteError);
}

}  // namespace
}  // namespace kolt
