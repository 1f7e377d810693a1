// SPDX-License-Identifier: MIT
#include "platform/dos_services.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>

#include "platform/dos_path.h"

namespace kolt {
namespace {

std::int32_t FreeBytesAt(const std::string& host_folder) {
  struct statvfs vfs {};
  // Counts blocks open to unprivileged users, in units of f_frsize. The result is capped to fit
  // the signed 32-bit return, so 10 GiB free is told as 2147483647; -1 is kept for failure.
  if (::statvfs(host_folder.c_str(), &vfs) != 0) return -1;
  unsigned long long bytes =
      static_cast<unsigned long long>(vfs.f_bavail) * static_cast<unsigned long long>(vfs.f_frsize);
  return bytes > 2147483647ULL ? 2147483647 : static_cast<std::int32_t>(bytes);
}

// The nearest existing folder of a host path, so a target whose folders are
// not made yet still names the file system it will land on.
std::string NearestExistingFolder(std::string path) {
  // Cuts one component per round: "/a/b/c" is tried, then "/a/b", "/a" and at last "/". A relative
  // path that runs out of slashes ends at the current folder.
  while (!path.empty()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
    std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    path.resize(cut);
  }
  return ".";
}

// Permission bits after DOS attributes: only read-only has a meaning.
mode_t DosMode(mode_t current, std::uint16_t attributes) {
  // 0644 with read-only becomes 0444. Without it, 0444 becomes 0644: only the owner gets write
  // permission back, so clearing the attribute never opens a file to group or others.
  mode_t mode = current & 07777;
  if (attributes & kAttrReadOnly) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  return mode;
}

}  // namespace

// Drive 0 is the file system of the hint, or of the current folder when the hint is empty; 1 to 26
// stand for A to Z, so 3 asks for 'C'. Asking about a lettered drive may create its default
// folder, through DriveFolder.
std::int32_t DiskFree(int drive, std::string_view host_hint) {
  if (drive == 0) {
    return FreeBytesAt(host_hint.empty() ? std::string(".")
                                         : NearestExistingFolder(std::string(host_hint)));
  }
  if (drive < 1 || drive > 26) return -1;
  std::string folder = DriveFolder(static_cast<char>('A' + drive - 1));
  if (folder.empty()) return -1;
  return FreeBytesAt(folder);
}

// stat follows links, so a link to a regular file counts as a file and a dangling one does not
// exist.
bool FileExists(std::string_view dos_path) {
  struct stat st {};
  return ::stat(HostPath(dos_path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view dos_path) {
  struct stat st {};
  return ::stat(HostPath(dos_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(std::string_view dos_path) {
  return ::mkdir(HostPath(dos_path).c_str(), 0777) == 0;
}

bool DeleteFileByName(std::string_view dos_path) {
  // The path is converted once, so the check and the removal use the same name. As lstat does not
  // follow links, a link to a folder passes the check and the link itself is removed.
  std::string host = HostPath(dos_path);
  struct stat st {};
  // DOS deletes files only; a folder of that name stays.
  if (::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(host.c_str()) == 0;
}

bool ChangeFolder(std::string_view dos_path) {
  return ::chdir(HostPath(dos_path).c_str()) == 0;
}

// The high word is the date (7 bits of years since 1980, 4 of month, 5 of day), the low word the
// time (5 bits of hour, 6 of minute, 5 of two-second steps). 0x58215000 is thus 2024-01-01
// 10:00:00, read as local time. -1 means no valid time.
std::int64_t UnixFromDosDateTime(std::uint32_t dos_date_time) {
  unsigned time = dos_date_time & 0xFFFF;
  unsigned date = dos_date_time >> 16;
  std::tm tm{};
  tm.tm_year = static_cast<int>((date >> 9) + 80);
  tm.tm_mon = static_cast<int>(((date >> 5) & 0x0F)) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  // The bit fields can hold more than a date allows, such as month 15 or second 62. A day too
  // large for its month still passes, and mktime carries it over: 30 February 2023 becomes 2
  // March.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59) {
    return -1;
  }
  // Negative lets mktime work out itself whether summer time applies; 0 would force standard time.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? -1 : static_cast<std::int64_t>(t);
}

// The inverse in local time, at two-second precision: second 59 is stored as 29 and comes back as
// 58. Years outside 1980 to 2107, the span of the 7-bit field, are clamped to the nearest end so
// they cannot spill into other bits.
std::uint32_t DosDateTimeFromUnix(std::int64_t unix_seconds) {
  auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return (1u << 5 | 1u) << 16;
  int year = tm.tm_year + 1900;
  if (year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  if (year > 2107) {
    return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  }
  auto date = static_cast<std::uint32_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  auto time = static_cast<std::uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

bool SetFileDateTime(int fd, std::uint32_t dos_date_time) {
  std::int64_t t = UnixFromDosDateTime(dos_date_time);
  if (t < 0) return false;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(t);
  times[0].tv_nsec = 0;
  // Access and modification time are both set to the same moment.
  times[1] = times[0];
  return ::futimens(fd, times) == 0;
}

bool SetFileAttributes(std::string_view dos_path, std::uint16_t attributes) {
  std::string host = HostPath(dos_path);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return false;
  mode_t mode = DosMode(st.st_mode, attributes);
  // When the bits already fit, chmod is skipped, so the call also succeeds on a file whose mode
  // this user may not change.
  return mode == (st.st_mode & 07777) || ::chmod(host.c_str(), mode) == 0;
}

bool SetFileDateTime(TFileStream& file, std::uint32_t dos_date_time) {
  return SetFileDateTime(file.Handle(), dos_date_time);
}

bool SetFileAttributes(TFileStream& file, std::uint16_t attributes) {
  struct stat st {};
  if (::fstat(file.Handle(), &st) != 0) return false;
  mode_t mode = DosMode(st.st_mode, attributes);
  return mode == (st.st_mode & 07777) || ::fchmod(file.Handle(), mode) == 0;
}

bool SetFileAttributes(TFileStream& file, std::uint16_t attributes, const HostEntry& seen) {
  // The permissions in seen save an fstat, so they must still be the file's current ones. An entry
  // of another kind, such as that of a failed look, falls back to asking the descriptor.
  if (seen.kind != HostEntry::Kind::kRegular) return SetFileAttributes(file, attributes);
  const auto current = static_cast<mode_t>(seen.permissions);
  const mode_t mode = DosMode(current, attributes);
  return mode == current || ::fchmod(file.Handle(), mode) == 0;
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last, and grouped in eras of 400 years,
  // or 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388
  // + 135080 - 719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The zone's offset from UTC at t; false when the host cannot tell.
bool OffsetAt(std::int64_t t, long& offset) {
  const auto tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (::localtime_r(&tt, &tm) == nullptr) return false;
  offset = tm.tm_gmtoff;
  return true;
}

}  // namespace

// localtime_r reads the zone once, where mktime reads it at every call.
LocalZone::LocalZone() {
  ::tzset();
}

// Gives what UnixFromDosDateTime gives, but avoids mktime where it can. The fields are first taken
// as if they were UTC, then the zone's offset is subtracted: 10:00 at offset 7200 is 08:00 UTC.
std::int64_t LocalZone::UnixFrom(std::uint32_t dos_date_time) const {
  const unsigned time = dos_date_time & 0xFFFF;
  const unsigned date = dos_date_time >> 16;
  const unsigned year = (date >> 9) + 1980, month = (date >> 5) & 0x0F, day = date & 0x1F;
  const unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, second = (time & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return -1;
  const std::int64_t as_utc =
      DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // One offset for the whole day around it: no change of zone near, so the
  // local time has one answer. Else (and for days a month lacks, which
  // mktime carries over) the host's own conversion decides.
  long before = 0, after = 0;
  if (OffsetAt(as_utc - 86400, before) && OffsetAt(as_utc + 86400, after) && before == after) {
    const auto t = static_cast<std::time_t>(as_utc - before);
    std::tm tm{};
    // Converting back must give the same fields. 30 February fails here, since the day count has
    // already run on into March, and goes to mktime.
    if (::localtime_r(&t, &tm) != nullptr && tm.tm_mday == static_cast<int>(day) &&
        tm.tm_mon + 1 == static_cast<int>(month) && tm.tm_year + 1900 == static_cast<int>(year) &&
        tm.tm_hour == static_cast<int>(hour) && tm.tm_min == static_cast<int>(minute) &&
        tm.tm_sec == static_cast<int>(second)) {
      return static_cast<std::int64_t>(t);
    }
  }
  return UnixFromDosDateTime(dos_date_time);
}

bool SetFileDateTime(TFileStream& file, std::uint32_t dos_date_time, const LocalZone& zone) {
  const std::int64_t t = zone.UnixFrom(dos_date_time);
  if (t < 0) return false;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(t);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::futimens(file.Handle(), times) == 0;
}

// Wraps to 0 after 2^32 milliseconds, about 49.7 days. Unsigned subtraction of two readings stays
// right across one wrap. The steady clock keeps changes of the system time out of it.
std::uint32_t GetTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

}  // namespace kolt
