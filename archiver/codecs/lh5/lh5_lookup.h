// SPDX-License-Identifier: MIT
// Decoding tables of one LH5 code set.
#pragma once

#include <cstdint>

#include "lh5_state.h"

namespace kolt {

// Checks a set of code lengths (untrusted: read from the stream) and builds
// its lookup table of lookup_bits (12 or 8) bits, with trees in
// state.ZeroBranch / state.OneBranch for the codes that are longer.
//
// symbol_count: 510, 19 or 14; lengths: symbol_count entries of 0..16.
// lookup: 2^lookup_bits entries in the decoder's format (lh5_state.h).
//
// Raises ELZHBadDecodeTable unless the set is exactly complete (its codes
// fill the code space once: the weighted sum is 65536). That rejects, beside
// the over- and under-full sets, the sets whose sum wraps to a multiple of
// 65536 and the sets with no code at all, none of which has a table that
// decodes every bit pattern. A complete set gives a table in which every
// entry and every tree branch leads to a symbol within 16 bits.
void Lh5BuildLookup(Lh5State& state, int symbol_count, const std::uint8_t* lengths, int lookup_bits,
                    std::uint16_t* lookup);

// The same for the main set (510 lengths), into the fast path's table of
// 4096 FastMain entries (lh5_state.h), which the exact path reads too.
void Lh5BuildFastMain(Lh5State& state, const std::uint8_t* lengths, std::uint32_t* fast_main);

}  // namespace kolt
