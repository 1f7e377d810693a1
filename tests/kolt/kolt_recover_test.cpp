// SPDX-License-Identifier: MIT
// kolt recover and kolt test --scan: what they say, the statuses they end
// with, and that the input is only read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;

// Trailing line ends are skipped first, so "a\nbc\n" gives "bc", and text with nothing but line
// ends gives "".
std::string LastLine(const std::string& text) {
  const std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  const std::size_t start = text.find_last_of('\n', end);
  // When no line end comes before the last line, start is npos and start + 1 wraps to 0, so the
  // length is still right: "ab\n" has end 1 and gives substr(0, 2).
  return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

// An LH5 archive of ten entries, locked under key when one is given.
test::Bytes MakeArchive(const test::ScratchDir& dir, const std::string& key = "") {
  // A second call with the same dir writes the same sources again and replaces made.kolt, so a
  // caller that needs the earlier archive keeps the returned bytes.
  const fs::path src = dir / "src";
  fs::create_directories(src);
  for (int i = 0; i < 10; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    // Sizes climb from 300 to 3900 bytes in steps of 400, so no two entries are equally long.
    test::WriteFile(src / name, test::TextBytes(300 + 400 * static_cast<std::size_t>(i), 9 + i));
  }
  const fs::path archive = dir / "made.kolt";
  std::vector<std::string> env;
  if (!key.empty()) env.push_back("KOLT_KEY=" + key);
  test::RunResult made = test::Kolt({"create", "-q", "-m", "lh5", archive.string(), "src"},
                                    {.env = env, .cwd = dir.path()});
  // An ASSERT would not compile here, since it returns without a value.
  EXPECT_EQ(made.exit_code, 0) << made.err;
  return test::ReadFile(archive);
}

TEST(KoltRecover, StatusesAndLastLines) {
  test::ScratchDir dir;
  const test::Bytes whole = MakeArchive(dir);
  test::Bytes broken = whole;
  // The fourth entry's packed size leads past the end: the chain breaks there.
  {
    // The listing has to run before the locked archive is made below, because that one takes over
    // the same path.
    const fs::path made = dir / "made.kolt";
    test::RunResult listed = test::Kolt({"list", "--json", made.string()});
    // The JSON doubles the stored backslash, so the text looked for is src\\f3. If the name is
    // absent, the outer search starts at npos and also gives npos, which the next line catches.
    const std::size_t at = listed.out.find("\"header_offset\"", listed.out.find("src\\\\f3"));
    ASSERT_NE(at, std::string::npos) << listed.out;
    // The number starts after the first colon past the key; stoll skips blanks and stops at the
    // first character that is no digit.
    const std::int64_t offset = std::stoll(listed.out.substr(listed.out.find(':', at) + 1));
    broken[offset + 15] = 0x7F;
  }
  const test::Bytes locked = MakeArchive(dir, "0x5eed");
  const struct {
    const char* what;
    // A reference, so whole, broken and locked must outlive the table.
    const test::Bytes& input;
    std::string key;
    int status;
    // The texts end before the closing word because the commands differ there: the scan line must
    // go on as "1 entry damaged, 9 whole", while recover's has "written" in it.
    std::string last;  // of standard error; of standard output for status 0
    std::size_t entries;
  } cases[] = {
      {"whole", whole, "", 0, "10 entries, none damaged", 10},
      {"chain broken", broken, "", 4, "1 entry damaged, 9 ", 9},
      {"locked, no key", locked, "", 5, "10 entries damaged, 0 ", 0},
      {"locked, wrong key", locked, "77", 5, "10 entries damaged, 0 ", 0},
      {"locked, its key", locked, "0x5eed", 0, "10 entries, none damaged", 10},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path in = dir / ("in" + std::to_string(++n) + ".kolt");
    const fs::path out = dir / ("out" + std::to_string(n) + ".kolt");
    test::WriteFile(in, c.input);
    std::vector<std::string> env;
    if (!c.key.empty()) env.push_back("KOLT_KEY=" + c.key);
    // Scan and recover must agree on the status for the same input.
    test::RunResult scan = test::Kolt({"test", "--scan", "-q", in.string()}, {.env = env});
    EXPECT_EQ(scan.exit_code, c.status) << scan.err;
    test::RunResult got = test::Kolt({"recover", in.string(), out.string()}, {.env = env});
    EXPECT_EQ(got.exit_code, c.status) << got.err;
    EXPECT_EQ(test::ReadFile(in), c.input);
    const std::string& said = c.status == 0 ? got.out : got.err;
    EXPECT_NE(LastLine(said).find(c.last), std::string::npos) << said;
    if (c.status != 0) {
      EXPECT_NE(LastLine(said).find("written"), std::string::npos) << said;
      EXPECT_NE(LastLine(scan.err).find(c.last + "whole"), std::string::npos) << scan.err;
    }
    // Only the locked case without a key gets here: the broken chain ends with 4, and the wrong
    // key is not empty.
    if (c.key.empty() && c.status == 5) {
      EXPECT_NE(got.err.find("\"src\\f7\" skipped"), std::string::npos) << got.err;
    }
    // What recover wrote must pass a plain test even when the input was damaged or none of its
    // entries could be kept.
    test::RunResult tested = test::Kolt({"test", "-q", out.string()}, {.env = env});
    EXPECT_EQ(tested.exit_code, 0) << tested.err;
    // An undamaged archive comes out byte for byte, so the locked one is still locked.
    if (c.status == 0) {
      EXPECT_EQ(test::ReadFile(out), c.input);
    }
  }
}

TEST(KoltRecover, TheInputIsNeverWritten) {
  test::ScratchDir dir;
  const test::Bytes whole = MakeArchive(dir);
  const fs::path in = dir / "made.kolt";
  // Input and output are one path: recover has to refuse before it opens the output for writing,
  // or the archive would be lost.
  test::RunResult same = test::Kolt({"recover", in.string(), in.string()});
  EXPECT_EQ(same.exit_code, 3) << same.err;
  EXPECT_NE(same.err.find("is the archive being recovered"), std::string::npos) << same.err;
  EXPECT_EQ(test::ReadFile(in), whole);
  // test --scan writes nothing beside it.
  const std::size_t before = static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
  EXPECT_EQ(test::Kolt({"test", "--scan", in.string()}).exit_code, 0);
  EXPECT_EQ(static_cast<std::size_t>(
                std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator())),
            before);
  // The two options together are refused with status 2.
  EXPECT_EQ(test::Kolt({"test", "--scan", "--json", in.string()}).exit_code, 2);
}

}  // namespace
}  // namespace kolt
