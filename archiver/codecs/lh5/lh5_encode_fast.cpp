// SPDX-License-Identifier: MIT
// The fast LH5 level: short hash chains and a one-step lazy choice (a
// match is coded only when the match one position on is not longer). The
// block coder is the exact encoder's, so only the choice of symbols differs.
#include <algorithm>

#include "archiver/codecs/codecs.h"
#include "archiver/codecs/lh5/lh5_block_coder.h"
#include "archiver/codecs/lh5/lh5_hash_chain.h"
#include "archiver/codecs/lh5/lh5_input_window.h"
#include "archiver/codecs/lh5/lh5_state.h"

namespace kolt {
namespace {

constexpr int kChain = 8;      // candidates looked at per position
constexpr int kGood = 8;       // after a match this long, a quarter of the chain
constexpr int kLazy = 16;      // after a match this long, no look one position on
constexpr int kNice = 48;      // a match this long ends the search
constexpr int kTooFar = 4096;  // a 3-byte match further back costs more than its literals

class Lh5FastEncoder {
 public:
  Lh5FastEncoder(CodecFrame& frame, Lh5State& state)
      : in_(frame), chain_(in_), coder_(frame, state) {}

  void Run() {
    std::uint32_t p = Lh5InputWindow::kPosBase;
    in_.Reserve(p, kLh5MaxMatch + 3);
    if (in_.end() == p) return;  // nothing at all is written
    Lh5Match prev;               // the match at p - 1 while pending
    bool pending = false;        // p - 1 is not coded yet
    for (;;) {
      in_.Reserve(p, kLh5MaxMatch + 3);
      const std::uint32_t end = in_.end();
      if (p >= end) break;
      const int avail = static_cast<int>(std::min<std::uint32_t>(kLh5MaxMatch, end - p));
      Lh5Match m;
      if (avail >= kLh5MinMatch) {
        const std::uint32_t first = chain_.Insert(p);
        if (prev.length < kLazy) {
          const int chain = prev.length >= kGood ? kChain / 4 : kChain;
          m = chain_.Search(p, first, std::max(prev.length, kLh5MinMatch - 1), avail, chain, kNice,
                            [](int, int) {});
          if (m.length == kLh5MinMatch && m.distance > kTooFar) m.length = 0;
        }
      }
      if (prev.length >= kLh5MinMatch && m.length <= prev.length) {
        coder_.Output(static_cast<std::uint32_t>(prev.length + (256 - kLh5MinMatch)),
                      static_cast<std::uint32_t>(prev.distance - 1));
        const std::uint32_t next = p - 1 + static_cast<std::uint32_t>(prev.length);
        for (std::uint32_t q = p + 1; q < next && end - q >= kLh5MinMatch; ++q) chain_.Insert(q);
        p = next;
        prev = {};
        pending = false;
        continue;
      }
      if (pending) coder_.Output(*in_.At(p - 1), 0);
      pending = true;
      prev = m;
      ++p;
    }
    if (pending) coder_.Output(*in_.At(p - 1), 0);
    coder_.SendBlock();
    coder_.WriteBits(7, 0);  // completes a partly filled last byte
  }

 private:
  Lh5InputWindow in_;    // the input and the match window
  Lh5HashChain chain_;   // candidates by their first three bytes
  Lh5BlockCoder coder_;  // symbols to blocks
};

}  // namespace

void Lh5EncodeFast(CodecFrame& frame) {
  Lh5State state;
  Lh5Allocate(state, true);
  Lh5FastEncoder(frame, state).Run();
}

}  // namespace kolt
