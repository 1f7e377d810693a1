// LH5 decode and encode throughput through the frame, with the tools a user
// could pick instead measured in the same run on the same data:
//   - LHA peers restoring the same -lh5- member: lhasa, 7z, bsdtar (whole
//     processes, output to /dev/null), and the kolt tool's decode timed the
//     same way for a like-for-like figure;
//   - zlib in-process: inflate of the same data deflated at level 6 (and
//     deflate itself), and gzip -6 / gzip -d as whole processes.
//
// Usage: lh5_bench [--quick]   (medians of 7 runs; --quick: 3 runs, less data)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/codecs.h"
#include "bench/support/bench_harness.h"
#include "platform/streams.h"
#include "tests/support/lha_member.h"
#include "tests/support/test_support.h"

namespace {

using kolt::bench::Corpus;
using kolt::bench::MedianSeconds;
using kolt::bench::Mixed;
using kolt::bench::Spawn;
using kolt::test::Bytes;

Bytes Encode(const Bytes& plain) {
  return kolt::bench::EncodeWith(kolt::Lh5Encode, plain);
}

Bytes Decode(const Bytes& coded, std::size_t size) {
  return kolt::bench::DecodeWith(kolt::Lh5Decode, coded, size);
}

Bytes Deflate6(const Bytes& plain) {
  uLongf n = compressBound(static_cast<uLong>(plain.size()));
  Bytes out(n);
  if (compress2(out.data(), &n, plain.data(), static_cast<uLong>(plain.size()), 6) != Z_OK) {
    return {};
  }
  out.resize(n);
  return out;
}

Bytes Inflate(const Bytes& packed, std::size_t size) {
  Bytes out(size);
  uLongf n = static_cast<uLongf>(size);
  if (uncompress(out.data(), &n, packed.data(), static_cast<uLong>(packed.size())) != Z_OK) {
    return {};
  }
  out.resize(n);
  return out;
}

struct Peer {
  const char* name;
  std::vector<std::string> args;  // the member's path is appended
};

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int runs = quick ? 3 : 7;
  const std::size_t mib = 1u << 20;
  const std::size_t scale = quick ? 1 : 4;
  const std::vector<Corpus> corpora = {
      {"mixed", Mixed(4 * scale * mib)},
      {"text", kolt::test::TextBytes(2 * scale * mib, 1)},
      {"binary", kolt::test::BinaryBytes(2 * scale * mib, 2)},
      {"incompressible", kolt::test::RandomBytes(scale * mib, 3)},
  };
  const std::vector<Peer> peers = {
      {"lhasa", {"lha", "-pq"}}, {"7z", {"7z", "x", "-so"}}, {"bsdtar", {"bsdtar", "-xOf"}}};
  const std::string kolt_tool = std::string(KOLT_BIN_DIR) + "/kolt";
  kolt::test::ScratchDir dir;

  std::printf("LH5 through the frame; medians of %d runs; MB/s of plain data (1 MB = 10^6 bytes)\n",
              runs);
  std::printf(
      "in-process: lh5 decode/encode, zlib inflate/deflate -6; whole processes to "
      "/dev/null: kolt decode, lhasa, 7z, bsdtar, gzip -d, gzip -6\n\n");
  for (const Corpus& c : corpora) {
    const double mb = static_cast<double>(c.plain.size()) / 1e6;
    const Bytes coded = Encode(c.plain);
    const Bytes packed = Deflate6(c.plain);
    if (Decode(coded, c.plain.size()) != c.plain || Inflate(packed, c.plain.size()) != c.plain) {
      std::fprintf(stderr, "%s: round trip failed\n", c.name.c_str());
      return 1;
    }
    const double dec = mb / MedianSeconds(runs, [&] { (void)Decode(coded, c.plain.size()); });
    const double enc = mb / MedianSeconds(runs, [&] { (void)Encode(c.plain); });
    const double inflate = mb / MedianSeconds(runs, [&] { (void)Inflate(packed, c.plain.size()); });
    const double deflate = mb / MedianSeconds(runs, [&] { (void)Deflate6(c.plain); });

    const auto plain_path = dir / (c.name + ".bin");
    const auto raw = dir / (c.name + ".lh5");
    const auto member = dir / (c.name + ".lzh");
    const auto gz = dir / (c.name + ".gz");
    kolt::test::WriteFile(plain_path, c.plain);
    kolt::test::WriteFile(raw, coded);
    kolt::test::WriteFile(member, kolt::test::MakeLhaMember("-lh5-", "data.bin", c.plain, coded));
    const auto restored = dir / (c.name + ".out");

    // A whole process, checked once for the right output, then timed.
    auto time_process = [&](const std::vector<std::string>& cmd, const Bytes* expect) -> double {
      if (Spawn(cmd, restored.c_str()) != 0) return 0;
      if (expect != nullptr && kolt::test::ReadFile(restored) != *expect) {
        std::fprintf(stderr, "%s: %s gave other bytes\n", c.name.c_str(), cmd[0].c_str());
        return -1;
      }
      return mb / MedianSeconds(runs, [&] { Spawn(cmd, "/dev/null"); });
    };
    const double proc = time_process(
        {kolt_tool, "decode", "-m", "lh5", "--size", std::to_string(c.plain.size()), raw.string()},
        &c.plain);
    std::vector<double> peer_speed;
    double best_peer = 0;
    const char* best_name = "-";
    for (const Peer& p : peers) {
      std::vector<std::string> cmd = p.args;
      cmd.push_back(member.string());
      const double v = kolt::test::FindProgram(p.args[0]).empty() ? 0 : time_process(cmd, &c.plain);
      if (v < 0) return 1;
      peer_speed.push_back(v);
      if (v > best_peer) {
        best_peer = v;
        best_name = p.name;
      }
    }
    kolt::test::WriteFile(gz, Bytes{});
    double gunzip = 0;
    double gzip = 0;
    if (!kolt::test::FindProgram("gzip").empty()) {
      Spawn({"gzip", "-6", "-c", plain_path.string()}, gz.c_str());
      gunzip = time_process({"gzip", "-d", "-c", gz.string()}, &c.plain);
      gzip = time_process({"gzip", "-6", "-c", plain_path.string()}, nullptr);
    }

    std::printf("%s: %.1f MiB, lh5 ratio %.3f, deflate-6 ratio %.3f\n", c.name.c_str(),
                static_cast<double>(c.plain.size()) / static_cast<double>(mib),
                static_cast<double>(coded.size()) / static_cast<double>(c.plain.size()),
                static_cast<double>(packed.size()) / static_cast<double>(c.plain.size()));
    std::printf(
        "  decode  lh5 %8.1f | inflate %8.1f | kolt-proc %8.1f | lhasa %7.1f  7z %7.1f  "
        "bsdtar %7.1f | gzip -d %7.1f\n",
        dec, inflate, proc, peer_speed[0], peer_speed[1], peer_speed[2], gunzip);
    std::printf("  encode  lh5 %8.1f | deflate %8.1f | gzip -6 %8.1f\n", enc, deflate, gzip);
    std::printf(
        "  ratios  decode/best LHA peer (%s) %.2f, kolt-proc/best LHA peer %.2f, "
        "decode/inflate %.2f, encode/gzip -6 %.2f, encode/deflate %.2f\n\n",
        best_name, best_peer > 0 ? dec / best_peer : 0.0, best_peer > 0 ? proc / best_peer : 0.0,
        dec / inflate, gzip > 0 ? enc / gzip : 0.0, enc / deflate);
  }
  return 0;
}
