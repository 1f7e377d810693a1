// SPDX-License-Identifier: MIT
// A HostEntry from what stat tells, for the POSIX files that look at one.
#pragma once

#include <sys/stat.h>

#include "platform/host_file.h"

namespace kolt {

inline HostEntry HostEntryOf(const struct stat& st) {
  HostEntry entry;
  using Kind = HostEntry::Kind;
  entry.kind = S_ISREG(st.st_mode)    ? Kind::kRegular
               : S_ISDIR(st.st_mode)  ? Kind::kFolder
               : S_ISLNK(st.st_mode)  ? Kind::kLink
               : S_ISFIFO(st.st_mode) ? Kind::kFifo
               : S_ISSOCK(st.st_mode) ? Kind::kSocket
               : S_ISCHR(st.st_mode)  ? Kind::kCharDevice
                                      : Kind::kBlockDevice;
  entry.size = static_cast<std::int64_t>(st.st_size);
  entry.device = static_cast<std::uint64_t>(st.st_dev);
  entry.file_id = static_cast<std::uint64_t>(st.st_ino);
  entry.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  return entry;
}

}  // namespace kolt
