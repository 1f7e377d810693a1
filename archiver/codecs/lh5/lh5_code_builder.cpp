// SPDX-License-Identifier: MIT
// Huffman code construction with a binary heap, then a length limit.
//
// The limit does not reshape the tree. It counts the leaves per depth (the
// deeper ones as 16), moves leaves down one level at a time from the
// deepest level below 16 that has any until the counts describe a complete
// code again, and then hands the lengths out by the order in which the
// symbols left the heap: the least frequent get the longest codes.
#include "archiver/codecs/lh5/lh5_code_builder.h"

namespace kolt {
namespace {

struct CodeBuilder {
  CodeBuilder(Lh5State& state, int symbol_count, std::uint16_t* counts)
      : s(state), n(symbol_count), freq(counts) {}

  Lh5State& s;                           // holds the tree and the depth counter
  int n;                                 // alphabet size
  std::uint16_t* freq;                   // counts of symbols, then of nodes
  std::uint16_t heap[512];               // heap[1..size]: symbols and nodes, least count on top
  int size = 0;                          // entries in the heap
  std::uint16_t order[kLh5MainSymbols];  // symbols in the order they left the heap
  int ordered = 0;                       // entries in order
  int len_count[kLh5MaxCodeLength + 1] = {};  // leaves per depth, then codes per length

  // Ties stay where they are; the right child wins only when strictly less.
  void SiftDown(int i) {
    const std::uint16_t v = heap[i];
    for (;;) {
      int j = 2 * i;
      if (j > size) break;
      if (j < size && freq[heap[j]] > freq[heap[j + 1]]) ++j;
      if (freq[v] <= freq[heap[j]]) break;
      heap[i] = heap[j];
      i = j;
    }
    heap[i] = v;
  }

  void CountDepths(int node) {
    if (node < n) {
      ++len_count[s.TreeDepth < kLh5MaxCodeLength ? s.TreeDepth : kLh5MaxCodeLength];
      return;
    }
    ++s.TreeDepth;
    CountDepths(s.ZeroBranch[node]);
    CountDepths(s.OneBranch[node]);
    --s.TreeDepth;
  }

  void LimitLengths(int root, std::uint8_t* lengths) {
    CountDepths(root);
    std::uint16_t cum = 0;  // wraps: 0 when the counts already fit
    for (int k = 1; k <= kLh5MaxCodeLength; ++k) {
      cum = static_cast<std::uint16_t>(cum + (len_count[k] << (kLh5MaxCodeLength - k)));
    }
    if (cum != 0) {
      len_count[kLh5MaxCodeLength] -= cum;
      for (int step = 0; step < cum; ++step) {
        for (int k = kLh5MaxCodeLength - 1; k >= 1; --k) {
          if (len_count[k] > 0) {
            --len_count[k];
            len_count[k + 1] += 2;
            break;
          }
        }
      }
    }
    int next = 0;
    for (int k = kLh5MaxCodeLength; k >= 1; --k) {
      for (int c = len_count[k]; c > 0; --c) lengths[order[next++]] = static_cast<std::uint8_t>(k);
    }
  }

  void AssignCodes(const std::uint8_t* lengths, std::uint16_t* codes) const {
    std::uint16_t start[kLh5MaxCodeLength + 1];
    std::uint16_t weight[kLh5MaxCodeLength + 1];
    std::uint16_t next = 0;
    std::uint16_t w = 0x8000;
    for (int k = 1; k <= kLh5MaxCodeLength; ++k) {
      start[k] = next;
      weight[k] = w;
      next = static_cast<std::uint16_t>(next + w * len_count[k]);
      w >>= 1;
    }
    for (int i = 0; i < n; ++i) {
      const int k = lengths[i];
      if (k == 0) continue;
      codes[i] = start[k];
      start[k] = static_cast<std::uint16_t>(start[k] + weight[k]);
    }
  }
};

}  // namespace

std::uint16_t Lh5BuildCode(Lh5State& state, int symbol_count, std::uint16_t* freq,
                           std::uint8_t* lengths, std::uint16_t* codes) {
  CodeBuilder b(state, symbol_count, freq);
  b.heap[1] = 0;
  for (int i = 0; i < symbol_count; ++i) {
    lengths[i] = 0;
    if (freq[i] != 0) b.heap[++b.size] = static_cast<std::uint16_t>(i);
  }
  if (b.size < 2) {
    codes[b.heap[1]] = 0;
    return b.heap[1];
  }
  for (int i = b.size / 2; i >= 1; --i) b.SiftDown(i);

  int next_node = symbol_count;
  std::uint16_t k;
  do {
    const std::uint16_t i = b.heap[1];
    if (i < symbol_count) b.order[b.ordered++] = i;
    b.heap[1] = b.heap[b.size--];
    b.SiftDown(1);
    const std::uint16_t j = b.heap[1];
    if (j < symbol_count) b.order[b.ordered++] = j;
    k = static_cast<std::uint16_t>(next_node++);
    freq[k] = static_cast<std::uint16_t>(freq[i] + freq[j]);
    b.heap[1] = k;
    b.SiftDown(1);
    state.ZeroBranch[k] = i;
    state.OneBranch[k] = j;
  } while (b.size > 1);

  b.LimitLengths(k, lengths);
  b.AssignCodes(lengths, codes);
  return k;
}

}  // namespace kolt
