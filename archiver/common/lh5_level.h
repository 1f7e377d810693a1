// SPDX-License-Identifier: MIT
// How hard the LH5 encoder looks for matches. Every level writes a stream
// the one LH5 decoder reads; the level is a writer's choice and is not
// stored in the archive.
#pragma once

#include <cstdint>

namespace kolt {

enum class Lh5Level : std::uint8_t {
  kFast,   // short hash chains and a lazy choice: quick, a little larger
  kExact,  // the longest match at every position; its streams are fixed byte for byte
  kBest,   // a parse priced by the block's codes: slower, smaller
};

}  // namespace kolt
