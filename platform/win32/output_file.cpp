// SPDX-License-Identifier: MIT
#include "platform/output_file.h"

#include <fcntl.h>
#include <io.h>

#include "platform/exceptions.h"
#include "platform/host_files.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"
#include "platform/windows_names.h"

namespace kolt {
namespace {

[[noreturn]] void Refuse(const std::string& target, const std::string& why) {
  throw EFCreateError("Cannot write \"" + target + "\": " + why);
}

[[noreturn]] void Fail(const std::string& target, int error) {
  throw EFCreateError("Cannot create file \"" + target + "\". " + SystemErrorText(error));
}

// Last segment of a host path, either separator.
std::string BaseName(const std::string& path) {
  std::size_t cut = path.find_last_of("\\/");
  std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  if (cut == std::string::npos && base.size() >= 2 && base[1] == ':') base.erase(0, 2);
  return base;
}

// Why what lies at target may not be replaced; empty when it may (a file
// on a disk) or when nothing is there.
std::string Obstacle(const std::string& target, bool& exists) {
  std::wstring wide = win32::Utf8ToWide(target);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists) {
    DWORD e = ::GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) Fail(target, static_cast<int>(e));
    return {};
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return "it is a link or junction, which kolt neither follows nor replaces";
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "it is a folder";
  HANDLE h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};  // the replacement reports why, if it fails
  DWORD type = ::GetFileType(h);
  ::CloseHandle(h);
  if (type != FILE_TYPE_DISK) return "it is a device or a pipe, not a file on a disk";
  return {};
}

// Creates a new empty file beside target under a short name and returns
// its path; empty on failure (LastSystemError()). CREATE_NEW fails on a
// name that exists, so a planted file or link is not taken over.
std::string CreateTemporaryBeside(const std::string& target) {
  std::size_t cut = target.find_last_of("\\/");
  std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
  if (cut == std::string::npos && target.size() >= 2 && target[1] == ':')
    folder = target.substr(0, 2);
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  std::uint64_t seed = (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40) ^
                       static_cast<std::uint64_t>(now.QuadPart);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + TemporaryName(seed * 6364136223846793005ULL + attempt);
    HANDLE h = ::CreateFileW(win32::Utf8ToWide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return name;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return {};
  }
  return {};
}

}  // namespace

AtomicOutput::AtomicOutput(std::string target, bool) : target_(std::move(target)) {
  base_ = BaseName(target_);
  if (base_.empty() || base_ == "." || base_ == "..") Refuse(target_, "it names a folder");
  // "\\.\", "\\?\" and "\??\" reach devices and pipes by name.
  if (NamespaceHazard(target_)) {
    Refuse(target_, "it names a device or a pipe, which kolt does not write to");
  }
  // A reserved name is a device in every folder; the other hazards (a
  // stream after a colon, a trailing dot) would write elsewhere than named.
  if (std::optional<std::string> hazard = WindowsNameHazard(base_)) {
    Refuse(target_, *hazard);
  }
  bool exists = false;
  std::string obstacle = Obstacle(target_, exists);
  if (!obstacle.empty()) Refuse(target_, obstacle);

  std::string temp = CreateTemporaryBeside(target_);
  if (temp.empty()) Fail(target_, LastSystemError());
  // Shared for deletion, so the clean-up can remove it while it is open.
  HANDLE h = ::CreateFileW(win32::Utf8ToWide(temp).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    int e = LastSystemError();
    RemoveHostFile(temp);
    Fail(target_, e);
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    RemoveHostFile(temp);
    Fail(target_, ERROR_TOO_MANY_OPEN_FILES);
  }
  temp_ = temp;
  file_ = std::make_unique<HostFile>(fd, target_);
  guard_.SetCleanup([this](int) { OnInterrupt(); });
}

void AtomicOutput::OnInterrupt() {
  if (!committed_ && !temp_.empty()) RemoveHostFile(temp_);
  WriteToStandardError(InterruptedText(target_, committed_));
}

void AtomicOutput::TakePermissionsOf(const std::string&) {}

AtomicOutput::~AtomicOutput() {
  guard_.Locked([this] {
    file_.reset();
    if (!committed_ && !temp_.empty()) RemoveHostFile(temp_);
    temp_.clear();
  });
  guard_.SetCleanup({});
}

void AtomicOutput::Commit() {
  file_->Close();
  int error = 0;
  std::string refusal;
  // Under the guard's lock: an interruption either removes the temporary
  // before the move or finds the output in place after it.
  guard_.Locked([&] {
    bool exists = false;
    refusal = Obstacle(target_, exists);
    if (!refusal.empty()) {
      refusal = refusal.substr(refusal.find(' ') + 1);  // "is a folder", ...
      refusal = "it became something else while it was written (it " + refusal + "); left as it is";
      return;
    }
    // Nothing was there: whatever appears meanwhile is not replaced.
    bool moved =
        ::MoveFileExW(win32::Utf8ToWide(temp_).c_str(), win32::Utf8ToWide(target_).c_str(),
                      MOVEFILE_WRITE_THROUGH | (exists ? MOVEFILE_REPLACE_EXISTING : 0)) != 0;
    if (!moved) {
      error = LastSystemError();
      return;
    }
    committed_ = true;
  });
  if (!refusal.empty()) Refuse(target_, refusal);
  if (error != 0) Fail(target_, error);
}

}  // namespace kolt
