// SPDX-License-Identifier: MIT
// Auto's choice of candidates. Two cheap measures of each sample block
// stand in for coding it: the byte histogram's sum of squares (how far the
// bytes are from uniform, the most an order-0 code can gain) and the
// positions that repeat the four bytes seen at the same hash within LH5's
// window (what matches can gain). Data that is near uniform with no such
// repeats (packed or encrypted files) is stored without a trial. Integer
// measures only, so every host decides alike.
#include "archiver/write/auto_choice.h"

#include <algorithm>
#include <array>

#include "archiver/common/archive_format.h"
#include "archiver/write/writer_rules.h"

namespace kolt {
namespace auto_choice {
namespace {

constexpr std::int64_t kWindow = 8192;     // LH5's match distance
constexpr unsigned kHashBits = 12;         // slots of the repeat probe
constexpr std::uint8_t kRleMarker = 0x94;  // RLE escapes it, at a byte's cost

struct BlockStats {
  bool near_uniform = false;  // too flat for an order-0 code to gain half a percent
  std::int64_t run_gain = 0;  // bytes RLE would save, about
};

inline std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

BlockStats Measure(const std::uint8_t* p, std::int64_t n) {
  BlockStats s;
  std::array<std::uint32_t, 256> counts{};
  std::int64_t run = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::uint8_t b = p[i];
    ++counts[b];
    if (b == kRleMarker) {
      --s.run_gain;
      run = 0;
    } else if (i > 0 && b == p[i - 1]) {
      if (++run >= 4) ++s.run_gain;  // RLE spends three bytes on a run
    } else {
      run = 1;
    }
  }
  std::uint64_t squares = 0;
  for (std::uint32_t c : counts) squares += std::uint64_t{c} * c;
  // Uniform bytes give 256 * squares = n^2 plus n times a chi-square of
  // 255 degrees (about 255 * n); the bound allows 512 * n above n^2 at a
  // full block, far above chance and below any skew worth coding.
  const auto nn = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n);
  s.near_uniform = 256 * squares <= nn + nn / 32;
  return s;
}

// Positions whose next four bytes occurred at the same hash within LH5's
// window; n is at most 2 * kBlock, so positions fit 16-bit slots.
std::int64_t Repeats(const std::uint8_t* p, std::int64_t n) {
  std::array<std::uint16_t, std::size_t{1} << kHashBits> last;
  last.fill(0xFFFF);
  std::int64_t repeats = 0;
  for (std::int64_t i = 0; i + 4 <= n; ++i) {
    const std::uint32_t v = Load32(p + i);
    const std::uint32_t h = (v * 2654435761u) >> (32 - kHashBits);
    const std::uint16_t j = last[h];
    if (j != 0xFFFF && i - j <= kWindow && Load32(p + j) == v) ++repeats;
    last[h] = static_cast<std::uint16_t>(i);
  }
  return repeats;
}

// Fills buffer with n bytes at pos as far as the entry has them.
std::int64_t ReadFully(const SampleReader& read, std::int64_t pos, std::uint8_t* buffer,
                       std::int64_t n) {
  std::int64_t got = 0;
  while (got < n) {
    const std::int64_t r = read(pos + got, buffer + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

}  // namespace

Verdict Judge(std::int64_t size, const SampleReader& read) {
  const bool whole = size < 2 * kBlock;
  const std::int64_t blocks = whole ? 1 : std::min(kMaxBlocks, size / kBlock);
  const std::int64_t span = whole ? size : kBlock;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(span));
  bool flat = !whole;
  std::int64_t sampled = 0;
  std::int64_t run_gain = 0;
  for (std::int64_t k = 0; k < blocks; ++k) {
    const std::int64_t pos = blocks == 1 ? 0 : k * (size - span) / (blocks - 1);
    const std::int64_t n = ReadFully(read, pos, buffer.data(), span);
    const BlockStats s = Measure(buffer.data(), n);
    // The probe costs more than the histogram: only while the verdict is open.
    flat = flat && n == span && s.near_uniform && Repeats(buffer.data(), n) * 256 <= n;
    sampled += n;
    run_gain += s.run_gain;
  }
  return {.incompressible = flat, .runs_frequent = run_gain * 2 >= sampled && sampled > 0};
}

std::vector<std::uint8_t> AutoCandidates(std::int64_t size, const SampleReader& read) {
  if (size <= kSmallEntry) return writer_rules::CandidateMethods(WriteMethod::kAuto);
  const Verdict v = Judge(size, read);
  if (v.incompressible) return {};
  if (v.runs_frequent) return {kMethodRle, kMethodLh5};
  return {kMethodLh5};
}

std::vector<std::uint8_t> EntryCandidates(WriteMethod method, std::int64_t size,
                                          const SampleReader& read) {
  if (method != WriteMethod::kAuto || size <= 0) return writer_rules::CandidateMethods(method);
  return AutoCandidates(size, read);
}

}  // namespace auto_choice
}  // namespace kolt
