// SPDX-License-Identifier: MIT
// LH5 decoder.
//
// Two paths decode the same symbols. The fast path runs while the block has
// symbols left and the frame's pending chunk has bytes to spare: one 8-byte
// load per symbol, a 12-bit table lookup (a tree walk only for codes longer
// than 12 bits), and match copies of 8 bytes at a time. The exact path reads
// block headers and the symbols near the end of each input chunk field by
// field as the format is written, with every fetch where a byte reader
// would make it (see lh5_bit_reader.h).
//
// Output goes to a linear buffer after 8192 bytes of history and reaches the
// frame in bulk. It is handed over before every refill of the input and
// before an exception leaves, so the frame's Dest sees the same writes at
// the same moments as with one PutByte per byte.
//
// Damaged streams: every set of code lengths is checked before use (see
// Lh5BuildLookup), and the fields that could index past a table are
// rejected with ELZHBadDecodeTable: a length above 16, a single-code symbol
// outside its alphabet, a main count above 510 and a zero run past symbol
// 509. Input that ends before the expected size is out raises
// EDataUnderrun (see lh5_bit_reader.h).
#include <algorithm>
#include <cstring>

#include "archiver/codecs/codecs.h"
#include "archiver/codecs/lh5/lh5_bit_reader.h"
#include "archiver/codecs/lh5/lh5_lookup.h"
#include "archiver/codecs/lh5/lh5_state.h"
#include "archiver/common/codec_errors.h"
#include "archiver/common/frame_output.h"

namespace kolt {
namespace {

// Copies a match of length bytes from distance (1..8192) back; the source
// may overlap the bytes being written, which then repeat. May write up to
// 15 bytes past the match (the window has the slack).
inline void CopyMatch(std::uint8_t* dst, std::uint32_t distance, std::uint32_t length) {
  const std::uint8_t* src = dst - distance;
  std::uint8_t* const end = dst + length;
  if (distance >= 16) {
    // Each 16-byte step reads bytes at least 16 back: all written already.
    do {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (distance >= 8) {
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (distance == 1) {
    std::uint64_t v = *src * 0x0101010101010101ull;
    do {
      std::memcpy(dst, &v, 8);
      std::memcpy(dst + 8, &v, 8);
      dst += 16;
    } while (dst < end);
  } else {
    // A short period: once a whole multiple of it of at least 8 bytes is
    // written, 8-byte copies from that far back repeat it.
    const std::uint32_t step = distance * ((8 + distance - 1) / distance);
    std::uint32_t k = 0;
    for (; k < step && k < length; ++k) dst[k] = src[k];
    for (dst += k; dst < end; dst += 8) std::memcpy(dst, dst - step, 8);
  }
}

class Lh5Decoder {
 public:
  Lh5Decoder(CodecFrame& frame, Lh5State& state) : frame_(frame), s_(state), in_(frame) {}

  void Run(std::int32_t expected_size) {
    try {
      in_.Settle(OnFetch());
      win_ = s_.Window.get();
      std::memset(win_, kLh5FillByte, kLh5WindowSize);
      r_ = flushed_ = kLh5WindowSize;
      while (produced_ < expected_size) {
        if (r_ >= kLh5DecodeSlideAt) Slide();
        if (s_.BlockRemaining != 0 && in_.FastReady()) {
          FastLoop(expected_size);
        } else {
          ExactSymbol();
        }
      }
    } catch (...) {
      in_.Commit();
      FlushOutput();  // what a byte-at-a-time decoder had already put
      throw;
    }
    in_.Commit();
    FlushOutput();
  }

 private:
  struct Hook {
    Lh5Decoder* d;
    void operator()() const { d->FlushOutput(); }
  };
  Hook OnFetch() { return {this}; }

  // --- Output --------------------------------------------------------------
  void FlushOutput() {
    if (r_ > flushed_) {
      const int from = flushed_;
      flushed_ = r_;  // not handed twice if the frame raises
      PutPlainBytes(frame_, win_ + from, static_cast<std::size_t>(r_ - from));
    }
  }
  void Slide() {
    FlushOutput();
    std::memmove(win_, win_ + r_ - kLh5WindowSize, kLh5WindowSize);
    r_ = flushed_ = kLh5WindowSize;
  }
  void PutMatch(std::uint32_t symbol, std::uint32_t offset) {
    const std::uint32_t length = symbol - (256 - kLh5MinMatch);
    CopyMatch(win_ + r_, offset + 1, length);
    r_ += static_cast<int>(length);
    produced_ += length;
  }

  // --- Fast path -----------------------------------------------------------
  // One load per symbol covers a main code, an offset code and its extra
  // bits; the entry of the next symbol is looked up as soon as the bits of
  // the current one are consumed, before its byte is stored or its match
  // copied, so the lookup chain is not held up by the stores.
  static_assert(Lh5BitReader::kLoadedBits >= 2 * kLh5MaxCodeLength + kLh5OffsetSymbols - 2);
  // After any symbol at least this many loaded bits remain: enough to look
  // up the next one.
  static_assert(Lh5BitReader::kLoadedBits - (2 * kLh5MaxCodeLength + kLh5OffsetSymbols - 2) >=
                kLh5MainLookupBits);

  // FastOffset from the offset table of the current block (FastMain is
  // built in place). Written without branches so the conversion vectorises.
  void BuildFastOffset() {
    const std::uint16_t* small_lookup = s_.SmallLookup.get();
    std::uint64_t* fast_offset = s_.FastOffset.get();
    for (int i = 0; i < (1 << kLh5SmallLookupBits); ++i) {
      const std::uint32_t e = small_lookup[i];
      const std::uint32_t j = e & kLh5LookupSymbolMask;
      const std::uint32_t len = (e >> kLh5LookupLengthShift) & 0x1F;
      fast_offset[i] = (e & kLh5LookupNode)
                           ? (std::uint64_t{e & 0x7FFFu} << 32) | kLh5FastOffsetTree
                           : FastOffsetEntry(j, len);
    }
    fast_stale_ = false;
  }
  static std::uint64_t FastOffsetEntry(std::uint32_t j, std::uint32_t len) {
    const std::uint32_t extra = j >= 2 ? j - 1 : 0;
    const std::uint64_t base = j >= 2 ? 1u << extra : j;
    return (base << 32) | ((63 - extra) << 16) | (len << 8) | (len + extra);
  }
  // The entry of a main code longer than the table, walked from its node.
  std::uint32_t LongMain(std::uint32_t e, std::uint64_t bits) const {
    std::uint32_t sym = e >> 16;
    std::uint64_t path = bits << kLh5MainLookupBits;
    do {
      sym = static_cast<std::int64_t>(path) < 0 ? s_.OneBranch[sym] : s_.ZeroBranch[sym];
      path <<= 1;
    } while (sym >= kLh5MainSymbols);
    return Lh5FastMainEntry(sym, s_.MainLength[sym]);
  }
  std::uint64_t LongOffset(std::uint64_t e, std::uint64_t bits) const {
    auto j = static_cast<std::uint32_t>(e >> 32);
    std::uint64_t path = bits << kLh5SmallLookupBits;
    do {
      j = static_cast<std::int64_t>(path) < 0 ? s_.OneBranch[j] : s_.ZeroBranch[j];
      path <<= 1;
    } while (j >= kLh5OffsetSymbols);
    return FastOffsetEntry(j, s_.SmallLength[j]);
  }

  void FastLoop(std::int32_t expected_size) {
    if (fast_stale_) BuildFastOffset();
    Lh5BitReader::Cursor c = in_.Export();
    std::uint8_t* const win = win_;
    const std::uint32_t* const fast_main = s_.FastMain.get();
    const std::uint64_t* const fast_offset = s_.FastOffset.get();
    std::uint8_t* out = win + r_;
    std::uint32_t remaining = s_.BlockRemaining;
    // Symbols that may run without a check: each is in the block, starts
    // below the expected size and the slide mark, and its load takes at
    // most 7 pending bytes while 16 must stay for the byte reader's lead.
    auto batch = [&]() -> std::int64_t {
      const std::int64_t produced = produced_ + (out - (win + r_));
      std::int64_t k = std::min<std::int64_t>(
          remaining, (expected_size - produced + kLh5MaxMatch - 1) / kLh5MaxMatch);
      k = std::min<std::int64_t>(k, (c.end - c.next - Lh5BitReader::kFastLead) / 7);
      return std::min<std::int64_t>(
          k, (win + kLh5DecodeSlideAt - out + kLh5MaxMatch - 1) / kLh5MaxMatch);
    };
    for (std::int64_t k = batch(); k > 0; k = batch()) {
      remaining -= static_cast<std::uint32_t>(k);
      Lh5BitReader::Load(c);
      std::uint32_t e = fast_main[c.bits >> (64 - kLh5MainLookupBits)];
      do {
        // Invariant: at least 56 bits are loaded and e is the entry of the
        // top ones. The next entry is looked up before the buffer is topped
        // up again, so the refill runs beside the lookup.
        if (e & kLh5FastTree) [[unlikely]] {
          e = LongMain(e, c.bits);
        }
        c.bits <<= (e & 0xFF);
        c.count -= static_cast<int>(e & 0xFF);
        if (e & kLh5FastLiteral) {
          const auto literal = static_cast<std::uint8_t>(e >> 16);
          e = fast_main[c.bits >> (64 - kLh5MainLookupBits)];
          if ((e & kLh5FastLiteral) && k > 1) {
            // A second literal from the same load: its code came from the
            // table (12 bits at most), so 28 bits stay for the next lookup.
            --k;
            c.bits <<= (e & 0xFF);
            c.count -= static_cast<int>(e & 0xFF);
            const auto second = static_cast<std::uint8_t>(e >> 16);
            e = fast_main[c.bits >> (64 - kLh5MainLookupBits)];
            Lh5BitReader::Load(c);
            out[0] = literal;
            out[1] = second;
            out += 2;
            continue;
          }
          Lh5BitReader::Load(c);
          *out++ = literal;
          continue;
        }
        const std::uint32_t length = e >> 16;
        std::uint64_t o = fast_offset[c.bits >> (64 - kLh5SmallLookupBits)];
        if (o & kLh5FastOffsetTree) [[unlikely]] {
          o = LongOffset(o, c.bits);
        }
        // The extra bits follow the code: shifted past the code, then down
        // by 63 - extra after a first shift of one, which also gives 0 for
        // no extra bits. The shift counts come straight from the entry.
        const std::uint32_t total = o & 63;
        const std::uint64_t after_code = c.bits << ((o >> 8) & 63);
        const auto offset = static_cast<std::uint32_t>(o >> 32) +
                            static_cast<std::uint32_t>((after_code >> 1) >> ((o >> 16) & 63));
        c.bits <<= total;
        c.count -= static_cast<int>(total);
        e = fast_main[c.bits >> (64 - kLh5MainLookupBits)];
        Lh5BitReader::Load(c);
        CopyMatch(out, offset + 1, length);
        out += length;
      } while (--k > 0);
    }
    in_.Import(c);
    produced_ += out - (win + r_);
    r_ = static_cast<int>(out - win);
    s_.BlockRemaining = static_cast<std::uint16_t>(remaining);
  }

  // --- Exact path ----------------------------------------------------------
  void ExactSymbol() {
    in_.Settle(OnFetch());
    const std::uint32_t c = DecodeMain();
    if (c < 256) {
      win_[r_++] = static_cast<std::uint8_t>(c);
      ++produced_;
    } else {
      PutMatch(c, DecodeOffset());
    }
  }

  std::uint32_t Read(int n) { return in_.Read(n, OnFetch()); }
  void Consume(int n) { in_.Consume(n, OnFetch()); }

  // One symbol of a small set from the next bits; its code is not consumed.
  std::uint32_t PeekSmall(int symbol_count, int* length) const {
    const std::uint32_t b = in_.Peek16();
    const std::uint16_t e = s_.SmallLookup[b >> 8];
    if (!(e & kLh5LookupNode)) {
      *length = e >> kLh5LookupLengthShift;
      return e & kLh5LookupSymbolMask;
    }
    std::uint32_t t = e & ~std::uint32_t{kLh5LookupNode};
    for (std::uint32_t mask = 0x80; t >= static_cast<std::uint32_t>(symbol_count); mask >>= 1) {
      t = (b & mask) ? s_.OneBranch[t] : s_.ZeroBranch[t];
    }
    *length = s_.SmallLength[t];
    return t;
  }

  void ReadSmallLengths(int symbol_count, int count_bits, int special_index) {
    std::uint8_t* lengths = s_.SmallLength;
    const int n = static_cast<int>(Read(count_bits));
    if (n == 0) {
      const std::uint32_t v = Read(count_bits);
      if (v >= static_cast<std::uint32_t>(symbol_count)) throw ELZHBadDecodeTable();
      std::memset(lengths, 0, static_cast<std::size_t>(symbol_count));
      const std::uint16_t entry = Lh5LookupSymbol(v, 0);
      for (int i = 0; i < 256; ++i) s_.SmallLookup[i] = entry;
      return;
    }
    int i = 0;
    while (i < n) {
      const std::uint32_t b = in_.Peek16();
      int c = static_cast<int>(b >> 13);
      if (c == 7) {
        for (std::uint32_t mask = 0x1000; b & mask; mask >>= 1) ++c;
      }
      // Lengths past the alphabet are read and ignored; inside it, one
      // above 16 has no code.
      if (i < symbol_count && c > kLh5MaxCodeLength) throw ELZHBadDecodeTable();
      Consume(c < 7 ? 3 : c - 3);
      if (i < symbol_count) lengths[i] = static_cast<std::uint8_t>(c);
      ++i;
      if (i == special_index) {
        for (std::uint32_t z = Read(2); z > 0; --z, ++i) {
          if (i < symbol_count) lengths[i] = 0;
        }
      }
    }
    for (; i < symbol_count; ++i) lengths[i] = 0;
    Lh5BuildLookup(s_, symbol_count, lengths, kLh5SmallLookupBits, s_.SmallLookup.get());
  }

  void ReadMainLengths() {
    std::uint8_t* lengths = s_.MainLength.get();
    const int n = static_cast<int>(Read(9));
    if (n == 0) {
      const std::uint32_t v = Read(9);
      if (v >= kLh5MainSymbols) throw ELZHBadDecodeTable();
      std::memset(lengths, 0, kLh5MainSymbols);
      const std::uint32_t entry = Lh5FastMainEntry(v, 0);
      std::uint32_t* fast_main = s_.FastMain.get();
      for (int i = 0; i < (1 << kLh5MainLookupBits); ++i) fast_main[i] = entry;
      return;
    }
    if (n > kLh5MainSymbols) throw ELZHBadDecodeTable();
    int i = 0;
    while (i < n) {
      int code_length;
      const std::uint32_t t = PeekSmall(kLh5LengthCodeSymbols, &code_length);
      Consume(code_length);
      if (t <= 2) {
        const int z = t == 0   ? 1
                      : t == 1 ? static_cast<int>(Read(4)) + 3
                               : static_cast<int>(Read(9)) + 20;
        if (i + z > kLh5MainSymbols) throw ELZHBadDecodeTable();
        std::memset(lengths + i, 0, static_cast<std::size_t>(z));
        i += z;
      } else {
        lengths[i++] = static_cast<std::uint8_t>(t - 2);
      }
    }
    if (i < kLh5MainSymbols)
      std::memset(lengths + i, 0, static_cast<std::size_t>(kLh5MainSymbols - i));
    Lh5BuildFastMain(s_, lengths, s_.FastMain.get());
  }

  std::uint32_t DecodeMain() {
    if (s_.BlockRemaining == 0) {
      s_.BlockRemaining = static_cast<std::uint16_t>(Read(16));
      ReadSmallLengths(kLh5LengthCodeSymbols, 5, 3);
      ReadMainLengths();
      ReadSmallLengths(kLh5OffsetSymbols, 4, -1);
      fast_stale_ = true;
    }
    --s_.BlockRemaining;  // a count of 0 gives 65536 symbols
    const std::uint32_t b = in_.Peek16();
    const std::uint32_t e = s_.FastMain[b >> (16 - kLh5MainLookupBits)];
    std::uint32_t j;
    int length;
    if (!(e & kLh5FastTree)) {
      j = (e & kLh5FastLiteral) ? (e >> 16) & 0xFF : (e >> 16) + (256 - kLh5MinMatch);
      length = static_cast<int>(e & 0xFF);
    } else {
      j = e >> 16;
      for (std::uint32_t mask = 0x8; j >= kLh5MainSymbols; mask >>= 1) {
        j = (b & mask) ? s_.OneBranch[j] : s_.ZeroBranch[j];
      }
      length = s_.MainLength[j];
    }
    Consume(length);
    return j;
  }

  std::uint32_t DecodeOffset() {
    int length;
    const std::uint32_t j = PeekSmall(kLh5OffsetSymbols, &length);
    Consume(length);
    if (j <= 1) return j;
    return (1u << (j - 1)) + Read(static_cast<int>(j - 1));
  }

  CodecFrame& frame_;            // the run's byte source and sink
  Lh5State& s_;                  // tables and window of the run
  Lh5BitReader in_;              // the stream's bits
  std::uint8_t* win_ = nullptr;  // s_.Window: history, then the output not yet slid out
  int r_ = 0;                  // next output index in win_, kLh5WindowSize.. (below slide + slack)
  int flushed_ = 0;            // first index of win_ not yet handed to the frame
  std::int64_t produced_ = 0;  // bytes decoded; wide, so a last match cannot wrap it
  bool fast_stale_ = true;     // FastOffset predates the current block's offset table
};

}  // namespace

void Lh5Decode(CodecFrame& frame, std::int32_t expected_size) {
  if (expected_size == 0) return;
  Lh5State state;
  Lh5Allocate(state, false);
  Lh5Decoder(frame, state).Run(expected_size);
}

void Lh5Decode(CodecFrame& frame, std::int32_t expected_size, Lh5State& state) {
  if (expected_size == 0) return;
  // A state whose decoder blocks are all there is reused as it is: the run
  // clears the block state and writes every table and the window's history
  // before it reads them.
  if (!state.Window || !state.FastMain || !state.FastOffset || !state.ZeroBranch ||
      !state.OneBranch || !state.SmallLookup || !state.MainLength) {
    Lh5Allocate(state, false);
  }
  state.BlockRemaining = 0;
  Lh5Decoder(frame, state).Run(expected_size);
}

}  // namespace kolt
