// SPDX-License-Identifier: MIT
// The LZH method's shared half: constants, the adaptive Huffman model over
// 314 symbols (bytes 0..255, match lengths 3..60 as 256..313) and the fixed
// prefix code of a match offset's upper six bits.
//
// Both directions drive the same model with the same symbols, so every
// update and rebuild here must stay bit-exact: a stored stream decodes only
// if the decoder's tree matches the encoder's after every symbol. Any
// sequence of symbols in 0..313 keeps the model consistent and in bounds;
// callers guarantee that range (the decoder takes symbols from the tree
// itself), so a damaged stream cannot break it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kolt {

inline constexpr int kLzhWindowSize = 4096;            // circular window, positions mod 4096
inline constexpr int kLzhWindowMask = 0x0FFF;          // position arithmetic
inline constexpr int kLzhLookAhead = 60;               // longest match
inline constexpr int kLzhThreshold = 2;                // longest match never coded
inline constexpr int kLzhSymbols = 314;                // literals and lengths
inline constexpr int kLzhNodes = 2 * kLzhSymbols - 1;  // node positions 0..626
inline constexpr int kLzhRoot = kLzhNodes - 1;         // fixed position of the root
inline constexpr int kLzhLeafMark = kLzhNodes;         // child entry >= this is a leaf
inline constexpr unsigned kLzhSpareParent = kLzhNodes + kLzhSymbols;  // a write nobody reads
inline constexpr std::uint16_t kLzhFreqLimit = 0x8000;  // root frequency that forces a rebuild
inline constexpr std::uint8_t kLzhFillByte = 0x20;      // initial window content
inline constexpr int kLzhStartPos = kLzhWindowSize - kLzhLookAhead;  // first position written
inline constexpr int kLzhLengthBias = 253;                           // symbol = match length + bias

// The adaptive code. Frequencies are non-decreasing by position; the two
// children of an internal node sit at child[p] (even) and child[p] + 1.
struct LzhModel {
  // Frequency of the node at each position; [627] is a 0xFFFF sentinel that
  // stops the exchange scan.
  std::uint16_t freq[kLzhNodes + 1];
  // [0..626]: parent position of each node (the root holds 0);
  // [627 + s]: position of the leaf holding symbol s; [941]: spare, never
  // read (see LzhMoveUp).
  std::uint16_t parent[kLzhNodes + kLzhSymbols + 1];
  // Internal node: position of its first child; leaf: 627 + its symbol.
  std::uint16_t child[kLzhNodes + 1];
};

// Every symbol at frequency 1 in a balanced tree; leaf i holds symbol i.
void LzhInitModel(LzhModel& m);
// Halves every leaf frequency (rounding up) and rebuilds the tree; a new
// internal node goes after all nodes of equal frequency.
void LzhRebuildModel(LzhModel& m);

// One step of an update: the node at c has just been counted up to k and
// is now above the node after it, so it changes places with the last node
// of lower frequency. Returns that position, where the counted node now is.
inline unsigned LzhMoveUp(LzhModel& m, unsigned c, unsigned k) {
  // Frequencies above c are sorted and end at the sentinel, so the place is
  // just before the first one that is k or more. Most moves are short, so
  // eight frequencies are compared at a time from c + 1 on while eight are
  // left before the end of the array; past that, and for the rest, the
  // gallop-then-halve search finds the same position.
  unsigned lo = c + 1;  // known: freq[lo] < k
#if defined(__SSE2__)
  {
    const __m128i key = _mm_set1_epi16(static_cast<short>(k));
    const __m128i zero = _mm_setzero_si128();
    unsigned p = c + 2;
    for (; p + 8 <= kLzhNodes + 1; p += 8) {
      const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&m.freq[p]));
      // k - f saturates to 0 exactly where f >= k (unsigned).
      const auto at_least =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(key, f), zero)));
      if (at_least != 0) {
        lo = p + static_cast<unsigned>(__builtin_ctz(at_least)) / 2 - 1;
        goto found;
      }
    }
    lo = p - 1;  // every frequency up to p - 1 is below k
  }
#endif
  {
    unsigned step = 1;
    unsigned hi = lo + 1;
    while (m.freq[hi] < k) {
      lo = hi;
      step <<= 1;
      hi = lo + step;
      if (hi > kLzhNodes) hi = kLzhNodes;
    }
    while (hi - lo > 1) {
      unsigned mid = (lo + hi) >> 1;
      if (m.freq[mid] < k) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
  }
#if defined(__SSE2__)
found:
#endif
  const unsigned l = lo;
  m.freq[c] = m.freq[l];
  m.freq[l] = static_cast<std::uint16_t>(k);
  // A leaf has no second child: its second write goes to the spare entry,
  // which spares two branches the tree's shape makes hard to predict.
  const unsigned i = m.child[c];
  const unsigned j = m.child[l];
  const unsigned i2 = i < kLzhLeafMark ? i + 1 : kLzhSpareParent;
  const unsigned j2 = j < kLzhLeafMark ? j + 1 : kLzhSpareParent;
  m.parent[i] = static_cast<std::uint16_t>(l);
  m.parent[i2] = static_cast<std::uint16_t>(l);
  m.child[l] = static_cast<std::uint16_t>(i);
  m.parent[j] = static_cast<std::uint16_t>(c);
  m.parent[j2] = static_cast<std::uint16_t>(c);
  m.child[c] = static_cast<std::uint16_t>(j);
  return l;
}

// Counts the nodes from c up to the root (the rest of an update).
inline void LzhCountUpFrom(LzhModel& m, unsigned c) {
  do {
    unsigned k = ++m.freq[c];
    if (k > m.freq[c + 1]) c = LzhMoveUp(m, c, k);
    c = m.parent[c];
  } while (c != 0);
}

// Counts one occurrence of symbol (0..313) and restores the ordering; a
// root that has reached the frequency limit triggers a rebuild first.
inline void LzhUpdateModel(LzhModel& m, unsigned symbol) {
  if (m.freq[kLzhRoot] == kLzhFreqLimit) LzhRebuildModel(m);
  LzhCountUpFrom(m, m.parent[symbol + kLzhLeafMark]);
}

// The longest path a symbol's code can take: the tree is a Huffman tree of
// at most 0x8000 counts, far shallower than this.
inline constexpr unsigned kLzhMaxPath = 64;

// LzhUpdateModel for a symbol whose path the caller has just walked:
// path[0] is its leaf's position, each next entry the parent of the one
// before, path[depth - 1] the root. Until a node has to move, the nodes to
// count are those of the path, so they are taken from it instead of one
// parent load after the other; from the first move on the update goes on
// as LzhUpdateModel does. The result is the same.
inline void LzhUpdateModelAlong(LzhModel& m, unsigned symbol, const std::uint16_t* path,
                                unsigned depth) {
  if (m.freq[kLzhRoot] == kLzhFreqLimit) {
    LzhUpdateModel(m, symbol);  // the rebuild changes the tree, so the path is stale
    return;
  }
  for (unsigned level = 0; level < depth; ++level) {
    const unsigned c = path[level];
    const unsigned k = ++m.freq[c];
    if (k > m.freq[c + 1]) {
      const unsigned up = m.parent[LzhMoveUp(m, c, k)];
      if (up != 0) LzhCountUpFrom(m, up);
      return;
    }
  }
}

// The offset prefix code: u = offset >> 6 takes 3..8 bits, then the low six
// bits follow verbatim.
struct LzhOffsetTables {
  std::uint8_t code_length[64];     // bits of the code of u
  std::uint8_t code[64];            // code of u, left-aligned in 8 bits
  std::uint8_t decode_high[256];    // u whose code prefixes the 8-bit value
  std::uint8_t decode_length[256];  // length of that code
};

constexpr LzhOffsetTables LzhMakeOffsetTables() {
  LzhOffsetTables t{};
  unsigned next = 0;
  for (unsigned u = 0; u < 64; ++u) {
    unsigned len = u == 0 ? 3 : u < 4 ? 4 : u < 12 ? 5 : u < 24 ? 6 : u < 48 ? 7 : 8;
    t.code_length[u] = static_cast<std::uint8_t>(len);
    t.code[u] = static_cast<std::uint8_t>(next);
    unsigned span = 1u << (8 - len);
    for (unsigned v = next; v < next + span; ++v) {
      t.decode_high[v] = static_cast<std::uint8_t>(u);
      t.decode_length[v] = static_cast<std::uint8_t>(len);
    }
    next += span;
  }
  return t;
}

inline constexpr LzhOffsetTables kLzhOffsetTables = LzhMakeOffsetTables();

[[noreturn]] void LzhThrowOutOfMemory();

// Heap block of one run, zero-filled so that positions a run never writes
// read the same every time. EOutOfMemory when the heap is short.
template <typename T>
std::unique_ptr<T> LzhAllocateBlock() {
  try {
    return std::make_unique<T>();
  } catch (const std::bad_alloc&) {
    LzhThrowOutOfMemory();
  }
}

}  // namespace kolt
