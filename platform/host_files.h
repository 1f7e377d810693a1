// SPDX-License-Identifier: MIT
// Host files as the tools see them: paths are the host's own (UTF-8), not
// DOS paths. What differs between POSIX and Windows lies behind these few
// calls, so the tools and the writer are the same code on both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__MINGW32__)
#define KOLT_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define KOLT_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

namespace kolt {

struct HostFileInfo {
  bool regular = false;             // a plain file (after following links)
  std::int64_t size = 0;            // bytes
  std::uint32_t dos_date_time = 0;  // modification time as a DOS local stamp
  // DOS attributes: read-only (from the write permissions on POSIX; there
  // archive is always set) or, on Windows, read-only, hidden, system and
  // archive as the system keeps them.
  std::uint16_t attributes = 0;
  // Modification time in the host's finest grain, for telling a change.
  std::int64_t modified = 0;
  // The file's identity: two names with the same pair are one file.
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
};
// What a host path names, following links; empty when it does not exist.
std::optional<HostFileInfo> QueryHostFile(const std::string& host_path);
// The same of an open descriptor (a TFileStream's Handle(), a HostFile's fd()).
std::optional<HostFileInfo> QueryOpenHostFile(int fd);

// The names in a folder (UTF-8, without "." and ".."), at any length of
// its path (Windows: the "\\?\" form of a long path works, which the C
// runtime's folder reading refuses). False, with error set to a
// LastSystemError() code, when the folder cannot be read in full; names
// then holds what was read.
bool ListHostFolder(const std::string& folder, std::vector<std::string>& names, int& error);

// A symbolic link (on Windows any reparse point: links and junctions);
// the path itself is looked at, not what it leads to.
bool IsHostLink(const std::string& host_path);

// Removes a file; false on failure.
bool RemoveHostFile(const std::string& host_path);

// The host path of a relative DOS name (1252, "\\" or "/" between
// segments, ended at a NUL) below a host folder, as TargetFolder resolves
// it: each segment converted alone, so no part of it is read as a drive.
std::string HostPathBelow(const std::string& host_folder, std::string_view dos_relative);

// A host folder's path without its trailing separator; a root ("/",
// "C:\\") keeps its own.
std::string WithoutTrailingSeparator(std::string folder);
// Why a host folder cannot be the target of an expansion, as the end of a
// sentence about it; empty when it can. On POSIX a backslash in its name:
// inside the component a backslash separates folders, so a folder named
// "a\\b" would be taken for a/b and the files written there.
std::optional<std::string> TargetFolderNameHazard(const std::string& folder);

// Standard input, output or error (0, 1, 2) is an interactive terminal or
// console.
bool IsHostTerminal(int fd);
// Writes UTF-8 text to a C stream; a Windows console gets it as UTF-16.
// KOLT_PRINTF_FORMAT(f, a) checks a printf-like function's arguments as
// the C library in use formats them (mingw-w64's own printf on Windows).
void WriteHostText(std::FILE* stream, std::string_view utf8);

// std::filesystem paths from and to UTF-8 host text: on Windows a narrow
// std::string is not taken as UTF-8 by the library.
std::filesystem::path FsPath(const std::string& utf8);
std::string FsText(const std::filesystem::path& path);
// The same with "/" as the separator on every host (a relative path as an
// entry name); a POSIX name keeps any backslash it holds.
std::string FsGenericText(const std::filesystem::path& path);
// path in the form the host opens at any length: on Windows, which caps a
// plain path at 260 characters, the absolute "\\?\" form (backslashes, no
// "." segments), which lifts the cap; elsewhere path itself.
std::filesystem::path FsLongPath(const std::filesystem::path& path);

}  // namespace kolt
