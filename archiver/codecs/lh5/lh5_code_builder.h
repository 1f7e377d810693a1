// SPDX-License-Identifier: MIT
// Length-limited Huffman codes for the LH5 block coder.
//
// The tie-breaks are part of the stream: the same counts always give the
// same lengths and codes, so an encoder run is fixed bit for bit by its
// input.
#pragma once

#include <cstdint>

#include "lh5_state.h"

namespace kolt {

// Builds a code of at most 16 bits for the symbols 0..symbol_count - 1
// (510, 19 or 14) from their counts (trusted: the encoder's own).
//
// freq: symbol_count counts, followed by room for symbol_count - 1 node
//       counts, which the call fills (so at least 2 * symbol_count - 1).
// lengths, codes: receive the code length (0 for an unused symbol) and the
//       code, left-aligned in 16 bits, of every symbol.
// Uses state.ZeroBranch / state.OneBranch for the tree and state.TreeDepth.
//
// Result: the root node (symbol_count or more) when two or more symbols
// occur; otherwise the only symbol that occurs (0 when none does), whose
// length stays 0 and whose code is 0.
std::uint16_t Lh5BuildCode(Lh5State& state, int symbol_count, std::uint16_t* freq,
                           std::uint8_t* lengths, std::uint16_t* codes);

}  // namespace kolt
