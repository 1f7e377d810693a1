/*
 * Joins an encoded archive header held in memory and the base stream from a given offset on into
 * one readable, seekable view. Reads and seeks share position_, which counts from the view's first
 * byte. Each read that needs the base places it anew, so others may move the base between calls.
 */
#include "archiver/api/archive_tail.h"

#include <algorithm>
#include <cstring>

namespace kolt::api {

ArchiveTail::ArchiveTail(TStream& base, const TArchiveHeader& header, std::int64_t from)
    : base_(base), from_(from) {
  EncodeArchiveHeader(header, header_);
}

std::int64_t ArchiveTail::Read(void* buffer, std::int64_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  if (count > 0 && position_ < kHeader) {
    done = std::min(count, kHeader - position_);
    std::memcpy(out, header_ + position_, static_cast<std::size_t>(done));
    position_ += done;
  }
  if (done < count) {
    // When the base cannot be placed, header bytes already copied still count.
    if (base_.Seek(base_position(), SeekOrigin::kBeginning) < 0) return done;
    std::int64_t n = base_.Read(out + done, count - done);
    if (n > 0) {
      position_ += n;
      done += n;
    }
  }
  return done;
}

std::int64_t ArchiveTail::Seek(std::int64_t offset, SeekOrigin origin) {
  std::int64_t base = origin == SeekOrigin::kBeginning ? 0
                      : origin == SeekOrigin::kCurrent ? position_
                                                       : Size();
  // A refused seek leaves position_ unchanged.
  if (base < 0 || base + offset < 0) return -1;
  position_ = base + offset;
  return position_;
}

std::int64_t ArchiveTail::Size() {
  std::int64_t size = base_.Size();
  return size < 0 ? -1 : kHeader + std::max<std::int64_t>(size - from_, 0);
}

}  // namespace kolt::api
