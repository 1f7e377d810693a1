// SPDX-License-Identifier: MIT
// What every stream shares on both hosts: the whole-buffer forms, copying,
// size by seeking, and the memory stream.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace kolt {

// Measures by moving: it notes the position, seeks to the end and goes back, so the stream must
// not be in use elsewhere meanwhile. A Seek that refuses kEnd with -1 makes the size -1.
std::int64_t TStream::Size() {
  std::int64_t here = Position();
  std::int64_t end = Seek(0, SeekOrigin::kEnd);
  Seek(here, SeekOrigin::kBeginning);
  return end;
}

namespace {

// "Stream read error", with the stream's name and the system's reason
// when there are any.
std::string ShortTransferText(const TStream& stream, const char* what, int error_number) {
  // Appended in place: no temporaries, so less code on this cold path.
  std::string text = "Stream ";
  text += what;
  text += " error";
  const std::string name = stream.Describe();
  if (!name.empty()) {
    text += " on \"";
    text += name;
    text += '"';
  }
  if (error_number != 0) {
    text += ". ";
    text += SystemErrorText(error_number);
  }
  return text;
}

}  // namespace

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // Without this, a transfer cut short by the end of the data would be reported with an error left
  // over from an earlier call.
  ClearSystemError();
  if (count > 0 && Read(buffer, count) != count) {
    throw EReadError(ShortTransferText(*this, "read", LastSystemError()));
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  ClearSystemError();
  if (count > 0 && Write(buffer, count) != count) {
    throw EWriteError(ShortTransferText(*this, "write", LastSystemError()));
  }
}

// A count of 0 means the whole source from its start; any other count goes on from the source's
// current position. 150000 bytes move as 65536, 65536 and 18928. A source that ends early raises
// in ReadBuffer, and chunks already written stay written.
std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr std::int64_t kChunk = 65536;
  auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  std::int64_t left = count;
  while (left > 0) {
    std::int64_t n = std::min(left, kChunk);
    source.ReadBuffer(buffer.get(), n);
    WriteBuffer(buffer.get(), n);
    left -= n;
  }
  return count;
}

void TStream::SetSize(std::int64_t) {
  throw EWriteError("Stream cannot be resized");
}

// --- TMemoryStream -----------------------------------------------------------

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  // Seek may leave the position beyond the end; returning here keeps the unsigned subtraction
  // below from wrapping.
  if (count <= 0 || position_ >= bytes_.size()) return 0;
  std::size_t n = std::min(static_cast<std::size_t>(count), bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return static_cast<std::int64_t>(n);
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  auto n = static_cast<std::size_t>(count);
  // Grows only when the write passes the end: with 4 bytes held and position 10, writing 3 makes
  // the size 13.
  if (position_ + n > bytes_.size()) bytes_.resize(position_ + n);
  std::memcpy(bytes_.data() + position_, buffer, n);
  position_ += n;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
  std::int64_t base = origin == SeekOrigin::kBeginning ? 0
                      : origin == SeekOrigin::kCurrent ? static_cast<std::int64_t>(position_)
                                                       : static_cast<std::int64_t>(bytes_.size());
  std::int64_t p = base + offset;
  // A refused seek leaves the position as it was, while one past the end is accepted.
  if (p < 0) return -1;
  position_ = static_cast<std::size_t>(p);
  return p;
}

void TMemoryStream::SetSize(std::int64_t size) {
  bytes_.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  // Shrinking pulls the position back to the new end; growing leaves it alone.
  position_ = std::min(position_, bytes_.size());
}

}  // namespace kolt
