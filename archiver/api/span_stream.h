// SPDX-License-Identifier: MIT
// Streams over a caller's memory, so the API can hand spans to the
// component without copying them.
//
// SpanSource reads a fixed run of bytes; SpanSink writes into a fixed
// buffer and takes no more than fits, so the component's whole-buffer
// writes raise EWriteError when the room runs out. Neither owns its bytes:
// they must outlive the stream. NullSink takes every byte and keeps only
// the count (a decode that checks, writing nowhere).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../../platform/api_export.h"
#include "../../platform/streams.h"

namespace kolt::api {

class KOLT_API SpanSource : public TStream {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  // The bytes of a Read, in place.
  const std::uint8_t* Lend(std::int64_t count, std::int64_t& got) override;
  // Read-only: takes nothing.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::span<const std::uint8_t> bytes_;  // the whole content
  std::size_t position_ = 0;             // next byte to read; may lie past the end
};

class KOLT_API SpanSink : public TStream {
 public:
  explicit SpanSink(std::span<std::uint8_t> room) : room_(room) {}

  // Nothing to read.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Takes what fits of count bytes; returns how many.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // The caller's buffer at the position when count bytes fit there.
  std::uint8_t* Room(std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  // Bytes written so far (the furthest position reached).
  std::int64_t Size() override { return static_cast<std::int64_t>(written_); }

 private:
  std::span<std::uint8_t> room_;  // the caller's buffer
  std::size_t position_ = 0;      // next byte to write, <= room_.size()
  std::size_t written_ = 0;       // end of the written part, <= room_.size()
};

// Takes every byte and keeps only the count.
class KOLT_API NullSink : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    if (count > 0) size_ += count;
    return count;
  }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return size_; }
  std::int64_t size() const { return size_; }

 private:
  std::int64_t size_ = 0;  // bytes written so far
};

}  // namespace kolt::api
