// SPDX-License-Identifier: MIT
// The methods auto tries for one entry, chosen from the entry's size and a
// sample of its bytes before any of them codes it whole. Coding an entry
// with every method costs three runs where one usually wins; a cheap look
// at the data tells which runs can win at all.
//
// The choice is a pure function of the entry's bytes (the sample is taken
// at offsets fixed by the size), so the archive stays the same for every
// thread count and on every host.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "../api/write_method.h"

namespace kolt {
namespace auto_choice {

// Entries up to this size try every method: LZH's adaptive code needs no
// block tables, which is where it beats LH5, and their runs cost little.
constexpr std::int64_t kSmallEntry = 512;
// One sample block; an entry of at least two of them may be judged
// incompressible (fewer bytes cannot tell a skewed histogram from chance).
constexpr std::int64_t kBlock = 16384;
// Sample blocks at most, spread evenly from the entry's start to its end.
constexpr std::int64_t kMaxBlocks = 4;

// Reads up to n bytes at pos of the entry; fewer only at its end.
using SampleReader =
    std::function<std::int64_t(std::int64_t pos, std::uint8_t* buffer, std::int64_t n)>;

struct Verdict {
  bool incompressible = false;  // no method is expected to shrink it: store
  bool runs_frequent = false;   // RLE would halve the sample: it may compete
};

// The verdict on an entry of size bytes larger than kSmallEntry, from its
// sample blocks.
Verdict Judge(std::int64_t size, const SampleReader& read);

// The candidate methods, in tie order (a subset of CandidateMethods(kAuto)).
std::vector<std::uint8_t> AutoCandidates(std::int64_t size, const SampleReader& read);

// The candidates for method: AutoCandidates under auto, else the method's.
std::vector<std::uint8_t> EntryCandidates(WriteMethod method, std::int64_t size,
                                          const SampleReader& read);

}  // namespace auto_choice
}  // namespace kolt
