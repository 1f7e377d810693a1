// SPDX-License-Identifier: MIT
#include "archiver/write/entry_input.h"

#include <algorithm>
#include <cstring>

#include "archiver/write/writer_rules.h"
#include "platform/host_file.h"

namespace kolt {
namespace {

// Serves an entry's bytes by position, from a host file or from memory, and layers a sequential
// stream on top. The file input fixes its size and state at open, then copies a small file into
// memory. Inputs keep no cursor; each stream holds its own, so several can share one input. Change
// checks go back to the open file even when its content was preloaded.
constexpr std::int64_t kMaxLongint = 2147483647;

std::int64_t PreadAll(int fd, std::int64_t pos, void* buffer, std::int64_t n,
                      const std::string& name) {
  std::int64_t got = ReadHostAt(fd, pos, buffer, n);
  // Only a negative result is an error; a short count goes back to the caller, who takes it as the
  // end of the source.
  if (got < 0) {
    throw EReadError("Stream read error on \"" + name + "\". " +
                     SystemErrorText(LastSystemError()));
  }
  return got;
}

}  // namespace

FileEntryInput::FileEntryInput(const std::string& host_path, std::int64_t preload) {
  // Checked before the open: opening a device may do more than read it.
  std::optional<HostFileInfo> info = QueryHostFile(host_path);
  if (!info || !info->regular) {
    throw EFOpenError("Cannot open file \"" + host_path + "\". Not a regular file");
  }
  file_ = writer_rules::OpenSource(host_path);
  // Asked again through the descriptor, because the path may have come to name another file since
  // the first check.
  info = QueryOpenHostFile(file_->fd());
  if (!info || !info->regular) {
    throw EFOpenError("Cannot open file \"" + host_path + "\". Not a regular file");
  }
  opened_ = *info;
  size_ = opened_.size;
  if (size_ > kMaxLongint) {
    throw WriterError("\"" + host_path + "\" is larger than 2,147,483,647 bytes");
  }
  if (size_ <= preload) {
    data_.resize(static_cast<std::size_t>(size_));
    preload_got_ = PreadAll(file_->fd(), 0, data_.data(), size_, host_path);
    preloaded_ = true;
  }
}

std::int64_t FileEntryInput::ReadAt(std::int64_t pos, void* buffer, std::int64_t n) {
  if (!preloaded_) return PreadAll(file_->fd(), pos, buffer, n, Describe());
  if (pos >= size_) {
    // Past the recorded size only growth is of interest; the file tells.
    return PreadAll(file_->fd(), pos, buffer, n, Describe());
  }
  // Bounded by what the preload got, not size_, so the zero-filled tail of data_ is never served.
  // With size_ 10 and 6 bytes got, pos 4 and n 8 give 2; pos 7 gives 0.
  std::int64_t take = std::clamp<std::int64_t>(preload_got_ - pos, 0, n);
  if (take > 0) std::memcpy(buffer, data_.data() + pos, static_cast<std::size_t>(take));
  return take;
}

bool FileEntryInput::ChangedSinceOpen() {
  std::optional<HostFileInfo> now = QueryOpenHostFile(file_->fd());
  // A failed query counts as a change.
  return !now || now->size != opened_.size || now->modified != opened_.modified;
}

std::int64_t MemoryEntryInput::ReadAt(std::int64_t pos, void* buffer, std::int64_t n) {
  std::int64_t take = std::clamp<std::int64_t>(Size() - pos, 0, n);
  if (take > 0) std::memcpy(buffer, bytes_.data() + pos, static_cast<std::size_t>(take));
  return take;
}

std::int64_t EntryInputStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  std::int64_t n = input_.ReadAt(position_, buffer, count);
  // Both counters move before the callback, so they include this read even if it throws.
  position_ += n;
  delivered_ += n;
  if (n > 0 && on_read_) on_read_(n);
  return n;
}

std::int64_t EntryInputStream::Seek(std::int64_t offset, SeekOrigin origin) {
  std::int64_t base = origin == SeekOrigin::kBeginning ? 0
                      : origin == SeekOrigin::kCurrent ? position_
                                                       : input_.Size();
  // A negative target leaves the position alone: size 10 with offset -12 from the end is ignored.
  // Targets past the end are accepted. delivered_ is untouched, so bytes read again count again.
  if (base + offset >= 0) position_ = base + offset;
  return position_;
}

}  // namespace kolt
