// SPDX-License-Identifier: MIT
// Real LHA tools restore what our LH5 encoders write, at every level: each stream is wrapped
// as a -lh5- member of a level-0 archive and extracted by lhasa, 7z and
// bsdtar, which check the member's CRC as well. No available tool creates
// -lh5- members (Debian's lhasa only extracts), so the other direction is
// covered by the hand-built streams of the other tests.
#include <gtest/gtest.h>

#include "tests/archiver/codecs/lh5/lh5_test_util.h"
#include "tests/support/lha_member.h"

namespace kolt::test {
namespace {

struct PeerInput {
  const char* name;
  Bytes data;
};

std::vector<PeerInput> PeerInputs() {
  Bytes mixed = TextBytes(120000, 41);
  const Bytes bin = BinaryBytes(90000, 42);
  const Bytes rnd = RandomBytes(50000, 43);
  mixed.insert(mixed.end(), bin.begin(), bin.end());
  mixed.insert(mixed.end(), rnd.begin(), rnd.end());
  return {
      {"one byte", {0x61}},
      {"abc", ToBytes("abc")},
      {"exactly 8192", TextBytes(8192, 44)},
      {"7937", BinaryBytes(7937, 45)},
      {"20000 equal bytes", Bytes(20000, 0x20)},
      {"incompressible, several blocks", RandomBytes(70000, 46)},
      {"text, many slides", TextBytes(400000, 47)},
      {"mixed", mixed},
      {"runs", RunBytes(150000, 48)},
  };
}

// Runs a peer on each member; its standard output must be the member's data.
// min_size leaves out the smallest inputs.
void ExpectPeerRestores(const std::string& tool, std::vector<std::string> args_before,
                        std::vector<std::string> args_after, std::size_t min_size = 0) {
  if (FindProgram(tool).empty()) {
    if (InCi()) FAIL() << tool << " is missing in CI";
    GTEST_SKIP() << tool << " is not installed; peer check skipped";
  }
  for (const PeerInput& in : PeerInputs()) {
    if (in.data.size() < min_size) continue;
    for (Lh5Level level : {Lh5Level::kFast, Lh5Level::kExact, Lh5Level::kBest}) {
      const Bytes coded = Lh5EncodeBytes(in.data, level);
      ScratchDir dir;
      const auto archive = dir / "member.lzh";
      WriteFile(archive, MakeLhaMember("-lh5-", "member.bin", in.data, coded));
      std::vector<std::string> argv{tool};
      argv.insert(argv.end(), args_before.begin(), args_before.end());
      argv.push_back(archive.string());
      argv.insert(argv.end(), args_after.begin(), args_after.end());
      const RunResult r = RunProgram(argv, {}, {}, dir.path());
      EXPECT_EQ(r.exit_code, 0) << tool << " on " << in.name << ": " << r.err;
      EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == in.data)
          << tool << " restored " << r.out.size() << " bytes of " << in.data.size() << " for "
          << in.name << " at level " << static_cast<int>(level);
    }
  }
}

// One archive per level holding members of sizes from 4 to 300,000 on four
// shapes; the peer's output must be all of them in order.
void ExpectPeerRestoresSweep(const std::string& tool, std::vector<std::string> args) {
  if (FindProgram(tool).empty()) {
    if (InCi()) FAIL() << tool << " is missing in CI";
    GTEST_SKIP() << tool << " is not installed; peer check skipped";
  }
  const Bytes shapes[] = {TextBytes(300000, 51), BinaryBytes(300000, 52), RandomBytes(300000, 53),
                          RunBytes(300000, 54)};
  for (Lh5Level level : {Lh5Level::kFast, Lh5Level::kBest}) {
    Bytes archive;
    Bytes expected;
    for (const Bytes& shape : shapes) {
      for (std::size_t n = 4; n <= 300000;
           n = n < 300000 && n + n / 3 + 5 > 300000 ? 300000 : n + n / 3 + 5) {
        const Bytes part(shape.begin(), shape.begin() + static_cast<std::ptrdiff_t>(n));
        Bytes member = MakeLhaMember("-lh5-", "m.bin", part, Lh5EncodeBytes(part, level));
        member.pop_back();  // the end mark: one follows the last member
        archive.insert(archive.end(), member.begin(), member.end());
        expected.insert(expected.end(), part.begin(), part.end());
        if (n == 300000) break;
      }
    }
    archive.push_back(0);
    ScratchDir dir;
    WriteFile(dir / "sweep.lzh", archive);
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back((dir / "sweep.lzh").string());
    const RunResult r = RunProgram(argv, {}, {}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << tool << ": " << r.err;
    EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == expected)
        << tool << " restored " << r.out.size() << " bytes of " << expected.size() << " at level "
        << static_cast<int>(level);
  }
}

TEST(Lh5Peers, LhasaRestoresASweepOfSizes) {
  ExpectPeerRestoresSweep("lha", {"pq"});
}

TEST(Lh5Peers, SevenZipRestoresASweepOfSizes) {
  ExpectPeerRestoresSweep("7z", {"x", "-so"});
}

TEST(Lh5Peers, BsdtarRestoresASweepOfSizes) {
  ExpectPeerRestoresSweep("bsdtar", {"-xOf"});
}

TEST(Lh5Peers, LhasaRestoresOurMembers) {
  ExpectPeerRestores("lha", {"pq"}, {});
}

TEST(Lh5Peers, SevenZipRestoresOurMembers) {
  ExpectPeerRestores("7z", {"x", "-so"}, {});
}

// bsdtar reports "Bad lzh data" for a block whose main set is a single code
// (our streams for one to three equal bytes, such as the one-byte stream
// 00 01 00 00 06 10 00 that lhasa and 7z read); it reads everything else.
TEST(Lh5Peers, BsdtarRestoresOurMembers) {
  ExpectPeerRestores("bsdtar", {"-xOf"}, {}, 4);
}

}  // namespace
}  // namespace kolt::test
