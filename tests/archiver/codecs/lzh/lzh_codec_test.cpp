// SPDX-License-Identifier: MIT
// The LZH codec through the frame: fixed streams for small inputs, round
// trips over many shapes and sizes, the match finder's reach, the ends of
// the input, and failures passing through.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archiver/archiver_errors.h"
#include "archiver/codecs/codecs.h"
#include "archiver/codecs/lzh/lzh_model.h"
#include "tests/archiver/codecs/lzh/lzh_test_util.h"
#include "tests/support/frame_recorder.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

using test::Bytes;
using test::ToBytes;

using test::LzhGolden;
using test::LzhGoldenVectors;

TEST(LzhCodec, GoldenStreamsThroughTheFrame) {
  for (const LzhGolden& g : LzhGoldenVectors()) {
    SCOPED_TRACE(g.name);
    test::CodecResult enc = test::LzhEncodeBytes(g.plain);
    EXPECT_EQ(enc.out, g.coded);
    EXPECT_EQ(enc.checksum, test::ByteSum(g.plain));
    test::CodecResult dec =
        test::LzhDecodeBytes(g.coded, static_cast<std::int32_t>(g.plain.size()));
    EXPECT_EQ(dec.out, g.plain);
    EXPECT_EQ(dec.checksum, test::ByteSum(g.plain));
  }
}

// Encodes, checks the stream's structure, decodes; returns the parse.
test::LzhParse RoundTrip(const Bytes& plain) {
  test::CodecResult enc = test::LzhEncodeBytes(plain);
  EXPECT_EQ(enc.checksum, test::ByteSum(plain));
  if (plain.empty()) {
    EXPECT_TRUE(enc.out.empty());
  }
  test::LzhParse parse = test::LzhParseStream(enc.out, plain.size());
  std::size_t covered = 0;
  for (const test::LzhToken& t : parse.tokens) {
    covered += t.length;
    // Only positions still in the trees are ever the source.
    EXPECT_LE(t.offset, 4035u) << "at " << t.pos;
  }
  // A match never runs past the input, so the stream ends exactly there.
  EXPECT_EQ(covered, plain.size());
  test::CodecResult dec = test::LzhDecodeBytes(enc.out, static_cast<std::int32_t>(plain.size()));
  EXPECT_EQ(dec.out.size(), plain.size());
  EXPECT_TRUE(dec.out == plain) << "decoded bytes differ";
  EXPECT_EQ(dec.checksum, test::ByteSum(plain));
  return parse;
}

TEST(LzhCodec, RoundTripsOfManyShapesAndSizes) {
  struct Case {
    std::string name;
    Bytes data;
  };
  std::vector<Case> cases;
  for (std::size_t n :
       {1, 2, 3, 59, 60, 61, 118, 119, 120, 121, 4035, 4036, 4037, 4097, 8192, 8193}) {
    cases.push_back(
        {"text " + std::to_string(n), test::TextBytes(n, static_cast<std::uint32_t>(n))});
    cases.push_back(
        {"random " + std::to_string(n), test::RandomBytes(n, static_cast<std::uint32_t>(n))});
  }
  for (std::size_t n : {3, 4, 10, 60, 61, 62, 119, 120, 5000}) {
    cases.push_back({"one value " + std::to_string(n), Bytes(n, 0x20)});
    cases.push_back({"zeros " + std::to_string(n), Bytes(n, 0x00)});
  }
  cases.push_back({"cut match", ToBytes("abcabcab")});
  // Matches closer than 8 bytes repeat their own output: every period that
  // short, each with a match that ends inside one 8-byte step and one that
  // takes several.
  for (std::size_t period = 1; period <= 9; ++period) {
    for (std::size_t repeated : {5, 11, 64}) {
      Bytes data = test::RandomBytes(period, static_cast<std::uint32_t>(period));
      for (std::size_t k = 0; k < repeated; ++k) data.push_back(data[k]);
      const Bytes tail = test::RandomBytes(7, 99);
      data.insert(data.end(), tail.begin(), tail.end());
      cases.push_back(
          {"period " + std::to_string(period) + " for " + std::to_string(repeated), data});
    }
  }
  cases.push_back({"text", test::TextBytes(300000, 11)});
  cases.push_back({"binary", test::BinaryBytes(300000, 12)});
  cases.push_back({"runs", test::RunBytes(300000, 13)});
  cases.push_back({"incompressible", test::RandomBytes(200000, 14)});
  Bytes all_bytes;
  for (int rep = 0; rep < 40; ++rep) {
    for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<std::uint8_t>(b ^ rep));
  }
  cases.push_back({"every byte value", all_bytes});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoundTrip(c.data);
  }
}

TEST(LzhCodec, LargeMixedInputRebuildsTheModelManyTimes) {
  Bytes data;
  const std::size_t kTotal = 20u << 20;
  for (std::uint32_t seed = 1; data.size() < kTotal; ++seed) {
    Bytes part = seed % 3 == 0   ? test::BinaryBytes(700000, seed)
                 : seed % 3 == 1 ? test::TextBytes(900000, seed)
                                 : test::RandomBytes(300000, seed);
    data.insert(data.end(), part.begin(), part.end());
  }
  data.resize(kTotal);
  test::LzhParse parse = RoundTrip(data);
  // Each rebuild comes after 32454 symbols of a model just rebuilt or fresh.
  EXPECT_GT(parse.tokens.size(), 100u * 32454u);
}

const test::LzhToken* TokenAt(const test::LzhParse& p, std::size_t pos) {
  for (const test::LzhToken& t : p.tokens) {
    if (t.pos == pos) return &t;
  }
  return nullptr;
}

TEST(LzhCodec, RepetitionReachesBack4036ButNot4037) {
  Bytes near = test::RandomBytes(8300, 21);
  std::copy(near.begin(), near.begin() + 60, near.begin() + 4036);
  test::LzhParse p = RoundTrip(near);
  const test::LzhToken* t = TokenAt(p, 4036);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->length, 60u);
  EXPECT_EQ(t->offset, 4035u);

  Bytes far = test::RandomBytes(8300, 21);
  std::copy(far.begin(), far.begin() + 60, far.begin() + 4037);
  p = RoundTrip(far);
  for (const test::LzhToken& tok : p.tokens) {
    if (tok.pos >= 4037 && tok.pos < 4097) {
      EXPECT_LT(tok.length, 10u) << "at " << tok.pos;
    }
  }
}

TEST(LzhCodec, NearestOfEqualMatchesIsUsed) {
  // "abcd" occurs 40 and 20 bytes back; the run that follows differs from
  // both after four bytes, so the nearer copy is the source.
  std::string s = "abcd" + std::string(16, 'x') + "abcd" + std::string(16, 'y') + "abcdz";
  test::LzhParse p = RoundTrip(ToBytes(s));
  const test::LzhToken* t = TokenAt(p, 40);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->length, 4u);
  EXPECT_EQ(t->offset, 19u);
}

TEST(LzhCodec, RoundTripWithTheKeyScramblingTheStream) {
  Bytes plain = test::TextBytes(30000, 51);
  const std::int32_t key = 0x5A17C3E9;
  TMemoryStream src(plain), coded;
  CodecFrame enc(src, coded, 30000, {.expanding = false, .key = key});
  LzhEncode(enc);
  enc.Flush();
  EXPECT_EQ(enc.Checksum(), test::ByteSum(plain));
  EXPECT_NE(coded.Bytes(), test::LzhEncodeBytes(plain).out);
  TMemoryStream in(coded.Bytes()), out;
  CodecFrame dec(in, out, static_cast<std::int32_t>(coded.Bytes().size()),
                 {.expanding = true, .locked = true, .key = key});
  LzhDecode(dec, 30000);
  dec.Flush();
  EXPECT_EQ(out.Bytes(), plain);
  EXPECT_EQ(dec.Checksum(), test::ByteSum(plain));
}

TEST(LzhCodec, ZeroOrNegativeSizeReadsAndWritesNothing) {
  Bytes stream = {0xF6, 0x80};
  for (std::int32_t size : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(size);
    TMemoryStream src(stream), dst;
    int events = 0;
    CodecFrame frame(src, dst, 2,
                     {.expanding = true, .progress = [&](std::int32_t&) { ++events; }});
    LzhDecode(frame, size);
    frame.Flush();
    EXPECT_EQ(events, 0);
    EXPECT_EQ(frame.InputSum(), 0u);
    EXPECT_EQ(src.Position(), 0);
    EXPECT_TRUE(dst.Bytes().empty());
  }
}

TEST(LzhCodec, EncoderTakesACancelledInputAsEnded) {
  Bytes data = test::TextBytes(20000, 31);
  // Cancelled at the first chunk: no input, so no output at all.
  test::CodecResult none = test::LzhEncodeBytes(data, [](std::int32_t& p) { p = -1; });
  EXPECT_TRUE(none.out.empty());
  // Cancelled at the second chunk: exactly the first 8192 bytes are coded.
  int events = 0;
  test::CodecResult part = test::LzhEncodeBytes(data, [&](std::int32_t& p) {
    if (++events == 2) p = -1;
  });
  test::CodecResult dec = test::LzhDecodeBytes(part.out, 8192);
  EXPECT_EQ(dec.out, Bytes(data.begin(), data.begin() + 8192));
}

TEST(LzhCodec, DecoderFinishesItsSizeAfterACancelledInput) {
  Bytes data = test::RandomBytes(30000, 32);
  Bytes coded = test::LzhEncodeBytes(data).out;
  ASSERT_GT(coded.size(), 8192u);
  for (int cancel_at : {1, 2, 4}) {
    SCOPED_TRACE(cancel_at);
    int events = 0;
    test::CodecResult dec = test::LzhDecodeBytes(coded, 30000, [&](std::int32_t& p) {
      if (++events == cancel_at) p = -1;
    });
    EXPECT_GE(dec.out.size(), 30000u);
    EXPECT_LE(dec.out.size(), 30059u);
    if (cancel_at > 1) {
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4000, dec.out.begin()));
    }
    EXPECT_NE(dec.checksum, test::ByteSum(data));
  }
}

// A sink that takes nothing.
class RefusingStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return 0; }
};

TEST(LzhCodec, FrameFailuresPassThrough) {
  // The output budget of a real archive entry: no larger than the input.
  Bytes random = test::RandomBytes(5000, 41);
  {
    TMemoryStream src(random), dst;
    CodecFrame frame(src, dst, 5000, {.expanding = false});
    EXPECT_THROW(LzhEncode(frame), EUnableToCompress);
  }
  Bytes text = test::TextBytes(50000, 42);
  Bytes coded = test::LzhEncodeBytes(text).out;
  {
    TMemoryStream src(coded);
    RefusingStream dst;
    CodecFrame frame(src, dst, static_cast<std::int32_t>(coded.size()), {.expanding = true});
    EXPECT_THROW(LzhDecode(frame, 50000), EWriteError);
  }
  {
    TMemoryStream src(text);
    RefusingStream dst;
    CodecFrame frame(src, dst, 50000, {.expanding = false, .output_margin = -100000});
    EXPECT_THROW(LzhEncode(frame), EWriteError);
  }
}

// The decoder as the stream is defined: one GetByte per refill of a 16-bit
// bit buffer, one PutByte per byte, a 4096-byte ring. The decoder proper
// hands its output over in blocks; what the frame shows must not differ.
void ReferenceDecode(CodecFrame& frame, std::int32_t expected_size) {
  if (expected_size <= 0) return;
  auto model = std::make_unique<LzhModel>();
  LzhInitModel(*model);
  std::vector<std::uint8_t> ring(kLzhWindowSize, 0);
  std::fill(ring.begin(), ring.begin() + kLzhStartPos, kLzhFillByte);
  unsigned buf = 0, count = 0;
  // Bits taken, and 8 for each byte the input gave before it ran out: more
  // taken than given is a stream that ends too early. Seen at the next
  // refill (the one byte of look-ahead is spent by then) or at the end.
  std::uint64_t taken = 0, given = 0;
  auto refill = [&](bool data) {
    if (count <= 8) {
      if (frame.InputEnded()) throw EDataUnderrun();
      unsigned b = frame.GetByte();
      if (!frame.InputExhausted()) given += 8;
      if (data && frame.InputExhausted()) b = 0;
      buf |= b << (8 - count);
      count += 8;
    }
  };
  auto bits = [&](unsigned n) {
    refill(true);
    unsigned v = buf >> (16 - n);
    buf = (buf << n) & 0xFFFFu;
    count -= n;
    taken += n;
    return v;
  };
  unsigned r = kLzhStartPos;
  std::int64_t produced = 0;
  auto put = [&](std::uint8_t b) {
    frame.PutByte(b);
    ring[r] = b;
    r = (r + 1) & kLzhWindowMask;
    ++produced;
  };
  while (produced < expected_size) {
    unsigned c = model->child[kLzhRoot];
    while (c < kLzhLeafMark) {
      refill(false);
      c = model->child[c + (buf >> 15)];
      buf = (buf << 1) & 0xFFFFu;
      --count;
      ++taken;
    }
    const unsigned symbol = c - kLzhLeafMark;
    LzhUpdateModel(*model, symbol);
    if (symbol < 256) {
      put(static_cast<std::uint8_t>(symbol));
      continue;
    }
    const unsigned v = bits(8);
    const unsigned n = kLzhOffsetTables.decode_length[v] - 2u;
    const unsigned offset = kLzhOffsetTables.decode_high[v] * 64u + (((v << n) | bits(n)) & 0x3Fu);
    const unsigned from = (r - offset - 1) & kLzhWindowMask;
    for (unsigned k = 0; k < symbol - kLzhLengthBias; ++k) put(ring[(from + k) & kLzhWindowMask]);
  }
  if (frame.InputEnded() && taken > given) throw EDataUnderrun();
}

using test::FrameRecord;

FrameRecord Observe(const Bytes& coded, std::int32_t expected, bool reference, int cancel_at,
                    std::int64_t read_cap, std::int64_t dest_limit) {
  return test::RecordFrame(coded,
                           {.cancel_at = cancel_at, .read_cap = read_cap, .dest_limit = dest_limit},
                           [&](CodecFrame& frame) {
                             if (reference) {
                               ReferenceDecode(frame, expected);
                             } else {
                               LzhDecode(frame, expected);
                             }
                           });
}

TEST(LzhCodec, FrameSeesWhatAByteDecoderShows) {
  const Bytes data = test::TextBytes(150000, 51);
  const Bytes mixed = [&] {
    Bytes m = test::RandomBytes(20000, 52);
    Bytes b = test::BinaryBytes(60000, 53);
    m.insert(m.end(), b.begin(), b.end());
    return m;
  }();
  const Bytes coded = test::LzhEncodeBytes(data).out;
  const Bytes coded_mixed = test::LzhEncodeBytes(mixed).out;
  ASSERT_GT(coded.size(), 4u * 8192);
  const Bytes cut(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(coded.size() / 2));
  const auto size = static_cast<std::int32_t>(data.size());
  const std::int64_t any = std::int64_t{1} << 40;
  struct Case {
    const char* name;
    const Bytes* stream;
    std::int32_t expected;
    int cancel_at = 0;
    std::int64_t read_cap = 0;
    std::int64_t dest_limit = any;
  };
  const Case cases[] = {
      {"whole", &coded, size},
      {"mixed", &coded_mixed, static_cast<std::int32_t>(mixed.size())},
      {"stops short of the end", &coded, size / 3},
      {"truncated", &cut, size},
      {"cancelled at the first event", &coded, size, 1},
      {"cancelled at the third event", &coded, size, 3},
      {"reads of 1000 bytes", &coded, size, 0, 1000},
      // Around the shortest buffer the word-wise reader takes on, so it
      // starts and stops at every bit count and hands back to the
      // byte-wise one just before a refill.
      {"reads of 23 bytes", &coded, size, 0, 23},
      {"reads of 24 bytes", &coded, size, 0, 24},
      {"reads of 25 bytes", &coded, size, 0, 25},
      {"reads of 37 bytes", &coded, size, 0, 37},
      {"reads of 61 bytes, mixed", &coded_mixed, static_cast<std::int32_t>(mixed.size()), 0, 61},
      {"reads of 29 bytes, cancelled", &coded, size, 40, 29},
      {"reads of 33 bytes, truncated", &cut, size, 0, 33},
      {"reads of 7 bytes, cancelled", &coded, size, 30, 7},
      {"Dest fails after 5 blocks", &coded, size, 0, 0, 5 * 8192},
  };
  for (const Case& c : cases) {
    const FrameRecord fast =
        Observe(*c.stream, c.expected, false, c.cancel_at, c.read_cap, c.dest_limit);
    const FrameRecord ref =
        Observe(*c.stream, c.expected, true, c.cancel_at, c.read_cap, c.dest_limit);
    EXPECT_EQ(fast.events, ref.events) << c.name;
    EXPECT_EQ(fast.source_position, ref.source_position) << c.name;
    EXPECT_EQ(fast.error, ref.error) << c.name;
    EXPECT_TRUE(fast.output == ref.output) << c.name;
    EXPECT_FALSE(fast.events.empty()) << c.name;
  }
}

}  // namespace
}  // namespace kolt
