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

namespace kolt {

struct HostFileInfo {
  bool regular = false;             // a plain file (after following links)
  std::int64_t size = 0;            // bytes
  std::uint32_t dos_date_time = 0;  // modification time as a DOS local stamp
  // DOS attributes: read-only (from the write permissions on POSIX; there
  // archive is always set) or, on Windows, read-only, hidden, system and
  // archive as the system keeps them.
  std::uint16_t attributes = 0;
};
// What a host path names, following links; empty when it does not exist.
std::optional<HostFileInfo> QueryHostFile(const std::string& host_path);

// The names in a folder (UTF-8, without "." and ".."), at any length of
// its path (Windows: the "\\?\" form of a long path works, which the C
// runtime's folder reading refuses). False, with error set to a
// LastSystemError() code, when the folder cannot be read in full; names
// then holds what was read.
bool ListHostFolder(const std::string& folder, std::vector<std::string>& names, int& error);

// A symbolic link (on Windows any reparse point: links and junctions);
// the path itself is looked at, not what it leads to.
bool IsHostLink(const std::string& host_path);

// Creates a new empty file beside target, readable and writable by its
// creator, and returns its path; empty on failure (LastSystemError()).
std::string CreateHostTempFileBeside(const std::string& target);
// Puts from in place of to in one step (rename; MoveFileExW replacing on
// Windows); false on failure (LastSystemError()).
bool ReplaceHostFile(const std::string& from, const std::string& to);
// Removes a file; false on failure.
bool RemoveHostFile(const std::string& host_path);
// Gives a file the permissions of another plus the owner's read, write and
// execute (a launcher written by the tools stays runnable); a no-op on
// Windows, where a file's name makes it a program.
void CopyHostPermissions(const std::string& from, const std::string& to);

// Standard input, output or error (0, 1, 2) is an interactive terminal or
// console.
bool IsHostTerminal(int fd);
// Writes UTF-8 text to a C stream; a Windows console gets it as UTF-16.
void WriteHostText(std::FILE* stream, std::string_view utf8);

// std::filesystem paths from and to UTF-8 host text: on Windows a narrow
// std::string is not taken as UTF-8 by the library.
std::filesystem::path FsPath(const std::string& utf8);
std::string FsText(const std::filesystem::path& path);

}  // namespace kolt
