// SPDX-License-Identifier: MIT
// kolt create says what a key leaves unprotected, names the entries that
// collide, and leaves out (status 1) a file whose name 1252 cannot hold
// instead of stopping with a usage error.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/kolt_runner.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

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

TEST(KoltCreate, ANameTheCodePageLacksIsLeftOutByName) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  WriteFile(dir / "src" / "good.txt", std::string("g"));
  WriteFile(dir / "src" / "\xE2\x9C\x93.txt", std::string("check mark"));  // U+2713
  auto r = Kolt({"create", "-q", (dir / "a.kolt").string(), "-C", (dir / "src").string(), "."});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("\xE2\x9C\x93.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("left out"), std::string::npos) << r.err;
  auto l = Kolt({"list", (dir / "a.kolt").string()});
  EXPECT_EQ(l.exit_code, 0) << l.err;
  EXPECT_NE(l.out.find("good.txt"), std::string::npos);
  EXPECT_NE(l.out.find("1 file "), std::string::npos) << l.out;
}

}  // namespace
}  // namespace kolt::test
