// SPDX-License-Identifier: MIT
// Our LZH stream is the coded data of the LHA method "-lh1-": a real LHA
// extractor restores the original bytes from it.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "tests/archiver/codecs/lzh/lzh_test_util.h"
#include "tests/support/lha_member.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

using test::Bytes;

// Checks the encoder against an independent extractor. Each input is encoded in memory, wrapped as
// an archive member, written to the fixture's scratch directory and printed by lha, whose standard
// output must equal the plain bytes. Without lha the tests skip, but in CI they fail, so the check
// can't drop out there unnoticed.
class LzhPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::FindProgram("lha").empty()) {
      if (test::InCi()) FAIL() << "lha (Debian package lhasa) is required in CI";
      GTEST_SKIP() << "lha (Debian package lhasa) is not installed; peer check skipped";
    }
  }

  // Wraps our stream as an -lh1- member and has lha print it.
  void ExpectPeerRestores(const std::string& name, const Bytes& plain) {
    // A failed ASSERT leaves only this helper, so the test goes on with its next input; the trace
    // names the one that failed.
    SCOPED_TRACE(name);
    Bytes coded = test::LzhEncodeBytes(plain).out;
    auto archive = dir / "member.lzh";
    test::WriteFile(archive, test::MakeLhaMember("-lh1-", "data.bin", plain, coded));
    test::RunResult r = test::RunProgram({"lha", "-pq", archive.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.out.size(), plain.size()) << r.err;
    EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == plain) << "restored bytes differ";
  }

  test::ScratchDir dir;
};

TEST_F(LzhPeer, RestoresSmallInputs) {
  ExpectPeerRestores("one byte", test::ToBytes("a"));
  // Coded as a match into the spaces that fill the window before any data, so lha must start from
  // the same window.
  ExpectPeerRestores("ten spaces", Bytes(10, 0x20));
  ExpectPeerRestores("hello", test::ToBytes("hello hello hello"));
  ExpectPeerRestores("119 bytes", test::TextBytes(119, 3));
  ExpectPeerRestores("short random", test::RandomBytes(500, 4));
}

TEST_F(LzhPeer, RestoresEveryShape) {
  ExpectPeerRestores("text", test::TextBytes(400000, 1));
  ExpectPeerRestores("binary", test::BinaryBytes(400000, 2));
  ExpectPeerRestores("runs", test::RunBytes(400000, 3));
  ExpectPeerRestores("incompressible", test::RandomBytes(300000, 4));
  Bytes far = test::RandomBytes(9000, 5);
  // The distance is 4036 and the stored offset one less: 4035 = 63 * 64 + 3, so its upper part 63
  // takes an 8-bit code.
  std::copy(far.begin(), far.begin() + 60, far.begin() + 4036);
  ExpectPeerRestores("offset 4035", far);
  Bytes deep(300000);
  std::uint32_t s = 7;
  for (auto& b : deep) {
    s = s * 1664525u + 1013904223u;
    // Value v comes about half as often as v - 1, which gives the rare values very long codes; the
    // set bit caps v at 24.
    b = static_cast<std::uint8_t>(std::countr_zero(s | (1u << 24)));
  }
  ExpectPeerRestores("codes over 16 bits", deep);
}

TEST_F(LzhPeer, RestoresSeveralMebibytes) {
  Bytes data;
  for (std::uint32_t seed = 1; data.size() < (6u << 20); ++seed) {
    // Seeds 1, 2 and 3 give text, random and binary data, so the adaptive model has to follow
    // changes of statistics within one stream.
    Bytes part = seed % 3 == 0   ? test::BinaryBytes(600000, seed)
                 : seed % 3 == 1 ? test::TextBytes(800000, seed)
                                 : test::RandomBytes(250000, seed);
    data.insert(data.end(), part.begin(), part.end());
  }
  ExpectPeerRestores("mixed", data);
}

}  // namespace
}  // namespace kolt
