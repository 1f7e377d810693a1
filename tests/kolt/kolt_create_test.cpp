// SPDX-License-Identifier: MIT
// kolt create says what a key leaves unprotected, names the entries that
// collide, and leaves out (status 1) a file whose name the archive cannot
// store instead of stopping with a usage error.
#include <gtest/gtest.h>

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

// Entry names of an archive file, "/" separators.
std::vector<std::string> NamesIn(const fs::path& archive) {
  TMemoryStream stream(ReadFile(archive));
  api::ArchiveReader reader(stream);
  std::vector<std::string> names;
  for (const api::ArchiveEntry& e : reader) {
    std::string n = e.name;
    std::replace(n.begin(), n.end(), '\\', '/');
    names.push_back(n);
  }
  return names;
}

TEST(KoltCreate, AKeyWarnsAboutStoredEntriesByName) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  WriteFile(dir / "src" / "noise.bin", RandomBytes(5000, 1));  // no method shrinks it
  WriteFile(dir / "src" / "text.txt", TextBytes(5000, 2));
  const fs::path archive = dir / "a.kolt";
  auto keyed = Kolt({"create", "-q", archive.string(), "-C", (dir / "src").string(), "."},
                    {.env = {"KOLT_KEY=12345"}});
  ASSERT_EQ(keyed.exit_code, 0) << keyed.err;
  EXPECT_NE(keyed.err.find("1 entry is stored unprotected"), std::string::npos) << keyed.err;
  EXPECT_NE(keyed.err.find("\"noise.bin\""), std::string::npos) << keyed.err;
  EXPECT_EQ(keyed.err.find("text.txt"), std::string::npos) << keyed.err;
  // What the warning means: the stored entry comes out without the key.
  auto c = Kolt({"cat", archive.string(), "noise.bin"});
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_EQ(ToBytes(c.out), RandomBytes(5000, 1));

  auto plain = Kolt({"create", "-q", archive.string(), "-C", (dir / "src").string(), "."});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.err, "") << "without a key there is nothing to warn about";
}

TEST(KoltCreate, NamesThatCollideAreWarnedAbout) {
  ScratchDir dir;
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  WriteFile(dir / "one" / "same.txt", std::string("1"));
  WriteFile(dir / "two" / "same.txt", std::string("2"));
  WriteFile(dir / "two" / "README", std::string("r"));
  WriteFile(dir / "two" / "readme", std::string("r"));
  // Both folders' files at the top: one name for two files is an error,
  // and nothing is written.
  auto r = Kolt({"create", "-q", (dir / "a.kolt").string(), "-C", (dir / "one").string(), ".", "-C",
                 "../two", "."});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("one/same.txt\" and \""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("two/same.txt\" would both be stored as \"same.txt\""), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "a.kolt"));
  // Letter case aside: warned, as DOS holds them as one.
  auto folded =
      Kolt({"create", "-q", (dir / "a.kolt").string(), "-C", (dir / "two").string(), "."});
  EXPECT_EQ(folded.exit_code, 0) << folded.err;
  EXPECT_NE(folded.err.find("readme\""), std::string::npos) << folded.err;
}

// Letters outside ASCII fold as the archive's code page does: one file on
// the DOS side, so they collide; a letter and its accented form do not.
TEST(KoltCreate, NamesThatCollideBeyondAsciiAreWarnedAbout) {
  struct Case {
    const char* first;
    const char* second;
    bool collide;
  };
  for (const Case& c : {Case{"\xC3\x84.txt", "\xC3\xA4.txt", true},      // Ä, ä
                        Case{"\xC5\xA0.txt", "\xC5\xA1.txt", true},      // Š, š
                        Case{"\xC5\xB8.txt", "\xC3\xBF.txt", true},      // Ÿ, ÿ
                        Case{"a.txt", "\xC3\xA4.txt", false},            // a, ä
                        Case{"\xC3\x97.txt", "\xC3\xB7.txt", false}}) {  // ×, ÷
    ScratchDir dir;
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    WriteFile(dir / "one" / c.first, std::string("1"));
    WriteFile(dir / "two" / c.second, std::string("2"));
    auto r = Kolt({"create", "-q", (dir / "a.kolt").string(), "-C", (dir / "one").string(), ".",
                   "-C", "../two", "."});
    EXPECT_EQ(r.exit_code, 0) << c.second << ": " << r.err;
    EXPECT_EQ(r.err.find("get the same entry name") != std::string::npos, c.collide)
        << c.second << ": " << r.err;
  }
}

// A name the archive cannot store (a character 1252 lacks, over 255 bytes
// in 1252) is named and left out by create and add, and the rest is
// written; the 1252 length counts, not the UTF-8 one.
TEST(KoltCreate, ANameTheArchiveCannotStoreIsLeftOutByName) {
  ScratchDir dir;
  const std::string umlauts = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\xC3\xA4";  // 240 UTF-8 bytes, 120 in 1252
    return s;
  }();
  fs::create_directories(dir / "src" / std::string(200, 'd'));
  fs::create_directories(dir / "src" / umlauts);
  WriteFile(dir / "src" / "good.txt", std::string("g"));
  WriteFile(dir / "base.txt", std::string("b"));
  struct Case {
    std::string name;    // below src
    std::string reason;  // of the message; empty: stored
  } cases[] = {
      {"\xE2\x9C\x93.txt", "holds a character that the archive's code page (Windows-1252) lacks"},
      {std::string(200, 'd') + "/" + std::string(56, 'f'),
       "is 257 bytes long in the archive's code page; the format holds 255"},
      {std::string(200, 'd') + "/" + std::string(54, 'f'), ""},
      {umlauts + "/" + umlauts, ""},  // 241 bytes in 1252, 481 in UTF-8
  };
  for (const Case& c : cases) WriteFile(dir / "src" / c.name, std::string("x"));
  for (const std::string command : {"create", "add"}) {
    SCOPED_TRACE(command);
    fs::remove(dir / "a.kolt");
    if (command == "add") {
      ASSERT_EQ(
          Kolt({"create", "-q", (dir / "a.kolt").string(), "-C", dir.path().string(), "base.txt"})
              .exit_code,
          0);
    }
    auto r = Kolt({command, "-q", (dir / "a.kolt").string(), "-C", (dir / "src").string(), "."});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::vector<std::string> names = NamesIn(dir / "a.kolt");
    auto stored = [&](const std::string& n) {
      return std::find(names.begin(), names.end(), n) != names.end();
    };
    EXPECT_TRUE(stored("good.txt"));
    EXPECT_EQ(stored("base.txt"), command == "add");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name.size());
      EXPECT_EQ(stored(c.name), c.reason.empty());
      if (!c.reason.empty()) {
        EXPECT_NE(r.err.find(c.name + ": left out: its name " + c.reason), std::string::npos)
            << r.err;
      }
    }
  }
}

// A run that fails before its output is in place leaves the old file as
// it was and ends by saying so; one writing to standard output cannot
// tell, and does not claim it.
TEST(KoltWrites, AFailureBeforeTheOutputSaysNothingWasWritten) {
  ScratchDir dir;
  WriteFile(dir / "f.txt", std::string("f"));
  const std::string archive = (dir / "a.kolt").string();
  ASSERT_EQ(Kolt({"create", "-q", archive, "-C", dir.path().string(), "f.txt"}).exit_code, 0);
  const std::string before = ReadText(dir / "a.kolt");
  const std::string missing = (dir / "missing").string();
  const std::string zip = (dir / "out.zip").string();
  struct Case {
    std::vector<std::string> args;
    bool says;  // the last line says nothing was written
  } cases[] = {
    {{"create", "-q", (dir / "new.kolt").string(), missing}, true},
    {{"create", "-q", archive, missing}, true},
    {{"add", "-q", archive, missing}, true},
    {{"delete", "-q", (dir / "missing.kolt").string(), "f.txt"}, true},
#if KOLT_HAVE_CONVERT
    {{"convert", (dir / "missing.kolt").string(), zip}, true},
    {{"convert", "--format", "zip", (dir / "missing.kolt").string(), "-"}, false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    auto r = Kolt(c.args);
    EXPECT_NE(r.exit_code, 0);
    std::string last = r.err.substr(0, r.err.find_last_not_of('\n') + 1);
    last = last.substr(last.find_last_of('\n') + 1);
    const std::string kSaid = "; nothing was written";
    EXPECT_EQ(last.size() > kSaid.size() && last.ends_with(kSaid), c.says) << r.err;
    EXPECT_EQ(ReadText(dir / "a.kolt"), before);
    EXPECT_FALSE(fs::exists(dir / "new.kolt"));
    EXPECT_FALSE(fs::exists(zip));
  }
}

}  // namespace
}  // namespace kolt::test
