// SPDX-License-Identifier: MIT
// Initial tree and rebuild of the LZH model; the per-symbol update is
// inline in the header because both coders' inner loops call it.
#include "archiver/codecs/lzh/lzh_model.h"

#include <cstring>

#include "platform/exceptions.h"

namespace kolt {

void LzhThrowOutOfMemory() {
  throw EOutOfMemory("Out of memory for the LZH working blocks");
}

void LzhInitModel(LzhModel& m) {
  for (unsigned i = 0; i < kLzhSymbols; ++i) {
    m.freq[i] = 1;
    m.child[i] = static_cast<std::uint16_t>(i + kLzhLeafMark);
    m.parent[i + kLzhLeafMark] = static_cast<std::uint16_t>(i);
  }
  unsigned i = 0;
  for (unsigned j = kLzhSymbols; j < kLzhNodes; ++j, i += 2) {
    m.freq[j] = static_cast<std::uint16_t>(m.freq[i] + m.freq[i + 1]);
    m.child[j] = static_cast<std::uint16_t>(i);
    m.parent[i] = m.parent[i + 1] = static_cast<std::uint16_t>(j);
  }
  m.freq[kLzhNodes] = 0xFFFF;
  m.parent[kLzhRoot] = 0;
}

void LzhRebuildModel(LzhModel& m) {
  // Leaves to the bottom, in their present order, halved upward so none
  // drops to 0. They were in order of frequency, and stay so.
  std::uint16_t leaf_freq[kLzhSymbols];
  std::uint16_t leaf_child[kLzhSymbols];
  unsigned leaves = 0;
  for (unsigned i = 0; i < kLzhNodes; ++i) {
    if (m.child[i] >= kLzhLeafMark) {
      leaf_freq[leaves] = static_cast<std::uint16_t>((m.freq[i] + 1u) / 2u);
      leaf_child[leaves] = m.child[i];
      ++leaves;
    }
  }
  // Pair them bottom-up, each new node placed after every node of equal
  // frequency. The sums of adjacent pairs of a sorted sequence come out in
  // order, and a node always lands above the pair it sums, so the placing
  // is a merge of the leaves with the nodes in the order they are made:
  // at equal frequency the leaf first, then the nodes by age. That gives
  // the positions an insertion one node at a time would give.
  std::uint16_t node_freq[kLzhSymbols - 1];
  unsigned made = 0;    // internal nodes made so far
  unsigned placed = 0;  // internal nodes placed so far
  unsigned leaf = 0;    // next leaf to place
  for (unsigned pos = 0; pos < kLzhNodes; ++pos) {
    // A node can be made once both members of its pair have their place.
    while (made < kLzhSymbols - 1 && 2 * made + 1 < pos) {
      node_freq[made] = static_cast<std::uint16_t>(m.freq[2 * made] + m.freq[2 * made + 1]);
      ++made;
    }
    if (leaf < leaves && (placed == made || leaf_freq[leaf] <= node_freq[placed])) {
      m.freq[pos] = leaf_freq[leaf];
      m.child[pos] = leaf_child[leaf];
      ++leaf;
    } else {
      m.freq[pos] = node_freq[placed];
      m.child[pos] = static_cast<std::uint16_t>(2 * placed);
      ++placed;
    }
  }
  for (unsigned i = 0; i < kLzhNodes; ++i) {
    unsigned k = m.child[i];
    if (k >= kLzhLeafMark) {
      m.parent[k] = static_cast<std::uint16_t>(i);
    } else {
      m.parent[k] = m.parent[k + 1] = static_cast<std::uint16_t>(i);
    }
  }
}

}  // namespace kolt
