// SPDX-License-Identifier: MIT
// LZH decoder: adaptive-Huffman symbols walked from the root, the first
// levels through a table kept in step with the tree, the rest bit by bit;
// offsets through the fixed prefix code, copies through the 4096-byte
// window that starts as 4036 spaces.
//
// The stream is untrusted and never validated: every symbol the walk can
// reach is in range and every window index is masked, so damage shows only
// in the output (and so in the checksum), or as EDataUnderrun where the
// decoder needs bits past the end of the data.
//
// Output is kept in a linear buffer after 4096 bytes of history and reaches
// the frame in bulk: before every byte fetch that could refill the frame's
// input (where the progress event can look at Dest) and at the end. So Dest
// sees the same writes at the same moments as with one PutByte per byte,
// and a failing write stops the run at the same byte.
#include <algorithm>
#include <cstring>

#include "archiver/codecs/codecs.h"
#include "archiver/codecs/lzh/lzh_model.h"
#include "archiver/common/codec_errors.h"
#include "archiver/common/frame_output.h"

namespace kolt {
namespace {

// Linear output: history, then up to kSpan bytes not yet slid out, then
// slack for a match started just before the slide mark and an 8-byte
// over-copy. The span is a multiple of the window, so a linear index and
// the ring position it stands for agree modulo 4096.
constexpr int kSpan = 8 * kLzhWindowSize;
constexpr int kSlideAt = kLzhWindowSize + kSpan;
constexpr int kBufferBytes = kSlideAt + kLzhLookAhead + 8;
// The first byte is written at ring position 4036, one window above the
// start so that every distance (up to 4096) stays inside the buffer.
constexpr int kFirstIndex = kLzhWindowSize + kLzhStartPos;

// The walk's first kTopBits levels, one entry per value of the next bits:
// the nodes the walk passes, deepest first, where it ends and how many bits
// it takes (fewer where a leaf comes first). An entry depends only on
// child[] of the nodes it passes, and a move changes child[] of just the
// two nodes it exchanges, so a move walks again only the entries that pass
// one of them: those whose bits begin with the bits that reach it.
constexpr unsigned kTopBits = 6;
struct LzhTopEntry {
  std::uint16_t path[kTopBits];
  std::uint16_t next;
  std::uint16_t used;
};
struct LzhTopTable {
  LzhTopEntry entry[1u << kTopBits];
  // For each node an entry passes, how many bits reach it (0: none do) and
  // which. A node that no entry passes any more may keep its mark; that
  // only costs a walk that was not needed.
  std::uint8_t reach_length[kLzhNodes];
  std::uint8_t reach_bits[kLzhNodes];
  unsigned lowest;  // the lowest node marked
  bool stale;       // all of it rebuilt before the next walk
};

void WalkTopEntry(const LzhModel& m, LzhTopTable& t, unsigned value) {
  LzhTopEntry& e = t.entry[value];
  unsigned c = m.child[kLzhRoot];
  unsigned used = 0;
  while (c < kLzhLeafMark && used < kTopBits) {
    const unsigned node = c + ((value >> (kTopBits - 1 - used)) & 1u);
    e.path[kTopBits - 1 - used] = static_cast<std::uint16_t>(node);
    ++used;
    t.reach_length[node] = static_cast<std::uint8_t>(used);
    t.reach_bits[node] = static_cast<std::uint8_t>(value >> (kTopBits - used));
    t.lowest = std::min(t.lowest, node);
    c = m.child[node];
  }
  e.next = static_cast<std::uint16_t>(c);
  e.used = static_cast<std::uint16_t>(used);
}

void BuildTopTable(const LzhModel& m, LzhTopTable& t) {
  std::memset(t.reach_length, 0, sizeof t.reach_length);
  t.lowest = kLzhRoot;
  for (unsigned value = 0; value < (1u << kTopBits); ++value) WalkTopEntry(m, t, value);
  t.stale = false;
}

// After child[node] changed: the entries that pass node, walked again.
void RewalkThrough(const LzhModel& m, LzhTopTable& t, unsigned node) {
  const unsigned length = t.reach_length[node];
  if (length == 0) return;
  const unsigned shift = kTopBits - length;
  const unsigned first = unsigned{t.reach_bits[node]} << shift;
  for (unsigned value = first; value < first + (1u << shift); ++value) WalkTopEntry(m, t, value);
}

// LzhUpdateModelAlong, walking again the top table's entries each move
// changed.
inline void CountAlong(LzhModel& m, LzhTopTable& top, unsigned symbol, const std::uint16_t* path,
                       unsigned depth) {
  if (m.freq[kLzhRoot] == kLzhFreqLimit) {
    LzhUpdateModel(m, symbol);  // the rebuild changes the tree, so the path is stale
    top.stale = true;
    return;
  }
  for (unsigned level = 0; level < depth; ++level) {
    unsigned c = path[level];
    unsigned k = ++m.freq[c];
    if (k > m.freq[c + 1]) {
      while (true) {
        if (k > m.freq[c + 1]) {
          const unsigned l = LzhMoveUp(m, c, k);
          // c < l: most moves are deep in the tree, below every node it read.
          if (l >= top.lowest && !top.stale) {
            RewalkThrough(m, top, c);
            RewalkThrough(m, top, l);
          }
          c = l;
        }
        c = m.parent[c];
        if (c == 0) return;
        k = ++m.freq[c];
      }
    }
  }
}

// What one decoding run owns; zero-filled, so the look-ahead positions
// (4036..4095) a damaged stream may read before they are written are fixed.
struct LzhDecodeState {
  LzhModel model;                     // the adaptive code
  LzhTopTable top;                    // the walk's first levels
  std::uint8_t buffer[kBufferBytes];  // history + output not yet slid out
};

// Pending input bits, left-aligned in 16 bits. A refill takes at most one
// byte, and only when 8 or fewer bits are pending, so the bytes taken from
// the frame (and when) are exactly those of the stream's definition.
// OnFetch runs before a fetch that would make the frame refill.
template <typename OnFetch>
class LzhBitReader {
 public:
  // A refill comes whenever 8 or fewer bits are pending, so the last code
  // of a stream may have fetched one byte past its end (read as 0); a
  // second such fetch comes only for bits the data does not hold.
  static constexpr std::int32_t kReadAhead = 1;

  LzhBitReader(CodecFrame& frame, OnFetch on_fetch) : frame_(frame), on_fetch_(on_fetch) {
    frame_.LimitReadsPastEnd(kReadAhead);
  }

  // At the end of a run: the fetch that found the end of the input added 8
  // zero bits below the data's last ones (a later fetch raises in the
  // frame), so fewer than 8 pending means some of them were used as data.
  void CheckEnd() const {
    if (frame_.InputEnded() && count_ < 8) throw EDataUnderrun();
  }

  unsigned ReadBits8() {
    RefillData();
    unsigned v = buf_ >> 8;
    buf_ = (buf_ << 8) & 0xFFFFu;
    count_ -= 8;
    return v;
  }

  // count 1..6.
  unsigned ReadBits(unsigned count) {
    RefillData();
    unsigned v = buf_ >> (16 - count);
    buf_ = (buf_ << count) & 0xFFFFu;
    count_ -= count;
    return v;
  }

  // Walks the tree from the root to a leaf, then counts the symbol along
  // the path just walked.
  unsigned ReadSymbol(LzhModel& m) {
    // Filled from the end: the root last, the leaf at path[depth] first.
    std::uint16_t path[kLzhMaxPath];
    path[kLzhMaxPath - 1] = kLzhRoot;
    unsigned depth = kLzhMaxPath - 1;
    unsigned c = m.child[kLzhRoot];
    unsigned buf = buf_;
    unsigned count = count_;
    while (c < kLzhLeafMark) {
      if (count <= 8) {
        // The symbol walk uses the byte as it comes, even one handed out
        // after a cancelled refill; the data readers take 0 then.
        buf |= static_cast<unsigned>(Fetch()) << (8 - count);
        count += 8;
      }
      const unsigned node = c + (buf >> 15);
      if (depth > 0) path[--depth] = static_cast<std::uint16_t>(node);
      c = m.child[node];
      buf = (buf << 1) & 0xFFFFu;
      --count;
    }
    buf_ = buf;
    count_ = count;
    unsigned symbol = c - kLzhLeafMark;
    if (depth > 0) {
      LzhUpdateModelAlong(m, symbol, path + depth, kLzhMaxPath - depth);
    } else {  // deeper than any real tree: walk the parents instead
      LzhUpdateModel(m, symbol);
    }
    return symbol;
  }

  // Eight bits first (code plus the first low bits), then the rest of the
  // six low bits.
  unsigned ReadOffset() {
    unsigned v = ReadBits8();
    unsigned high = kLzhOffsetTables.decode_high[v];
    unsigned n = kLzhOffsetTables.decode_length[v] - 2u;
    unsigned low = ((v << n) | ReadBits(n)) & 0x3Fu;
    return (high << 6) | low;
  }

  // --- Inside the frame's buffer --------------------------------------------
  // While the buffer holds every byte the next symbol and offset may fetch,
  // no fetch can refill it or flush the output, so bits come from a 64-bit
  // buffer filled a word at a time, ahead of the fetches. count_ goes on as
  // the fetches would leave it, and EndWindow takes the bytes they would
  // have taken and leaves buf_ as they would: same bits, same moments.

  // False when the frame's buffer is too short, or its bytes are not the
  // plain ones; then the byte-wise reader goes on.
  bool BeginWindow() {
    if (count_ == 0 || frame_.ScramblesInput() || frame_.InputExhausted()) return false;
    if (frame_.PendingInputCount() < kWindowMargin) return false;
    at_ = frame_.PendingInput();
    end_ = at_ + frame_.PendingInputCount();
    bits_ = std::uint64_t{buf_} << 48;
    valid_ = count_;
    window_count_ = count_;
    window_used_ = 0;
    return true;
  }
  bool WindowHasRoom() const { return static_cast<std::size_t>(end_ - at_) >= kWindowMargin; }

  void EndWindow() {
    Fill();  // so that bits_ holds the count_ bits buf_ takes
    frame_.SkipPendingInput((window_used_ + count_ - window_count_) / 8);
    buf_ = static_cast<unsigned>(bits_ >> 48) & (0xFFFFu << (16 - count_)) & 0xFFFFu;
  }

  // ReadSymbol from the window; kNoSymbol, with nothing taken, when the
  // walk is longer than the window.
  static constexpr unsigned kNoSymbol = ~0u;
  unsigned WindowSymbol(LzhModel& m, LzhTopTable& top) {
    Fill();
    if (top.stale) BuildTopTable(m, top);
    std::uint16_t path[kLzhMaxPath];
    path[kLzhMaxPath - 1] = kLzhRoot;
    const LzhTopEntry& e = top.entry[bits_ >> (64 - kTopBits)];
    std::memcpy(&path[kLzhMaxPath - 1 - kTopBits], e.path, sizeof e.path);
    unsigned depth = kLzhMaxPath - 1 - e.used;
    unsigned c = e.next;
    std::uint64_t bits = bits_ << e.used;
    while (c < kLzhLeafMark) {
      if (depth == kLzhMaxPath - 1 - kWindowWalk) return kNoSymbol;
      // The bit picks the row before c is known, so each level waits on
      // just one load.
      const auto bit = static_cast<unsigned>(bits >> 63);
      path[--depth] = static_cast<std::uint16_t>(c + bit);
      const std::uint16_t* row = m.child + bit;
#if defined(__GNUC__)
      asm("" : "+r"(row));  // or the compiler folds the add back into c
#endif
      c = row[c];
      bits <<= 1;
    }
    const unsigned used = kLzhMaxPath - 1 - depth;
    bits_ = bits;
    Take(used);
    // A fetch before each bit that found 8 or fewer pending: from at least
    // one pending bit the walk ends with 8..15.
    count_ = 8 + ((count_ - used) & 7u);
    const unsigned symbol = c - kLzhLeafMark;
    CountAlong(m, top, symbol, path + depth, kLzhMaxPath - depth);
    return symbol;
  }

  unsigned WindowOffset() {
    Fill();
    const unsigned v = WindowBits(8);
    const unsigned high = kLzhOffsetTables.decode_high[v];
    const unsigned n = kLzhOffsetTables.decode_length[v] - 2u;
    const unsigned low = ((v << n) | WindowBits(n)) & 0x3Fu;
    return (high << 6) | low;
  }

 private:
  // Bytes a symbol and an offset may take from the window (two fills of at
  // most 7 bytes), and the 8 bytes each fill reads.
  static constexpr std::size_t kWindowMargin = 24;
  // The longest walk through the window: what one fill guarantees.
  static constexpr unsigned kWindowWalk = 56;

  // At least 56 bits in bits_, the bytes read as one big-endian word.
  void Fill() {
    std::uint64_t word = 0;
    for (int k = 0; k < 8; ++k) word = word << 8 | at_[k];
    bits_ |= word >> valid_;
    at_ += (63 - valid_) >> 3;
    valid_ |= 56;
  }
  void Take(unsigned n) {
    valid_ -= n;
    window_used_ += n;
  }
  // n 1..8 bits, as ReadBits would: at most one fetch first.
  unsigned WindowBits(unsigned n) {
    if (count_ <= 8) count_ += 8;
    count_ -= n;
    const auto v = static_cast<unsigned>(bits_ >> (64 - n));
    bits_ <<= n;
    Take(n);
    return v;
  }

  std::uint8_t Fetch() {
    if (frame_.PendingInputCount() == 0) on_fetch_();
    return frame_.GetByte();
  }

  void RefillData() {
    if (count_ <= 8) {
      unsigned b = Fetch();
      if (frame_.InputExhausted()) b = 0;
      buf_ |= b << (8 - count_);
      count_ += 8;
    }
  }

  CodecFrame& frame_;   // the byte source
  OnFetch on_fetch_;    // hands the pending output to the frame
  unsigned buf_ = 0;    // pending bits, bit 15 next; never above 16 bits
  unsigned count_ = 0;  // valid bits in buf_, 0..16
  // The window: bits_ holds valid_ bits, then read-ahead ones; at_ is the
  // next byte to fill from, end_ the end of the frame's buffer.
  const std::uint8_t* at_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t bits_ = 0;
  unsigned valid_ = 0;
  unsigned window_count_ = 0;  // count_ when the window began
  unsigned window_used_ = 0;   // bits taken since
};

// A match's bytes, from distance (1..4096) back; length 3..60.
inline void CopyMatch(std::uint8_t*& out, unsigned distance, unsigned length) {
  const std::uint8_t* src = out - distance;
  if (distance >= 8) {
    // Each 8-byte step reads bytes at least 8 back: all written already.
    for (unsigned k = 0; k < length; k += 8) std::memcpy(out + k, src + k, 8);
  } else {
    // Overlap repeats the last distance bytes: the first 8 one by one,
    // then 8 at a time from a whole number of periods (8..14 bytes) back.
    for (unsigned k = 0; k < 8; ++k) out[k] = src[k];
    const unsigned period = distance * ((8 + distance - 1) / distance);
    for (unsigned k = 8; k < length; k += 8) std::memcpy(out + k, out + k - period, 8);
  }
  out += length;
}

}  // namespace

void LzhDecode(CodecFrame& frame, std::int32_t expected_size) {
  // Nothing to produce: nothing is allocated, read or written. A negative
  // size, which only a damaged header gives, produces nothing either.
  if (expected_size <= 0) return;
  auto state = LzhAllocateBlock<LzhDecodeState>();
  LzhModel& model = state->model;
  std::uint8_t* const buffer = state->buffer;
  LzhInitModel(model);
  state->top.stale = true;
  std::memset(buffer + kLzhWindowSize, kLzhFillByte, kLzhStartPos);
  std::uint8_t* out = buffer + kFirstIndex;  // next byte to produce
  std::uint8_t* flushed = out;               // first byte not yet handed to the frame
  auto flush = [&] {
    if (out > flushed) {
      const std::uint8_t* from = flushed;
      flushed = out;  // not handed twice if the frame raises
      PutPlainBytes(frame, from, static_cast<std::size_t>(out - from));
    }
  };
  auto slide = [&] {
    flush();
    std::memmove(buffer, out - kLzhWindowSize, kLzhWindowSize);
    out = flushed = buffer + kLzhWindowSize;
  };
  auto on_fetch = [&] { flush(); };
  using Reader = LzhBitReader<decltype(on_fetch)>;
  Reader in(frame, on_fetch);
  // 64 bits: a last match may run up to 59 past a size near 2^31.
  std::int64_t count = 0;
  while (count < expected_size) {
    if (in.BeginWindow()) {
      while (count < expected_size && in.WindowHasRoom()) {
        if (out >= buffer + kSlideAt) slide();
        const unsigned c = in.WindowSymbol(model, state->top);
        if (c == Reader::kNoSymbol) break;
        if (c < 256) {
          *out++ = static_cast<std::uint8_t>(c);
          ++count;
          continue;
        }
        CopyMatch(out, in.WindowOffset() + 1, c - kLzhLengthBias);
        count += c - kLzhLengthBias;
      }
      in.EndWindow();
      // The byte-wise reader takes at least the next symbol, so a walk too
      // long for the window, or a short buffer, cannot stop the run.
      if (count >= expected_size) break;
    }
    if (out >= buffer + kSlideAt) slide();
    const unsigned c = in.ReadSymbol(model);
    state->top.stale = true;
    if (c < 256) {
      *out++ = static_cast<std::uint8_t>(c);
      ++count;
      continue;
    }
    const unsigned distance = in.ReadOffset() + 1;  // 1..4096 back
    const unsigned length = c - kLzhLengthBias;     // 3..60
    CopyMatch(out, distance, length);
    count += length;
  }
  in.CheckEnd();
  flush();
}

}  // namespace kolt
