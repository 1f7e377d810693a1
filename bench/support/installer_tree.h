// SPDX-License-Identifier: MIT
// The installer-like tree the whole-process benchmarks share: setup
// programs and libraries, documents, already-compressed cabinets and
// images, bitmaps; about 33 MB in 416 files from 20 bytes to 2 MB, the same
// bytes on every run.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "tests/support/test_support.h"

namespace kolt::bench {

// Fills a folder with files whose contents imitate what an installer carries. MakeInstallerTree
// walks a table of groups, derives a size and a seed for each file, and has Content turn the
// group's kind into bytes, which it writes at once. ExecutableBytes builds the binary kind itself,
// while the other kinds come straight from the test generators. Seeds are constants or counted up
// from one, so contents depend on the order of the table.
enum class Kind { kText, kBinary, kPacked, kBitmap };

// Sections as a linker lays them out: code (a skewed set of opcodes with
// small operands, and recurring fragments such as prologues and call
// sequences), strings, tables and padding. Codes to about half its size.
inline test::Bytes ExecutableBytes(std::size_t n, std::uint32_t seed) {
  static constexpr std::uint8_t kOps[] = {0x8B, 0x89, 0xE8, 0xFF, 0x83, 0x50, 0x51, 0x52,
                                          0x55, 0x5D, 0xC3, 0x74, 0x75, 0xEB, 0x33, 0x85,
                                          0x8D, 0x6A, 0x68, 0x0F, 0xC7, 0x3B, 0x57, 0x56};
  std::mt19937 rng(seed);
  test::Bytes b;
  // The slack covers the last section, at most 8703 bytes plus a short overrun, so the buffer need
  // not be reallocated.
  b.reserve(n + 16384);
  while (b.size() < n) {
    std::uint32_t section = rng() % 8;
    std::size_t len = 512 + rng() % 8192;
    if (section < 4) {
      for (std::size_t end = b.size() + len; b.size() < end;) {
        // One draw decides the whole instruction. For example, 0x1300 is no multiple of 5, picks
        // kOps[16], adds one random byte (0x100), then another (0x200) followed by three equal
        // bytes from 0 to 3 (0x1000): six bytes in all.
        std::uint32_t r = rng();
        // The 4096 minimum keeps the look-back of up to 4000 bytes from running below zero.
        if (b.size() > 4096 && r % 5 == 0) {
          std::size_t from = b.size() - 1 - rng() % 4000;
          std::size_t l = 3 + rng() % 14;
          // The source may overlap the bytes being appended: with from at the last byte, that byte
          // is simply repeated.
          for (std::size_t i = 0; i < l; ++i) b.push_back(b[from + i]);
          continue;
        }
        b.push_back(kOps[r % sizeof kOps]);
        if (r & 0x100) b.push_back(static_cast<std::uint8_t>(rng()));
        if (r & 0x600) {
          b.push_back(static_cast<std::uint8_t>(rng()));
          std::uint8_t high = (r & 0x800) ? 0xFF : 0x00;
          b.insert(b.end(), 3, (r & 0x1000) ? static_cast<std::uint8_t>(rng() % 4) : high);
        }
      }
    } else if (section < 6) {
      test::Bytes t = kolt::test::TextBytes(len, rng());
      // About a quarter of the spaces become zero bytes, which cuts the text into terminated
      // strings.
      for (auto& c : t) {
        if (c == ' ' && rng() % 4 == 0) c = 0;
      }
      b.insert(b.end(), t.begin(), t.end());
    } else if (section == 6) {
      test::Bytes t = kolt::test::BinaryBytes(len, rng());
      b.insert(b.end(), t.begin(), t.end());
    } else {
      b.insert(b.end(), len / 4, 0);
    }
  }
  // Sections overrun the target, so the tail is cut to give exactly n bytes.
  b.resize(n);
  return b;
}

inline test::Bytes Content(Kind kind, std::size_t n, std::uint32_t seed) {
  switch (kind) {
    case Kind::kText:
      return kolt::test::TextBytes(n, seed);
    case Kind::kBinary:
      return ExecutableBytes(n, seed);
    case Kind::kPacked:
      return kolt::test::RandomBytes(n, seed);
    case Kind::kBitmap:
      return kolt::test::RunBytes(n, seed);
  }
  return {};
}

struct Group {
  const char* folder;
  const char* suffix;
  Kind kind;
  int count;
  std::size_t smallest, largest;  // sizes spread geometrically between
};

// About 33 MB in 416 files, from 20 bytes to 2 MB.
inline std::int64_t MakeInstallerTree(const std::filesystem::path& root) {
  const Group groups[] = {
      {"setup", ".dll", Kind::kBinary, 24, 15000, 300000},
      {"setup", ".inf", Kind::kText, 6, 800, 40000},
      {"program/bin", ".dll", Kind::kBinary, 70, 6000, 600000},
      {"program/bin", ".exe", Kind::kBinary, 6, 150000, 2000000},
      {"program/help", ".htm", Kind::kText, 160, 1500, 60000},
      {"program/docs", ".txt", Kind::kText, 40, 2000, 400000},
      {"program/data", ".cab", Kind::kPacked, 10, 100000, 1600000},
      {"program/media", ".jpg", Kind::kPacked, 50, 5000, 120000},
      {"program/media", ".bmp", Kind::kBitmap, 30, 3000, 250000},
      {"program/fonts", ".fon", Kind::kBinary, 18, 10000, 90000},
  };
  std::int64_t total = 0;
  std::uint32_t seed = 100;
  for (const Group& g : groups) {
    std::filesystem::create_directories(root / g.folder);
    // The count - 1 steps lead from smallest to largest: six files from 800 to 40000 give
    // 50^(1/5), about 2.187, hence 800, 1749, 3825 and so on. A single file would divide by zero,
    // so it takes 1.0.
    double ratio = g.count > 1
                       ? std::pow(static_cast<double>(g.largest) / g.smallest, 1.0 / (g.count - 1))
                       : 1.0;
    double size = static_cast<double>(g.smallest);
    // The seed is not reset between groups, so inserting a file changes the contents of those
    // after it.
    for (int i = 0; i < g.count; ++i, size *= ratio, ++seed) {
      auto n = static_cast<std::size_t>(size);
      // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole folder
      // name: "setup0.dll", but "bin0.dll" for program/bin. Groups sharing a folder need different
      // suffixes, or their names collide.
      std::string name = std::string(g.folder).substr(std::string(g.folder).rfind('/') + 1) +
                         std::to_string(i) + g.suffix;
      kolt::test::WriteFile(root / g.folder / name, Content(g.kind, n, seed));
      total += static_cast<std::int64_t>(n);
    }
  }
  kolt::test::WriteFile(root / "setup" / "setup.ini", std::string("[Setup]\nTitle=Demo\n"));
  kolt::test::WriteFile(root / "setup" / "setup.exe", Content(Kind::kBinary, 700000, 7));
  return total + 700000 + 20;
}

}  // namespace kolt::bench
