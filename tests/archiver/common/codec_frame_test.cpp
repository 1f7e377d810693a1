// SPDX-License-Identifier: MIT
// The codec frame: chunked reads, block writes, sums, scrambling, progress
// and the output budget, seen through the streams it talks to.
#include "archiver/common/codec_frame.h"

#include <gtest/gtest.h>

#include "archiver/api/span_stream.h"
#include "archiver/archiver.h"
#include "archiver/codecs/codecs.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

using test::Bytes;

// Records the size of every read request and write.
class SpyStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  // Logs the size asked for before it is clipped, so reads shows the frame's requests and not what
  // the source gave.
  std::int64_t Read(void* b, std::int64_t n) override {
    reads.push_back(n);
    std::int64_t got = TMemoryStream::Read(b, std::min(n, deliver_at_most));
    return got;
  }
  std::int64_t Write(const void* b, std::int64_t n) override {
    writes.push_back(n);
    return TMemoryStream::Write(b, n);
  }
  std::vector<std::int64_t> reads, writes;
  // Lower it to imitate a source that gives less than asked; the default is far above the requests
  // made here.
  std::int64_t deliver_at_most = 1 << 30;
};

// Copies the input through the frame byte by byte (a codec of identity).
void CopyThrough(CodecFrame& f) {
  for (;;) {
    // At the end GetByte returns 0, which is also a valid byte. The flag must therefore be tested
    // after the read and before the put, or the copy would gain a zero.
    std::uint8_t b = f.GetByte();
    if (f.InputExhausted()) return;
    f.PutByte(b);
  }
}

// The count given to the frame rules, not the stream: three bytes are there, but with a count of 0
// there is no read, no progress event and no empty write.
TEST(CodecFrame, EmptyInputReadsNothing) {
  SpyStream src(Bytes{1, 2, 3}), dst;
  int events = 0;
  CodecFrame f(src, dst, 0, {.progress = [&](std::int32_t&) { ++events; }});
  EXPECT_EQ(f.GetByte(), 0);
  EXPECT_TRUE(f.InputExhausted());
  f.Flush();
  EXPECT_TRUE(src.reads.empty());
  EXPECT_TRUE(dst.writes.empty());
  EXPECT_EQ(events, 0);
}

// At exact multiples of 8192 the final Flush has nothing left and must not add a write of 0 bytes.
TEST(CodecFrame, OutputGoesInBlocksOf8192) {
  struct Case {
    std::size_t n;
    std::vector<std::int64_t> writes;
  } cases[] = {{8192, {8192}}, {8193, {8192, 1}}, {16384, {8192, 8192}}, {1, {1}}};
  for (const auto& c : cases) {
    Bytes data = test::RandomBytes(c.n, 1);
    SpyStream src(data), dst;
    CodecFrame f(src, dst, static_cast<std::int32_t>(c.n), {});
    CopyThrough(f);
    f.Flush();
    EXPECT_EQ(dst.writes, c.writes) << c.n;
    EXPECT_EQ(dst.Bytes(), data);
  }
}

TEST(CodecFrame, ReadsAskForTheSmallerOfChunkAndRemaining) {
  Bytes data = test::RandomBytes(20000, 2);
  SpyStream src(data), dst;
  CodecFrame f(src, dst, 20000, {});
  CopyThrough(f);
  // The last request is 20000 - 2 * 8192 = 3616, so the frame doesn't read into whatever follows
  // its input in the stream.
  EXPECT_EQ(src.reads, (std::vector<std::int64_t>{8192, 8192, 3616}));
}

TEST(CodecFrame, ShortSourceEndsTheInputQuietly) {
  Bytes data = test::RandomBytes(100, 3);
  SpyStream src(data), dst;
  src.deliver_at_most = 40;
  CodecFrame f(src, dst, 1000, {});
  CopyThrough(f);
  f.Flush();
  // 40, 40, 20, then a read that gives nothing ends it.
  EXPECT_EQ(dst.Bytes(), data);
  EXPECT_EQ(src.reads.size(), 4u);
}

// A negative count acts like 0 and never reaches the stream as a request size.
TEST(CodecFrame, NegativeInputCountReadsNothing) {
  SpyStream src(test::RandomBytes(100, 4)), dst;
  CodecFrame f(src, dst, -5, {});
  EXPECT_EQ(f.GetByte(), 0);
  EXPECT_TRUE(f.InputExhausted());
  EXPECT_TRUE(src.reads.empty());
}

// Percentages are cut, not rounded: 8192 of 20000 is 40.96 and gives 40, 16384 gives 81. For
// 300000 bytes the first chunk gives 2, and 37 chunks give 37 events.
TEST(CodecFrame, ProgressOncePerChunk) {
  struct Case {
    std::int32_t count;
    std::vector<std::int32_t> first_and_last;
  } cases[] = {{20000, {40, 81, 100}}, {300000, {2, 100}}};
  for (const auto& c : cases) {
    SpyStream src(test::RandomBytes(static_cast<std::size_t>(c.count), 5)), dst;
    std::vector<std::int32_t> seen;
    CodecFrame f(src, dst, c.count, {.progress = [&](std::int32_t& p) { seen.push_back(p); }});
    CopyThrough(f);
    ASSERT_FALSE(seen.empty());
    // The short case compares the whole list; the long one checks only its ends and the number of
    // events.
    if (c.first_and_last.size() == 3) {
      EXPECT_EQ(seen, c.first_and_last);
    } else {
      EXPECT_EQ(seen.front(), 2);
      EXPECT_EQ(seen.back(), 100);
      EXPECT_EQ(seen.size(), (300000u + 8191) / 8192);
    }
  }
}

TEST(CodecFrame, ProgressCancelKeepsTheChunk) {
  SpyStream src(Bytes{'a', 'b', 'c'}), dst;
  // The handler gets the percentage by reference and cancels by setting it to -1. The event comes
  // after the chunk was read, so the first GetByte already reports the end.
  CodecFrame f(src, dst, 3, {.progress = [](std::int32_t& p) { p = -1; }});
  EXPECT_EQ(f.GetByte(), 0);
  EXPECT_TRUE(f.InputExhausted());
  // The chunk stays and is handed out with the flag still set.
  EXPECT_EQ(f.GetByte(), 'a');
  EXPECT_TRUE(f.InputExhausted());
}

// The decoder has to test the flag before it puts the byte, or the 0 returned on cancel would land
// in the output. The sum starts at 99 to show that RunCodec resets it.
TEST(CodecFrame, RleDecoderStopsOnCancel) {
  TArchiver a;
  a.OnShowProgress = [](std::int32_t& p) { p = -1; };
  TMemoryStream src(test::ToBytes("abc")), dst;
  std::uint32_t sum = 99;
  a.RunCodec(dst, src, 3, 3, kMethodRle, sum, true, false);
  EXPECT_TRUE(dst.Bytes().empty());
  EXPECT_EQ(sum, 0u);
}

// When compressing, the limit is the input count minus the margin: 100 - 0 lets 100 bytes through
// and stops the 101st, while 5 - 5 refuses the first. A negative margin raises the limit.
TEST(CodecFrame, OutputBudgetWhenCompressing) {
  TMemoryStream src(Bytes(200, 1)), dst;
  CodecFrame f(src, dst, 100, {.expanding = false});
  for (int i = 0; i < 100; ++i) f.PutByte(7);
  EXPECT_THROW(f.PutByte(7), EUnableToCompress);

  TMemoryStream src2(Bytes(5, 1)), dst2;
  CodecFrame g(src2, dst2, 5, {.expanding = false, .output_margin = 5});
  EXPECT_THROW(g.PutByte(1), EUnableToCompress);

  // The bulk form stops at the same byte.
  TMemoryStream src3(Bytes(5, 1)), dst3;
  CodecFrame h(src3, dst3, 10, {.expanding = false});
  Bytes twelve(12, 9);
  // The ten bytes within the limit are kept before the throw, so the Flush that follows still
  // writes them.
  EXPECT_THROW(h.PutBytes(twelve.data(), 12), EUnableToCompress);
  h.Flush();
  EXPECT_EQ(dst3.Bytes().size(), 10u);
}

// The key is used lowest byte first and wraps after four, so 'E' is XORed with 1 again. When
// expanding, both the key and the lock are needed; when compressing, the key alone is enough.
TEST(CodecFrame, ScramblingFollowsKeyAndLock) {
  const Bytes plain = test::ToBytes("ABCDE");
  const std::int32_t key = 0x04030201;
  struct Case {
    bool expanding, locked;
    std::int32_t key;
    Bytes out;
  } cases[] = {
      {true, true, key, {'A' ^ 1, 'B' ^ 2, 'C' ^ 3, 'D' ^ 4, 'E' ^ 1}},
      {true, false, key, plain},  // not locked: not unscrambled
      {true, true, 0, plain},     // no key: nothing, whatever the lock says
      {false, false, key, {'A' ^ 1, 'B' ^ 2, 'C' ^ 3, 'D' ^ 4, 'E' ^ 1}},
  };
  for (const auto& c : cases) {
    TMemoryStream src(plain), dst;
    CodecFrame f(
        src, dst, 5,
        {.expanding = c.expanding, .locked = c.locked, .key = c.key, .output_margin = -10});
    CopyThrough(f);
    f.Flush();
    EXPECT_EQ(dst.Bytes(), c.out);
    // Sums are over the stored bytes: the input as read, the output as written.
    std::uint32_t in_sum = 0, out_sum = 0;
    for (auto b : plain) in_sum += b;
    for (auto b : c.out) out_sum += b;
    EXPECT_EQ(f.InputSum(), in_sum);
    EXPECT_EQ(f.OutputSum(), c.expanding ? out_sum : out_sum);
  }
}

// The key position must restart with each RunCodec. If it carried on, the second entry would begin
// at the third key byte, which is 0, and give 00 00 instead of FF 00.
TEST(CodecFrame, EachEntryStartsWithTheFirstKeyByte) {
  TArchiver a;
  a.Key = 0x000000FF;
  for (int entry = 0; entry < 2; ++entry) {
    TMemoryStream src(Bytes{0x00, 0x00}), dst;
    std::uint32_t sum = 0;
    a.RunCodec(dst, src, 2, 2, kMethodRle, sum, true, true);
    EXPECT_EQ(dst.Bytes(), (Bytes{0xFF, 0x00})) << entry;
  }
}

TEST(CodecFrame, BulkPutSumsLikeByteByByte) {
  // 0xFF everywhere fills the word-wise lanes fastest.
  for (std::uint8_t fill : {0xFF, 0x80, 0x01}) {
    Bytes data(20000, fill);
    // One differing byte keeps the sum from being just the fill times the count; for 0xFF it is
    // 19999 * 255 + 126 = 5099871.
    data[12345] = 0x7E;
    TMemoryStream src, dst;
    // The input count is 0 and yet 20000 bytes are accepted: the output budget doesn't apply with
    // the default options.
    CodecFrame f(src, dst, 0, {});
    f.PutBytes(data.data(), data.size());
    std::uint32_t want = 0;
    for (auto b : data) want += b;
    EXPECT_EQ(f.OutputSum(), want) << int(fill);
  }
}

// The result is cut to a whole number. The last case needs care with the arithmetic, since
// 2147483647 * 100 doesn't fit in 32 bits.
TEST(CodecFrame, Percentage) {
  EXPECT_EQ(CodecFrame::Percentage(8192, 20000), 40);
  EXPECT_EQ(CodecFrame::Percentage(100000, 100000), 100);
  EXPECT_EQ(CodecFrame::Percentage(150000, 300000), 50);
  EXPECT_EQ(CodecFrame::Percentage(2147483647, 2147483647), 100);
}

// An unknown method is no error: the sum is set to 0 and neither stream is touched.
TEST(CodecFrame, UnknownMethodRunsNothing) {
  TArchiver a;
  TMemoryStream src(Bytes{1, 2, 3}), dst;
  std::uint32_t sum = 7;
  a.RunCodec(dst, src, 3, 3, 9, sum, true, false);
  EXPECT_EQ(sum, 0u);
  EXPECT_TRUE(dst.Bytes().empty());
  EXPECT_EQ(src.Position(), 0);
}

// Over memory that lends its bytes and offers its room, every codec sees the
// same input and gives the same output, sums and requests, at the same
// moments relative to the progress events, as over streams that copy.
class EventLog {
 public:
  std::vector<std::string> events;
  std::string Text() const {
    std::string t;
    for (const auto& e : events) t += e + " ";
    return t;
  }
};

class CopyingSpy : public TMemoryStream {
 public:
  // Source and sink share one log, held by reference, so it shows how reads, writes and progress
  // events interleave. The log must outlive both.
  CopyingSpy(test::Bytes bytes, EventLog& log) : TMemoryStream(std::move(bytes)), log_(log) {}
  std::int64_t Read(void* b, std::int64_t n) override {
    log_.events.push_back("R" + std::to_string(n));
    return TMemoryStream::Read(b, n);
  }
  std::int64_t Write(const void* b, std::int64_t n) override {
    log_.events.push_back("W" + std::to_string(n));
    return TMemoryStream::Write(b, n);
  }

 private:
  EventLog& log_;
};

// A fixed buffer that lends and offers room; counts what went in place.
class LendingSpy : public TStream {
 public:
  // The constructor sets up room but nothing to lend; a source also needs SetEnd. One position
  // serves lending and writing, so an object should be used in one direction only.
  LendingSpy(Bytes bytes, std::size_t room, EventLog& log) : bytes_(std::move(bytes)), log_(log) {
    if (bytes_.size() < room) bytes_.resize(room);
  }
  std::int64_t Read(void*, std::int64_t) override {
    // A frame that can borrow the bytes must not copy them, so a plain Read fails the test.
    ADD_FAILURE() << "Read of a lending stream";
    return 0;
  }
  const std::uint8_t* Lend(std::int64_t n, std::int64_t& got) override {
    // Logged as "R", just like a copying read, so that the two logs can be compared as text.
    log_.events.push_back("R" + std::to_string(n));
    got = std::min<std::int64_t>(n, static_cast<std::int64_t>(end_ - pos_));
    const std::uint8_t* at = bytes_.data() + pos_;
    pos_ += static_cast<std::size_t>(got);
    return at;
  }
  std::uint8_t* Room(std::int64_t n) override {
    // Offers room only if all n bytes fit, else null. The position stays put, because only Write
    // moves it.
    return pos_ + static_cast<std::size_t>(n) <= bytes_.size() ? bytes_.data() + pos_ : nullptr;
  }
  std::int64_t Write(const void* b, std::int64_t n) override {
    log_.events.push_back("W" + std::to_string(n));
    const auto k = static_cast<std::size_t>(n);
    if (pos_ + k > bytes_.size()) bytes_.resize(pos_ + k);
    // The caller filled the room it was offered, so nothing needs copying. Room never offers space
    // past the buffer, so a write within the room asked for doesn't trigger the resize above,
    // which could move the bytes.
    if (b == bytes_.data() + pos_) {
      in_place += k;
    } else {
      std::memcpy(bytes_.data() + pos_, b, k);
    }
    pos_ += k;
    end_ = pos_;
    return n;
  }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return static_cast<std::int64_t>(pos_); }
  void SetEnd(std::size_t end) { end_ = end; }
  // Cut at the position, because the buffer was made larger than the output to provide room.
  Bytes Written() const { return Bytes(bytes_.begin(), bytes_.begin() + pos_); }
  std::size_t in_place = 0;  // bytes whose write found them in place

 private:
  Bytes bytes_;
  EventLog& log_;
  std::size_t pos_ = 0;  // next byte to lend or write
  std::size_t end_ = 0;  // end of the bytes to lend
};

TEST(CodecFrame, LentAndInPlaceStreamsSeeTheSameRun) {
  const Bytes plain = [] {
    Bytes b = test::TextBytes(30000, 7);
    Bytes r = test::RandomBytes(12000, 8);
    b.insert(b.end(), r.begin(), r.end());
    return b;
  }();
  struct Case {
    std::uint8_t method;
    std::int32_t key;
  } cases[] = {{kMethodRle, 0}, {kMethodLzh, 0}, {kMethodLh5, 0}, {kMethodLh5, 0x12345678}};
  for (const auto& c : cases) {
    for (bool expanding : {false, true}) {
      Bytes input = plain;
      if (expanding) {
        TArchiver enc;
        enc.Key = c.key;
        enc.OutputMargin = -static_cast<std::int32_t>(plain.size());  // RLE may grow
        TMemoryStream src(plain), dst;
        std::uint32_t sum = 0;
        enc.RunCodec(dst, src, static_cast<std::int32_t>(plain.size()), 0, c.method, sum, false,
                     false);
        input = dst.Bytes();
      }
      auto run = [&](TStream& src, TStream& dst, EventLog& log, std::uint32_t& sum) {
        // A fresh archiver for each run, so no state passes from the copying run to the lending
        // one.
        TArchiver a;
        a.Key = c.key;
        a.OutputMargin = -static_cast<std::int32_t>(plain.size());
        a.OnShowProgress = [&](std::int32_t& p) { log.events.push_back("P" + std::to_string(p)); };
        a.RunCodec(dst, src, static_cast<std::int32_t>(input.size()),
                   static_cast<std::int32_t>(plain.size()), c.method, sum, expanding, c.key != 0);
      };
      EventLog copy_log, lend_log;
      CopyingSpy copy_src(input, copy_log), copy_dst({}, copy_log);
      // Twice the plain size leaves space for whole blocks even near the end of the output, so the
      // sink never has to refuse room.
      LendingSpy lend_src(input, 0, lend_log), lend_dst({}, 2 * plain.size(), lend_log);
      // Without this the source would lend nothing and the input would look empty.
      lend_src.SetEnd(input.size());
      std::uint32_t copy_sum = 0, lend_sum = 0;
      run(copy_src, copy_dst, copy_log, copy_sum);
      run(lend_src, lend_dst, lend_log, lend_sum);
      SCOPED_TRACE(testing::Message() << "method " << int{c.method} << " key " << c.key
                                      << (expanding ? " decode" : " encode"));
      // Equal texts mean the same request and write sizes in the same order, including their place
      // among the progress events.
      EXPECT_EQ(lend_log.Text(), copy_log.Text());
      EXPECT_EQ(lend_sum, copy_sum);
      EXPECT_EQ(lend_dst.Written(), copy_dst.Bytes());
      // Every output byte must have been produced directly in the sink, with none passing through
      // the frame's own buffer.
      EXPECT_EQ(lend_dst.in_place, copy_dst.Bytes().size());
      if (expanding) {
        EXPECT_EQ(lend_dst.Written(), plain);
      }
    }
  }
}

// A sink whose room runs out mid-block is written from the frame's buffer:
// the same writes, the same failure where the copy would fail.
TEST(CodecFrame, RoomThatRunsOutFallsBackToTheBuffer) {
  const Bytes data = test::RandomBytes(20000, 9);
  // The first block of 8192 fits and leaves 3808 bytes, too few for a second one. That block is
  // written from the buffer, fills the sink to 12000 and then raises the error.
  std::vector<std::uint8_t> out(12000);
  api::SpanSink sink(out);
  api::SpanSource src(data);
  CodecFrame f(src, sink, 20000, {});
  EXPECT_THROW(
      {
        CopyThrough(f);
        f.Flush();
      },
      EWriteError);
  EXPECT_EQ(sink.Size(), 12000);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
}

}  // namespace
}  // namespace kolt
