// SPDX-License-Identifier: MIT
// LH5 round trips through the codec frame, the frame-visible behaviour of
// the fast decoder against the byte-at-a-time reference, the encoder's
// block structure and budget.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "archiver/archiver_errors.h"
#include "archiver/codecs/codecs.h"
#include "platform/streams.h"
#include "tests/archiver/codecs/lh5/lh5_test_util.h"
#include "tests/support/frame_recorder.h"

namespace kolt::test {
namespace {

// Checks the encoder and the fast decoder on generated inputs, with the reference decoder as a
// second reading of the same streams. The round-trip tests encode, decode and compare bytes and
// checksums, and one of them also rebuilds the plain bytes from the reference tokens. The encoder
// tests look at tokens, block sizes and the output budget. The frame comparisons send one stream
// through Observe twice, once per decoder, and compare the two records field by field.
std::uint32_t ByteSum(const Bytes& b) {
  return std::accumulate(b.begin(), b.end(), std::uint32_t{0});
}

// No 2-byte sequence twice, so no match: every symbol is a literal.
Bytes MatchFreeBytes(std::size_t n) {
  // One flag per ordered byte pair, at prev * 256 + c. Matches are at least 3 bytes long, so using
  // each pair once rules them out. The search for a free c ends only while prev has an unused
  // successor, so n must stay well below 65536.
  std::vector<bool> used(65536, false);
  Bytes out{0};
  std::uint32_t s = 1;
  while (out.size() < n) {
    const std::uint32_t prev = out.back();
    // The product wraps modulo 2^32 and the top byte is taken, as the low bits of such a generator
    // repeat quickly. From s = 1 the first value is 1015568748, which gives c = 60.
    s = s * 1664525u + 1013904223u;
    std::uint32_t c = s >> 24;
    while (used[prev * 256 + c]) c = (c + 1) & 0xFF;
    used[prev * 256 + c] = true;
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct RoundTripCase {
  const char* name;
  Bytes data;
};

std::vector<RoundTripCase> RoundTripCases() {
  // Several sizes sit at the edges of the 8192-byte window and the 256-byte longest match: 7936 is
  // 8192 - 256 and 8448 is 8192 + 256.
  return {
      {"empty", {}},
      {"one byte", {0x61}},
      {"two bytes", {0x00, 0xFF}},
      {"exactly 8192", TextBytes(8192, 1)},
      {"7936 (up to the first slide)", BinaryBytes(7936, 2)},
      {"7937 (one past it)", BinaryBytes(7937, 2)},
      {"8448", TextBytes(8448, 9)},
      {"20000 equal bytes", Bytes(20000, 0x41)},
      {"more than 14544 literals", MatchFreeBytes(20000)},
      {"text", TextBytes(300000, 3)},
      {"binary", BinaryBytes(300000, 4)},
      {"incompressible", RandomBytes(100000, 5)},
      {"runs", RunBytes(200000, 6)},
      {"mixed", Concat({TextBytes(40000, 7), RandomBytes(30000, 8), BinaryBytes(40000, 9),
                        Bytes(3000, 0), TextBytes(40000, 7)})},
  };
}

TEST(Lh5RoundTrip, ThroughTheFrame) {
  for (const RoundTripCase& c : RoundTripCases()) {
    CodecFrame::Options options;
    options.expanding = false;
    // A negative margin widens the output budget. For the 100000 random bytes it is -(6250 + 4096)
    // = -10346; the empty input still gets 4096 bytes of room.
    options.output_margin = -static_cast<std::int32_t>(c.data.size() / 16 + 4096);
    const CodecRun enc = Lh5EncodeRun(c.data, std::move(options));
    EXPECT_EQ(enc.checksum, ByteSum(c.data)) << c.name;
    EXPECT_EQ(enc.source_position, static_cast<std::int64_t>(c.data.size())) << c.name;
    const auto size = static_cast<std::int32_t>(c.data.size());
    const CodecRun dec = Lh5DecodeRun(enc.output, size, {});
    EXPECT_EQ(dec.output, c.data) << c.name;
    EXPECT_EQ(dec.checksum, ByteSum(c.data)) << c.name;
    // The independent decoder reads the same stream to the same bytes.
    EXPECT_EQ(ApplyTokens(Lh5ReferenceParse(enc.output, size).tokens), c.data) << c.name;
  }
}

TEST(Lh5RoundTrip, FiftyMebibytes) {
  Bytes data;
  data.reserve(50u << 20);
  // Each round of three parts adds 1500000 bytes. After 34 rounds, one text and one binary part,
  // the last random part overshoots 52428800 and the resize below cuts it to 228800 bytes.
  for (std::uint32_t i = 0; data.size() < (50u << 20); ++i) {
    const Bytes part = i % 3 == 0   ? TextBytes(700000, i)
                       : i % 3 == 1 ? BinaryBytes(500000, i)
                                    : RandomBytes(300000, i);
    data.insert(data.end(), part.begin(), part.end());
  }
  data.resize(50u << 20);
  const Bytes coded = Lh5EncodeBytes(data);
  EXPECT_LT(coded.size(), data.size());
  const CodecRun dec = Lh5DecodeRun(coded, static_cast<std::int32_t>(data.size()), {});
  EXPECT_TRUE(dec.output == data);
  EXPECT_EQ(dec.checksum, ByteSum(data));
}

TEST(Lh5Encoder, AllLiteralBlocksHold14544Symbols) {
  const Bytes data = MatchFreeBytes(40000);
  const Lh5Parse parse = Lh5ReferenceParse(Lh5EncodeBytes(data), 40000);
  EXPECT_EQ(parse.block_sizes, (std::vector<std::uint32_t>{14544, 14544, 40000 - 2 * 14544}));
  for (const Lh5Token& t : parse.tokens) ASSERT_FALSE(t.match);
}

TEST(Lh5Encoder, EqualRunsBecomeLongestMatchesOfOffsetZero) {
  const Lh5Parse parse = Lh5ReferenceParse(Lh5EncodeBytes(Bytes(20000, 0x41)), 20000);
  ASSERT_GE(parse.tokens.size(), 3u);
  EXPECT_EQ(parse.tokens[0], Literal(0x41));
  // After the literal 19999 bytes remain, which is 78 matches of 256 and 31 bytes over. The last
  // token is therefore shorter and stays out of the loop.
  for (std::size_t i = 1; i + 1 < parse.tokens.size(); ++i) {
    EXPECT_EQ(parse.tokens[i], Match(256, 0)) << i;
  }
}

TEST(Lh5Encoder, OutputOverTheBudgetRaises) {
  CodecFrame::Options options;
  options.expanding = false;  // budget: the input size
  // Random bytes give the Huffman codes nothing to save, so the block headers push the output past
  // 30000 bytes.
  EXPECT_THROW(Lh5EncodeRun(RandomBytes(30000, 11), std::move(options)), EUnableToCompress);
  CodecFrame::Options tight;
  tight.expanding = false;
  tight.output_margin = 1;  // 1 byte of input leaves no room at all
  EXPECT_THROW(Lh5EncodeRun({0x61}, std::move(tight)), EUnableToCompress);
}

TEST(Lh5Encoder, ScrambledOutputDecodesWithTheKey) {
  const Bytes data = TextBytes(50000, 12);
  const std::int32_t key = -123456789;
  CodecFrame::Options enc;
  enc.expanding = false;
  enc.key = key;
  const CodecRun coded = Lh5EncodeRun(data, std::move(enc));
  CodecFrame::Options dec;
  dec.key = key;
  dec.locked = true;
  EXPECT_EQ(Lh5DecodeRun(coded.output, 50000, std::move(dec)).output, data);
}

TEST(Lh5Decoder, ZeroAndNegativeExpectedSizes) {
  const Bytes coded = Lh5EncodeBytes(TextBytes(1000, 1));
  // The reference decoder fetches its 16-bit look-ahead before it looks at the size, so a size of
  // zero is checked here on its own and not against it.
  const CodecRun zero = Lh5DecodeRun(coded, 0, {});
  EXPECT_TRUE(zero.output.empty());
  EXPECT_EQ(zero.source_position, 0);  // nothing read
  EXPECT_TRUE(Lh5DecodeRun(coded, -5, {}).output.empty());
}

using Observed = FrameRecord;

// Runs one of the two decoders on a recording frame. The stream is passed in plain: a nonzero key
// scrambles a copy here, so cases with and without a key share one stream. A cancel_at or read_cap
// of 0 leaves that feature off.
Observed Observe(const Bytes& coded, std::int32_t expected, bool reference, int cancel_at,
                 std::int32_t key, std::int64_t read_cap = 0) {
  Bytes stored = coded;
  for (std::size_t i = 0; key != 0 && i < stored.size(); ++i) {
    // Byte i is XORed with byte i % 4 of the key, lowest first: key 0x1234567 gives 0x67, 0x45,
    // 0x23, 0x01 and then starts over.
    stored[i] ^= static_cast<std::uint8_t>(static_cast<std::uint32_t>(key) >> (8 * (i % 4)));
  }
  return RecordFrame(stored, {.cancel_at = cancel_at, .read_cap = read_cap, .key = key},
                     [&](CodecFrame& frame) {
                       if (reference) {
                         Lh5ReferenceDecode(frame, expected);
                       } else {
                         Lh5Decode(frame, expected);
                       }
                     });
}

TEST(Lh5Decoder, FrameSeesWhatAByteReaderShows) {
  const Bytes data = Concat({TextBytes(90000, 21), RandomBytes(40000, 22), BinaryBytes(60000, 23)});
  const Bytes coded = Lh5EncodeBytes(data);
  ASSERT_GT(coded.size(), 5u * 8192);
  const auto size = static_cast<std::int32_t>(data.size());
  Bytes with_tail = coded;
  with_tail.insert(with_tail.end(), 10000, 0xA5);  // bytes after the stream stay unread
  const Bytes cut(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(coded.size() / 2));
  struct Case {
    const char* name;
    const Bytes* stream;
    std::int32_t expected;
    int cancel_at;
    std::int32_t key;
    std::int64_t read_cap = 0;
  };
  const Case cases[] = {
      {"whole", &coded, size, 0, 0},
      {"stops short of the end", &coded, size / 3, 0, 0},
      {"trailing bytes", &with_tail, size, 0, 0},
      {"truncated", &cut, size, 0, 0},
      {"cancelled at the first event", &coded, size, 1, 0},
      {"cancelled at the third event", &coded, size, 3, 0},
      {"locked", &coded, size, 0, 0x1234567},
      {"locked and cancelled", &coded, size, 2, 0x1234567},
      {"reads of 1000 bytes", &coded, size, 0, 0, 1000},
      {"reads of 5 bytes (never the fast path)", &coded, size, 0, 0, 5},
      {"reads of 23 bytes, cancelled", &coded, size, 40, 0, 23},
  };
  for (const Case& c : cases) {
    const Observed fast = Observe(*c.stream, c.expected, false, c.cancel_at, c.key, c.read_cap);
    const Observed ref = Observe(*c.stream, c.expected, true, c.cancel_at, c.key, c.read_cap);
    EXPECT_EQ(fast.events, ref.events) << c.name;
    EXPECT_EQ(fast.source_position, ref.source_position) << c.name;
    EXPECT_EQ(fast.error, ref.error) << c.name;
    EXPECT_TRUE(fast.output == ref.output) << c.name;
    // Two empty records would compare equal, so at least one event is required for the comparisons
    // to mean anything.
    EXPECT_FALSE(fast.events.empty()) << c.name;
  }
}

// The same, for a stream whose second block has a bad table: the bytes of
// the first block that reached Dest, and the reads, are those of a byte
// reader that fails at the same place.
TEST(Lh5Decoder, BadTableLeavesTheFrameAsAByteReaderWould) {
  const Bytes data = MatchFreeBytes(30000);  // block 1: 14544 literals
  Bytes coded = Lh5EncodeBytes(data);
  const Lh5Parse parse = Lh5ReferenceParse(coded, 30000);
  // 30000 literals split into 14544, 14544 and 912. The second block must exist, as its header is
  // overwritten below.
  ASSERT_EQ(parse.block_sizes.size(), 3u);
  // Block 2's length-code set becomes three lengths of 1 bit (sum 98304).
  BitWriter w;
  // These fields fill exactly 16 bits, 5 + 3 * 3 + 2, so bad holds the two bytes 0x19 and 0x24 and
  // the loop below replaces 16 bits without moving what follows.
  w.Put(5, 3);  // count 3
  w.PutSmallLength(1);
  w.PutSmallLength(1);
  w.PutSmallLength(1);
  w.Put(2, 0);  // zero-run field
  const Bytes bad = w.Finish();
  const std::uint64_t at = parse.block_starts[1] + 16;  // after the symbol count
  for (int i = 0; i < 16; ++i) {
    const std::uint64_t bit = at + static_cast<std::uint64_t>(i);
    const bool one = (bad[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1;
    // A block can start at any bit, so bits are replaced singly, most significant first. Bit 13 of
    // the stream, for instance, is mask 0x04 of byte 1.
    auto& byte = coded[static_cast<std::size_t>(bit / 8)];
    const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    byte = static_cast<std::uint8_t>(one ? byte | mask : byte & ~mask);
  }
  const Observed fast = Observe(coded, 30000, false, 0, 0);
  const Observed ref = Observe(coded, 30000, true, 0, 0);
  EXPECT_EQ(fast.error, ELZHBadDecodeTable().what());
  EXPECT_EQ(fast.events, ref.events);
  EXPECT_EQ(fast.source_position, ref.source_position);
  EXPECT_TRUE(fast.output == ref.output);
  // Block 1 decodes to 14544 bytes before the failure, so at least the first 8192 must have
  // reached the output.
  EXPECT_GE(fast.output.size(), 8192u);
}

}  // namespace
}  // namespace kolt::test
