#include "platform/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

HostEntry EntryOf(const struct stat& st) {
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
  return entry;
}

}  // namespace

HostEntry LookAtHostPath(const std::string& host_path) {
  struct stat st {};
  if (::lstat(host_path.c_str(), &st) != 0) return {};
  return EntryOf(st);
}

HostEntry LookAtOpenFile(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return EntryOf(st);
}

bool DeleteOpenFile(int) {
  return false;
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

}  // namespace kolt
