// SPDX-License-Identifier: MIT
// Allocation and release of the LH5 working blocks.
#include "archiver/codecs/lh5/lh5_state.h"

#include <new>

#include "platform/exceptions.h"

namespace kolt {
namespace {

// Sizes and fills the heap blocks of a run for one role, decoder or encoder, and empties them
// again; a failed allocation leaves here as EOutOfMemory instead of std::bad_alloc.
template <typename T>
void Take(std::unique_ptr<T[]>& block, int entries) {
  try {
    // The new block exists before the assignment frees an old one, so a failure leaves the old
    // block in place.
    block = std::make_unique<T[]>(static_cast<std::size_t>(entries));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory for the LH5 working blocks");
  }
}

}  // namespace

Lh5State::~Lh5State() {
  Lh5Release(*this);
}

void Lh5Allocate(Lh5State& s, bool for_encoder) {
  // 16649 bytes for the encoder, 8192 + 32768 + 256 + 32 = 41248 for the decoder.
  Take(s.Window, for_encoder ? kLh5EncodeWindowBytes : kLh5DecodeWindowBytes);
  Take(s.ZeroBranch, kLh5BranchEntries);
  Take(s.OneBranch, kLh5BranchEntries);
  Take(s.SmallLookup, 257);
  Take(s.MainLength, 511);
  if (for_encoder) {
    Take(s.NodeDepth, kLh5NodeEntries);
    Take(s.NodeFanout, kLh5NodeEntries);
    Take(s.TreeLinks, kLh5LinkEntries);
    Take(s.ChainHeads, kLh5ChainHeadEntries);
    Take(s.SymbolBuffer, kLh5SymbolBufferBytes);
    Take(s.MainFreq, kLh5BranchEntries);
    Take(s.MainCode, 511);
    Take(s.SmallCode, 129);
  } else {
    Take(s.FastMain, 1 << kLh5MainLookupBits);
    Take(s.FastOffset, 1 << kLh5SmallLookupBits);
  }
  // Makes the decoder start at a block header; the other scalar fields keep their values.
  s.BlockRemaining = 0;
}

// Resetting an empty pointer does nothing, so either role's set can be released here.
void Lh5Release(Lh5State& s) noexcept {
  s.Window.reset();
  s.NodeDepth.reset();
  s.NodeFanout.reset();
  s.TreeLinks.reset();
  s.ChainHeads.reset();
  s.SymbolBuffer.reset();
  s.FastMain.reset();
  s.FastOffset.reset();
  s.MainCode.reset();
  s.MainFreq.reset();
  s.ZeroBranch.reset();
  s.OneBranch.reset();
  s.SmallLookup.reset();
  s.SmallCode.reset();
  s.MainLength.reset();
}

}  // namespace kolt
