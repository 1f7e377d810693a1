// SPDX-License-Identifier: MIT
// Streams that misbehave on purpose, and what the fault tests observe.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace kolt::test {

// A read-only stream over bytes whose reads can come up short or fail.
class FaultySource : public TStream {
 public:
  explicit FaultySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::size_t max_read = 0;     // every read delivers at most this many; 0: no limit
  std::int64_t short_at = -1;   // the first read that would pass this offset stops at it
  std::int64_t fail_from = -1;  // reads at or past this offset deliver nothing

  std::int64_t Read(void* buffer, std::int64_t count) override {
    auto pos = static_cast<std::int64_t>(position_);
    auto size = static_cast<std::int64_t>(bytes_.size());
    if (count <= 0 || pos >= size) return 0;
    if (fail_from >= 0 && pos >= fail_from) return 0;
    std::int64_t n = std::min(count, size - pos);
    if (max_read != 0) n = std::min<std::int64_t>(n, static_cast<std::int64_t>(max_read));
    if (fail_from >= 0) n = std::min(n, fail_from - pos);
    if (short_at > pos && short_at < pos + n) {
      n = short_at - pos;
      short_at = -1;
    }
    std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += static_cast<std::size_t>(n);
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    std::int64_t base = origin == SeekOrigin::kBeginning ? 0
                        : origin == SeekOrigin::kCurrent ? static_cast<std::int64_t>(position_)
                                                         : static_cast<std::int64_t>(bytes_.size());
    if (base + offset < 0) return -1;
    position_ = static_cast<std::size_t>(base + offset);
    return base + offset;
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::vector<std::uint8_t> bytes_;  // the content
  std::size_t position_ = 0;         // next byte to deliver
};

// A destination with room for `capacity` bytes: the write that reaches the
// limit takes only what fits, every later one nothing, as a full disk does.
class FullDestination : public TStream {
 public:
  explicit FullDestination(std::int64_t capacity) : capacity_(capacity) {}

  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    std::int64_t room = capacity_ - static_cast<std::int64_t>(bytes_.size());
    std::int64_t n = std::clamp<std::int64_t>(count, 0, std::max<std::int64_t>(room, 0));
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), p, p + n);
    return n;
  }
  std::int64_t Seek(std::int64_t, SeekOrigin) override {
    return static_cast<std::int64_t>(bytes_.size());
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::int64_t capacity_;            // bytes it will ever take
  std::vector<std::uint8_t> bytes_;  // what it took
};

// Open file descriptors of this process: equal before and after an
// operation when it closed what it opened.
#ifdef _WIN32
// Windows: the process's open handles.
inline int OpenDescriptors() {
  DWORD n = 0;
  return ::GetProcessHandleCount(::GetCurrentProcess(), &n) ? static_cast<int>(n) : -1;
}
#else
inline int OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
  ::closedir(dir);
  return n;
}
#endif

}  // namespace kolt::test
