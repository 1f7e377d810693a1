// SPDX-License-Identifier: MIT
// Canonical code tables for the LH5 decoder.
//
// Codes are assigned in order of length, and within a length in order of
// symbol; each is taken as a 16-bit left-aligned value. A code of at most
// lookup_bits bits fills the table entries that start with it; a longer one
// takes one entry for its first lookup_bits bits and a path of tree nodes
// (one per further bit) below it.
#include "archiver/codecs/lh5/lh5_lookup.h"

#include "archiver/common/codec_errors.h"

namespace kolt {
namespace {

// The decoder's small lookups (lh5_state.h: SmallLookup's format).
struct PlainEntries {
  using Entry = std::uint16_t;
  // Marks an entry that no code has reached yet while a table is built. A
  // complete set overwrites every one of them.
  static constexpr Entry kUnset = 0xFFFF;
  static Entry Leaf(unsigned symbol, unsigned length) { return Lh5LookupSymbol(symbol, length); }
  static Entry Node(std::uint16_t node) { return static_cast<Entry>(kLh5LookupNode | node); }
  static std::uint16_t NodeOf(Entry e) { return static_cast<std::uint16_t>(e & ~kLh5LookupNode); }
};

// The fast path's main table (lh5_state.h: FastMain's format), built in
// place so no second table has to be converted after every block header.
struct FastMainEntries {
  using Entry = std::uint32_t;
  static constexpr Entry kUnset = 0xFFFFFFFF;
  static Entry Leaf(unsigned symbol, unsigned length) { return Lh5FastMainEntry(symbol, length); }
  static Entry Node(std::uint16_t node) { return (Entry{node} << 16) | kLh5FastTree; }
  static std::uint16_t NodeOf(Entry e) { return static_cast<std::uint16_t>(e >> 16); }
};

template <typename Format>
void BuildTable(Lh5State& state, int symbol_count, const std::uint8_t* lengths, int lookup_bits,
                typename Format::Entry* lookup) {
  using Entry = typename Format::Entry;
  std::uint32_t count[kLh5MaxCodeLength + 1] = {};
  for (int s = 0; s < symbol_count; ++s) {
    if (lengths[s] > kLh5MaxCodeLength) throw ELZHBadDecodeTable();
    ++count[lengths[s]];
  }
  std::uint32_t next_code[kLh5MaxCodeLength + 2] = {};
  for (int k = 1; k <= kLh5MaxCodeLength; ++k) {
    next_code[k + 1] = next_code[k] + (count[k] << (kLh5MaxCodeLength - k));
  }
  // Exactly complete, or the table would have holes (sum below 65536) or
  // codes past its end (any other sum, wrapped or not).
  if (next_code[kLh5MaxCodeLength + 1] != 0x10000) throw ELZHBadDecodeTable();

  const int shift = kLh5MaxCodeLength - lookup_bits;
  const std::uint32_t table_size = 1u << lookup_bits;
  for (std::uint32_t i = next_code[lookup_bits + 1] >> shift; i < table_size; ++i) {
    lookup[i] = Format::kUnset;
  }

  std::uint16_t* zero = state.ZeroBranch.get();
  std::uint16_t* one = state.OneBranch.get();
  int next_node = symbol_count;
  auto new_node = [&]() -> std::uint16_t {
    // A complete code needs fewer nodes than it has long codes.
    if (next_node >= kLh5BranchEntries) throw ELZHBadDecodeTable();
    zero[next_node] = 0;
    one[next_node] = 0;
    return static_cast<std::uint16_t>(next_node++);
  };

  for (int s = 0; s < symbol_count; ++s) {
    const int k = lengths[s];
    if (k == 0) continue;
    const std::uint32_t code = next_code[k];
    next_code[k] = code + (1u << (kLh5MaxCodeLength - k));
    if (k <= lookup_bits) {
      const Entry entry = Format::Leaf(static_cast<unsigned>(s), static_cast<unsigned>(k));
      for (std::uint32_t i = code >> shift, end = next_code[k] >> shift; i < end; ++i) {
        lookup[i] = entry;
      }
      continue;
    }
    Entry& first = lookup[code >> shift];
    if (first == Format::kUnset) first = Format::Node(new_node());
    std::uint16_t node = Format::NodeOf(first);
    std::uint32_t path = code << lookup_bits;  // bit 15: the next bit of the code
    std::uint16_t* ref = (path & 0x8000) ? &one[node] : &zero[node];
    for (int step = lookup_bits + 1; step < k; ++step) {
      path <<= 1;
      if (*ref == 0) *ref = new_node();
      node = *ref;
      ref = (path & 0x8000) ? &one[node] : &zero[node];
    }
    *ref = static_cast<std::uint16_t>(s);
  }
}

}  // namespace

void Lh5BuildLookup(Lh5State& state, int symbol_count, const std::uint8_t* lengths, int lookup_bits,
                    std::uint16_t* lookup) {
  BuildTable<PlainEntries>(state, symbol_count, lengths, lookup_bits, lookup);
}

void Lh5BuildFastMain(Lh5State& state, const std::uint8_t* lengths, std::uint32_t* fast_main) {
  BuildTable<FastMainEntries>(state, kLh5MainSymbols, lengths, kLh5MainLookupBits, fast_main);
}

}  // namespace kolt
