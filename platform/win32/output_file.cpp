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

// The folder part of target, with its separator ("" for none, "C:" for a
// drive's current folder).
std::string FolderOf(const std::string& target) {
  std::size_t cut = target.find_last_of("\\/");
  if (cut != std::string::npos) return target.substr(0, cut + 1);
  if (target.size() >= 2 && target[1] == ':') return target.substr(0, 2);
  return {};
}

// The output's name as Windows compares it: the name on disk when the output
// is there (so another spelling, a short 8.3 name or other letter case,
// finds the same lock), else the name given; upper-cased in full, as NTFS
// folds "Ä" and "ä" too.
std::string LockBase(const std::string& target, const std::string& base) {
  std::wstring name = win32::Utf8ToWide(base);
  if (base.find_first_of("*?") == std::string::npos) {
    WIN32_FIND_DATAW found{};
    HANDLE h = ::FindFirstFileW(win32::Utf8ToWide(target).c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      ::FindClose(h);
      name = found.cFileName;
    }
  }
  const int size = static_cast<int>(name.size());
  std::wstring upper(name.size(), L'\0');
  if (size > 0 && ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), size,
                                  upper.data(), size, nullptr, nullptr, 0) == size) {
    name = upper;
  }
  return win32::WideToUtf8(name);
}

}  // namespace

OutputLock::OutputLock(const std::string& target, NoWait) : wait_(false) {
  Take(target);
}

OutputLock::OutputLock(const std::string& target) {
  Take(target);
}

void OutputLock::Take(const std::string& target) {
  const std::string base = BaseName(target);
  if (base.empty() || base == "." || base == "..") return;
  path_ = FolderOf(target) + LockName(LockBase(target, base));
  const std::wstring wide = win32::Utf8ToWide(path_);
  bool told = false;
  for (int denied = 0;;) {
    // Not shared: the open itself is the lock. Deleted on close, so no run
    // leaves it behind, however it ends.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      return;
    }
    DWORD e = ::GetLastError();
    const bool there = ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
    // No folder, or one no file can be made in: no lock is needed, since
    // the output's temporary cannot be made there either.
    if (e == ERROR_PATH_NOT_FOUND || e == ERROR_WRITE_PROTECT ||
        (e == ERROR_ACCESS_DENIED && !there)) {
      return;
    }
    // Refused while the last holder's file is on its way out, too; when
    // that lasts, something else holds it.
    if (e == ERROR_SHARING_VIOLATION || (e == ERROR_ACCESS_DENIED && ++denied < 100)) {
      if (!wait_) {
        busy_ = true;
        return;
      }
      if (!told) {
        WriteToStandardError("kolt: " + target +
                             ": another kolt run is writing it; waiting for it to end (lock \"" +
                             path_ + "\")\n");
        told = true;
      }
      ::Sleep(20);
      continue;
    }
    throw EFCreateError("Cannot create file \"" + target + "\". Cannot make its lock \"" + path_ +
                        "\". " + SystemErrorText(static_cast<int>(e)));
  }
}

OutputLock::~OutputLock() {
  Release();
}

void OutputLock::Release() {
  if (handle_ != nullptr) {
    ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
}

AtomicOutput::AtomicOutput(std::string target, bool, OutputLock* held, OutputRun* run)
    : guard_(run != nullptr ? &run->guard_ : &own_guard_.emplace()),
      run_(run),
      target_(std::move(target)),
      lock_(held) {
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
  if (lock_ == nullptr) {
    // Waiting for another run: nothing of this one is written yet.
    guard_->SetCleanup(
        [text = InterruptedText(target_, false)](int) { WriteToStandardError(text); });
    lock_ = &own_lock_.emplace(target_);
  }

  // The clean-up first, then the temporary under the guard's lock: an
  // interruption finds either no temporary or one it removes.
  guard_->SetCleanup([this](int) { OnInterrupt(); });
  guard_->Locked([&] { MakeTemporary(); });
}

void AtomicOutput::MakeTemporary() {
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
}

void AtomicOutput::OnInterrupt() {
  if (!committed_ && !temp_.empty()) RemoveHostFile(temp_);
  WriteToStandardError(InterruptedText(target_, committed_));
  if (lock_ != nullptr) lock_->Release();
}

void AtomicOutput::TakePermissionsOf(const std::string&) {}

AtomicOutput::~AtomicOutput() {
  guard_->Locked([this] {
    file_.reset();
    if (!committed_ && !temp_.empty()) RemoveHostFile(temp_);
    temp_.clear();
  });
  HandBackCleanup();
}

void AtomicOutput::Commit() {
  file_->Close();
  int error = 0;
  std::string refusal;
  bool held_open = false;  // a reader has the old file open: worth another try
  // Under the guard's lock: an interruption either removes the temporary
  // before the move or finds the output in place after it.
  auto attempt = [&] {
    held_open = false;
    Step(CommitStep::kBeforeRename);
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
      DWORD attributes = ::GetFileAttributesW(win32::Utf8ToWide(target_).c_str());
      held_open = exists && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
                  attributes != INVALID_FILE_ATTRIBUTES &&
                  (attributes & FILE_ATTRIBUTE_READONLY) == 0;
      return;
    }
    error = 0;
    committed_ = true;
    // Its work is done: the next run may go.
    if (own_lock_) {
      own_lock_.reset();
      lock_ = nullptr;
    }
    if (run_ != nullptr) {
      run_->committed_ = true;
      run_->lock_.reset();
      lock_ = nullptr;
    }
    Step(CommitStep::kAfterRename);
  };
  // A file someone has open is not replaced: a reader (list, extract) holds
  // the old archive for a while, and the move is tried again for up to ten
  // seconds, off the guard's lock between tries.
  for (int tries = 1;; ++tries) {
    guard_->Locked(attempt);
    if (!held_open || tries == 500) break;
    ::Sleep(20);
  }
  if (!refusal.empty()) Refuse(target_, refusal);
  if (error != 0) Fail(target_, error);
  Step(CommitStep::kDone);
}

}  // namespace kolt
