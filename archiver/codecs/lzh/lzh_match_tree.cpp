// SPDX-License-Identifier: MIT
// Insertion, deletion and link upkeep of the LZH match trees.
#include "archiver/codecs/lzh/lzh_match_tree.h"

#include <bit>
#include <cstring>

#include "archiver/codecs/lzh/lzh_model.h"

namespace kolt {
namespace {

using Node = LzhMatchTree::Node;
constexpr unsigned kNil = LzhMatchTree::kNil;
constexpr unsigned kRootBase = LzhMatchTree::kRootBase;
constexpr unsigned kMax = kLzhLookAhead;

inline std::uint64_t Word(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// First index from start on (start < 60) at which the two strings differ,
// or 60, given x and y, the words of a and b at start. Reads may run up to
// 7 bytes past a string: the block is padded. When they differ before 60,
// greater tells whether a's byte there is the higher; otherwise greater is
// left as it was.
inline unsigned CompareFrom(const std::uint8_t* a, const std::uint8_t* b, unsigned start,
                            std::uint64_t x, std::uint64_t y, unsigned& greater) {
  if constexpr (std::endian::native == std::endian::little) {
    for (unsigned i = start;;) {
      if (x != y) {
        unsigned d = i + static_cast<unsigned>(std::countr_zero(x ^ y)) / 8u;
        if (d >= kMax) return kMax;
        // Byte-swapped, the first differing byte is the most significant.
        greater = __builtin_bswap64(x) > __builtin_bswap64(y);
        return d;
      }
      i += 8;
      if (i >= kMax) return kMax;
      x = Word(a + i);
      y = Word(b + i);
    }
  } else {
    unsigned i = start;
    while (i < kMax && a[i] == b[i]) ++i;
    if (i < kMax) greater = a[i] > b[i];
    return i;
  }
}

inline unsigned Compare(const std::uint8_t* a, const std::uint8_t* b, unsigned start,
                        unsigned& greater) {
  return CompareFrom(a, b, start, Word(a + start), Word(b + start), greater);
}

inline unsigned CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, unsigned start) {
  unsigned unused = 0;
  return Compare(a, b, start, unused);
}

// Tree of a string: its first byte and a fold of the next two, so strings
// that share three bytes always meet.
inline unsigned TreeOf(const std::uint8_t* key) {
  unsigned x = key[1] ^ key[2];
  return ((x ^ (x >> 4)) & 0x0Fu) * 256u + key[0];
}

// The child entry of parent (a node or a root) that holds p.
inline std::uint16_t& SlotOf(LzhMatchTree& t, unsigned parent, unsigned p) {
  if (parent >= kRootBase) return t.root[parent - kRootBase];
  Node& n = t.node[parent];
  return n.kid[n.kid[1] == p];
}

inline void SetLink(LzhMatchTree& t, unsigned start, unsigned other, unsigned node) {
  t.node[node].link =
      other >= kNil ? std::uint8_t{1}
                    : static_cast<std::uint8_t>(CommonPrefix(t.text + node, t.text + other, start));
}

inline void HoistLink(LzhMatchTree& t, unsigned new_parent, unsigned old_parent, unsigned node) {
  unsigned a = t.node[old_parent].link;
  unsigned b = t.node[node].link;
  if (a == b) {
    SetLink(t, a, new_parent, node);
  } else if (a < b) {
    t.node[node].link = static_cast<std::uint8_t>(a);
  }
  // a > b: node differs from old_parent before old_parent differs from
  // new_parent, so its link stays.
}

}  // namespace

void LzhInitTrees(LzhMatchTree& t) {
  for (unsigned i = 0; i < 4096; ++i) {
    t.root[i] = kNil;
    t.node[i].up = kNil;
  }
}

void LzhInsertString(LzhMatchTree& t, unsigned r) {
  const std::uint8_t* const text = t.text;
  const std::uint8_t* const key = text + r;
  Node& nr = t.node[r];
  nr.kid[0] = nr.kid[1] = kNil;
  unsigned h = TreeOf(key);
  unsigned parent = kRootBase + h;
  std::uint16_t* slot = &t.root[h];
  unsigned known = 1;    // common prefix of the key and the node reached
  unsigned greater = 1;  // side of that node the key belongs on
  // Best candidate so far as (length << 16) | (4095 - offset): the larger
  // value is the longer match, or the nearer one of equal length.
  std::uint32_t best = 4095u - t.match_offset;
  for (;;) {
    unsigned p = *slot;
    if (p == kNil) {
      *slot = static_cast<std::uint16_t>(r);
      nr.link = static_cast<std::uint8_t>(known);
      nr.up = static_cast<std::uint16_t>(parent);
      break;
    }
    Node& np = t.node[p];
    // With known the prefix shared with the parent and m that of p and the
    // parent, the key and p agree on min(known, m) bytes and, unless the two
    // are equal, differ right there: one compare from that point decides
    // prefix and side in every case. The words at known are fetched before
    // m arrives, since m < known is the rare case.
    unsigned m = np.link;
    unsigned start = known;
    std::uint64_t x = Word(key + start);
    std::uint64_t y = Word(text + p + start);
    if (m < known) {
      start = m;
      x = Word(key + start);
      y = Word(text + p + start);
    }
    known = CompareFrom(key, text + p, start, x, y, greater);
    parent = p;
    slot = &np.kid[greater];
    // Candidates of 3 or more count.
    unsigned d = ((r - p) & kLzhWindowMask) - 1u;
    std::uint32_t candidate = (known << 16) | (4095u - d);
    candidate = known > kLzhThreshold ? candidate : 0u;
    best = candidate > best ? candidate : best;
    if (known < kMax) continue;
    // Equal on all 60 bytes: the new string takes the old one's place, and
    // its children keep their links.
    nr = np;
    t.node[np.kid[0]].up = static_cast<std::uint16_t>(r);
    t.node[np.kid[1]].up = static_cast<std::uint16_t>(r);
    SlotOf(t, np.up, p) = static_cast<std::uint16_t>(r);
    np.up = kNil;
    break;
  }
  t.match_offset = static_cast<std::uint16_t>(4095u - (best & 0xFFFFu));
  t.match_length = static_cast<std::uint16_t>(best >> 16);
}

void LzhSetLink(LzhMatchTree& t, unsigned start, unsigned other, unsigned node) {
  SetLink(t, start, other, node);
}

void LzhHoistLink(LzhMatchTree& t, unsigned new_parent, unsigned old_parent, unsigned node) {
  HoistLink(t, new_parent, old_parent, node);
}

void LzhDeleteString(LzhMatchTree& t, unsigned p) {
  Node& np = t.node[p];
  if (np.up == kNil) return;
  unsigned q;
  if (np.kid[1] == kNil) {
    q = np.kid[0];
    if (q != kNil) HoistLink(t, np.up, p, q);
  } else if (np.kid[0] == kNil) {
    q = np.kid[1];
    HoistLink(t, np.up, p, q);
  } else {
    // Two children: the in-order predecessor takes p's place.
    q = np.kid[0];
    if (t.node[q].kid[1] != kNil) {
      do {
        q = t.node[q].kid[1];
      } while (t.node[q].kid[1] != kNil);
      Node& nq = t.node[q];
      if (nq.kid[0] != kNil) HoistLink(t, nq.up, q, nq.kid[0]);
      SetLink(t, 1, q, np.kid[0]);
      t.node[nq.up].kid[1] = nq.kid[0];
      t.node[nq.kid[0]].up = nq.up;
      nq.kid[0] = np.kid[0];
      t.node[np.kid[0]].up = static_cast<std::uint16_t>(q);
    }
    SetLink(t, 1, np.up, q);
    SetLink(t, 1, q, np.kid[1]);
    t.node[q].kid[1] = np.kid[1];
    t.node[np.kid[1]].up = static_cast<std::uint16_t>(q);
  }
  t.node[q].up = np.up;
  SlotOf(t, np.up, p) = static_cast<std::uint16_t>(q);
  np.up = kNil;
}

}  // namespace kolt
