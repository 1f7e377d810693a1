// SPDX-License-Identifier: MIT
// LH5 decode and encode throughput, each set against its peer measured in
// the same run on the same data, and printed as a ratio:
//   - decode in-process: Lh5Decode through the frame against
//     libdeflate_deflate_decompress of the same data compressed by libdeflate
//     at level 6 (and zlib's inflate for reference);
//   - decode as a whole process: `kolt decode -m lh5` against
//     `libdeflate-gzip -d -c` (and `gzip -d -c`), standard output into a
//     pipe this benchmark drains; the LHA tools (lhasa, 7z, bsdtar) restoring
//     the same -lh5- member the same way;
//   - encode: Lh5Encode in-process against zlib deflate -6, and `kolt encode
//     -m lh5` against `gzip -6 -c` as whole processes (one stream each).
//
// Usage: lh5_bench [--quick] [--in-process] [--kolt PATH]   (medians of 7 runs;
// --quick: 3 runs, less data; --in-process: the in-process decode only; --kolt:
// time that kolt program instead of the one built beside this one)
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#ifdef KOLT_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "archiver/codecs/codecs.h"
#include "bench/lh5/deflate_peer.h"
#include "bench/support/bench_harness.h"
#include "platform/streams.h"
#include "tests/support/lha_member.h"
#include "tests/support/test_support.h"

namespace {

using kolt::bench::Corpus;
using kolt::bench::Mixed;
using kolt::bench::Ratio;
using kolt::bench::Spawn;
using kolt::bench::SpawnToPipe;
using kolt::test::Bytes;

// Highly repetitive text: n bytes of 64-byte lines drawn at random from
// 50 distinct ones, as in logs and generated listings.
Bytes RepetitiveText(std::size_t n, std::uint32_t seed) {
  const Bytes pool = kolt::test::TextBytes(50 * 64, seed);
  Bytes out;
  out.reserve(n + 64);
  std::uint32_t s = seed * 2654435761u + 1;
  while (out.size() < n) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    const std::size_t line = s % 50;
    out.insert(out.end(), pool.begin() + static_cast<std::ptrdiff_t>(64 * line),
               pool.begin() + static_cast<std::ptrdiff_t>(64 * line + 63));
    out.push_back('\n');
  }
  out.resize(n);
  return out;
}

Bytes Encode(const Bytes& plain) {
  return kolt::bench::EncodeWith(kolt::Lh5Encode, plain);
}

Bytes Decode(const Bytes& coded, std::size_t size) {
  return kolt::bench::DecodeWith(kolt::Lh5Decode, coded, size);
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

#ifdef KOLT_HAVE_LIBDEFLATE
// Raw deflate (gzip: with its wrapper) at level 6 by libdeflate.
Bytes LibdeflateCompress(const Bytes& plain, bool gzip) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  const std::size_t bound = gzip ? libdeflate_gzip_compress_bound(c, plain.size())
                                 : libdeflate_deflate_compress_bound(c, plain.size());
  Bytes out(bound);
  const std::size_t n =
      gzip ? libdeflate_gzip_compress(c, plain.data(), plain.size(), out.data(), out.size())
           : libdeflate_deflate_compress(c, plain.data(), plain.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  out.resize(n);
  return out;
}
#endif

// Room for the bytes a last match may add past the expected size.
constexpr std::size_t kLh5Slack = 256;

struct Peer {
  const char* name;
  std::vector<std::string> args;  // the member's path is appended
};

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool in_process_only = false;
  std::string kolt_tool = std::string(KOLT_BIN_DIR) + "/kolt";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--in-process") == 0) in_process_only = true;
    if (std::strcmp(argv[i], "--kolt") == 0 && i + 1 < argc) kolt_tool = argv[++i];
  }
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
  const bool have_gzip = !kolt::test::FindProgram("gzip").empty();
  const bool have_ldgzip = !kolt::test::FindProgram("libdeflate-gzip").empty();
  kolt::test::ScratchDir dir;

  kolt::bench::PrintCores();
  std::printf("kolt: %s\n", kolt_tool.c_str());
  std::printf("LH5, medians of %d runs, MB/s of plain data (1 MB = 10^6 bytes).\n", runs);
  std::printf(
      "in-process: lh5 through the frame, libdeflate and zlib over memory; whole processes:\n"
      "standard output into a pipe drained by this benchmark. Each set is timed in turn,\n"
      "run by run, so the ratios compare like with like.\n\n");
  for (const Corpus& c : corpora) {
    const double mb = static_cast<double>(c.plain.size()) / 1e6;
    const Bytes coded = Encode(c.plain);
    const Bytes packed = kolt::bench::Deflate6(c.plain);
    if (Decode(coded, c.plain.size()) != c.plain || Inflate(packed, c.plain.size()) != c.plain) {
      std::fprintf(stderr, "%s: round trip failed\n", c.name.c_str());
      return 1;
    }
    kolt::bench::BufferSink sink(c.plain.size() + kLh5Slack);
    std::function<void()> ld_decode;
    double ld_ratio = 0;
#ifdef KOLT_HAVE_LIBDEFLATE
    const Bytes ld = LibdeflateCompress(c.plain, false);
    ld_ratio = static_cast<double>(ld.size()) / static_cast<double>(c.plain.size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes ld_out(c.plain.size());
    std::size_t got = 0;
    if (libdeflate_deflate_decompress(d, ld.data(), ld.size(), ld_out.data(), ld_out.size(),
                                      &got) != LIBDEFLATE_SUCCESS ||
        ld_out != c.plain) {
      std::fprintf(stderr, "%s: libdeflate round trip failed\n", c.name.c_str());
      return 1;
    }
    ld_decode = [&] {
      (void)libdeflate_deflate_decompress(d, ld.data(), ld.size(), ld_out.data(), ld_out.size(),
                                          &got);
    };
#endif
    // In-process, each set timed in turn.
    const std::vector<double> dec_t = kolt::bench::InterleavedMedians(
        runs, {[&] { kolt::bench::DecodeInto(kolt::Lh5Decode, coded, c.plain.size(), sink); },
               ld_decode, [&] { (void)Inflate(packed, c.plain.size()); }});
    if (in_process_only) {
      const double mbs = static_cast<double>(c.plain.size()) / 1e6;
      const double dec = dec_t[0] > 0 ? mbs / dec_t[0] : 0,
                   ld_dec = dec_t[1] > 0 ? mbs / dec_t[1] : 0;
      std::printf("%s: decode in-process lh5 %7.1f | libdeflate %7.1f   %s\n", c.name.c_str(), dec,
                  ld_dec, Ratio("decode/libdeflate", dec, ld_dec).c_str());
#ifdef KOLT_HAVE_LIBDEFLATE
      libdeflate_free_decompressor(d);
#endif
      continue;
    }
    const std::vector<double> enc_t = kolt::bench::InterleavedMedians(
        runs, {[&] { (void)Encode(c.plain); }, [&] { (void)kolt::bench::Deflate6(c.plain); }});
#ifdef KOLT_HAVE_LIBDEFLATE
    libdeflate_free_decompressor(d);
#endif
    auto speed = [&](double t) { return t > 0 ? mb / t : 0.0; };

    const auto plain_path = dir / (c.name + ".bin");
    const auto raw = dir / (c.name + ".lh5");
    const auto member = dir / (c.name + ".lzh");
    const auto gz = dir / (c.name + ".gz");
    const auto ldgz = dir / (c.name + ".ld.gz");
    kolt::test::WriteFile(plain_path, c.plain);
    kolt::test::WriteFile(raw, coded);
    kolt::test::WriteFile(member, kolt::test::MakeLhaMember("-lh5-", "data.bin", c.plain, coded));
    if (have_gzip) Spawn({"gzip", "-6", "-c", plain_path.string()}, gz.c_str());
#ifdef KOLT_HAVE_LIBDEFLATE
    kolt::test::WriteFile(ldgz, LibdeflateCompress(c.plain, true));
#endif
    const auto restored = dir / (c.name + ".out");

    // Whole processes: each checked once for the right output (into a file
    // of the scratch folder), then all timed in turn into a pipe. A tool
    // that is missing or fails the check is left out (0).
    bool wrong = false;
    auto process = [&](std::vector<std::string> cmd, const Bytes* expect,
                       bool present) -> std::function<void()> {
      if (!present || Spawn(cmd, restored.c_str()) != 0) return {};
      if (expect != nullptr && kolt::test::ReadFile(restored) != *expect) {
        std::fprintf(stderr, "%s: %s gave other bytes\n", c.name.c_str(), cmd[0].c_str());
        wrong = true;
        return {};
      }
      return [cmd] { SpawnToPipe(cmd); };
    };
    std::vector<std::function<void()>> decoders = {
        process({kolt_tool, "decode", "-m", "lh5", "--size", std::to_string(c.plain.size()),
                 raw.string()},
                &c.plain, true),
        process({"libdeflate-gzip", "-d", "-c", ldgz.string()}, &c.plain, have_ldgzip),
        process({"gzip", "-d", "-c", gz.string()}, &c.plain, have_gzip)};
    for (const Peer& p : peers) {
      std::vector<std::string> cmd = p.args;
      cmd.push_back(member.string());
      decoders.push_back(process(cmd, &c.plain, !kolt::test::FindProgram(p.args[0]).empty()));
    }
    const std::vector<double> proc_dec = kolt::bench::InterleavedMedians(runs, decoders);
    const std::vector<double> proc_enc = kolt::bench::InterleavedMedians(
        runs, {process({kolt_tool, "encode", "-m", "lh5", plain_path.string()}, &coded, true),
               process({"gzip", "-6", "-c", plain_path.string()}, nullptr, have_gzip)});
    if (wrong) return 1;

    const double dec = speed(dec_t[0]), ld_dec = speed(dec_t[1]), inflate = speed(dec_t[2]);
    const double enc = speed(enc_t[0]), deflate = speed(enc_t[1]);
    const double proc = speed(proc_dec[0]), ld_gunzip = speed(proc_dec[1]);
    const double gunzip = speed(proc_dec[2]);
    const double kolt_enc = speed(proc_enc[0]), gzip = speed(proc_enc[1]);
    std::printf("%s: %.1f MiB; size ratio lh5 %.3f, zlib-6 %.3f, libdeflate-6 %.3f\n",
                c.name.c_str(), static_cast<double>(c.plain.size()) / static_cast<double>(mib),
                static_cast<double>(coded.size()) / static_cast<double>(c.plain.size()),
                static_cast<double>(packed.size()) / static_cast<double>(c.plain.size()), ld_ratio);
    std::printf("  decode in-process  lh5 %7.1f | libdeflate %7.1f | zlib inflate %7.1f\n", dec,
                ld_dec, inflate);
    std::printf(
        "  decode process     kolt %7.1f | libdeflate-gzip -d %7.1f | gzip -d %7.1f | lhasa "
        "%6.1f  7z %6.1f  bsdtar %6.1f\n",
        proc, ld_gunzip, gunzip, speed(proc_dec[3]), speed(proc_dec[4]), speed(proc_dec[5]));
    std::printf(
        "  encode             lh5 %7.1f | zlib deflate-6 %7.1f | kolt %7.1f | gzip -6 %7.1f\n", enc,
        deflate, kolt_enc, gzip);
    // Incompressible data has a coded literal for every byte, the peer a stored block.
    const char* decode_goal = c.name == "incompressible" ? ">= 0.06" : ">= 0.90";
    std::printf("  goals   %s (%s)  %s (>= 1.00)  %s (>= 0.90)  [%s  %s]\n\n",
                Ratio("decode/libdeflate", dec, ld_dec).c_str(), decode_goal,
                Ratio("kolt/libdeflate-gzip -d", proc, ld_gunzip).c_str(),
                Ratio("kolt encode/gzip -6", kolt_enc, gzip).c_str(),
                Ratio("kolt/bsdtar", proc, speed(proc_dec[5])).c_str(),
                Ratio("lh5 encode/deflate-6", enc, deflate).c_str());
  }

  // Encode only: highly repetitive text, where every position lies inside
  // a long match.
  {
    const Bytes plain = RepetitiveText(2 * scale * mib, 7);
    const double mb = static_cast<double>(plain.size()) / 1e6;
    const Bytes coded = Encode(plain);
    if (Decode(coded, plain.size()) != plain) {
      std::fprintf(stderr, "repetitive text: round trip failed\n");
      return 1;
    }
    const auto plain_path = dir / "repetitive.txt";
    kolt::test::WriteFile(plain_path, plain);
    const auto check = dir / "repetitive.lh5";
    if (Spawn({kolt_tool, "encode", "-m", "lh5", plain_path.string()}, check.c_str()) != 0 ||
        kolt::test::ReadFile(check) != coded) {
      std::fprintf(stderr, "repetitive text: kolt encode gave other bytes\n");
      return 1;
    }
    const std::vector<double> enc_t = kolt::bench::InterleavedMedians(
        runs, {[&] { (void)Encode(plain); }, [&] { (void)kolt::bench::Deflate6(plain); }});
    const std::vector<double> proc_enc = kolt::bench::InterleavedMedians(
        runs, {[&] {
                 SpawnToPipe({kolt_tool, "encode", "-m", "lh5", plain_path.string()});
               },
               have_gzip ? std::function<void()>([&] {
                 SpawnToPipe({"gzip", "-6", "-c", plain_path.string()});
               })
                         : std::function<void()>()});
    auto speed = [&](double t) { return t > 0 ? mb / t : 0.0; };
    const double enc = speed(enc_t[0]), deflate = speed(enc_t[1]);
    const double kolt_enc = speed(proc_enc[0]), gzip = speed(proc_enc[1]);
    std::printf("repetitive text: %.1f MiB; size ratio lh5 %.3f\n",
                static_cast<double>(plain.size()) / static_cast<double>(mib),
                static_cast<double>(coded.size()) / static_cast<double>(plain.size()));
    std::printf(
        "  encode             lh5 %7.1f | zlib deflate-6 %7.1f | kolt %7.1f | gzip -6 %7.1f\n", enc,
        deflate, kolt_enc, gzip);
    std::printf("  goals   %s (>= 0.90)  [%s]\n\n",
                Ratio("kolt encode/gzip -6", kolt_enc, gzip).c_str(),
                Ratio("lh5 encode/deflate-6", enc, deflate).c_str());
  }
  return 0;
}
