// SPDX-License-Identifier: MIT
// DOS services on Windows: the wide API on the paths of dos_path.h.
#include "platform/dos_services.h"

#include <io.h>

#include <string>

#include "platform/dos_path.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

// The names of dos_services.h are the contract; the macros would rename them.
#undef SetFileAttributes

namespace kolt {
namespace {

// The functions below that take a DOS path convert it here, so one name means the same file to
// each of them.
std::wstring Wide(std::string_view dos_path) {
  return win32::Utf8ToWide(HostPath(dos_path));
}

constexpr std::int64_t kTicksPerSecond = 10000000;            // FILETIME counts 100 ns
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;  // 1970-01-01 in FILETIME

std::int64_t TicksOf(const FILETIME& ft) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

FILETIME FileTimeOf(std::int64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return ft;
}

// The UTC instant of a DOS local time, with the daylight-saving rule of the
// stamp's own date (the current offset would be an hour off half the year).
// Days past the month's end roll over as mktime does on POSIX.
bool UtcOfDosDateTime(std::uint32_t dos_date_time, FILETIME& utc) {
  // The date is the high word (7 bits year from 1980, 4 month, 5 day), the time the low word (5
  // bits hour, 6 minute, 5 second halved). 0x58CF63C5 gives 2024-06-15 12:30:10.
  unsigned time = dos_date_time & 0xFFFF;
  unsigned date = dos_date_time >> 16;
  unsigned month = (date >> 5) & 0x0F;
  unsigned day = date & 0x1F;
  unsigned hour = time >> 11;
  unsigned minute = (time >> 5) & 0x3F;
  unsigned second = (time & 0x1F) * 2;
  // A zero stamp fails here, its month being 0. The seconds field can hold 30 and 31, which would
  // mean 60 and 62 and are refused too.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  SYSTEMTIME first{};
  // Starts from the first of the month because SystemTimeToFileTime refuses a day the month lacks.
  // The day is added as ticks instead: 30 February 2023 is 1 February plus 29 days, so 2 March.
  first.wYear = static_cast<WORD>((date >> 9) + 1980);
  first.wMonth = static_cast<WORD>(month);
  first.wDay = 1;
  FILETIME base;
  if (!::SystemTimeToFileTime(&first, &base)) return false;
  std::int64_t ticks = TicksOf(base) + ((static_cast<std::int64_t>(day) - 1) * 86400 + hour * 3600 +
                                        minute * 60 + second) *
                                           kTicksPerSecond;
  SYSTEMTIME local;
  // These ticks still count local time. FILETIME serves only to split the sum into calendar fields
  // again; the zone is applied in the next conversion.
  FILETIME as_local = FileTimeOf(ticks);
  if (!::FileTimeToSystemTime(&as_local, &local)) return false;
  SYSTEMTIME universal;
  if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal)) return false;
  return ::SystemTimeToFileTime(&universal, &utc) != 0;
}

// The nearest existing folder of a host path, so a target whose folders are
// not made yet still names the drive it will land on.
std::wstring NearestExistingFolder(std::wstring path) {
  // For "C:\out\new\a.txt" with only "C:\out" present, the whole name, then "C:\out\new", then
  // "C:\out" are tried. An existing file does not count, so its parent is taken.
  while (!path.empty()) {
    DWORD a = ::GetFileAttributesW(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return path;
    std::size_t cut = path.find_last_of(L"\\/");
    // A relative name with no separator left lies in the current folder.
    if (cut == std::wstring::npos) return L".";
    // Keep the root of "C:\" or "\".
    if (cut == 0 || (cut == 2 && path[1] == L':')) return path.substr(0, cut + 1);
    path.resize(cut);
  }
  return L".";
}

std::int32_t FreeBytesAt(const std::wstring& folder) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return -1;
  // The result is a signed 32-bit count with -1 for failure, so a disk with more than 2^31 - 1
  // bytes free reports exactly that maximum.
  return available.QuadPart > 2147483647ULL ? 2147483647
                                            : static_cast<std::int32_t>(available.QuadPart);
}

}  // namespace

std::int32_t DiskFree(int drive, std::string_view host_hint) {
  // Drive 0 goes by the hint, a UTF-8 host path rather than a DOS path, or by the current folder
  // when it is empty. Drives 1 to 26 are A to Z, so 3 asks for "C:\".
  if (drive == 0) {
    return FreeBytesAt(host_hint.empty() ? std::wstring(L".")
                                         : NearestExistingFolder(win32::Utf8ToWide(host_hint)));
  }
  if (drive < 1 || drive > 26) return -1;
  return FreeBytesAt(win32::Utf8ToWide(DriveFolder(static_cast<char>('A' + drive - 1))));
}

bool FileExists(std::string_view dos_path) {
  DWORD a = ::GetFileAttributesW(Wide(dos_path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(std::string_view dos_path) {
  DWORD a = ::GetFileAttributesW(Wide(dos_path).c_str());
  // The invalid value has all bits set, the directory bit among them, so without the first test a
  // missing path would pass for a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateFolder(std::string_view dos_path) {
  // Makes the last folder of the path only; it fails when the parent is missing or the name
  // already exists.
  return ::CreateDirectoryW(Wide(dos_path).c_str(), nullptr) != 0;
}

bool DeleteFileByName(std::string_view dos_path) {
  return ::DeleteFileW(Wide(dos_path).c_str()) != 0;
}

bool ChangeFolder(std::string_view dos_path) {
  // The current folder belongs to the whole process, so relative names and DiskFree(0) without a
  // hint follow it from here on.
  return ::SetCurrentDirectoryW(Wide(dos_path).c_str()) != 0;
}

std::int64_t UnixFromDosDateTime(std::uint32_t dos_date_time) {
  FILETIME utc;
  // No valid stamp can yield -1, as the earliest year, 1980, lies well after the Unix epoch.
  if (!UtcOfDosDateTime(dos_date_time, utc)) return -1;
  return (TicksOf(utc) - kUnixEpochTicks) / kTicksPerSecond;
}

std::uint32_t DosDateTimeFromUnix(std::int64_t unix_seconds) {
  constexpr std::uint32_t kFirst = (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  // The last time the format can hold, 2107-12-31 23:59:58; seconds are stored halved, hence 29.
  constexpr std::uint32_t kLast =
      ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  // Far outside 1980..2107 in any zone; keeps the tick count in range.
  if (unix_seconds < 0) return kFirst;
  if (unix_seconds > 4354819200LL) return kLast;
  FILETIME utc = FileTimeOf(unix_seconds * kTicksPerSecond + kUnixEpochTicks);
  SYSTEMTIME universal, local;
  if (!::FileTimeToSystemTime(&utc, &universal) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return kFirst;
  }
  // Tested on the local year, since the zone can move an instant across a limit and the 7-bit year
  // field holds only 1980 to 2107.
  if (local.wYear < 1980) return kFirst;
  if (local.wYear > 2107) return kLast;
  auto date =
      static_cast<std::uint32_t>((local.wYear - 1980) << 9 | local.wMonth << 5 | local.wDay);
  // Halving drops an odd second: 12:30:11 is stored with 5 and reads back as 12:30:10.
  auto time =
      static_cast<std::uint32_t>(local.wHour << 11 | local.wMinute << 5 | local.wSecond / 2);
  return date << 16 | time;
}

bool SetFileDateTime(int fd, std::uint32_t dos_date_time) {
  FILETIME utc;
  if (!UtcOfDosDateTime(dos_date_time, utc)) return false;
  auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return false;
  // Sets the last access and last write times alike; the null leaves the creation time as it is.
  // The handle still belongs to the descriptor, so it is not closed here.
  return ::SetFileTime(handle, nullptr, &utc, &utc) != 0;
}

bool SetFileAttributes(std::string_view dos_path, std::uint16_t attributes) {
  // Other bits, such as the directory bit, are dropped. When none of the four remains, the normal
  // attribute is set, which clears them on the file.
  DWORD a = attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
  return ::SetFileAttributesW(Wide(dos_path).c_str(), a == 0 ? FILE_ATTRIBUTE_NORMAL : a) != 0;
}

bool SetFileDateTime(TFileStream& file, std::uint32_t dos_date_time) {
  return SetFileDateTime(file.Handle(), dos_date_time);
}

// Windows converts through its own zone data, read once by the system.
LocalZone::LocalZone() = default;

std::int64_t LocalZone::UnixFrom(std::uint32_t dos_date_time) const {
  return UnixFromDosDateTime(dos_date_time);
}

bool SetFileDateTime(TFileStream& file, std::uint32_t dos_date_time, const LocalZone&) {
  return SetFileDateTime(file.Handle(), dos_date_time);
}

bool SetFileAttributes(TFileStream& file, std::uint16_t attributes, const HostEntry&) {
  return SetFileAttributes(file, attributes);
}

bool SetFileAttributes(TFileStream& file, std::uint16_t attributes) {
  auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.Handle()));
  if (handle == INVALID_HANDLE_VALUE) return false;
  // Zero times leave the times alone.
  FILE_BASIC_INFO info{};
  DWORD a = attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
  // A zero here would mean "leave the attributes alone", so clearing them takes the explicit
  // normal attribute.
  info.FileAttributes = a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info) != 0;
}

std::uint32_t GetTickCount() {
  // Keeps the low 32 bits of the milliseconds since the system started, which wrap to 0 after
  // about 49.7 days. An unsigned 32-bit difference of two readings stays right across one wrap.
  return static_cast<std::uint32_t>(::GetTickCount64());
}

}  // namespace kolt
