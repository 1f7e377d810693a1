// SPDX-License-Identifier: MIT
// kolt's encode and decode commands write and read exactly the streams of
// the library's codecs: their pinned vectors, and a larger lh5 stream.
#include <gtest/gtest.h>

#include "tests/archiver/codecs/lh5/lh5_test_util.h"
#include "tests/archiver/codecs/lzh/lzh_test_util.h"
#include "tests/support/kolt_runner.h"

namespace kolt::test {
namespace {

// Runs the codecs' golden vectors through the kolt program in both directions and requires the
// exact coded bytes, not just a round trip, so that encode and decode add no framing of their own
// and agree with the library. Coded streams are decoded with --size, which passes the plain length
// separately. The lzh and lh5 tables come from the codecs' own test helpers, and the last test
// adds files in place of standard input and output.
TEST(LzhCodec, GoldenStreamsThroughTheKoltTool) {
  RunResult help = Kolt({"encode", "--help"});
  ASSERT_EQ(help.exit_code, 0) << help.err;
  // Stops early with the help text when the tool does not offer lzh, instead of failing once for
  // each vector.
  ASSERT_NE(help.out.find("lzh"), std::string::npos) << help.out;
  for (const LzhGolden& g : LzhGoldenVectors()) {
    SCOPED_TRACE(g.name);
    // Building the string from a pair of iterators keeps zero bytes, which both plain and coded
    // data may contain.
    RunResult enc =
        Kolt({"encode", "-m", "lzh"}, {.input = std::string(g.plain.begin(), g.plain.end())});
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    EXPECT_EQ(Bytes(enc.out.begin(), enc.out.end()), g.coded);
    RunResult dec = Kolt({"decode", "-m", "lzh", "--size", std::to_string(g.plain.size())},
                         {.input = std::string(g.coded.begin(), g.coded.end())});
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    EXPECT_EQ(Bytes(dec.out.begin(), dec.out.end()), g.plain);
  }
}

TEST(Lh5Vectors, KoltToolWritesAndReadsThem) {
  for (const Lh5Vector& v : Lh5GoldenVectors()) {
    const RunResult enc = Kolt({"encode", "-m", "lh5"}, {.input = v.plain});
    ASSERT_EQ(enc.exit_code, 0) << v.name << ": " << enc.err;
    EXPECT_EQ(Bytes(enc.out.begin(), enc.out.end()), v.coded) << v.name;
    const RunResult dec = Kolt({"decode", "-m", "lh5", "--size", std::to_string(v.plain.size())},
                               {.input = std::string(v.coded.begin(), v.coded.end())});
    ASSERT_EQ(dec.exit_code, 0) << v.name << ": " << dec.err;
    EXPECT_EQ(dec.out, v.plain) << v.name;
  }
}

// A larger stream through files, and the one-byte stream through standard
// input and output.
TEST(Lh5Kolt, EncodeAndDecodeCommands) {
  ScratchDir dir;
  // Text followed by binary data, 50000 bytes in all, makes the encoder deal with two kinds of
  // content in one stream.
  Bytes data = TextBytes(30000, 31);
  const Bytes binary = BinaryBytes(20000, 32);
  data.insert(data.end(), binary.begin(), binary.end());
  WriteFile(dir / "plain", data);
  RunResult enc =
      Kolt({"encode", "-m", "lh5", "-o", (dir / "coded").string(), (dir / "plain").string()});
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  // Compares with the library's own encoder, since no pinned vector exists for generated data; the
  // decode below then checks the way back.
  EXPECT_EQ(ReadFile(dir / "coded"), Lh5EncodeBytes(data));
  RunResult dec = Kolt({"decode", "-m", "lh5", "--size", std::to_string(data.size()), "-o",
                        (dir / "back").string(), (dir / "coded").string()});
  ASSERT_EQ(dec.exit_code, 0) << dec.err;
  EXPECT_EQ(ReadFile(dir / "back"), data);
  // The golden one-byte stream through standard input and output.
  RunResult one = Kolt({"encode", "-m", "lh5"}, {.input = "a"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  // The parentheses around the expected bytes are needed: the macro would otherwise split the
  // braced list at its commas.
  EXPECT_EQ(Bytes(one.out.begin(), one.out.end()),
            (Bytes{0x00, 0x01, 0x00, 0x00, 0x06, 0x10, 0x00}));
}

}  // namespace
}  // namespace kolt::test
