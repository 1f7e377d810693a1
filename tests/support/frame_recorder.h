// SPDX-License-Identifier: MIT
// Records what a codec frame shows while a decode is under way, so that two
// decoders (a fast one and a byte-at-a-time reference) can be held to the
// same observable behaviour: at every progress event, how far Source has
// been read and how many bytes Dest has received. An expanding frame keeps
// no sum of its input, so there is none to compare.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archiver/common/codec_frame.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/support/test_support.h"

namespace kolt::test {

struct FrameRecord {
  Bytes output;                                               // what Dest received
  std::vector<std::pair<std::int64_t, std::int64_t>> events;  // (Source read, Dest size) per event
  std::int64_t source_position = 0;                           // how far Source was read in the end
  std::string error;                                          // the Exception's text; empty: none
  bool operator==(const FrameRecord&) const = default;
};

// A source that hands out at most `cap` bytes per read (0: no cap), as a
// pipe or a slow device may; the frame's chunks are then that short.
class ShortReads : public TMemoryStream {
 public:
  ShortReads(std::vector<std::uint8_t> data, std::int64_t cap)
      : TMemoryStream(std::move(data)), cap_(cap) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    return TMemoryStream::Read(buffer, cap_ > 0 ? std::min(count, cap_) : count);
  }

 private:
  std::int64_t cap_;  // the most bytes one read hands out; 0: no cap
};

// A Dest that takes no write past `limit` bytes (negative: no limit), as a
// full disk does.
class LimitedDest : public TMemoryStream {
 public:
  explicit LimitedDest(std::int64_t limit) : limit_(limit) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    return limit_ >= 0 && Size() + count > limit_ ? 0 : TMemoryStream::Write(buffer, count);
  }

 private:
  std::int64_t limit_;  // the most bytes Dest takes; negative: no limit
};

// How the recorded run is set up.
struct FrameRun {
  int cancel_at = 0;             // the progress event that cancels (1 = first); 0: none
  std::int64_t read_cap = 0;     // the most bytes one Source read gives; 0: no cap
  std::int64_t dest_limit = -1;  // the most bytes Dest takes; negative: no limit
  std::int32_t key = 0;          // locked with this key (stored must be scrambled); 0: not locked
};

// Runs decode(frame) over `stored` and flushes the frame; an Exception ends
// the run and is recorded.
template <typename Decode>
FrameRecord RecordFrame(const Bytes& stored, const FrameRun& run, Decode&& decode) {
  ShortReads src(stored, run.read_cap);
  LimitedDest dst(run.dest_limit);
  FrameRecord record;
  CodecFrame::Options options;
  options.key = run.key;
  options.locked = run.key != 0;
  options.progress = [&](std::int32_t& percentage) {
    record.events.emplace_back(src.Position(), dst.Size());
    if (static_cast<int>(record.events.size()) == run.cancel_at) percentage = -1;
  };
  CodecFrame frame(src, dst, static_cast<std::int32_t>(stored.size()), std::move(options));
  try {
    decode(frame);
    frame.Flush();
  } catch (const Exception& e) {
    record.error = e.what();
  }
  record.output = dst.Bytes();
  record.source_position = src.Position();
  return record;
}

}  // namespace kolt::test
