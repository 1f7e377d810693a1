// Insertion, deletion and link upkeep of the LZH match trees.
#include "archiver/lzh/lzh_match_tree.h"

#include <bit>
#include <cstring>

#include "archiver/lzh/lzh_model.h"

namespace kolt {
namespace {

constexpr unsigned kNil = LzhMatchTree::kNil;
constexpr unsigned kMax = kLzhLookAhead;

// First index from start on (start < 60) at which the two strings differ,
// or 60. Reads may run up to 7 bytes past a string: the block is padded.
inline unsigned CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, unsigned start) {
  if constexpr (std::endian::native == std::endian::little) {
    for (unsigned i = start; i < kMax; i += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) {
        unsigned d = i + static_cast<unsigned>(std::countr_zero(x ^ y)) / 8u;
        return d < kMax ? d : kMax;
      }
    }
    return kMax;
  } else {
    unsigned i = start;
    while (i < kMax && a[i] == b[i]) ++i;
    return i;
  }
}

inline unsigned RootSlot(const std::uint8_t* key) {
  unsigned x = key[1] ^ key[2];
  return LzhMatchTree::kRootBase + ((x ^ (x >> 4)) & 0x0Fu) * 256u + key[0];
}

}  // namespace

void LzhInitTrees(LzhMatchTree& t) {
  for (unsigned i = LzhMatchTree::kRootBase; i < LzhMatchTree::kRootBase + 4096; ++i) {
    t.right[i] = kNil;
  }
  for (unsigned i = 0; i < 4096; ++i) t.up[i] = kNil;
}

void LzhInsertString(LzhMatchTree& t, unsigned r) {
  const std::uint8_t* const text = t.text;
  const std::uint8_t* const key = text + r;
  t.right[r] = t.left[r] = kNil;
  unsigned p = RootSlot(key);
  unsigned known = 1;   // common prefix of the key and p (all share byte 0)
  bool greater = true;  // the key goes to p's greater side
  unsigned best = 0;
  unsigned best_offset = t.match_offset;
  for (;;) {
    std::uint16_t* slot = greater ? &t.right[p] : &t.left[p];
    unsigned child = *slot;
    if (child == kNil) {
      *slot = static_cast<std::uint16_t>(r);
      t.link[r] = static_cast<std::uint8_t>(known);
      t.up[r] = static_cast<std::uint16_t>(p);
      break;
    }
    p = child;
    unsigned m = t.link[p];
    if (known > m) {
      known = m;
      greater = key[m] >= text[p + m];
    } else if (known == m) {
      unsigned i = CommonPrefix(key, text + p, known);
      if (i < kMax) greater = key[i] >= text[p + i];
      known = i;
    }
    // known < m: p agrees with its parent past the key's difference, so
    // both the prefix and the direction carry over.
    if (known <= kLzhThreshold || known < best) continue;
    unsigned d = ((r - p) & kLzhWindowMask) - 1u;
    if (known == best) {
      if (d < best_offset) best_offset = d;
      continue;
    }
    best_offset = d;
    best = known;
    if (known < kMax) continue;
    // Equal on all 60 bytes: the new string takes the old one's place, and
    // its children keep their links.
    t.link[r] = t.link[p];
    t.up[r] = t.up[p];
    t.left[r] = t.left[p];
    t.right[r] = t.right[p];
    t.up[t.left[p]] = static_cast<std::uint16_t>(r);
    t.up[t.right[p]] = static_cast<std::uint16_t>(r);
    unsigned parent = t.up[p];
    if (t.right[parent] == p) {
      t.right[parent] = static_cast<std::uint16_t>(r);
    } else {
      t.left[parent] = static_cast<std::uint16_t>(r);
    }
    t.up[p] = kNil;
    break;
  }
  t.match_offset = static_cast<std::uint16_t>(best_offset);
  t.match_length = static_cast<std::uint16_t>(best);
}

void LzhSetLink(LzhMatchTree& t, unsigned start, unsigned other, unsigned node) {
  if (other >= kNil) {
    t.link[node] = 1;
    return;
  }
  t.link[node] = static_cast<std::uint8_t>(CommonPrefix(t.text + node, t.text + other, start));
}

void LzhHoistLink(LzhMatchTree& t, unsigned new_parent, unsigned old_parent, unsigned node) {
  unsigned a = t.link[old_parent];
  unsigned b = t.link[node];
  if (a == b) {
    LzhSetLink(t, a, new_parent, node);
  } else if (a < b) {
    t.link[node] = static_cast<std::uint8_t>(a);
  }
  // a > b: node differs from old_parent before old_parent differs from
  // new_parent, so its link stays.
}

void LzhDeleteString(LzhMatchTree& t, unsigned p) {
  if (t.up[p] == kNil) return;
  unsigned q;
  if (t.right[p] == kNil) {
    q = t.left[p];
    if (q != kNil) LzhHoistLink(t, t.up[p], p, q);
  } else if (t.left[p] == kNil) {
    q = t.right[p];
    LzhHoistLink(t, t.up[p], p, q);
  } else {
    // Two children: the in-order predecessor takes p's place.
    q = t.left[p];
    if (t.right[q] != kNil) {
      do {
        q = t.right[q];
      } while (t.right[q] != kNil);
      if (t.left[q] != kNil) LzhHoistLink(t, t.up[q], q, t.left[q]);
      LzhSetLink(t, 1, q, t.left[p]);
      t.right[t.up[q]] = t.left[q];
      t.up[t.left[q]] = t.up[q];
      t.left[q] = t.left[p];
      t.up[t.left[p]] = static_cast<std::uint16_t>(q);
    }
    LzhSetLink(t, 1, t.up[p], q);
    LzhSetLink(t, 1, q, t.right[p]);
    t.right[q] = t.right[p];
    t.up[t.right[p]] = static_cast<std::uint16_t>(q);
  }
  unsigned parent = t.up[p];
  t.up[q] = static_cast<std::uint16_t>(parent);
  if (t.right[parent] == p) {
    t.right[parent] = static_cast<std::uint16_t>(q);
  } else {
    t.left[parent] = static_cast<std::uint16_t>(q);
  }
  t.up[p] = kNil;
}

}  // namespace kolt
