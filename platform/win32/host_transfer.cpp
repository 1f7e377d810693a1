// SPDX-License-Identifier: MIT
// The positioned transfers, apart from the rest of host_file.cpp: a reader
// of streams needs only these, and a PE image keeps every function of an
// object it links.
#include <io.h>

#include <algorithm>
#include <cstdint>

#include "platform/host_file.h"
#include "platform/win32/windows_api.h"

namespace kolt {
namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

OVERLAPPED At(std::int64_t position) {
  OVERLAPPED at{};
  auto where = static_cast<std::uint64_t>(position);
  at.Offset = static_cast<DWORD>(where);
  at.OffsetHigh = static_cast<DWORD>(where >> 32);
  return at;
}

}  // namespace

std::int64_t ReadHostAt(int fd, std::int64_t position, void* buffer, std::int64_t count) {
  HANDLE h = HandleOf(fd);
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(count - done, 1 << 30));
    DWORD n = 0;
    OVERLAPPED at = At(position + done);
    if (!::ReadFile(h, p + done, chunk, &n, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      if (done == 0) return -1;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t WriteHostAt(int fd, std::int64_t position, const void* buffer, std::int64_t count) {
  HANDLE h = HandleOf(fd);
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(count - done, 1 << 30));
    DWORD n = 0;
    OVERLAPPED at = At(position + done);
    if (!::WriteFile(h, p + done, chunk, &n, &at)) {
      if (done == 0) return -1;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace kolt
