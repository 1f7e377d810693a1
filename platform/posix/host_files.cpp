#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"
#include "platform/windows_names.h"

namespace kolt {

std::optional<HostFileInfo> QueryHostFile(const std::string& host_path) {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0) return std::nullopt;
  HostFileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.dos_date_time = DosDateTimeFromUnix(st.st_mtime);
  info.attributes = kAttrArchive;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) info.attributes |= kAttrReadOnly;
  return info;
}

bool IsHostLink(const std::string& host_path) {
  struct stat st {};
  return ::lstat(host_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string CreateHostTempFileBeside(const std::string& target) {
  std::string pattern = target + ".kolt-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) return {};
  ::close(fd);
  // mkstemp makes it 0600; the finished file gets what a new file gets.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(buf.data(), 0666 & ~mask);
  return buf.data();
}

bool ReplaceHostFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveHostFile(const std::string& host_path) {
  return ::unlink(host_path.c_str()) == 0;
}

void CopyHostPermissions(const std::string& from, const std::string& to) {
  struct stat st {};
  mode_t mode = ::stat(from.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  ::chmod(to.c_str(), mode | S_IRUSR | S_IWUSR | S_IXUSR);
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

std::optional<std::string> HostTargetHazard(std::string_view, std::string_view) {
  return std::nullopt;
}

bool ListHostFolder(const std::string& folder, std::vector<std::string>& names, int& error) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    error = errno;
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  error = errno;
  ::closedir(dir);
  return error == 0;
}

}  // namespace kolt
