// SPDX-License-Identifier: MIT
// The LH5 levels (fast, exact, best) against zlib's deflate at level 6
// (gzip -6's parse), in-process over the same corpora, the four timed in
// turn run by run: medians, sizes, and the ratios the levels are held to
// (deflate time / level time; level size / exact size).
//
// Usage: lh5_levels_bench [--runs N] [--mb N] [--text PATH]... [--binary PATH]...
// A PATH is a file or a folder walked in name order; --binary keeps ELF
// files only; each corpus stops at --mb megabytes (default 32). Without
// paths the corpora are the synthetic text and binary of the tests.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archiver/codecs/codecs.h"
#include "bench/lh5/deflate_peer.h"
#include "bench/support/bench_harness.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kolt::test::Bytes;

bool IsElf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 && std::memcmp(magic,
                                         "\x7f"
                                         "ELF",
                                         4) == 0;
}

// Appends regular files below path (or path itself) to out, up to limit bytes.
void Gather(const fs::path& path, bool elf_only, std::size_t limit, Bytes& out) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    files.push_back(path);
  } else {
    for (fs::recursive_directory_iterator
             it(path, fs::directory_options::skip_permission_denied, ec),
         end;
         it != end; it.increment(ec)) {
      if (ec) break;
      if (!it->is_symlink(ec) && it->is_regular_file(ec)) files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    if (out.size() >= limit) return;
    if (elf_only && !IsElf(f)) continue;
    std::ifstream in(f, std::ios::binary);
    Bytes part((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    part.resize(std::min(part.size(), limit - out.size()));
    out.insert(out.end(), part.begin(), part.end());
  }
}

void Measure(const char* name, const Bytes& plain, int runs) {
  using kolt::bench::EncodeWith;
  void (*const levels[3])(kolt::CodecFrame&) = {kolt::Lh5EncodeFast, kolt::Lh5Encode,
                                                kolt::Lh5EncodeBest};
  const char* level_names[3] = {"fast", "exact", "best"};
  std::size_t sizes[3];
  for (int i = 0; i < 3; ++i) {
    const Bytes coded = EncodeWith(levels[i], plain);
    sizes[i] = coded.size();
    if (kolt::bench::DecodeWith(kolt::Lh5Decode, coded, plain.size()) != plain) {
      std::fprintf(stderr, "%s: %s round trip failed\n", name, level_names[i]);
      std::exit(1);
    }
  }
  const std::size_t deflated = kolt::bench::Deflate6(plain).size();
  const std::vector<double> t = kolt::bench::InterleavedMedians(
      runs,
      {[&] { (void)EncodeWith(levels[0], plain); }, [&] { (void)EncodeWith(levels[1], plain); },
       [&] { (void)EncodeWith(levels[2], plain); }, [&] { (void)kolt::bench::Deflate6(plain); }});
  const double mb = static_cast<double>(plain.size()) / 1e6;
  std::printf("%s: %.1f MB, deflate -6 %.3f s, %zu bytes\n", name, mb, t[3], deflated);
  for (int i = 0; i < 3; ++i) {
    std::printf(
        "  %-5s %.3f s %6.1f MB/s  %10zu bytes  speed vs deflate -6 %.2f  size vs exact %.4f\n",
        level_names[i], t[i], mb / t[i], sizes[i], t[3] / t[i],
        static_cast<double>(sizes[i]) / static_cast<double>(sizes[1]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::size_t limit = 32u << 20;
  std::vector<std::string> text_paths;
  std::vector<std::string> binary_paths;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs")
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--mb")
      limit = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i]))) << 20;
    else if (a == "--text")
      text_paths.push_back(argv[++i]);
    else if (a == "--binary")
      binary_paths.push_back(argv[++i]);
  }
  Bytes text;
  Bytes binary;
  for (const std::string& p : text_paths) Gather(p, false, limit, text);
  for (const std::string& p : binary_paths) Gather(p, true, limit, binary);
  if (text.empty()) text = kolt::test::TextBytes(8u << 20, 1);
  if (binary.empty()) binary = kolt::test::BinaryBytes(8u << 20, 2);

  kolt::bench::PrintCores();
  std::printf("LH5 levels against zlib deflate -6 in-process, medians of %d runs, timed in turn.\n",
              runs);
  Measure("text", text, runs);
  Measure("binary", binary, runs);
  return 0;
}
