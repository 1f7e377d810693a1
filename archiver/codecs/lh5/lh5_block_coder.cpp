// SPDX-License-Identifier: MIT
// Writing one LH5 block: header (symbol count and the three code sets),
// then the buffered symbols.
#include "archiver/codecs/lh5/lh5_block_coder.h"

#include <algorithm>

#include "archiver/codecs/lh5/lh5_code_builder.h"

namespace kolt {

Lh5BlockCoder::Lh5BlockCoder(CodecFrame& frame, Lh5State& state) : frame_(frame), s_(state) {
  std::fill_n(s_.MainFreq.get(), kLh5MainSymbols, 0);
  std::fill_n(s_.OffsetFreq, kLh5OffsetSymbols, 0);
  s_.SymbolBuffer[0] = 0;
  s_.BufferPos = 0;
  s_.FlagMask = 0;
  s_.FlagIndex = 0;
}

int Lh5BlockCoder::TrimmedMainCount() const {
  int n = kLh5MainSymbols;
  while (n > 0 && s_.MainLength[n - 1] == 0) --n;
  return n;
}

// Walks the main lengths up to the last nonzero one as the length codes
// that send them: emit(t, extra_bits, extra) for each code t, with the bits
// that follow it (a zero run of 19 is code 0, then code 1 with 15).
template <typename Emit>
void Lh5BlockCoder::ForEachMainLengthCode(Emit emit) const {
  const std::uint8_t* len = s_.MainLength.get();
  const int n = TrimmedMainCount();
  int i = 0;
  while (i < n) {
    const int k = len[i++];
    if (k != 0) {
      emit(k + 2, 0, 0u);
      continue;
    }
    int z = 1;
    while (i < n && len[i] == 0) {
      ++i;
      ++z;
    }
    if (z <= 2) {
      for (; z > 0; --z) emit(0, 0, 0u);
    } else if (z <= 18) {
      emit(1, 4, static_cast<std::uint32_t>(z - 3));
    } else if (z == 19) {
      emit(0, 0, 0u);
      emit(1, 4, 15u);
    } else {
      emit(2, 9, static_cast<std::uint32_t>(z - 20));
    }
  }
}

// Counts the length-code symbols that WriteMainLengths will send.
void Lh5BlockCoder::CountLengthCodes() {
  std::uint16_t* freq = s_.LengthCodeFreq;
  std::fill_n(freq, kLh5LengthCodeSymbols, 0);
  ForEachMainLengthCode([freq](int t, int, std::uint32_t) { ++freq[t]; });
}

void Lh5BlockCoder::WriteMainLengths() {
  WriteBits(9, static_cast<std::uint32_t>(TrimmedMainCount()));
  ForEachMainLengthCode([this](int t, int extra_bits, std::uint32_t extra) {
    WriteCode(s_.SmallLength[t], s_.SmallCode[t]);
    if (extra_bits > 0) WriteBits(extra_bits, extra);
  });
}

void Lh5BlockCoder::WriteSmallLengths(int n, int count_bits, int special_index) {
  const std::uint8_t* len = s_.SmallLength;
  while (n > 0 && len[n - 1] == 0) --n;
  WriteBits(count_bits, static_cast<std::uint32_t>(n));
  int i = 0;
  while (i < n) {
    const int k = len[i++];
    if (k <= 6) {
      WriteBits(3, static_cast<std::uint32_t>(k));
    } else {
      WriteBits(k - 3, (1u << (k - 3)) - 2);  // 111, then k - 7 ones, then 0
    }
    if (i == special_index) {
      while (i < 6 && len[i] == 0) ++i;
      WriteBits(2, static_cast<std::uint32_t>(i - 3));
    }
  }
}

void Lh5BlockCoder::SendBlock() {
  const std::uint16_t root =
      Lh5BuildCode(s_, kLh5MainSymbols, s_.MainFreq.get(), s_.MainLength.get(), s_.MainCode.get());
  const std::uint32_t size = s_.MainFreq[root];
  WriteBits(16, size);
  if (root >= kLh5MainSymbols) {
    CountLengthCodes();
    const std::uint16_t t = Lh5BuildCode(s_, kLh5LengthCodeSymbols, s_.LengthCodeFreq,
                                         s_.SmallLength, s_.SmallCode.get());
    if (t >= kLh5LengthCodeSymbols) {
      WriteSmallLengths(kLh5LengthCodeSymbols, 5, 3);
    } else {
      WriteBits(5, 0);
      WriteBits(5, t);
    }
    WriteMainLengths();
  } else {
    // One main symbol: single-code sets, and the symbols take no bits.
    WriteBits(5, 0);
    WriteBits(5, 0);
    WriteBits(9, 0);
    WriteBits(9, root);
  }
  const std::uint16_t t =
      Lh5BuildCode(s_, kLh5OffsetSymbols, s_.OffsetFreq, s_.SmallLength, s_.SmallCode.get());
  if (t >= kLh5OffsetSymbols) {
    WriteSmallLengths(kLh5OffsetSymbols, 4, -1);
  } else {
    WriteBits(4, 0);
    WriteBits(4, t);
  }

  const std::uint8_t* buf = s_.SymbolBuffer.get();
  const std::uint8_t* main_length = s_.MainLength.get();
  const std::uint16_t* main_code = s_.MainCode.get();
  std::uint32_t pos = 0;
  std::uint8_t flags = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    if (i % 8 == 0) {
      flags = buf[pos++];
    } else {
      flags = static_cast<std::uint8_t>(flags << 1);
    }
    if (flags & 0x80) {
      const std::uint32_t c = buf[pos] + 256u;
      WriteCode(main_length[c], main_code[c]);
      const std::uint32_t p = (static_cast<std::uint32_t>(buf[pos + 1]) << 8) | buf[pos + 2];
      pos += 3;
      const int k = std::bit_width(p);
      WriteCode(s_.SmallLength[k], s_.SmallCode[k]);
      if (k > 1) WriteBits(k - 1, p);  // the bits below the highest 1 bit
    } else {
      const std::uint32_t c = buf[pos++];
      WriteCode(main_length[c], main_code[c]);
    }
  }

  std::fill_n(s_.MainFreq.get(), kLh5MainSymbols, 0);
  std::fill_n(s_.OffsetFreq, kLh5OffsetSymbols, 0);
}

}  // namespace kolt
