// SPDX-License-Identifier: MIT
// The DOS and system services the component and the launcher rely on,
// on a POSIX host. Paths are DOS paths (see dos_path.h).
//
// Attributes: read-only (0x01) clears every write permission of the file;
// hidden (0x02), system (0x04), volume (0x08), folder (0x10) and archive
// (0x20) have no POSIX meaning and are ignored. Without read-only, write
// permission for the owner is given back. On Windows (win32/) all four of
// read-only, hidden, system and archive are set as given, and DOS times are
// local times under the daylight-saving rule of their own date.
#pragma once

#include <cstdint>
#include <string_view>

#include "dos_attributes.h"
#include "host_file.h"
#include "streams.h"

namespace kolt {

// Free bytes of a drive (0 current, 1 A, 2 B, ...), clamped to
// 2,147,483,647; -1 when the drive is invalid. Drive 0 is the file system
// that holds host_hint (or the current folder when it is empty): on POSIX
// the "current drive" of a path is the file system it lands on.
std::int32_t DiskFree(int drive, std::string_view host_hint = {});

// A plain file (not a folder) of that name exists.
bool FileExists(std::string_view dos_path);
// A folder of that name exists.
bool DirectoryExists(std::string_view dos_path);
// Creates one folder; false on failure (errno set).
bool CreateFolder(std::string_view dos_path);
// Deletes one file; false on failure.
bool DeleteFileByName(std::string_view dos_path);
// Makes a folder the current one; false on failure.
bool ChangeFolder(std::string_view dos_path);

// Sets the modification (and access) time of an open file from a DOS packed
// date and time (high word date, low word time), read as local time.
// Returns false when the value is no valid time or the call fails.
bool SetFileDateTime(int fd, std::uint32_t dos_date_time);
// The same through an open file stream.
bool SetFileDateTime(TFileStream& file, std::uint32_t dos_date_time);
// The local time zone as the host had it when this was made, for a run that
// stamps many files: the host's own conversion may read the zone again at
// every call (POSIX mktime looks at its zone file each time). A change of
// zone during the run is not seen. Safe from several threads.
class LocalZone {
 public:
  LocalZone();
  // As UnixFromDosDateTime, in this zone.
  std::int64_t UnixFrom(std::uint32_t dos_date_time) const;
};
// SetFileDateTime with the zone of a run.
bool SetFileDateTime(TFileStream& file, std::uint32_t dos_date_time, const LocalZone& zone);
// Sets DOS attributes by name, as described above; false on failure. A
// link in the name is followed: prefer the form below for a file just
// written.
bool SetFileAttributes(std::string_view dos_path, std::uint16_t attributes);
// Sets DOS attributes through an open file, so they reach the file that was
// written whatever its name now points at. A read-only file stays writable
// through this stream until it is closed.
bool SetFileAttributes(TFileStream& file, std::uint16_t attributes);
// The same for a file whose permissions were just looked at (seen, through
// the same stream), so they need not be read again.
bool SetFileAttributes(TFileStream& file, std::uint16_t attributes, const HostEntry& seen);

// DOS packed local time of a POSIX time, clamped to 1980-01-01 00:00:00 ..
// 2107-12-31 23:59:58 (seconds rounded down to the 2-second grain).
std::uint32_t DosDateTimeFromUnix(std::int64_t unix_seconds);
// The POSIX time of a DOS packed local time; -1 when it is no valid time.
std::int64_t UnixFromDosDateTime(std::uint32_t dos_date_time);

// Milliseconds since an arbitrary start, wrapping at 2^32.
std::uint32_t GetTickCount();

}  // namespace kolt
