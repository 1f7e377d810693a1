// SPDX-License-Identifier: MIT
// The positioned transfers, apart from the rest of host_file.cpp, as in its
// Windows twin (where a linked object brings every function it holds).
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/host_file.h"

namespace kolt {

std::int64_t ReadHostAt(int fd, std::int64_t position, void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, p + done, static_cast<std::size_t>(count - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0) return -1;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t WriteHostAt(int fd, std::int64_t position, const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd, p + done, static_cast<std::size_t>(count - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0) return -1;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

}  // namespace kolt
