// SPDX-License-Identifier: MIT
// LZH decode and encode throughput through the frame on text, binary,
// incompressible and mixed data, against lhasa restoring the same streams
// as "-lh1-" members. lhasa can only be timed as a whole process, so the
// kolt tool's decode is timed the same way for a like-for-like figure.
//
// Usage: lzh_bench [--quick] [--kolt PATH] [FILE...]   (medians of 7 runs;
// --quick: 3 runs, less data; --kolt: time that kolt program instead of the
// one built beside this one; FILEs: corpora of their own, instead of the
// made-up ones)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archiver/codecs/codecs.h"
#include "bench/support/bench_harness.h"
#include "platform/streams.h"
#include "tests/support/lha_member.h"
#include "tests/support/test_support.h"

namespace {

using kolt::bench::Corpus;
using kolt::bench::MedianSeconds;
using kolt::bench::Mixed;
using kolt::bench::Spawn;
using kolt::bench::SpawnToPipe;
using kolt::test::Bytes;

// The result feeds the in-process decode, the raw file for kolt and the lha member alike, so every
// decoder timed here reads the same coded bytes.
Bytes Encode(const Bytes& plain) {
  return kolt::bench::EncodeWith(kolt::LzhEncode, plain);
}

// The caller supplies size, the plain length; the kolt command below gets the same number through
// --size.
Bytes Decode(const Bytes& coded, std::size_t size) {
  return kolt::bench::DecodeWith(kolt::LzhDecode, coded, size);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string kolt_tool = std::string(KOLT_BIN_DIR) + "/kolt";
  std::vector<Corpus> corpora = kolt::bench::ParseCorpusArguments(argc, argv, quick, kolt_tool);
  const int runs = quick ? 3 : 7;
  const std::size_t mib = 1u << 20;
  const std::size_t scale = quick ? 1 : 4;
  if (corpora.empty()) {
    corpora = {
        {"text", kolt::test::TextBytes(2 * scale * mib, 1)},
        {"binary", kolt::test::BinaryBytes(2 * scale * mib, 2)},
        {"incompressible", kolt::test::RandomBytes(scale * mib, 3)},
        {"mixed", Mixed(4 * scale * mib)},
    };
  }
  const bool have_lha = !kolt::test::FindProgram("lha").empty();
  std::printf("kolt: %s\n", kolt_tool.c_str());
  kolt::test::ScratchDir dir;

  kolt::bench::PrintCores();
  std::printf("LZH through the frame, medians of %d runs; MB/s of plain data (1 MB = 10^6 bytes)\n",
              runs);
  std::printf("%-15s %8s %6s %9s %9s %9s %9s %8s %8s %8s\n", "corpus", "MiB", "ratio", "decode",
              "encode", "kolt-proc", "lhasa", "dec/lha", "proc/lha", "enc/dec");
  for (const Corpus& c : corpora) {
    const double mb = static_cast<double>(c.plain.size()) / 1e6;
    Bytes coded = Encode(c.plain);
    if (Decode(coded, c.plain.size()) != c.plain) {
      std::fprintf(stderr, "%s: round trip failed\n", c.name.c_str());
      return 1;
    }
    double dec = mb / MedianSeconds(runs, [&] { (void)Decode(coded, c.plain.size()); });
    double enc = mb / MedianSeconds(runs, [&] { (void)Encode(c.plain); });

    auto raw = dir / (c.name + ".lzc");
    auto member = dir / (c.name + ".lzh");
    kolt::test::WriteFile(raw, coded);
    kolt::test::WriteFile(member, kolt::test::MakeLhaMember("-lh1-", "data.bin", c.plain, coded));
    std::vector<std::string> kolt_argv = {
        kolt_tool, "decode", "-m", "lzh", "--size", std::to_string(c.plain.size()), raw.string()};
    auto restored = dir / (c.name + ".out");
    if (Spawn(kolt_argv, restored.c_str()) != 0 || kolt::test::ReadFile(restored) != c.plain) {
      std::fprintf(stderr, "%s: kolt did not restore the data\n", c.name.c_str());
      return 1;
    }
    // Once to a file to check the peer agrees, then both timed in turn
    // into a pipe, run by run.
    std::vector<std::string> lha_argv = {"lha", "-pq", member.string()};
    if (have_lha &&
        (Spawn(lha_argv, restored.c_str()) != 0 || kolt::test::ReadFile(restored) != c.plain)) {
      std::fprintf(stderr, "%s: lhasa did not restore the data\n", c.name.c_str());
      return 1;
    }
    const std::vector<double> t = kolt::bench::InterleavedMedians(
        runs, {[&] { SpawnToPipe(kolt_argv); },
               have_lha ? std::function<void()>([&] { SpawnToPipe(lha_argv); }) : nullptr});
    const double proc = mb / t[0];
    const double lha = t[1] > 0 ? mb / t[1] : 0.0;
    std::printf("%-15s %8.1f %6.3f %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f %8.2f\n", c.name.c_str(),
                static_cast<double>(c.plain.size()) / mib,
                static_cast<double>(coded.size()) / static_cast<double>(c.plain.size()), dec, enc,
                proc, lha, lha > 0 ? dec / lha : 0.0, lha > 0 ? proc / lha : 0.0, enc / dec);
  }
  if (!have_lha) std::printf("lha (lhasa) not found: peer columns are 0\n");
  std::printf(
      "decode/encode: in-process; kolt-proc and lhasa: whole processes, standard output into a "
      "pipe drained by this benchmark; goal proc/lha >= 2.50\n");
  return 0;
}
