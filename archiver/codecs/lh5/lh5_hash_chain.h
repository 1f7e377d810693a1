// SPDX-License-Identifier: MIT
// Match finder of the fast and best LH5 encoders: hash chains over the
// strings that start at the last 8192 positions, keyed by their first three
// bytes. Chains run newest first, so of equally long matches the nearest
// (the cheapest offset) is met first. Positions come from Lh5InputWindow.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "lh5_input_window.h"
#include "lh5_state.h"

namespace kolt {

struct Lh5Match {
  int length = 0;    // 0, or kLh5MinMatch..kLh5MaxMatch
  int distance = 0;  // 1..8192 back
};

class Lh5HashChain {
 public:
  static constexpr int kHashBits = 15;

  explicit Lh5HashChain(const Lh5InputWindow& in)
      : in_(in),
        head_(std::make_unique<std::uint32_t[]>(std::size_t{1} << kHashBits)),
        prev_(std::make_unique<std::uint32_t[]>(kLh5WindowSize)) {}

  // Adds the string at p (three bytes of it must be read) to its chain; the
  // chain's previous newest, 0 or too far back when there is none.
  std::uint32_t Insert(std::uint32_t p) {
    const std::uint8_t* s = in_.At(p);
    const std::uint32_t key =
        s[0] | static_cast<std::uint32_t>(s[1]) << 8 | static_cast<std::uint32_t>(s[2]) << 16;
    std::uint32_t& head = head_[(key * 0x9E3779B1u) >> (32 - kHashBits)];
    const std::uint32_t older = head;
    prev_[p & (kLh5WindowSize - 1)] = older;
    head = p;
    return older;
  }

  // The chain after candidate c.
  std::uint32_t Next(std::uint32_t c) const { return prev_[c & (kLh5WindowSize - 1)]; }

  // Common length of the strings at a and p, up to limit (a < p).
  int CommonLength(std::uint32_t a, std::uint32_t p, int limit) const {
    const std::uint8_t* x = in_.At(a);
    const std::uint8_t* y = in_.At(p);
    int n = 0;
    while (n < limit) {
      std::uint64_t u;
      std::uint64_t v;
      std::memcpy(&u, x + n, 8);
      std::memcpy(&v, y + n, 8);
      if (const std::uint64_t d = u ^ v; d != 0) {
        n += (std::endian::native == std::endian::little ? std::countr_zero(d)
                                                         : std::countl_zero(d)) /
             8;
        return n < limit ? n : limit;
      }
      n += 8;
    }
    return limit;
  }

  // Walks up to chain candidates from first (Insert's result for p) and
  // calls found(length, distance) for each match longer than every one
  // before it and than shorter; stops at limit (the bytes available, at
  // most kLh5MaxMatch) or nice. The longest, or length 0.
  template <typename Found>
  Lh5Match Search(std::uint32_t p, std::uint32_t first, int shorter, int limit, int chain, int nice,
                  Found found) const {
    Lh5Match best{shorter, 0};
    const std::uint8_t* here = in_.At(p);
    for (std::uint32_t c = first; chain > 0 && p - c <= kLh5WindowSize; c = Next(c), --chain) {
      const std::uint8_t* there = in_.At(c);
      if (there[best.length] != here[best.length] || there[0] != here[0]) continue;
      const int n = CommonLength(c, p, limit);
      if (n <= best.length) continue;
      best = {n, static_cast<int>(p - c)};
      found(best.length, best.distance);
      if (n >= nice || n >= limit) break;
    }
    if (best.distance == 0) best.length = 0;
    return best;
  }

 private:
  const Lh5InputWindow& in_;               // the bytes behind the positions
  std::unique_ptr<std::uint32_t[]> head_;  // newest position of each hash
  std::unique_ptr<std::uint32_t[]> prev_;  // the next older one, by position mod 8192
};

}  // namespace kolt
