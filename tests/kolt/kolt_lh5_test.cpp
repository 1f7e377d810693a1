// kolt's encode and decode with the lh5 method give the library's stream
// and its data back, through files and through standard input and output.
#include <gtest/gtest.h>

#include "tests/archiver/lh5/lh5_test_util.h"
#include "tests/support/kolt_runner.h"

namespace kolt::test {
namespace {

TEST(Lh5Kolt, EncodeAndDecodeCommands) {
  ScratchDir dir;
  Bytes data = TextBytes(30000, 31);
  const Bytes binary = BinaryBytes(20000, 32);
  data.insert(data.end(), binary.begin(), binary.end());
  WriteFile(dir / "plain", data);
  RunResult enc =
      Kolt({"encode", "-m", "lh5", "-o", (dir / "coded").string(), (dir / "plain").string()});
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  EXPECT_EQ(ReadFile(dir / "coded"), Lh5EncodeBytes(data));
  RunResult dec = Kolt({"decode", "-m", "lh5", "--size", std::to_string(data.size()), "-o",
                        (dir / "back").string(), (dir / "coded").string()});
  ASSERT_EQ(dec.exit_code, 0) << dec.err;
  EXPECT_EQ(ReadFile(dir / "back"), data);
  // The golden one-byte stream through standard input and output.
  RunResult one = Kolt({"encode", "-m", "lh5"}, {.input = "a"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(Bytes(one.out.begin(), one.out.end()),
            (Bytes{0x00, 0x01, 0x00, 0x00, 0x06, 0x10, 0x00}));
}

}  // namespace
}  // namespace kolt::test
