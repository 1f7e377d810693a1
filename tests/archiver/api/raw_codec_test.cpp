// SPDX-License-Identifier: MIT
// Raw streams between buffers: every method and data shape comes back
// whole through both output forms, the streams are the ones archives
// hold, and short buffers, bad methods and bad tables raise.
#include "archiver/api/raw_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "archiver/api/archive_reader.h"
#include "archiver/archiver_errors.h"
#include "archiver/write/archive_writer.h"
#include "tests/support/test_support.h"

namespace kolt::api {
namespace {

using test::Bytes;

struct Shape {
  const char* name;
  Bytes data;
};

std::vector<Shape> Shapes() {
  return {{"empty", {}},
          {"one byte", {0x94}},
          {"text", test::TextBytes(50000, 1)},
          {"random", test::RandomBytes(20000, 2)},
          {"runs", test::RunBytes(70000, 3)},
          {"all markers", Bytes(3000, 0x94)}};
}

constexpr Method kCodecs[] = {Method::kRle, Method::kLzh, Method::kLh5};

TEST(RawCodec, EveryMethodAndShapeRoundTripsThroughVectorsAndCallerBuffers) {
  for (Method m : kCodecs) {
    for (const Shape& s : Shapes()) {
      SCOPED_TRACE(std::string(method_name(m)) + " / " + s.name);
      Bytes stream = encode(m, s.data);
      EXPECT_EQ(decode(m, stream, s.data.size()), s.data);

      // Exactly the stream's size is room enough, and gives the same stream.
      Bytes room(stream.size());
      ASSERT_EQ(encode(m, s.data, room), stream.size());
      EXPECT_EQ(room, stream);

      Bytes out(s.data.size());
      ASSERT_EQ(decode(m, stream, out), s.data.size());
      EXPECT_EQ(out, s.data);
    }
  }
}

// The level picks the LH5 encoder alone: exact is the default, the others
// write streams of their own that decode alike, and other methods have one.
TEST(RawCodec, Lh5LevelsWriteStreamsOfTheirOwn) {
  const Bytes data = test::TextBytes(60000, 9);
  const Bytes exact = encode(Method::kLh5, data);
  EXPECT_EQ(encode(Method::kLh5, data, Lh5Level::kExact), exact);
  for (Lh5Level level : {Lh5Level::kFast, Lh5Level::kBest}) {
    const Bytes stream = encode(Method::kLh5, data, level);
    EXPECT_NE(stream, exact);
    EXPECT_EQ(decode(Method::kLh5, stream, data.size()), data);
    Bytes room(stream.size());
    ASSERT_EQ(encode(Method::kLh5, data, room, level), stream.size());
    EXPECT_EQ(room, stream);
  }
  EXPECT_EQ(encode(Method::kLzh, data, Lh5Level::kFast), encode(Method::kLzh, data));
}

TEST(RawCodec, StreamIsTheOneAnArchiveEntryHolds) {
  Bytes data = test::TextBytes(30000, 7);
  TMemoryStream archive;
  ArchiveWriter writer(archive, {.method = WriteMethod::kLh5});
  TMemoryStream source(data);
  writer.AddStream(source, "a.txt", 0, 0);
  writer.Finish();

  archive.SetPosition(0);
  ArchiveReader reader(archive);
  ArchiveEntry entry = reader.entries().at(0);
  ASSERT_EQ(entry.method, Method::kLh5);
  const Bytes& bytes = archive.Bytes();
  auto first = bytes.begin() + entry.data_offset;
  EXPECT_EQ(Bytes(first, first + entry.packed_size), encode(Method::kLh5, data));
}

TEST(RawCodec, ShortCallerBuffersRaiseTheFramesErrors) {
  Bytes data = test::TextBytes(20000, 4);
  for (Method m : kCodecs) {
    SCOPED_TRACE(std::string(method_name(m)));
    Bytes stream = encode(m, data);
    Bytes small_room(stream.size() - 1);
    EXPECT_THROW(encode(m, data, small_room), EUnableToCompress);
  }
  // Room for less than the data. The run-length decoder reads its whole
  // input; the frame, which takes the buffer's size as the entry's
  // original size, stops it at the first byte past that.
  Bytes rle = encode(Method::kRle, data);
  Bytes small_out(data.size() - 1);
  EXPECT_THROW(decode(Method::kRle, rle, small_out), EDataOverrun);
  // The LZ decoders stop at the size they are given (the buffer's); a last
  // match that runs past it raises instead of writing beyond the buffer.
  for (Method m : {Method::kLzh, Method::kLh5}) {
    SCOPED_TRACE(std::string(method_name(m)));
    Bytes stream = encode(m, data);
    for (std::size_t size : {std::size_t{1}, data.size() / 2, data.size() - 1}) {
      Bytes out(size);
      try {
        ASSERT_EQ(decode(m, stream, out), size);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
      } catch (const EDataOverrun&) {
      }
    }
  }
}

// Room for more than the stream gives: the stream ends before the size,
// which is damage (an EBadChecksum), found without filling the rest.
TEST(RawCodec, AStreamThatEndsBeforeTheSizeRaises) {
  const Bytes data = test::TextBytes(5000, 4);
  for (Method m : kCodecs) {
    SCOPED_TRACE(std::string(method_name(m)));
    const Bytes stream = encode(m, data);
    // (One byte more is not tried for LZH: the zero bits that complete its
    // last byte may code one more literal.)
    for (std::size_t size : {data.size() + 10, std::size_t{2147483647}}) {
      EXPECT_THROW(decode(m, stream, size), EDataUnderrun) << size;
    }
    Bytes out(data.size() + 10);
    EXPECT_THROW(decode(m, stream, out), EBadChecksum);
    EXPECT_THROW(decode(m, Bytes(stream.begin(), stream.end() - 1), data.size()), EDataUnderrun);
  }
}

TEST(RawCodec, MethodsWithoutARawStreamAreRefused) {
  Bytes data = {1, 2, 3};
  for (auto m : {Method::kStored, Method::kCustom, static_cast<Method>(9)}) {
    EXPECT_THROW(encode(m, data), std::invalid_argument);
    EXPECT_THROW(decode(m, data, 3), std::invalid_argument);
  }
}

TEST(RawCodec, DamagedLh5TableRaises) {
  Bytes stream(64, 0xFF);  // every table length at its maximum: no valid code
  EXPECT_THROW(decode(Method::kLh5, stream, 1000), ELZHBadDecodeTable);
}

}  // namespace
}  // namespace kolt::api
