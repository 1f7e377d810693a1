// SPDX-License-Identifier: MIT
#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/windows_names.h"

namespace kolt {

namespace {

// Shared by the query by path and the one by descriptor, so both describe a file alike.
HostFileInfo InfoOf(const struct stat& st) {
  HostFileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.dos_date_time = DosDateTimeFromUnix(st.st_mtime);
  info.attributes = kAttrArchive;
  // Read-only means that nobody may write: 0444 has the attribute, 0464 does not, as the group
  // still can.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) info.attributes |= kAttrReadOnly;
  // Nanoseconds since 1970, which tells apart changes that the two-second DOS time merges.
  info.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.file_id = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

}  // namespace

std::optional<HostFileInfo> QueryHostFile(const std::string& host_path) {
  struct stat st {};
  // Follows links, so the result describes the target; IsHostLink is the way to learn that the
  // path itself is a link.
  if (::stat(host_path.c_str(), &st) != 0) return std::nullopt;
  return InfoOf(st);
}

std::optional<HostFileInfo> QueryOpenHostFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return InfoOf(st);
}

bool IsHostLink(const std::string& host_path) {
  struct stat st {};
  return ::lstat(host_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RemoveHostFile(const std::string& host_path) {
  // On a link this removes the link and leaves its target.
  return ::unlink(host_path.c_str()) == 0;
}

std::string WithoutTrailingSeparator(std::string folder) {
  // "/" must stay, since an empty string would no longer name the root. Only one slash is taken:
  // "/a//" becomes "/a/".
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::optional<std::string> TargetFolderNameHazard(const std::string& folder) {
  // A backslash is an ordinary character in a POSIX name. The text returned is a phrase to follow
  // the folder's name; nullopt means no objection.
  if (folder.find('\\') == std::string::npos) return std::nullopt;
  return "has a backslash in its name, which archives take as a separator";
}

bool IsHostTerminal(int fd) {
  return ::isatty(fd) == 1;
}

void WriteHostText(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(utf8);
}

std::string FsText(const std::filesystem::path& path) {
  return path.string();
}

std::filesystem::path FsLongPath(const std::filesystem::path& path) {
  return path;
}

std::string FsGenericText(const std::filesystem::path& path) {
  return path.generic_string();
}

std::optional<std::string> HostTargetHazard(std::string_view, std::string_view) {
  return std::nullopt;
}

// Names are appended in the order the system gives them, unsorted, and what the list already held
// stays. After a failure midway it keeps the names read so far.
bool ListHostFolder(const std::string& folder, std::vector<std::string>& names, int& error) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    error = errno;
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Only a zero set before the call tells the two apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved before closedir, which may change errno.
  error = errno;
  ::closedir(dir);
  return error == 0;
}

}  // namespace kolt
