// SPDX-License-Identifier: MIT
// The LZH encoder's match finder: every string (60 bytes) of the window
// sits in one of 4096 binary search trees chosen by a hash of its first
// three bytes, and every node caches the length of the prefix it shares
// with its parent, so a descent compares bytes only where that cached
// length leaves the order open.
//
// The trees' shape, and with it every match they report, is part of the
// encoder's bit-exact output: insertion, the replacement of an equal string
// and deletion by the in-order predecessor must stay exactly as they are.
// Positions passed in are trusted (0..4095, from the encoder's loop).
#pragma once

#include <cstdint>

namespace kolt {

struct LzhMatchTree {
  static constexpr std::uint16_t kNil = 4096;       // absent child or parent
  static constexpr unsigned kRootBase = 4097;       // parent value of a tree's first node
  static constexpr unsigned kTextSize = 4096 + 59;  // window plus the mirror of 0..58
  static constexpr unsigned kTextPad = 13;          // room for word-wide compares past the end

  // One node per window position, its fields together so that a step of a
  // descent or a deletion touches one cache line.
  struct Node {
    std::uint16_t kid[2];  // smaller [0] and greater [1] child
    std::uint16_t up;      // parent: a node, kRootBase + h, or kNil when in no tree
    std::uint8_t link;     // common prefix length with the parent, 1 under a root
    std::uint8_t unused;   // keeps a node at 8 bytes
  };

  // Positions 0..4095 are the window; 4096..4154 mirror 0..58 so the string
  // at any position reads without wrap-around. Bytes past 4154 stay zero.
  std::uint8_t text[kTextSize + kTextPad];
  // node[4096] absorbs the parent written for an absent child; never read.
  Node node[4097];
  std::uint16_t root[4096];    // first node of tree h, or kNil
  std::uint16_t match_offset;  // offset of the latest best match, (r - p - 1) mod 4096
  std::uint16_t match_length;  // length of the latest best match; 0 when none of 3 or more
};

// Empties every tree and marks every position absent.
void LzhInitTrees(LzhMatchTree& t);
// Inserts the string at r (not in any tree) and reports its best match:
// the longest common prefix on the search path, the nearest among equals;
// one of 60 bytes replaces the older equal string in the tree.
void LzhInsertString(LzhMatchTree& t, unsigned r);
// Removes the string at p from its tree; nothing when p is in none.
void LzhDeleteString(LzhMatchTree& t, unsigned p);
// link of node := common prefix of the strings at node and other, the first
// start bytes taken as equal; 1 when other is a root (kRootBase + h).
void LzhSetLink(LzhMatchTree& t, unsigned start, unsigned other, unsigned node);
// Brings the link of node up to date for node, a child of old_parent, taking
// old_parent's place under new_parent.
void LzhHoistLink(LzhMatchTree& t, unsigned new_parent, unsigned old_parent, unsigned node);

}  // namespace kolt
