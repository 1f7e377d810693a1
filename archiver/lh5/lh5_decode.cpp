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
// 509. Input that ends early reads as zero bits; decoding then runs to the
// expected size and the checksum tells.
#include <algorithm>
#include <cstring>

#include "archiver/archiver_errors.h"
#include "archiver/codecs.h"
#include "archiver/lh5/lh5_bit_reader.h"
#include "archiver/lh5/lh5_lookup.h"
#include "archiver/lh5/lh5_state.h"

namespace kolt {
namespace {

// Copies a match of length bytes from distance (1..8192) back; the source
// may overlap the bytes being written, which then repeat. May write up to
// 7 bytes past the match (the window has the slack).
inline void CopyMatch(std::uint8_t* dst, std::uint32_t distance, std::uint32_t length) {
  const std::uint8_t* src = dst - distance;
  if (distance >= 8) {
    // Each 8-byte step reads bytes at least 8 back: all written already.
    std::uint8_t* end = dst + length;
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (distance == 1) {
    std::memset(dst, *src, length);
  } else {
    for (std::uint32_t k = 0; k < length; ++k) dst[k] = src[k];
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
      frame_.PutBytes(win_ + from, static_cast<std::size_t>(r_ - from));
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
  // One load per symbol: a main code, an offset code and its extra bits.
  static_assert(Lh5BitReader::kLoadedBits >= 2 * kLh5MaxCodeLength + kLh5OffsetSymbols - 2);

  void FastLoop(std::int32_t expected_size) {
    Lh5BitReader::Cursor c = in_.Export();
    std::uint8_t* const win = win_;
    const std::uint16_t* const main_lookup = s_.MainLookup.get();
    const std::uint16_t* const small_lookup = s_.SmallLookup.get();
    const std::uint16_t* const zero = s_.ZeroBranch.get();
    const std::uint16_t* const one = s_.OneBranch.get();
    const std::uint8_t* const main_length = s_.MainLength.get();
    const std::uint8_t* const small_length = s_.SmallLength;
    int r = r_;
    std::int64_t produced = produced_;
    std::uint32_t remaining = s_.BlockRemaining;
    // Symbols that may run without a check: each is in the block, starts
    // below the expected size and the slide mark, and its load takes at
    // most 7 pending bytes while 16 must stay for the byte reader's lead.
    auto batch = [&]() -> std::int64_t {
      std::int64_t k = std::min<std::int64_t>(
          remaining, (expected_size - produced + kLh5MaxMatch - 1) / kLh5MaxMatch);
      k = std::min<std::int64_t>(k, (c.end - c.next - Lh5BitReader::kFastLead) / 7);
      return std::min<std::int64_t>(k, (kLh5DecodeSlideAt - r + kLh5MaxMatch - 1) / kLh5MaxMatch);
    };
    for (std::int64_t k = batch(); k > 0; k = batch()) {
      for (; k > 0; --k) {
        Lh5BitReader::Load(c);
        --remaining;
        std::uint32_t e = main_lookup[c.bits >> (64 - kLh5MainLookupBits)];
        std::uint32_t sym;
        std::uint32_t len;
        if (!(e & kLh5LookupNode)) [[likely]] {
          sym = e & kLh5LookupSymbolMask;
          len = e >> kLh5LookupLengthShift;
        } else {
          sym = e & ~std::uint32_t{kLh5LookupNode};
          std::uint64_t path = c.bits << kLh5MainLookupBits;
          do {
            sym = static_cast<std::int64_t>(path) < 0 ? one[sym] : zero[sym];
            path <<= 1;
          } while (sym >= kLh5MainSymbols);
          len = main_length[sym];
        }
        c.bits <<= len;
        c.count -= static_cast<int>(len);
        if (sym < 256) {
          win[r++] = static_cast<std::uint8_t>(sym);
          ++produced;
          continue;
        }
        e = small_lookup[c.bits >> (64 - kLh5SmallLookupBits)];
        std::uint32_t j;
        if (!(e & kLh5LookupNode)) [[likely]] {
          j = e & kLh5LookupSymbolMask;
          len = e >> kLh5LookupLengthShift;
        } else {
          j = e & ~std::uint32_t{kLh5LookupNode};
          std::uint64_t path = c.bits << kLh5SmallLookupBits;
          do {
            j = static_cast<std::int64_t>(path) < 0 ? one[j] : zero[j];
            path <<= 1;
          } while (j >= kLh5OffsetSymbols);
          len = small_length[j];
        }
        c.bits <<= len;
        c.count -= static_cast<int>(len);
        std::uint32_t offset = j;
        if (j >= 2) {
          const std::uint32_t extra = j - 1;
          offset = (1u << extra) | static_cast<std::uint32_t>(c.bits >> (64 - extra));
          c.bits <<= extra;
          c.count -= static_cast<int>(extra);
        }
        const std::uint32_t length = sym - (256 - kLh5MinMatch);
        CopyMatch(win + r, offset + 1, length);
        r += static_cast<int>(length);
        produced += length;
      }
    }
    in_.Import(c);
    r_ = r;
    produced_ = produced;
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
      const std::uint16_t entry = Lh5LookupSymbol(v, 0);
      for (int i = 0; i < 4096; ++i) s_.MainLookup[i] = entry;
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
    Lh5BuildLookup(s_, kLh5MainSymbols, lengths, kLh5MainLookupBits, s_.MainLookup.get());
  }

  std::uint32_t DecodeMain() {
    if (s_.BlockRemaining == 0) {
      s_.BlockRemaining = static_cast<std::uint16_t>(Read(16));
      ReadSmallLengths(kLh5LengthCodeSymbols, 5, 3);
      ReadMainLengths();
      ReadSmallLengths(kLh5OffsetSymbols, 4, -1);
    }
    --s_.BlockRemaining;  // a count of 0 gives 65536 symbols
    const std::uint32_t b = in_.Peek16();
    const std::uint16_t e = s_.MainLookup[b >> 4];
    std::uint32_t j;
    int length;
    if (!(e & kLh5LookupNode)) {
      j = e & kLh5LookupSymbolMask;
      length = e >> kLh5LookupLengthShift;
    } else {
      j = e & ~std::uint32_t{kLh5LookupNode};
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
};

}  // namespace

void Lh5Decode(CodecFrame& frame, std::int32_t expected_size) {
  if (expected_size == 0) return;
  Lh5State state;
  Lh5Allocate(state, false);
  Lh5Decoder(frame, state).Run(expected_size);
}

}  // namespace kolt
