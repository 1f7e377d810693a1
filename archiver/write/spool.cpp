// SPDX-License-Identifier: MIT
#include "archiver/write/spool.h"

#include <algorithm>
#include <memory>

#include "platform/exceptions.h"

namespace kolt {

Spool::Spool(bool in_memory, std::int64_t expected, const std::string& folder,
             std::function<void(std::int64_t)> on_write)
    : in_memory_(in_memory), on_write_(std::move(on_write)) {
  if (in_memory_) {
    // An expected size below zero is raised to 0 first; cast to size_t as it stands, -1 would
    // become an enormous request and reserve would throw.
    memory_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(expected, 0)));
  } else {
    file_ = CreateUnnamedTemporary(folder);
  }
}

Spool::~Spool() = default;

std::int64_t Spool::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (on_write_) on_write_(size_ + count);
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  if (in_memory_) {
    memory_.insert(memory_.end(), p, p + count);
  } else {
    std::int64_t done = WriteHostAt(file_->fd(), size_, p, count);
    if (done < count) {
      // A short write still advances size_ by what landed: with 4096 bytes asked and 1000 written,
      // size_ grows by 1000 and 1000 is returned. A negative result counts as 0.
      size_ += std::max<std::int64_t>(done, 0);
      return std::max<std::int64_t>(
          done, 0);  // the frame's whole-block write turns this into EWriteError
    }
  }
  size_ += count;
  return count;
}

void Spool::CopyTo(TStream& out) {
  if (in_memory_) {
    out.WriteBuffer(memory_.data(), size_);
    return;
  }
  constexpr std::int64_t kChunk = 1 << 20;
  auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  // Moves on by what arrived, so a short read only costs another turn; with full reads, 2.5 MiB
  // goes out as 1, 1 and 0.5 MiB.
  for (std::int64_t pos = 0; pos < size_;) {
    std::int64_t want = std::min(kChunk, size_ - pos);
    std::int64_t n = ReadHostAt(file_->fd(), pos, buffer.get(), want);
    if (n <= 0) {
      throw EReadError("Stream read error on a temporary file. " +
                       SystemErrorText(LastSystemError()));
    }
    out.WriteBuffer(buffer.get(), n);
    pos += n;
  }
}

void Spool::Release() {
  // Swapping with an empty temporary gives the block back at once; clear() would keep its
  // capacity.
  std::vector<std::uint8_t>().swap(memory_);
  file_.reset();
  size_ = 0;
}

}  // namespace kolt
