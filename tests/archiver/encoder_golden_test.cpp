// SPDX-License-Identifier: MIT
// Pins the exact output of the three encoders. The streams are part of the
// archive format's promise (the same input always codes to the same bytes),
// so any change to a match finder or block coder must leave these hashes as
// they are. The corpus is generated here, from its own generator, so that a
// change to the shared test data cannot move it: text, structured binary,
// runs, incompressible bytes and sizes on both sides of the window, slide,
// block and look-ahead limits.
//
// KOLT_GOLDEN_PRINT=1 prints the figures instead of only comparing them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archiver/codecs/codecs.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Fnv1a;

// xorshift64*: a fixed sequence on every platform.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t Next() {
    x_ ^= x_ >> 12;
    x_ ^= x_ << 25;
    x_ ^= x_ >> 27;
    return static_cast<std::uint32_t>((x_ * 0x2545F4914F6CDD1Dull) >> 32);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }

 private:
  std::uint64_t x_;
};

Bytes Text(std::size_t n, std::uint64_t seed) {
  static const char* const words[] = {
      "the",    "archive", "entry",  "window", "of",     "and",   "match",  "a",
      "setup",  "file",    "is",     "block",  "length", "to",    "code",   "with",
      "offset", "stream",  "bytes",  "in",     "table",  "for",   "tree",   "node",
      "symbol", "data",    "folder", "key",    "sum",    "frame", "method", "copy"};
  Generator g(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[g.Below(32)];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    const std::uint32_t p = g.Below(20);
    out.push_back(p == 0 ? '\n' : p == 1 ? ',' : p == 2 ? '.' : ' ');
    if (g.Below(50) == 0) out.push_back(static_cast<std::uint8_t>('0' + g.Below(10)));
  }
  out.resize(n);
  return out;
}

// Little-endian records: a counter, small numbers, a few tags and padding.
Bytes Binary(std::size_t n, std::uint64_t seed) {
  Generator g(seed);
  Bytes out;
  for (std::uint32_t rec = 0; out.size() < n; ++rec) {
    const std::uint32_t v[4] = {rec, g.Below(300), 0x00400000u + 16 * g.Below(4096),
                                g.Below(4) == 0 ? g.Next() : 0u};
    for (std::uint32_t x : v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    }
    out.push_back(static_cast<std::uint8_t>(g.Below(3) == 0 ? 0x94 : g.Below(8)));
    out.insert(out.end(), g.Below(12), 0);
  }
  out.resize(n);
  return out;
}

// Runs of a few values (the run-length marker among them), 1 to 700 long.
Bytes Runs(std::size_t n, std::uint64_t seed) {
  static const std::uint8_t values[] = {0x00, 0xFF, 0x94, 0x20, 0x41, 0x07};
  Generator g(seed);
  Bytes out;
  while (out.size() < n) {
    const std::uint32_t len = g.Below(8) == 0 ? 256 + g.Below(450) : 1 + g.Below(40);
    out.insert(out.end(), len, values[g.Below(6)]);
  }
  out.resize(n);
  return out;
}

Bytes Noise(std::size_t n, std::uint64_t seed) {
  Generator g(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(g.Next() >> 24);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Sample {
  std::string name;
  Bytes plain;
  std::int32_t key = 0;
};

std::vector<Sample> Corpus() {
  std::vector<Sample> s;
  for (std::size_t n : {0,    1,    2,    3,    59,   60,   61,   118,  119,   120,   4035,
                        4036, 4037, 4096, 7936, 7937, 8191, 8192, 8193, 16384, 16385, 16640}) {
    s.push_back({"text-" + std::to_string(n), Text(n, n + 1)});
  }
  s.push_back({"text-300k", Text(300000, 11)});
  s.push_back({"binary-250k", Binary(250000, 12)});
  s.push_back({"runs-200k", Runs(200000, 13)});
  s.push_back({"noise-100k", Noise(100000, 14)});
  s.push_back({"equal-20000", Bytes(20000, 0x61)});
  s.push_back({"markers-5000", Bytes(5000, 0x94)});
  // Repeats just inside and just outside each window.
  const Bytes word = Noise(300, 15);
  s.push_back({"apart-4036", Cat({word, Noise(4036 - 300, 16), word, Noise(3000, 17)})});
  s.push_back({"apart-8192", Cat({word, Noise(8192 - 300, 18), word, Noise(3000, 19)})});
  s.push_back({"apart-8193", Cat({word, Noise(8193 - 300, 20), word, Noise(3000, 21)})});
  s.push_back({"mixed-900k", Cat({Text(200000, 22), Binary(200000, 23), Noise(60000, 24),
                                  Runs(150000, 25), Text(150000, 26), Binary(140000, 27)})});
  s.push_back({"text-locked", Text(50000, 28), 0x12345678});
  return s;
}

Bytes Encode(void (*encoder)(CodecFrame&), const Sample& s) {
  TMemoryStream src(s.plain), dst;
  const auto n = static_cast<std::int32_t>(s.plain.size());
  // The budget lets every stream grow (noise does, a little).
  CodecFrame frame(src, dst, n, {.expanding = false, .key = s.key, .output_margin = -n - 1024});
  encoder(frame);
  frame.Flush();
  return std::move(dst.Bytes());
}

struct Golden {
  const char* codec;
  void (*encoder)(CodecFrame&);
  std::uint64_t all;          // hash of the per-sample hashes, in corpus order
  std::uint64_t total_bytes;  // sum of the stream sizes
};

TEST(EncoderGolden, StreamsAreUnchanged) {
  const Golden golden[] = {
      {"rle", RleEncode, 0xc27d4e010de8b36dull, 1605184},
      {"lzh", LzhEncode, 0x9e4c8a0ef6a83c41ull, 711916},
      {"lh5", Lh5Encode, 0x1944eae5f1c8bd03ull, 653972},
  };
  const bool print = std::getenv("KOLT_GOLDEN_PRINT") != nullptr;
  const std::vector<Sample> corpus = Corpus();
  for (const Golden& g : golden) {
    Bytes digest;
    std::uint64_t total = 0;
    for (const Sample& s : corpus) {
      const Bytes coded = Encode(g.encoder, s);
      const std::uint64_t h = Fnv1a(coded);
      for (int i = 0; i < 8; ++i) digest.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
      total += coded.size();
      if (print) {
        std::printf("%s %-14s %8zu -> %8zu  %016llx\n", g.codec, s.name.c_str(), s.plain.size(),
                    coded.size(), static_cast<unsigned long long>(h));
      }
    }
    const std::uint64_t all = Fnv1a(digest);
    if (print) {
      std::printf("%s all 0x%016llxull, %llu bytes\n", g.codec,
                  static_cast<unsigned long long>(all), static_cast<unsigned long long>(total));
    }
    EXPECT_EQ(all, g.all) << g.codec;
    EXPECT_EQ(total, g.total_bytes) << g.codec;
  }
}

}  // namespace
}  // namespace kolt
