// SPDX-License-Identifier: MIT
#include "tests/archiver/codecs/lh5/lh5_test_util.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "archiver/archiver_errors.h"
#include "archiver/codecs/codecs.h"
#include "archiver/common/archive_format.h"
#include "platform/streams.h"

namespace kolt::test {

// Runs the codec over memory streams and supplies a second, simple LH5 writer and reader to test
// it with. PutBlock turns chosen tokens and code lengths into bits through BitWriter,
// ReferenceDecoder turns a stream back into tokens while writing the bytes to its frame, and
// ApplyTokens expands tokens without a frame. Writer and reader agree because both assign
// canonical codes in the same way: by length, then by symbol, left-aligned in 16 bits, with a
// complete set filling 0x10000.
CodecRun Lh5EncodeRun(const Bytes& plain, CodecFrame::Options options, Lh5Level level) {
  TMemoryStream src(plain);
  TMemoryStream dst;
  CodecFrame frame(src, dst, static_cast<std::int32_t>(plain.size()), std::move(options));
  RunEncoder(frame, kMethodLh5, level);
  // Must come before dst.Bytes(): output the frame still holds reaches dst here.
  frame.Flush();
  return {dst.Bytes(), frame.Checksum(), frame.InputSum(), src.Position()};
}

Bytes Lh5EncodeBytes(const Bytes& plain, Lh5Level level) {
  CodecFrame::Options options;
  options.expanding = false;
  // Incompressible data grows by a little; let it.
  options.output_margin = -static_cast<std::int32_t>(plain.size() / 16 + 4096);
  return Lh5EncodeRun(plain, std::move(options), level).output;
}

CodecRun Lh5DecodeRun(const Bytes& coded, std::int32_t expected_size, CodecFrame::Options options) {
  TMemoryStream src(coded);
  TMemoryStream dst;
  CodecFrame frame(src, dst, static_cast<std::int32_t>(coded.size()), std::move(options));
  Lh5Decode(frame, expected_size);
  frame.Flush();
  return {dst.Bytes(), frame.Checksum(), frame.InputSum(), src.Position()};
}

Bytes Lh5DecodeBytes(const Bytes& coded, std::int32_t expected_size) {
  return Lh5DecodeRun(coded, expected_size, {}).output;
}

// Only the low count bits of value are written, highest first; PutBlock relies on higher bits
// being dropped. Put(5, 3) writes 00011.
void BitWriter::Put(int count, std::uint32_t value) {
  for (int i = count - 1; i >= 0; --i) {
    // A byte is added when its first bit is due. used_ starts at 8, so back() never meets an empty
    // vector and a stream ending on a byte boundary gets no spare byte.
    if (used_ == 8) {
      bytes_.push_back(0);
      used_ = 0;
    }
    if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
    ++used_;
  }
}

// Lengths 0 to 6 fit the 3 bits. From 7 on come 111, one 1 for each step above 7 and a closing 0,
// length - 3 bits in all: 7 is 1110 and 9 is 111110.
void BitWriter::PutSmallLength(int length) {
  if (length < 7) {
    Put(3, static_cast<std::uint32_t>(length));
    return;
  }
  Put(3, 7);
  for (int i = 7; i < length; ++i) Put(1, 1);
  Put(1, 0);
}

Bytes BitWriter::Finish() const {
  return bytes_;
}

Bytes ApplyTokens(const std::vector<Lh5Token>& tokens) {
  std::array<std::uint8_t, 8192> window;
  window.fill(0x20);
  std::uint32_t r = 0;
  Bytes out;
  for (const Lh5Token& t : tokens) {
    if (!t.match) {
      window[r] = static_cast<std::uint8_t>(t.value);
      out.push_back(window[r]);
      r = (r + 1) & 0x1FFF;
      continue;
    }
    // Offset 0 is the byte just written. The subtraction may wrap, and the mask brings it back
    // into the window: r = 0 with offset 0 gives 8191, still a space.
    std::uint32_t i = (r - t.offset - 1) & 0x1FFF;
    for (std::uint32_t k = 0; k < t.value; ++k) {
      // Copying one byte at a time lets a match read bytes it has just written, so Literal('a')
      // and Match(9, 0) give ten a's.
      window[r] = window[(i + k) & 0x1FFF];
      out.push_back(window[r]);
      r = (r + 1) & 0x1FFF;
    }
  }
  return out;
}

namespace {

// Canonical codes, left-aligned in 16 bits, of a complete set.
std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  std::vector<std::uint32_t> codes(lengths.size(), 0);
  std::uint32_t next = 0;
  for (int k = 1; k <= 16; ++k) {
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == k) {
        codes[s] = next;
        // A code of length k covers 2^(16-k) of the 65536 values. Lengths 1, 2, 2 give 0x0000,
        // 0x8000 and 0xC000 and end at exactly 0x10000.
        next += 1u << (16 - k);
      }
    }
  }
  if (next != 0x10000) throw std::invalid_argument("incomplete code");
  return codes;
}

int CountUsed(const std::vector<int>& lengths, int* only) {
  int used = 0;
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) {
      ++used;
      *only = static_cast<int>(s);
    }
  }
  return used;
}

void PutCode(BitWriter& w, const std::vector<int>& lengths, const std::vector<std::uint32_t>& codes,
             std::size_t s) {
  if (lengths[s] == 0) throw std::invalid_argument("symbol without a code");
  w.Put(lengths[s], codes[s] >> (16 - lengths[s]));
}

}  // namespace

void PutBlock(BitWriter& w, const std::vector<int>& main_lengths,
              const std::vector<int>& offset_lengths, const std::vector<Lh5Token>& tokens) {
  int only = 0;
  // Takes 1 to 65536 tokens: 65536 loses its top bit in the 16-bit field and becomes 0, which the
  // decoders read as 65536.
  w.Put(16, static_cast<std::uint32_t>(tokens.size()));
  std::vector<std::uint32_t> main_codes;
  if (CountUsed(main_lengths, &only) == 1) {
    w.Put(5, 0);  // length-code set: single code, symbol 0
    w.Put(5, 0);
    w.Put(9, 0);  // main set: single code
    w.Put(9, static_cast<std::uint32_t>(only));
  } else {
    // Length codes: symbols 0..12 take 4 bits, 13..18 take 5.
    std::vector<int> lc(19, 4);
    for (int t = 13; t < 19; ++t) lc[t] = 5;
    const auto lc_codes = CanonicalCodes(lc);
    w.Put(5, 19);  // count
    for (int t = 0; t < 19; ++t) {
      w.PutSmallLength(lc[t]);
      if (t == 2) w.Put(2, 0);  // no zero run after the third length
    }
    main_codes = CanonicalCodes(main_lengths);
    w.Put(9, 510);  // count
    // Length-code symbols 1 and 2 stand for zero runs, so a length is stored as len + 2 and the
    // longest, 16, becomes 18. Zeros are written singly as symbol 0.
    for (int len : main_lengths) PutCode(w, lc, lc_codes, len == 0 ? 0 : len + 2);
  }
  std::vector<std::uint32_t> offset_codes;
  if (CountUsed(offset_lengths, &only) <= 1) {
    w.Put(4, 0);  // offset set: single code
    w.Put(4, static_cast<std::uint32_t>(only));
  } else {
    offset_codes = CanonicalCodes(offset_lengths);
    w.Put(4, 14);
    for (int len : offset_lengths) w.PutSmallLength(len);
  }
  for (const Lh5Token& t : tokens) {
    // Match lengths 3 to 256 follow the literals as symbols 256 to 509.
    const std::size_t c = t.match ? t.value + 253 : t.value;
    if (!main_codes.empty()) PutCode(w, main_lengths, main_codes, c);
    if (!t.match) continue;
    const int j = static_cast<int>(std::bit_width(t.offset));
    if (!offset_codes.empty())
      PutCode(w, offset_lengths, offset_codes, static_cast<std::size_t>(j));
    // The top bit of the offset follows from j, so the j - 1 bits below it are written. Offset 5
    // (101) has j = 3 and adds 01.
    if (j > 1) w.Put(j - 1, t.offset);
  }
}

namespace {

// The byte reader and canonical decoding, transcribed.
class ReferenceDecoder {
 public:
  explicit ReferenceDecoder(CodecFrame& frame) : frame_(frame) {}

  Lh5Parse Run(std::int32_t expected_size) {
    Lh5Parse parse;
    // Fills bit_buffer_ with the first 16 bits. From then on consumed_ runs 16 bits ahead of the
    // symbols, hence the - 16 below.
    Shift(16);
    std::array<std::uint8_t, 8192> window;
    window.fill(0x20);
    std::uint32_t r = 0;
    std::int64_t count = 0;
    // Tested between symbols only, so a last match may run past expected_size.
    while (count < expected_size) {
      // A header is read when a symbol is needed, not when the block before ends, so a stream may
      // stop after its last symbol.
      if (remaining_ == 0) {
        parse.block_starts.push_back(consumed_ - 16);
        remaining_ = static_cast<std::uint16_t>(ReadBits(16));
        parse.block_sizes.push_back(remaining_ == 0 ? 65536 : remaining_);
        ReadSmall(length_code_, 19, 5, 3);
        ReadMain();
        ReadSmall(offset_, 14, 4, -1);
      }
      // A count of 0 wraps to 65535 here, which makes the block 65536 symbols long without a
      // special case.
      --remaining_;
      const std::uint32_t c = Decode(main_);
      if (c < 256) {
        window[r] = static_cast<std::uint8_t>(c);
        r = (r + 1) & 0x1FFF;
        frame_.PutByte(static_cast<std::uint8_t>(c));
        ++count;
        parse.tokens.push_back(Literal(static_cast<std::uint8_t>(c)));
        continue;
      }
      const std::uint32_t length = c - 253;
      const std::uint32_t j = Decode(offset_);
      const std::uint32_t p = j <= 1 ? j : (1u << (j - 1)) + ReadBits(static_cast<int>(j - 1));
      parse.tokens.push_back(Match(length, p));
      std::uint32_t i = (r - p - 1) & 0x1FFF;
      count += length;
      for (std::uint32_t k = 0; k < length; ++k) {
        window[r] = window[(i + k) & 0x1FFF];
        frame_.PutByte(window[r]);
        r = (r + 1) & 0x1FFF;
      }
    }
    parse.bits_used = consumed_ - 16;
    return parse;
  }

 private:
  struct Code {
    int single = -1;                       // the symbol of a single-code set
    std::vector<int> lengths;              // per symbol
    std::uint32_t first[17] = {};          // first left-aligned code of each length
    std::uint32_t count[17] = {};          // codes of each length
    std::vector<std::uint16_t> by_length;  // symbols ordered by (length, symbol)
    std::uint32_t index[17] = {};          // first position of each length in by_length
  };

  // Refills a byte at a time and only when the pending bits run out, which fixes when the frame
  // sees each GetByte. n is at most 16. Past the end, zero bits are shifted in.
  void Shift(int n) {
    consumed_ += static_cast<std::uint64_t>(n);
    while (n > pending_count_) {
      n -= pending_count_;
      bit_buffer_ = static_cast<std::uint16_t>((bit_buffer_ << pending_count_) +
                                               (pending_byte_ >> (8 - pending_count_)));
      pending_byte_ = 0;
      if (!frame_.InputExhausted()) {
        pending_byte_ = frame_.GetByte();
        if (!frame_.InputExhausted()) ++data_bytes_;
      }
      pending_count_ = 8;
    }
    pending_count_ -= n;
    bit_buffer_ = static_cast<std::uint16_t>((bit_buffer_ << n) + (pending_byte_ >> (8 - n)));
    pending_byte_ = static_cast<std::uint8_t>(pending_byte_ << n);
    // A bit past the end of the data: the stream ends too early (the 16
    // bits of look-ahead may lie past it).
    if (frame_.InputEnded() && consumed_ - 16 > 8 * data_bytes_) throw EDataUnderrun();
  }
  std::uint32_t ReadBits(int n) {
    const std::uint32_t x = n == 0 ? 0 : bit_buffer_ >> (16 - n);
    Shift(n);
    return x;
  }

  static void Build(Code& code) {
    std::uint32_t next = 0;
    code.by_length.clear();
    for (int k = 1; k <= 16; ++k) {
      code.first[k] = next;
      code.index[k] = static_cast<std::uint32_t>(code.by_length.size());
      code.count[k] = 0;
      for (std::size_t s = 0; s < code.lengths.size(); ++s) {
        if (code.lengths[s] == k) {
          code.by_length.push_back(static_cast<std::uint16_t>(s));
          ++code.count[k];
          next += 1u << (16 - k);
        }
      }
    }
    if (next != 0x10000) throw ELZHBadDecodeTable();
  }

  std::uint32_t Decode(const Code& code) {
    if (code.single >= 0) return static_cast<std::uint32_t>(code.single);
    for (int k = 1; k <= 16; ++k) {
      // A prefix below the first code of length k wraps to a huge v and fails the test, as does a
      // length without codes. With lengths 1, 2, 2 and bits 11, k = 1 gives v = 1 against count 1,
      // and k = 2 gives 3 - 2 = 1, which is symbol 2.
      const std::uint32_t v = (bit_buffer_ >> (16 - k)) - (code.first[k] >> (16 - k));
      if (v < code.count[k]) {
        Shift(k);
        return code.by_length[code.index[k] + v];
      }
    }
    throw ELZHBadDecodeTable();
  }

  void ReadSmall(Code& code, int symbols, int count_bits, int special) {
    const std::uint32_t n = ReadBits(count_bits);
    code.lengths.assign(static_cast<std::size_t>(symbols), 0);
    code.single = -1;
    if (n == 0) {
      code.single = static_cast<int>(ReadBits(count_bits));
      return;
    }
    std::uint32_t i = 0;
    while (i < n) {
      int c = bit_buffer_ >> 13;
      if (c == 7) {
        for (std::uint32_t mask = 0x1000; bit_buffer_ & mask; mask >>= 1) ++c;
      }
      Shift(c < 7 ? 3 : c - 3);
      // The count field can exceed the set, up to 31 for 19 symbols; extra lengths are read to
      // keep the position but dropped.
      if (i < static_cast<std::uint32_t>(symbols)) code.lengths[i] = c;
      ++i;
      // Skips 0 to 3 symbols, whose lengths stay 0. A special of -1, as for the offset set, never
      // matches.
      if (static_cast<int>(i) == special) i += ReadBits(2);
    }
    Build(code);
  }

  void ReadMain() {
    const std::uint32_t n = ReadBits(9);
    main_.lengths.assign(510, 0);
    main_.single = -1;
    if (n == 0) {
      main_.single = static_cast<int>(ReadBits(9));
      return;
    }
    std::uint32_t i = 0;
    while (i < n) {
      const std::uint32_t t = Decode(length_code_);
      if (t == 0) {
        i += 1;
      } else if (t == 1) {
        // A run of 3 to 18 zeros; symbol 2 below covers 20 to 531.
        i += ReadBits(4) + 3;
      } else if (t == 2) {
        i += ReadBits(9) + 20;
      } else {
        main_.lengths.at(i++) = static_cast<int>(t - 2);
      }
    }
    Build(main_);
  }

  CodecFrame& frame_;
  std::uint16_t bit_buffer_ = 0;   // the next 16 bits
  std::uint8_t pending_byte_ = 0;  // bits of the last byte not yet in bit_buffer_
  int pending_count_ = 0;          // valid bits in pending_byte_
  std::uint16_t remaining_ = 0;    // symbols left in the block
  std::uint64_t consumed_ = 0;     // bits shifted out, the first 16 included
  std::uint64_t data_bytes_ = 0;   // bytes GetByte gave before the input ended
  Code length_code_, main_, offset_;
};

}  // namespace

Lh5Parse Lh5ReferenceDecode(CodecFrame& frame, std::int32_t expected_size) {
  return ReferenceDecoder(frame).Run(expected_size);
}

Lh5Parse Lh5ReferenceParse(const Bytes& coded, std::int32_t expected_size) {
  TMemoryStream src(coded);
  TMemoryStream dst;
  CodecFrame frame(src, dst, static_cast<std::int32_t>(coded.size()), {});
  return Lh5ReferenceDecode(frame, expected_size);
}

const std::vector<Lh5Vector>& Lh5GoldenVectors() {
  // Built once; tests pick entries 2 and 3 by position, so the order matters. In one_byte, 16 bits
  // of count, 19 zero bits, the 9 bits 001100001 for 'a' and 8 bits of offset set make 52 bits,
  // padded to 7 bytes.
  static const std::vector<Lh5Vector> v = {
      {"one_byte", "a", {0x00, 0x01, 0x00, 0x00, 0x06, 0x10, 0x00}},
      {"abc", "abc", {0x00, 0x03, 0x28, 0x08, 0x44, 0xC9, 0x13, 0x58, 0x02, 0x60}},
      {"abc_four_times",
       "abcabcabcabc",
       {0x00, 0x04, 0x28, 0x05, 0x30, 0x71, 0x37, 0x91, 0xD0, 0x21, 0xB0}},
      {"ten_a", "aaaaaaaaaa", {0x00, 0x02, 0x20, 0x04, 0x30, 0x71, 0x36, 0x48, 0x40, 0x10}},
  };
  return v;
}

}  // namespace kolt::test
