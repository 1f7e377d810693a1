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
  static constexpr int kHeadBase = 16384;  // chain heads in SiblingNext
  static constexpr int kHeadBits = 15;     // 32768 heads
  static constexpr std::uint16_t kMark = 0x8000;
  // Chain links are 16-bit and a member's backward link may name its head.
  static_assert(kHeadBase + (1 << kHeadBits) <= kLh5SiblingNextEntries &&
                kLh5SiblingNextEntries <= 0x10000);

  // state: blocks taken by Lh5Allocate(state, true); uses its Window,
  // CurrentPos, MatchPos, MatchLen and FreeNode.
  explicit Lh5MatchTree(Lh5State& state)
      : s_(state),
        win_(state.Window.get()),
        depth_(state.NodeDepth.get()),
        fanout_(state.NodeFanout.get()),
        last_pos_(state.NodeLastPos.get()),
        parent_(state.NodeParent.get()),
        prev_(state.SiblingPrev.get()),
        next_(state.SiblingNext.get()) {}

  // Empty tree: roots of depth 1, no leaf in the tree, all chains empty.
  void Init() {
    for (int r = kRootBase; r < kRootBase + 256; ++r) {
      depth_[r] = 1;
      last_pos_[r] = 0;
    }
    for (int p = kLeafBase; p < kLeafBase + kLh5WindowSize; ++p) parent_[p] = 0;
    s_.FreeNode = 1;
    for (int n = 1; n < kLh5WindowSize - 1; ++n) next_[n] = static_cast<std::uint16_t>(n + 1);
    next_[kLh5WindowSize - 1] = 0;
    for (int h = kHeadBase; h < kLh5SiblingNextEntries; ++h) next_[h] = 0;
  }

  static int Head(int q, int c) {
    const auto key = static_cast<std::uint32_t>(q) << 8 | static_cast<std::uint32_t>(c);
    return kHeadBase + static_cast<int>((key * 0x9E3779B1u) >> (32 - kHeadBits));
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
    int r = next_[Head(q, c)];
    parent_[0] = static_cast<std::uint16_t>(q);  // ends the walk
    while (parent_[r] != q) r = next_[r];
    return r;
  }

  // Makes r the first member of q's chain for c.
  void AddChild(int q, int c, int r) {
    const int h = Head(q, c);
    const int t = next_[h];
    next_[h] = static_cast<std::uint16_t>(r);
    next_[r] = static_cast<std::uint16_t>(t);
    prev_[t] = static_cast<std::uint16_t>(r);
    prev_[r] = static_cast<std::uint16_t>(h);
    parent_[r] = static_cast<std::uint16_t>(q);
    ++fanout_[q];
  }

  // A new internal node at depth MatchLen between old and its parent, with
  // old and the new leaf CurrentPos below it.
  void SplitEdge(int old) {
    const int cur = s_.CurrentPos;
    const int n = s_.FreeNode;
    s_.FreeNode = next_[n];
    fanout_[n] = 0;
    int t = prev_[old];
    prev_[n] = static_cast<std::uint16_t>(t);
    next_[t] = static_cast<std::uint16_t>(n);
    t = next_[old];
    next_[n] = static_cast<std::uint16_t>(t);
    prev_[t] = static_cast<std::uint16_t>(n);
    parent_[n] = parent_[old];
    depth_[n] = static_cast<std::uint8_t>(s_.MatchLen);
    last_pos_[n] = static_cast<std::uint16_t>(cur);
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
      while ((q = parent_[r]) == 0) r = next_[r];  // follow replaced leaves
      while (depth_[q] >= len) {
        r = q;
        q = parent_[q];
      }
      int t = q;
      while (last_pos_[t] & kMark) {
        last_pos_[t] = static_cast<std::uint16_t>(cur);
        t = parent_[t];
      }
      if (t < kRootBase) last_pos_[t] = static_cast<std::uint16_t>(cur | kMark);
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
        pos = last_pos_[r] & ~kMark;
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
      last_pos_[r] = static_cast<std::uint16_t>(cur);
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
    int t = prev_[r];
    prev_[cur] = static_cast<std::uint16_t>(t);
    next_[t] = static_cast<std::uint16_t>(cur);
    t = next_[r];
    next_[cur] = static_cast<std::uint16_t>(t);
    prev_[t] = static_cast<std::uint16_t>(cur);
    parent_[cur] = static_cast<std::uint16_t>(q);
    parent_[r] = 0;
    next_[r] = static_cast<std::uint16_t>(cur);
  }

  // Removes the leaf numbered CurrentPos (the string 8192 positions back),
  // and its parent when that is left with one child.
  void RemovePosition() {
    const int cur = s_.CurrentPos;
    if (parent_[cur] == 0) return;
    next_[prev_[cur]] = next_[cur];
    prev_[next_[cur]] = prev_[cur];
    const int r = parent_[cur];
    parent_[cur] = 0;
    --fanout_[r];
    if (r >= kRootBase || fanout_[r] > 1) return;

    int t = last_pos_[r] & ~kMark;
    if (t >= cur) t -= kLh5WindowSize;
    int best = t;
    int q = parent_[r];
    int u;
    // Carry the latest position up through the marked ancestors.
    while ((u = last_pos_[q]) & kMark) {
      u &= ~kMark;
      u -= kLh5WindowSize & -static_cast<int>(u >= cur);
      best = u > best ? u : best;
      last_pos_[q] = static_cast<std::uint16_t>(best | kLeafBase);
      q = parent_[q];
    }
    if (q < kRootBase) {
      if (u >= cur) u -= kLh5WindowSize;
      if (u > best) best = u;
      last_pos_[q] = static_cast<std::uint16_t>(best | kLeafBase | kMark);
    }
    const int w = FindChild(r, win_[t + depth_[r]]);
    int a = prev_[w];
    int b = next_[w];
    next_[a] = static_cast<std::uint16_t>(b);
    prev_[b] = static_cast<std::uint16_t>(a);
    a = prev_[r];
    next_[a] = static_cast<std::uint16_t>(w);
    prev_[w] = static_cast<std::uint16_t>(a);
    a = next_[r];
    prev_[a] = static_cast<std::uint16_t>(w);
    next_[w] = static_cast<std::uint16_t>(a);
    parent_[w] = parent_[r];
    parent_[r] = 0;
    next_[r] = s_.FreeNode;
    s_.FreeNode = static_cast<std::uint16_t>(r);
  }

 private:
  Lh5State& s_;                    // CurrentPos, MatchPos, MatchLen, FreeNode
  std::uint8_t* const win_;        // s_.Window
  std::uint8_t* const depth_;      // s_.NodeDepth
  std::uint8_t* const fanout_;     // s_.NodeFanout
  std::uint16_t* const last_pos_;  // s_.NodeLastPos
  std::uint16_t* const parent_;    // s_.NodeParent
  std::uint16_t* const prev_;      // s_.SiblingPrev
  std::uint16_t* const next_;      // s_.SiblingNext
};

}  // namespace kolt
