// SPDX-License-Identifier: MIT
// The best LH5 level: an optimal parse of each 32 KiB of input under a
// price for every symbol. The matches of every position come from long
// hash chains; the prices from the symbol counts of the chunk before (of a
// greedy parse for the first), then once more from the chunk's own parse.
// Prices are integer eighths of a bit, so the output is the same on every
// host. The block coder is the exact encoder's.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "archiver/codecs/codecs.h"
#include "archiver/codecs/lh5/lh5_block_coder.h"
#include "archiver/codecs/lh5/lh5_hash_chain.h"
#include "archiver/codecs/lh5/lh5_input_window.h"
#include "archiver/codecs/lh5/lh5_state.h"

namespace kolt {
namespace {

constexpr int kChunk = 1 << 15;  // positions parsed at once
constexpr int kChain = 256;      // candidates looked at per position
constexpr int kNice = 128;       // a match this long is taken without looking inside it
constexpr int kSlots = 8;        // matches kept per position, the longest last
constexpr int kPasses = 2;       // parses per chunk, each priced by the one before
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// 8 * log2(x) for x >= 1, from the top bits: good to a sixteenth of a bit.
std::uint32_t Log2Eighths(std::uint32_t x) {
  static constexpr std::uint8_t kFraction[16] = {0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 7, 8};
  const int w = std::bit_width(x);
  const std::uint32_t top = w > 5 ? x >> (w - 5) : x << (5 - w);  // 1xxxx
  return static_cast<std::uint32_t>(8 * (w - 1)) + kFraction[top & 15];
}

// Prices of the main and offset symbols from their counts: log2 of the
// total over the count, as a code built from the counts would spend.
struct Lh5Prices {
  std::uint32_t main[kLh5MainSymbols];
  std::uint32_t offset[kLh5OffsetSymbols];

  void From(const std::uint32_t* main_count, const std::uint32_t* offset_count) {
    Set(main, main_count, kLh5MainSymbols);
    Set(offset, offset_count, kLh5OffsetSymbols);
  }
  std::uint32_t Match(int length, int distance) const {
    const int k = std::bit_width(static_cast<std::uint32_t>(distance - 1));
    return main[length + (256 - kLh5MinMatch)] + offset[k] +
           8 * static_cast<std::uint32_t>(k > 1 ? k - 1 : 0);
  }

 private:
  static void Set(std::uint32_t* price, const std::uint32_t* count, int n) {
    std::uint32_t total = 0;
    for (int i = 0; i < n; ++i) total += count[i];
    const std::uint32_t whole = Log2Eighths(total + 1);
    for (int i = 0; i < n; ++i) {
      // An unseen symbol costs a little more than the rarest seen one.
      const std::uint32_t bits = count[i] ? whole - Log2Eighths(count[i]) : whole + 8;
      price[i] = std::clamp<std::uint32_t>(bits, 8, 8 * kLh5MaxCodeLength);
    }
  }
};

class Lh5BestEncoder {
 public:
  Lh5BestEncoder(CodecFrame& frame, Lh5State& state)
      : in_(frame),
        chain_(in_),
        coder_(frame, state),
        slot_len_(std::make_unique<std::uint16_t[]>(kChunk * kSlots)),
        slot_dist_(std::make_unique<std::uint16_t[]>(kChunk * kSlots)),
        slots_(std::make_unique<std::uint8_t[]>(kChunk)),
        cost_(std::make_unique<std::uint32_t[]>(kChunk + 1)),
        step_len_(std::make_unique<std::uint16_t[]>(kChunk + 1)),
        step_dist_(std::make_unique<std::uint16_t[]>(kChunk + 1)) {
    ends_.reserve(kChunk);
  }

  void Run() {
    std::uint32_t p = Lh5InputWindow::kPosBase;
    in_.Reserve(p, kChunk);
    if (in_.end() == p) return;  // nothing at all is written
    while (p < in_.end()) {
      const int n = static_cast<int>(std::min<std::uint32_t>(kChunk, in_.end() - p));
      FindMatches(p, n);
      // The first chunk is priced by a greedy parse, the others by the
      // counts of the chunk before.
      if (p == Lh5InputWindow::kPosBase) CountGreedy(p, n);
      for (int pass = 0; pass < kPasses; ++pass) {
        prices_.From(main_count_, offset_count_);
        Parse(p, n);
        Recount(p, n, pass + 1 == kPasses);
      }
      p += static_cast<std::uint32_t>(n);
      in_.Reserve(p, kChunk);
    }
    coder_.SendBlock();
    coder_.WriteBits(7, 0);  // completes a partly filled last byte
  }

 private:
  // The matches of every position of the chunk, ending inside it. After a
  // match of kNice or more the positions it covers get none.
  void FindMatches(std::uint32_t p, int n) {
    int covered = 0;
    for (int i = 0; i < n; ++i) {
      slots_[i] = 0;
      const std::uint32_t q = p + static_cast<std::uint32_t>(i);
      if (in_.end() - q < kLh5MinMatch) continue;
      // Later chunks look back at the last positions of this one.
      const std::uint32_t first = chain_.Insert(q);
      const int avail = std::min(kLh5MaxMatch, n - i);
      if (avail < kLh5MinMatch) continue;
      if (covered > 0) {
        --covered;
        continue;
      }
      std::uint16_t* len = slot_len_.get() + static_cast<std::size_t>(i) * kSlots;
      std::uint16_t* dist = slot_dist_.get() + static_cast<std::size_t>(i) * kSlots;
      std::uint8_t& used = slots_[i];
      const Lh5Match m = chain_.Search(q, first, kLh5MinMatch - 1, avail, kChain, kNice,
                                       [&](int length, int distance) {
                                         const int at = used < kSlots ? used++ : kSlots - 1;
                                         len[at] = static_cast<std::uint16_t>(length);
                                         dist[at] = static_cast<std::uint16_t>(distance);
                                       });
      if (m.length >= kNice) covered = m.length - 1;
    }
  }

  // Counts of a parse that takes the longest match wherever there is one.
  void CountGreedy(std::uint32_t p, int n) {
    std::fill_n(main_count_, kLh5MainSymbols, 0u);
    std::fill_n(offset_count_, kLh5OffsetSymbols, 0u);
    const std::uint8_t* bytes = in_.At(p);
    int i = 0;
    while (i < n) {
      if (slots_[i] == 0) {
        ++main_count_[bytes[i]];
        ++i;
        continue;
      }
      const std::size_t last = static_cast<std::size_t>(i) * kSlots + slots_[i] - 1;
      CountMatch(slot_len_[last], slot_dist_[last]);
      i += slot_len_[last];
    }
  }

  void CountMatch(int length, int distance) {
    ++main_count_[length + (256 - kLh5MinMatch)];
    ++offset_count_[std::bit_width(static_cast<std::uint32_t>(distance - 1))];
  }

  // The cheapest way to each position of the chunk under prices_.
  void Parse(std::uint32_t p, int n) {
    std::uint32_t* cost = cost_.get();
    std::fill_n(cost + 1, n, kNone);
    cost[0] = 0;
    const std::uint8_t* bytes = in_.At(p);
    for (int i = 0; i < n; ++i) {
      const std::uint32_t here = cost[i];
      if (here + prices_.main[bytes[i]] < cost[i + 1]) {
        cost[i + 1] = here + prices_.main[bytes[i]];
        step_len_[i + 1] = 1;
      }
      int from = kLh5MinMatch;
      const std::size_t base = static_cast<std::size_t>(i) * kSlots;
      for (int s = 0; s < slots_[i]; ++s) {
        const int to = slot_len_[base + s];
        const int distance = slot_dist_[base + s];
        for (int length = from; length <= to; ++length) {
          const std::uint32_t c = here + prices_.Match(length, distance);
          if (c < cost[i + length]) {
            cost[i + length] = c;
            step_len_[i + length] = static_cast<std::uint16_t>(length);
            step_dist_[i + length] = static_cast<std::uint16_t>(distance);
          }
        }
        from = to + 1;
      }
    }
  }

  // Counts the symbols of the parse Parse left; on the last pass codes them.
  void Recount(std::uint32_t p, int n, bool code) {
    std::fill_n(main_count_, kLh5MainSymbols, 0u);
    std::fill_n(offset_count_, kLh5OffsetSymbols, 0u);
    for (int i = n; i > 0; i -= step_len_[i]) ends_.push_back(i);
    const std::uint8_t* bytes = in_.At(p);
    for (auto it = ends_.rbegin(); it != ends_.rend(); ++it) {
      const int at = *it;
      const int length = step_len_[at];
      if (length == 1) {
        ++main_count_[bytes[at - 1]];
        if (code) coder_.Output(bytes[at - 1], 0);
      } else {
        CountMatch(length, step_dist_[at]);
        if (code) {
          coder_.Output(static_cast<std::uint32_t>(length + (256 - kLh5MinMatch)),
                        static_cast<std::uint32_t>(step_dist_[at] - 1));
        }
      }
    }
    ends_.clear();
  }

  Lh5InputWindow in_;                           // the input and the match window
  Lh5HashChain chain_;                          // candidates by their first three bytes
  Lh5BlockCoder coder_;                         // symbols to blocks
  std::unique_ptr<std::uint16_t[]> slot_len_;   // matches of each position, by length
  std::unique_ptr<std::uint16_t[]> slot_dist_;  // their distances
  std::unique_ptr<std::uint8_t[]> slots_;       // matches kept per position
  std::unique_ptr<std::uint32_t[]> cost_;       // cheapest price to each position
  std::unique_ptr<std::uint16_t[]> step_len_;   // the last step there: 1 a literal, else a match
  std::unique_ptr<std::uint16_t[]> step_dist_;  // the match's distance
  std::vector<int> ends_;                       // where the parse's steps end, back to front
  std::uint32_t main_count_[kLh5MainSymbols] = {};
  std::uint32_t offset_count_[kLh5OffsetSymbols] = {};
  Lh5Prices prices_ = {};
};

}  // namespace

void Lh5EncodeBest(CodecFrame& frame) {
  Lh5State state;
  Lh5Allocate(state, true);
  Lh5BestEncoder(frame, state).Run();
}

}  // namespace kolt
