// SPDX-License-Identifier: MIT
#include "archiver/api/span_stream.h"

#include <algorithm>
#include <cstring>

namespace kolt::api {
namespace {

// The position a seek asks for, or -1 before the start.
std::int64_t SeekTarget(std::int64_t offset, SeekOrigin origin, std::size_t position,
                        std::size_t size) {
  std::int64_t base = origin == SeekOrigin::kBeginning ? 0
                      : origin == SeekOrigin::kCurrent ? static_cast<std::int64_t>(position)
                                                       : static_cast<std::int64_t>(size);
  std::int64_t p = base + offset;
  // A target past the end is returned as it is: SpanSource keeps it, SpanSink refuses it.
  return p < 0 ? -1 : p;
}

}  // namespace

std::int64_t SpanSource::Read(void* buffer, std::int64_t count) {
  // Seek can leave the position past the end, where the unsigned subtraction below would wrap, so
  // that case returns first.
  if (count <= 0 || position_ >= bytes_.size()) return 0;
  std::size_t n = std::min(static_cast<std::size_t>(count), bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return static_cast<std::int64_t>(n);
}

// Read without the copy: the pointer leads into the caller's own bytes and the position moves on
// as in Read. With 3 bytes left and 10 asked for, got is 3; at the end it is 0 and the result
// null.
const std::uint8_t* SpanSource::Lend(std::int64_t count, std::int64_t& got) {
  got = 0;
  if (count <= 0 || position_ >= bytes_.size()) return nullptr;
  const std::size_t n = std::min(static_cast<std::size_t>(count), bytes_.size() - position_);
  const std::uint8_t* at = bytes_.data() + position_;
  position_ += n;
  got = static_cast<std::int64_t>(n);
  return at;
}

std::int64_t SpanSource::Write(const void*, std::int64_t) {
  return 0;
}

std::int64_t SpanSource::Seek(std::int64_t offset, SeekOrigin origin) {
  std::int64_t p = SeekTarget(offset, origin, position_, bytes_.size());
  if (p >= 0) position_ = static_cast<std::size_t>(p);
  return p;
}

std::int64_t SpanSink::Read(void*, std::int64_t) {
  return 0;
}

// Takes what fits: with 4 bytes of room left, a write of 10 stores 4 and returns 4.
std::int64_t SpanSink::Write(const void* buffer, std::int64_t count) {
  if (count <= 0 || position_ >= room_.size()) return 0;
  std::size_t n = std::min(static_cast<std::size_t>(count), room_.size() - position_);
  // Bytes written in place (see Room) are there already.
  if (buffer != room_.data() + position_) std::memcpy(room_.data() + position_, buffer, n);
  position_ += n;
  // The furthest byte reached, so going back to overwrite earlier bytes does not shrink it.
  written_ = std::max(written_, position_);
  return static_cast<std::int64_t>(n);
}

// All or nothing, unlike Write. Nothing is counted here: the caller fills the space and then
// passes the same pointer to Write, which moves the position.
std::uint8_t* SpanSink::Room(std::int64_t count) {
  if (count <= 0 || position_ > room_.size() ||
      static_cast<std::size_t>(count) > room_.size() - position_) {
    return nullptr;
  }
  return room_.data() + position_;
}

std::int64_t SpanSink::Seek(std::int64_t offset, SeekOrigin origin) {
  // A seek from the end counts from the bytes written, not from the size of the room.
  std::int64_t p = SeekTarget(offset, origin, position_, written_);
  // A sink cannot move past its room; such a seek fails and changes nothing.
  if (p < 0 || p > static_cast<std::int64_t>(room_.size())) return -1;
  position_ = static_cast<std::size_t>(p);
  return p;
}

}  // namespace kolt::api
