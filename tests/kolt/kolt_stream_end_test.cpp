// SPDX-License-Identifier: MIT
// Data that ends before its original size, through the command: every
// reader of an archive, and `kolt decode` with a --size larger than the
// stream gives, reports it as damage (status 4) with the component's
// message, at once rather than after decoding up to the size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/coded_entry.h"
#include "tests/support/kolt_runner.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

const char kUnderrun[] = "Entry data ends before its original size -- data may be invalid";

// The 70-byte archive of the report: one LH5 entry, "hello, world" in 22
// bytes of data, whose header claims 2,147,483,647 bytes.
Bytes ClaimingTwoGigabytes() {
  RawEntry e = HelloWorldEntry(kMethodLh5);
  e.header.OriginalSize = 2147483647;
  return BuildArchive({e}, 2147483647, "LH5");
}

TEST(KoltStreamEnd, EveryReaderReportsDataThatEndsEarlyAsDamage) {
  ScratchDir dir;
  const fs::path archive = dir / "big.kolt";
  WriteFile(archive, ClaimingTwoGigabytes());
  ASSERT_EQ(fs::file_size(archive), 70u);
  const std::string a = archive.string();
  const std::vector<std::vector<std::string>> commands = {
      {"test", a},
      {"test", "-j", "1", a},
      {"test", "-j", "4", a},
      {"test", "--json", a},
      {"cat", a, "hw"},
      {"extract", a, "-C", (dir / "out").string()},
      {"convert", a, (dir / "out.tar").string()},
  };
  fs::create_directory(dir / "out");
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = Kolt(args);
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find(kUnderrun), std::string::npos) << r.err;
  }
  if (fs::exists(dir / "out" / "hw")) {
    EXPECT_LE(fs::file_size(dir / "out" / "hw"), 12u) << "nothing past the data was written";
  }
}

// A raw stream decoded with --size larger than it gives: the same damage,
// and no output file. (One byte more is left out for LZH: the zero bits
// that complete its last byte may code one more literal, and then the
// stream is also the code of that longer data.)
TEST(KoltStreamEnd, DecodeToASizeLargerThanTheStreamIsDamage) {
  ScratchDir dir;
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of text\n";
  WriteFile(dir / "plain", text);
  const auto n = static_cast<std::int64_t>(text.size());
  const struct {
    std::string method;
    std::vector<std::int64_t> sizes;  // each larger than the stream gives
  } cases[] = {
      {"rle", {n + 1, n + 10, 2147483647}},
      {"lzh", {n + 10, n + 1000, 2147483647}},
      {"lh5", {n + 1, n + 10, 2147483647}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string coded = (dir / (c.method + ".raw")).string();
    ASSERT_EQ(Kolt({"encode", "-m", c.method, "-o", coded, (dir / "plain").string()}).exit_code, 0);
    RunResult same = Kolt({"decode", "-m", c.method, "--size", std::to_string(n), coded});
    EXPECT_EQ(same.exit_code, 0) << same.err;
    EXPECT_EQ(same.out, text);
    for (std::int64_t claimed : c.sizes) {
      SCOPED_TRACE(claimed);
      const fs::path out = dir / "out";
      RunResult r = Kolt(
          {"decode", "-m", c.method, "--size", std::to_string(claimed), "-o", out.string(), coded});
      EXPECT_EQ(r.exit_code, 4) << r.err;
      EXPECT_NE(r.err.find(kUnderrun), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out)) << "a failed decode leaves no output";
      RunResult piped = Kolt({"decode", "-m", c.method, "--size", std::to_string(claimed), coded});
      EXPECT_EQ(piped.exit_code, 4) << piped.err;
    }
  }
}

}  // namespace
}  // namespace kolt::test
