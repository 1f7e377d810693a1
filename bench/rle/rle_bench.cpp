// SPDX-License-Identifier: MIT
// Run-length throughput through the codec frame, next to memcpy of the same
// bytes in the same run, as a ratio per corpus shape. Throughput counts
// plain bytes in both directions; the frame reads from and writes to memory
// streams that cost no more than the copy a caller makes anyway. Then, as
// whole processes with standard output into a pipe this benchmark drains,
// `kolt decode -m rle` of each shape against `cat` of its plain bytes.
//
// Usage: rle_bench [--quick] [--kolt PATH] [FILE...]   (medians of 15 samples;
// --quick: 5; --kolt: time that kolt program instead of the one built beside
// this one; FILEs: corpora of their own, instead of the made-up shapes)
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archiver/codecs/codecs.h"
#include "bench/support/bench_harness.h"
#include "tests/support/test_support.h"

namespace {

using kolt::test::Bytes;

// Runs of random byte values and lengths 1..64, as in pictures and padding.
Bytes TypicalRuns(std::size_t n, std::uint32_t seed) {
  Bytes noise = kolt::test::RandomBytes(n, seed);
  Bytes out;
  out.reserve(n);
  for (std::size_t i = 0; out.size() < n; i += 2) {
    out.insert(out.end(), 1 + noise[i % n] % 64, noise[(i + 1) % n]);
  }
  out.resize(n);
  return out;
}

// Seconds per call of each function: medians of samples, each sample
// timing enough calls to last about a millisecond, the functions sampled
// in turn so that a change in the machine's load falls on all alike.
std::vector<double> PerCall(int samples, const std::vector<std::function<void()>>& fs) {
  std::vector<int> calls;
  std::vector<std::function<void()>> batches;
  for (const auto& f : fs) {
    int n = 1;
    while (kolt::bench::MedianSeconds(1, [&] {
             for (int i = 0; i < n; ++i) f();
           }) < 1e-3) {
      n *= 2;
    }
    calls.push_back(n);
    batches.push_back([f, n] {
      for (int i = 0; i < n; ++i) f();
    });
  }
  std::vector<double> t = kolt::bench::InterleavedMedians(samples, batches);
  for (std::size_t k = 0; k < t.size(); ++k) t[k] /= calls[k];
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string kolt_tool = std::string(KOLT_BIN_DIR) + "/kolt";
  std::vector<kolt::bench::Corpus> shapes =
      kolt::bench::ParseCorpusArguments(argc, argv, quick, kolt_tool);
  const int samples = quick ? 5 : 15;
  const std::size_t mib = 1u << 20;
  if (shapes.empty()) {
    shapes = {
        {"text", kolt::test::TextBytes(mib, 1)},
        {"binary", kolt::test::BinaryBytes(mib, 2)},
        {"runs", TypicalRuns(mib, 3)},
        {"long runs", kolt::test::RunBytes(mib, 4)},
        {"incompressible", kolt::test::RandomBytes(mib, 5)},
    };
    Bytes mixed;
    for (int i = 0; i < 3; ++i)
      mixed.insert(mixed.end(), shapes[i].plain.begin(), shapes[i].plain.end());
    shapes.push_back({"mixed", mixed});
  }

  kolt::bench::PrintCores();
  std::printf("kolt: %s\n", kolt_tool.c_str());
  std::printf("RLE through the frame; medians of %d samples; GB/s of plain data (10^9 bytes)\n",
              samples);
  std::printf("%-15s %7s %9s %9s %9s %16s\n", "corpus", "coded", "memcpy", "decode", "encode",
              "decode/memcpy");
  for (const kolt::bench::Corpus& s : shapes) {
    const double gb = static_cast<double>(s.plain.size()) / 1e9;
    const Bytes coded = kolt::bench::EncodeWith(kolt::RleEncode, s.plain);
    kolt::bench::BufferSink sink(s.plain.size());
    kolt::bench::DecodeInto([](kolt::CodecFrame& f, std::int32_t) { kolt::RleDecode(f); }, coded,
                            s.plain.size(), sink);
    if (sink.size() != s.plain.size() ||
        std::memcmp(sink.data(), s.plain.data(), s.plain.size()) != 0) {
      std::fprintf(stderr, "%s: round trip failed\n", s.name.c_str());
      return 1;
    }
    Bytes copy(s.plain.size());
    const std::vector<double> t =
        PerCall(samples, {[&] {
                            std::memcpy(copy.data(), s.plain.data(), s.plain.size());
                            asm volatile("" : : "r"(copy.data()) : "memory");
                          },
                          [&] {
                            kolt::bench::DecodeInto(
                                [](kolt::CodecFrame& f, std::int32_t) { kolt::RleDecode(f); },
                                coded, s.plain.size(), sink);
                          },
                          [&] { (void)kolt::bench::EncodeWith(kolt::RleEncode, s.plain); }});
    const double memcpy_speed = gb / t[0];
    const double decode = gb / t[1];
    const double encode = gb / t[2];
    std::printf("%-15s %6.0f%% %9.2f %9.2f %9.2f %9.2f (>= 0.25)\n", s.name.c_str(),
                100.0 * static_cast<double>(coded.size()) / static_cast<double>(s.plain.size()),
                memcpy_speed, decode, encode, decode / memcpy_speed);
  }

  // Whole processes over 16 MiB of each shape, timed in turn.
  kolt::test::ScratchDir dir;
  const int runs = quick ? 5 : 11;
  std::printf("\nwhole processes, medians of %d runs, GB/s of plain data\n", runs);
  std::printf("%-15s %9s %9s %16s\n", "corpus", "cat", "kolt", "kolt/cat");
  for (const kolt::bench::Corpus& s : shapes) {
    Bytes plain;
    while (plain.size() < 16 * mib) plain.insert(plain.end(), s.plain.begin(), s.plain.end());
    plain.resize(16 * mib);
    const Bytes coded = kolt::bench::EncodeWith(kolt::RleEncode, plain);
    const auto plain_path = dir / "plain.bin";
    const auto coded_path = dir / "coded.rle";
    const auto check_path = dir / "check.bin";
    kolt::test::WriteFile(plain_path, plain);
    kolt::test::WriteFile(coded_path, coded);
    const std::vector<std::string> kolt_cmd = {
        kolt_tool,          "decode", "-m", "rle", "--size", std::to_string(plain.size()),
        coded_path.string()};
    if (kolt::bench::Spawn(kolt_cmd, check_path.c_str()) != 0 ||
        kolt::test::ReadFile(check_path) != plain) {
      std::fprintf(stderr, "%s: kolt decode gave other bytes\n", s.name.c_str());
      return 1;
    }
    const std::vector<double> t = kolt::bench::InterleavedMedians(
        runs, {[&] {
                 kolt::bench::SpawnToPipe({"cat", plain_path.string()});
               },
               [&] { kolt::bench::SpawnToPipe(kolt_cmd); }});
    const double gb = static_cast<double>(plain.size()) / 1e9;
    std::printf("%-15s %9.2f %9.2f %9.2f (>= 0.40)\n", s.name.c_str(), gb / t[0], gb / t[1],
                t[0] / t[1]);
  }
  return 0;
}
