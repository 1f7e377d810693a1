// SPDX-License-Identifier: MIT
// Damaged LH5 streams: every code set that cannot be decoded safely is
// rejected with ELZHBadDecodeTable, and no stream (truncated, bit-flipped,
// random) makes the decoder leave its arrays or run on without end: it
// either rejects the stream (a bad table, or EDataUnderrun where it needs
// bits past the end) or stops at the expected size (a last match may add
// up to 255 bytes).
#include <gtest/gtest.h>

#include <functional>

#include "archiver/archiver_errors.h"
#include "tests/archiver/codecs/lh5/lh5_test_util.h"

namespace kolt::test {
namespace {

// Start of a block of n symbols.
void PutCount(BitWriter& w, std::uint32_t n) {
  w.Put(16, n);
}

// A complete length-code set: symbols 0..12 take 4 bits, 13..18 take 5.
void PutLengthCodes(BitWriter& w) {
  w.Put(5, 19);  // count
  for (int t = 0; t < 19; ++t) {
    w.PutSmallLength(t < 13 ? 4 : 5);
    if (t == 2) w.Put(2, 0);  // zero-run field after the third length: none
  }
}
// One length-code symbol under that set.
void PutLengthCode(BitWriter& w, int t) {
  if (t < 13) {
    w.Put(4, static_cast<std::uint32_t>(t));
  } else {
    w.Put(5, static_cast<std::uint32_t>(26 + t - 13));
  }
}
// Main set: the single code 'a'; offset set: the single code 0.
void PutSingleMain(BitWriter& w) {
  w.Put(9, 0);
  w.Put(9, 'a');
}
void PutSingleOffset(BitWriter& w) {
  w.Put(4, 0);
  w.Put(4, 0);
}
// Main set of two literals of one bit each ('a', 'b').
void PutTwoLiteralMain(BitWriter& w) {
  w.Put(9, 'b' + 1);    // count: up to 'b'
  PutLengthCode(w, 2);  // zero run of 20 + r:
  w.Put(9, 'a' - 20);   //   r: symbols 0..'a'-1 have no code
  PutLengthCode(w, 3);  // 'a': 1 bit
  PutLengthCode(w, 3);  // 'b': 1 bit
}

struct DamagedCase {
  const char* name;
  std::function<void(BitWriter&)> build;
};

const std::vector<DamagedCase>& DamagedCases() {
  static const std::vector<DamagedCase> cases = {
      {"small length 17",
       [](BitWriter& w) {
         PutCount(w, 1);
         w.Put(5, 1);       // length-code set: count 1
         w.Put(3, 7);       //   length 7 +
         w.Put(10, 0x3FF);  //   ten 1 bits
         w.Put(1, 0);       //   end of the extension: 17
       }},
      {"small length 20 (all 13 extension bits set)",
       [](BitWriter& w) {
         PutCount(w, 1);
         w.Put(5, 1);        // length-code set: count 1
         w.Put(3, 7);        //   length 7 +
         w.Put(13, 0x1FFF);  //   thirteen 1 bits, no end bit in reach
       }},
      {"offset length 17",
       [](BitWriter& w) {
         PutCount(w, 1);
         PutLengthCodes(w);
         PutTwoLiteralMain(w);
         w.Put(4, 2);           // offset set: count 2
         w.PutSmallLength(1);   //   symbol 0: 1 bit
         w.PutSmallLength(17);  //   symbol 1: 17 bits
       }},
      {"three lengths of 1 (sum 98304)",
       [](BitWriter& w) {
         PutCount(w, 1);
         w.Put(5, 3);  // length-code set: count 3
         w.PutSmallLength(1);
         w.PutSmallLength(1);
         w.PutSmallLength(1);
         w.Put(2, 0);  // zero-run field
       }},
      {"one length of 1 (sum 32768)",
       [](BitWriter& w) {
         PutCount(w, 1);
         w.Put(5, 1);  // length-code set: count 1
         w.PutSmallLength(1);
       }},
      {"length-code sum wraps to 131072",
       [](BitWriter& w) {
         PutCount(w, 1);
         w.Put(5, 4);  // length-code set: count 4, all of 1 bit
         w.PutSmallLength(1);
         w.PutSmallLength(1);
         w.PutSmallLength(1);
         w.Put(2, 0);  // zero-run field
         w.PutSmallLength(1);
       }},
      {"main sum wraps to 131072",
       [](BitWriter& w) {
         PutCount(w, 1);
         PutLengthCodes(w);
         w.Put(9, 4);                                      // main set: count 4
         for (int i = 0; i < 4; ++i) PutLengthCode(w, 3);  // four lengths of 1
       }},
      {"main sum 98304",
       [](BitWriter& w) {
         PutCount(w, 1);
         PutLengthCodes(w);
         w.Put(9, 3);          // main set: count 3
         PutLengthCode(w, 3);  // 1 bit
         PutLengthCode(w, 3);  // 1 bit
         PutLengthCode(w, 3);  // 1 bit: 98304, then nothing
       }},
      {"offset sum wraps to 131072",
       [](BitWriter& w) {
         PutCount(w, 1);
         PutLengthCodes(w);
         PutTwoLiteralMain(w);
         w.Put(4, 4);  // offset set: count 4, all of 1 bit
         for (int i = 0; i < 4; ++i) w.PutSmallLength(1);
       }},
      {"main count 511",
       [](BitWriter& w) {
         PutCount(w, 1);
         PutLengthCodes(w);
         w.Put(9, 511);                                       // main set: count past the alphabet
         for (int i = 0; i < 511; ++i) PutLengthCode(w, 11);  // lengths of 9 bits
       }},
      {"main zero run past symbol 509",
       [](BitWriter& w) {
         PutCount(w, 1);
         PutLengthCodes(w);
         w.Put(9, 510);        // main set: count 510
         PutLengthCode(w, 2);  // zero run of 20 + r
         w.Put(9, 511);        //   r = 511: 531 zeros
       }},
      {"main zero run from symbol 500 past 509",
       [](BitWriter& w) {
         PutCount(w, 1);
         PutLengthCodes(w);
         w.Put(9, 510);        // main set: count 510
         PutLengthCode(w, 2);  // zero run of 20 + 480: symbols 0..499
         w.Put(9, 480);
         PutLengthCode(w, 1);  // zero run of 3 + 15: up to 517
         w.Put(4, 15);
       }},
      {"single-code length-code symbol 19",
       [](BitWriter& w) {
         PutCount(w, 1);
         w.Put(5, 0);   // length-code set: single code
         w.Put(5, 19);  //   symbol 19, outside the alphabet
       }},
      {"single-code length-code symbol 31",
       [](BitWriter& w) {
         PutCount(w, 1);
         w.Put(5, 0);
         w.Put(5, 31);
       }},
      {"single-code main symbol 510",
       [](BitWriter& w) {
         PutCount(w, 1);
         w.Put(5, 0);  // length-code set: single code 0
         w.Put(5, 0);
         w.Put(9, 0);    // main set: single code
         w.Put(9, 510);  //   outside the alphabet
       }},
      {"single-code main symbol 511",
       [](BitWriter& w) {
         PutCount(w, 1);
         w.Put(5, 0);
         w.Put(5, 0);
         w.Put(9, 0);
         w.Put(9, 511);
       }},
      {"single-code offset symbol 14",
       [](BitWriter& w) {
         PutCount(w, 1);
         w.Put(5, 0);  // length-code set: single code 0
         w.Put(5, 0);
         PutSingleMain(w);
         w.Put(4, 0);   // offset set: single code
         w.Put(4, 14);  //   outside the alphabet
       }},
      {"single-code offset symbol 15",
       [](BitWriter& w) {
         PutCount(w, 1);
         w.Put(5, 0);
         w.Put(5, 0);
         PutSingleMain(w);
         w.Put(4, 0);
         w.Put(4, 15);
       }},
      {"length-code set of zero lengths only",
       [](BitWriter& w) {
         PutCount(w, 1);
         w.Put(5, 3);  // length-code set: count 3
         w.PutSmallLength(0);
         w.PutSmallLength(0);
         w.PutSmallLength(0);
         w.Put(2, 0);  // zero-run field
       }},
      {"main set of zero lengths only",
       [](BitWriter& w) {
         PutCount(w, 1);
         PutLengthCodes(w);
         w.Put(9, 5);                                      // main set: count 5
         for (int i = 0; i < 5; ++i) PutLengthCode(w, 0);  // one zero length each
       }},
      {"offset set of zero lengths only",
       [](BitWriter& w) {
         PutCount(w, 1);
         PutLengthCodes(w);
         PutTwoLiteralMain(w);
         w.Put(4, 2);  // offset set: count 2
         w.PutSmallLength(0);
         w.PutSmallLength(0);
       }},
      {"second block with a zero offset set after a good one",
       [](BitWriter& w) {
         PutCount(w, 1);  // block 1: one literal 'a'
         w.Put(5, 0);
         w.Put(5, 0);
         PutSingleMain(w);
         PutSingleOffset(w);
         PutCount(w, 1);  // block 2
         PutLengthCodes(w);
         PutTwoLiteralMain(w);
         w.Put(4, 1);  // offset set: count 1, length 0
         w.PutSmallLength(0);
       }},
  };
  return cases;
}

TEST(Lh5Damaged, BadCodeSetsAreRejected) {
  for (const DamagedCase& c : DamagedCases()) {
    BitWriter w;
    c.build(w);
    const Bytes stream = w.Finish();
    EXPECT_THROW(Lh5DecodeBytes(stream, 2), ELZHBadDecodeTable) << c.name;
  }
}

// The rejections are only of what cannot be decoded: lengths read past the
// end of a small alphabet are ignored, whatever their value, and a zero run
// may end past the count as long as it stays inside the alphabet.
TEST(Lh5Damaged, NeighboursOfTheRejectedSetsStillDecode) {
  {
    BitWriter w;
    PutCount(w, 2);
    PutLengthCodes(w);
    PutTwoLiteralMain(w);
    w.Put(4, 15);  // offset set: count 15, one past the alphabet
    for (int j = 0; j < 13; ++j) w.PutSmallLength(j + 1);
    w.PutSmallLength(13);
    w.PutSmallLength(20);  // symbol 14: read and ignored
    w.Put(1, 1);           // 'b'
    w.Put(1, 0);           // 'a'
    EXPECT_EQ(Lh5DecodeBytes(w.Finish(), 2), ToBytes("ba"));
  }
  {
    BitWriter w;
    PutCount(w, 1);
    PutLengthCodes(w);
    w.Put(9, 100);        // main set: count 100
    PutLengthCode(w, 2);  // zero run of 20 + 77: symbols 0..96
    w.Put(9, 77);
    PutLengthCode(w, 3);  // 'a' (97): 1 bit
    PutLengthCode(w, 3);  // 'b' (98): 1 bit
    PutLengthCode(w, 2);  // zero run of 20 + 0: to 118, past the count
    w.Put(9, 0);
    PutSingleOffset(w);
    w.Put(1, 1);  // 'b'
    EXPECT_EQ(Lh5DecodeBytes(w.Finish(), 1), ToBytes("b"));
  }
}

enum class Verdict { kDecoded, kBadTable, kUnderrun };

// Decodes a damaged stream: rejected, or else of the expected size (a last
// match may add up to 255 bytes).
Verdict DecodeDamaged(const Bytes& stream, std::int32_t expected_size, const std::string& what) {
  try {
    const Bytes out = Lh5DecodeBytes(stream, expected_size);
    EXPECT_GE(out.size(), static_cast<std::size_t>(expected_size)) << what;
    EXPECT_LE(out.size(), static_cast<std::size_t>(expected_size) + 255) << what;
    return Verdict::kDecoded;
  } catch (const ELZHBadDecodeTable&) {
    return Verdict::kBadTable;
  } catch (const EDataUnderrun&) {
    return Verdict::kUnderrun;
  }
}

Bytes MixedInput() {
  Bytes data = RandomBytes(16000, 7);  // literals only: more than one block
  const Bytes text = TextBytes(8000, 3);
  data.insert(data.end(), text.begin(), text.end());
  return data;
}

TEST(Lh5Damaged, TruncatedAtEveryBytePosition) {
  const Bytes plain = MixedInput();
  const Bytes coded = Lh5EncodeBytes(plain);
  ASSERT_GE(Lh5ReferenceParse(coded, static_cast<std::int32_t>(plain.size())).block_sizes.size(),
            2u);
  // Up to the cut the decoder reads what it read from the whole stream, so
  // it comes to a bit of the missing part (of a header or of a symbol) and
  // stops there, before any table is built from made-up bits.
  for (std::size_t cut = 0; cut < coded.size(); ++cut) {
    const Bytes part(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(DecodeDamaged(part, static_cast<std::int32_t>(plain.size()),
                            "cut at " + std::to_string(cut)),
              Verdict::kUnderrun)
        << "cut at " << cut;
  }
}

TEST(Lh5Damaged, FlippedBitsAndRandomStreams) {
  const Bytes plain = MixedInput();
  const Bytes coded = Lh5EncodeBytes(plain);
  std::uint32_t s = 99;
  auto next = [&s]() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  for (int i = 0; i < 400; ++i) {
    Bytes damaged = coded;
    const std::uint32_t bit = next() % static_cast<std::uint32_t>(coded.size() * 8);
    damaged[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    DecodeDamaged(damaged, static_cast<std::int32_t>(plain.size()), "bit " + std::to_string(bit));
  }
  for (int i = 0; i < 3000; ++i) {
    const Bytes stream = RandomBytes(next() % 400, next());
    DecodeDamaged(stream, static_cast<std::int32_t>(1 + next() % 6000),
                  "random stream " + std::to_string(i));
  }
}

}  // namespace
}  // namespace kolt::test
