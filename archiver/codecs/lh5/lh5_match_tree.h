// SPDX-License-Identifier: MIT
// Match finder of the LH5 encoder: a compact trie of the strings that start
// at the last 8192 window positions, each cut at 256 bytes.
//
// Numbers. Leaves are numbered by their position (8192..16383); internal
// nodes 1..8191 come from a free list; roots 8192..8447 stand for the
// one-byte strings (root 8192 + b). A stored position v (8192..16383) names
// window index v while it is below CurrentPos and v - 8192 otherwise.
//
// Children. The children of node q whose edge starts with byte c sit on one
// chain, headed by SiblingNext[Head(q, c)]; pairs that meet on one head
// share the chain, so members are told apart by their parent. A node has at
// most one child per byte and only that child is ever looked for, never its
// place in a chain, so the choice of heads cannot change the output. The
// heads are spread by a multiplicative hash over 32768 entries: the plain
// q + 16 * c over 12528 entries put long runs of pairs on one head, and the
// chain walks cost more than all the rest.
//
// Insertion finds the longest match of the new string in time proportional
// to its length: after a match of 4 or more bytes it starts from the leaf of
// the string one position after the match and climbs instead of descending
// from a root. Node positions (which decide which of several equally long
// matches is reported) are refreshed lazily through a mark in bit 15.
//
// Layout. A node's or leaf's parent, chain links and position sit in one
// 8-byte record (Lh5TreeLink), so a step of a walk touches one cache line
// rather than one per field; depths and fan-outs, small, stay apart. The
// chain heads are a table of their own: a backward link names one as
// kHeadBase + its index, and NextOf() finds the field a forward link lives
// in, a head or a record.
//
// Every step and tie-break, and the window content beyond the end of the
// input, fix the encoder's output; nothing here is reordered.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "lh5_state.h"

namespace kolt {

class Lh5MatchTree {
 public:
  static constexpr int kRootBase = 8192;   // root of byte b: kRootBase + b
  static constexpr int kLeafBase = 8192;   // leaves are positions 8192..16383
  static constexpr int kHeadBase = 16384;  // a backward link at or above names a chain head
  static constexpr int kHeadBits = 15;     // 32768 heads
  static constexpr std::uint16_t kMark = 0x8000;
  // Chain links are 16-bit and a member's backward link may name its head.
  static_assert(kHeadBase == kLh5LinkEntries && (1 << kHeadBits) == kLh5ChainHeadEntries &&
                kHeadBase + kLh5ChainHeadEntries <= 0x10000);

  // state: blocks taken by Lh5Allocate(state, true); uses its Window,
  // CurrentPos, MatchPos, MatchLen and FreeNode.
  explicit Lh5MatchTree(Lh5State& state)
      : s_(state),
        win_(state.Window.get()),
        depth_(state.NodeDepth.get()),
        fanout_(state.NodeFanout.get()),
        t_(state.TreeLinks.get()),
        heads_(state.ChainHeads.get()) {}

  // Empty tree: roots of depth 1, no leaf in the tree, all chains empty.
  void Init() {
    for (int r = kRootBase; r < kRootBase + 256; ++r) {
      depth_[r] = 1;
      t_[r].last_pos = 0;
    }
    for (int p = kLeafBase; p < kLeafBase + kLh5WindowSize; ++p) t_[p].parent = 0;
    s_.FreeNode = 1;
    for (int n = 1; n < kLh5WindowSize - 1; ++n) t_[n].next = static_cast<std::uint16_t>(n + 1);
    t_[kLh5WindowSize - 1].next = 0;
    std::memset(heads_, 0, sizeof(std::uint16_t) * kLh5ChainHeadEntries);
  }

  // The chain head of q's children whose edge begins with c, as a backward
  // link names it (kHeadBase + index).
  static int Head(int q, int c) {
    const auto key = static_cast<std::uint32_t>(q) << 8 | static_cast<std::uint32_t>(c);
    return kHeadBase + static_cast<int>((key * 0x9E3779B1u) >> (32 - kHeadBits));
  }
  // The forward link after x: a chain head's first member or a record's next.
  // Which of the two it is follows the data, so the address is selected
  // with a mask rather than a branch the predictor would miss.
  std::uint16_t& NextOf(int x) {
    const int pick = -static_cast<int>(x >= kHeadBase);  // all ones for a head
    const auto in_heads = reinterpret_cast<std::uintptr_t>(heads_ + ((x - kHeadBase) & pick));
    const auto in_links = reinterpret_cast<std::uintptr_t>(&t_[x & ~pick].next);
    const auto mask = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(pick));
    return *reinterpret_cast<std::uint16_t*>(in_links ^ ((in_links ^ in_heads) & mask));
  }

  // First index in [from, to) where a and b differ, or to; eight bytes at a
  // time (the window has the slack for reads up to 7 bytes past to).
  static int CommonLength(const std::uint8_t* a, const std::uint8_t* b, int from, int to) {
    while (from < to) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a + from, 8);
      std::memcpy(&y, b + from, 8);
      if (const std::uint64_t d = x ^ y; d != 0) {
        const int at = from + (std::endian::native == std::endian::little ? std::countr_zero(d)
                                                                          : std::countl_zero(d)) /
                                  8;
        return at < to ? at : to;
      }
      from += 8;
    }
    return to;
  }

  // Child of q whose edge begins with c, or 0.
  int FindChild(int q, int c) {
    int r = heads_[Head(q, c) - kHeadBase];
    t_[0].parent = static_cast<std::uint16_t>(q);  // ends the walk
    while (t_[r].parent != q) r = t_[r].next;
    return r;
  }

  // Makes r the first member of q's chain for c.
  void AddChild(int q, int c, int r) {
    const int h = Head(q, c);
    std::uint16_t& head = heads_[h - kHeadBase];
    const int t = head;
    head = static_cast<std::uint16_t>(r);
    t_[r].next = static_cast<std::uint16_t>(t);
    t_[t].prev = static_cast<std::uint16_t>(r);
    t_[r].prev = static_cast<std::uint16_t>(h);
    t_[r].parent = static_cast<std::uint16_t>(q);
    ++fanout_[q];
  }

  // A new internal node at depth MatchLen between old and its parent, with
  // old and the new leaf CurrentPos below it.
  void SplitEdge(int old) {
    const int cur = s_.CurrentPos;
    const int n = s_.FreeNode;
    s_.FreeNode = t_[n].next;
    fanout_[n] = 0;
    int t = t_[old].prev;
    t_[n].prev = static_cast<std::uint16_t>(t);
    NextOf(t) = static_cast<std::uint16_t>(n);
    t = t_[old].next;
    t_[n].next = static_cast<std::uint16_t>(t);
    t_[t].prev = static_cast<std::uint16_t>(n);
    t_[n].parent = t_[old].parent;
    depth_[n] = static_cast<std::uint8_t>(s_.MatchLen);
    t_[n].last_pos = static_cast<std::uint16_t>(cur);
    AddChild(n, win_[s_.MatchPos + s_.MatchLen], old);
    AddChild(n, win_[cur + s_.MatchLen], cur);
  }

  // Inserts the string at CurrentPos; leaves the longest match found in
  // MatchPos (window index) and MatchLen (after a new child of a root:
  // MatchLen 1, MatchPos unchanged). Starts from MatchLen as the previous
  // insertion (or the caller's clamp) left it.
  void InsertPosition() {
    const int cur = s_.CurrentPos;
    int q;
    int r;
    int len = s_.MatchLen;
    if (len >= 4) {
      // The string one position on from the last match shares len - 1 bytes.
      --len;
      r = (s_.MatchPos + 1) | kLeafBase;
      while ((q = t_[r].parent) == 0) r = t_[r].next;  // follow replaced leaves
      while (depth_[q] >= len) {
        r = q;
        q = t_[q].parent;
      }
      int t = q;
      while (t_[t].last_pos & kMark) {
        t_[t].last_pos = static_cast<std::uint16_t>(cur);
        t = t_[t].parent;
      }
      // Roots keep their position unmarked; for one the store goes to the
      // unused record 0 instead of behind a branch.
      t_[t < kRootBase ? t : 0].last_pos = static_cast<std::uint16_t>(cur | kMark);
    } else {
      q = kRootBase + win_[cur];
      const int c = win_[cur + 1];
      r = FindChild(q, c);
      if (r == 0) {
        AddChild(q, c, cur);
        s_.MatchLen = 1;
        return;
      }
      len = 2;
    }
    const std::uint8_t* const here = win_ + cur;
    for (;;) {
      int j;
      int pos;
      if (r >= kLeafBase) {
        j = kLh5MaxMatch;
        pos = r;
      } else {
        j = depth_[r];
        pos = t_[r].last_pos & ~kMark;
      }
      pos -= kLh5WindowSize & -static_cast<int>(pos >= cur);  // no branch: it is data
      s_.MatchPos = pos;
      const int common = CommonLength(win_ + pos, here, len, j);
      if (common < j) {
        s_.MatchLen = common;
        SplitEdge(r);
        return;
      }
      len = j;
      if (len == kLh5MaxMatch) break;
      t_[r].last_pos = static_cast<std::uint16_t>(cur);
      q = r;
      const int c = here[len];
      r = FindChild(q, c);
      if (r == 0) {
        s_.MatchLen = len;
        AddChild(q, c, cur);
        return;
      }
      ++len;
    }
    s_.MatchLen = len;
    // Leaf r holds the same 256 bytes: the new leaf takes its place, and the
    // old one points at it for searches that still start there.
    int t = t_[r].prev;
    t_[cur].prev = static_cast<std::uint16_t>(t);
    NextOf(t) = static_cast<std::uint16_t>(cur);
    t = t_[r].next;
    t_[cur].next = static_cast<std::uint16_t>(t);
    t_[t].prev = static_cast<std::uint16_t>(cur);
    t_[cur].parent = static_cast<std::uint16_t>(q);
    t_[r].parent = 0;
    t_[r].next = static_cast<std::uint16_t>(cur);
  }

  // Removes the leaf numbered CurrentPos (the string 8192 positions back),
  // and its parent when that is left with one child.
  void RemovePosition() {
    const int cur = s_.CurrentPos;
    if (t_[cur].parent == 0) return;
    NextOf(t_[cur].prev) = t_[cur].next;
    t_[t_[cur].next].prev = t_[cur].prev;
    const int r = t_[cur].parent;
    t_[cur].parent = 0;
    --fanout_[r];
    if (r >= kRootBase || fanout_[r] > 1) return;

    int t = t_[r].last_pos & ~kMark;
    if (t >= cur) t -= kLh5WindowSize;
    int best = t;
    int q = t_[r].parent;
    int u;
    // Carry the latest position up through the marked ancestors.
    while ((u = t_[q].last_pos) & kMark) {
      u &= ~kMark;
      u -= kLh5WindowSize & -static_cast<int>(u >= cur);
      best = u > best ? u : best;
      t_[q].last_pos = static_cast<std::uint16_t>(best | kLeafBase);
      q = t_[q].parent;
    }
    // The first unmarked ancestor takes the latest of the two, marked; a
    // root keeps its own (the store goes to the unused record 0).
    u -= kLh5WindowSize & -static_cast<int>(u >= cur);
    best = u > best ? u : best;
    t_[q < kRootBase ? q : 0].last_pos = static_cast<std::uint16_t>(best | kLeafBase | kMark);
    const int w = FindChild(r, win_[t + depth_[r]]);
    int a = t_[w].prev;
    int b = t_[w].next;
    NextOf(a) = static_cast<std::uint16_t>(b);
    t_[b].prev = static_cast<std::uint16_t>(a);
    a = t_[r].prev;
    NextOf(a) = static_cast<std::uint16_t>(w);
    t_[w].prev = static_cast<std::uint16_t>(a);
    a = t_[r].next;
    t_[a].prev = static_cast<std::uint16_t>(w);
    t_[w].next = static_cast<std::uint16_t>(a);
    t_[w].parent = t_[r].parent;
    t_[r].parent = 0;
    t_[r].next = s_.FreeNode;
    s_.FreeNode = static_cast<std::uint16_t>(r);
  }

 private:
  Lh5State& s_;                 // CurrentPos, MatchPos, MatchLen, FreeNode
  std::uint8_t* const win_;     // s_.Window
  std::uint8_t* const depth_;   // s_.NodeDepth
  std::uint8_t* const fanout_;  // s_.NodeFanout
  Lh5TreeLink* const t_;        // s_.TreeLinks
  std::uint16_t* const heads_;  // s_.ChainHeads
};

}  // namespace kolt
