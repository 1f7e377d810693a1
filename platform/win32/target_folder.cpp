// SPDX-License-Identifier: MIT
// TargetFolder on Windows: every name is opened relative to an open folder
// handle (NtCreateFile with a root directory), one component at a time and
// with FILE_OPEN_REPARSE_POINT, so a symbolic link or junction is seen as
// itself and refused, never followed. The file itself is created below the
// handle of its own folder with FILE_CREATE, which never opens what is
// already there. Relative NT names bypass the Win32 path rules (devices,
// trailing dots): the expansion refuses such names before it comes here.
#include "platform/target_folder.h"

#include <fcntl.h>
#include <io.h>

#include <utility>
#include <vector>

#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"
// After <windows.h>, which it needs.
#include <winternl.h>

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PVOID apc_routine,
                                               PVOID apc_context, PIO_STATUS_BLOCK status,
                                               PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS information_class,
                                               BOOLEAN single_entry, PUNICODE_STRING file_name,
                                               BOOLEAN restart_scan);

// The names of target_folder.h are the contract; the macros would rename them.
#undef CreateFile
#undef DeleteFile

namespace kolt {
namespace {

constexpr ULONG kFileOpen = 1;    // FILE_OPEN
constexpr ULONG kFileCreate = 2;  // FILE_CREATE
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An owned handle.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  OwnedHandle(OwnedHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Reset(); }

  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  void Reset() {
    if (valid()) ::CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE h_ = nullptr;  // open handle, or null
};

// NtCreateFile of name below root; the Win32 error code on failure (0 on
// success).
DWORD OpenBelow(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share,
                ULONG disposition, ULONG options, OwnedHandle& out) {
  UNICODE_STRING uname;
  uname.Buffer = const_cast<wchar_t*>(name.c_str());
  uname.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  uname.MaximumLength = uname.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &uname, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE h = nullptr;
  NTSTATUS result = ::NtCreateFile(
      &h, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (result < 0) return ::RtlNtStatusToDosError(result);
  out = OwnedHandle(h);
  return 0;
}

DWORD AttributesOf(HANDLE h) {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.FileAttributes;
}

// The attributes of name as its folder lists it. Wine opens a host link to
// a folder as that folder even with FILE_OPEN_REPARSE_POINT, but lists it
// as a reparse point; Windows shows the same either way.
// The listing goes through a handle of its own: the system keeps the name
// of the first query on a handle for every later one, restart or not, so
// asking the held folder for "b.txt" after "a" would answer for "a".
DWORD ListedAttributes(HANDLE folder, const std::wstring& name) {
  if (name.empty() || name.find_first_of(L"*?<>\"") != std::wstring::npos) {
    return INVALID_FILE_ATTRIBUTES;
  }
  OwnedHandle listing;
  // An empty name below a folder is that folder itself, opened anew.
  if (OpenBelow(folder, std::wstring(), FILE_LIST_DIRECTORY, kShareAll, kFileOpen,
                FILE_DIRECTORY_FILE, listing) != 0) {
    return INVALID_FILE_ATTRIBUTES;
  }
  alignas(8) unsigned char buffer[sizeof(FILE_DIRECTORY_INFORMATION) + 520 * sizeof(wchar_t)];
  UNICODE_STRING uname;
  uname.Buffer = const_cast<wchar_t*>(name.c_str());
  uname.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  uname.MaximumLength = uname.Length;
  IO_STATUS_BLOCK status{};
  NTSTATUS result =
      ::NtQueryDirectoryFile(listing.get(), nullptr, nullptr, nullptr, &status, buffer,
                             sizeof buffer, FileDirectoryInformation, TRUE, &uname, TRUE);
  if (result < 0) return INVALID_FILE_ATTRIBUTES;
  // The entry the system matched for the name, by its long or short form.
  return reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer)->FileAttributes;
}

// What stands at name below root, not followed; INVALID_FILE_ATTRIBUTES
// when nothing does.
DWORD AttributesBelow(HANDLE root, const std::wstring& name) {
  OwnedHandle h;
  if (OpenBelow(root, name, FILE_READ_ATTRIBUTES, kShareAll, kFileOpen, 0, h) != 0) {
    return ListedAttributes(root, name);
  }
  DWORD listed = ListedAttributes(root, name);
  DWORD opened = AttributesOf(h.get());
  if (listed != INVALID_FILE_ATTRIBUTES && opened != INVALID_FILE_ATTRIBUTES) {
    return opened | (listed & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  return opened;
}

struct SplitName {
  std::vector<std::wstring> folders;      // the folders on the way
  std::vector<std::string> host_folders;  // the same as UTF-8, for messages
  std::wstring leaf;                      // the last segment
  std::string host_leaf;                  // the same as UTF-8
  bool has_parent = false;                // a ".." segment was seen
};

SplitName Split(std::string_view relative) {
  // The system ends a name at a NUL; cut here first, so "..\0x" is "..".
  relative = relative.substr(0, relative.find('\0'));
  SplitName split;
  std::vector<std::string_view> all;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i == relative.size() || IsPathSeparator(relative[i])) {
      std::string_view segment = relative.substr(start, i - start);
      if (segment == "..") split.has_parent = true;
      all.push_back(segment);
      start = i + 1;
    }
  }
  split.leaf = win32::AnsiToWide(all.back());
  split.host_leaf = AnsiToUtf8(all.back());
  all.pop_back();
  for (std::string_view s : all) {
    if (s.empty() || s == ".") continue;
    split.folders.push_back(win32::AnsiToWide(s));
    split.host_folders.push_back(AnsiToUtf8(s));
  }
  return split;
}

std::string Join(const std::string& base, const SplitName& split, std::size_t count,
                 bool with_leaf) {
  // Appended in place: no temporary per segment.
  std::string path = base;
  for (std::size_t i = 0; i < count; ++i) {
    path += '\\';
    path += split.host_folders[i];
  }
  if (with_leaf && !split.host_leaf.empty()) {
    path += '\\';
    path += split.host_leaf;
  }
  return path;
}

[[noreturn]] void ThrowCreate(const std::string& file, DWORD error) {
  throw EFCreateError("Cannot create file \"" + file + "\". " +
                      SystemErrorText(static_cast<int>(error)));
}

// "Cannot create file "<file>": <why>", appended in place.
[[noreturn]] void ThrowThroughLink(const std::string& file, std::string_view why,
                                   std::string_view shown = {}, std::string_view tail = {}) {
  std::string text = "Cannot create file \"";
  text += file;
  text += "\": ";
  text += why;
  text += shown;
  text += tail;
  throw EPathThroughLink(std::move(text));
}

[[noreturn]] void ThrowCreateFolder(const std::string& shown, DWORD error) {
  throw EInOutError("Cannot create folder \"" + shown + "\". " +
                    SystemErrorText(static_cast<int>(error)));
}

// The folder that holds the last segment, opened below root one component
// at a time. Raises as TargetFolder::CreateFile describes.
OwnedHandle OpenParent(HANDLE root, const SplitName& split, bool make_folders,
                       const std::string& base, const std::string& file) {
  if (split.has_parent) {
    ThrowThroughLink(file, "it has a \"..\" segment");
  }
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), root, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    ThrowCreate(file, ::GetLastError());
  }
  OwnedHandle current(copy);
  constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                                        FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
  for (std::size_t i = 0; i < split.folders.size(); ++i) {
    const std::wstring& name = split.folders[i];
    std::string shown = Join(base, split, i + 1, false);
    OwnedHandle next;
    DWORD error = OpenBelow(current.get(), name, kFolderAccess, kShareAll, kFileOpen, 0, next);
    if (error == ERROR_FILE_NOT_FOUND && make_folders) {
      error = OpenBelow(current.get(), name, kFolderAccess, kShareAll, kFileCreate,
                        FILE_DIRECTORY_FILE, next);
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        error = OpenBelow(current.get(), name, kFolderAccess, kShareAll, kFileOpen, 0, next);
      } else if (error != 0) {
        ThrowCreateFolder(shown, error);
      }
    }
    if (error != 0) ThrowCreate(file, error);
    DWORD attributes = AttributesOf(next.get());
    if (attributes == INVALID_FILE_ATTRIBUTES) ThrowCreate(file, ::GetLastError());
    DWORD listed = ListedAttributes(current.get(), name);
    if (listed != INVALID_FILE_ATTRIBUTES) attributes |= listed & FILE_ATTRIBUTE_REPARSE_POINT;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      ThrowThroughLink(file, "\"", shown, "\" is a symbolic link or junction");
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      if (make_folders) {
        ThrowCreateFolder(shown, ERROR_ALREADY_EXISTS);
      }
      ThrowCreate(file, ERROR_PATH_NOT_FOUND);
    }
    current = std::move(next);
  }
  return current;
}

// Removes what stands at name below folder (a file or a link, never a
// folder); the Win32 error code, 0 when it is gone. With even_read_only a
// read-only file loses that attribute first, through the same handle, so
// no link can carry the change elsewhere; it gets it back if the removal
// fails.
DWORD RemoveBelow(HANDLE folder, const std::wstring& name, bool even_read_only = false) {
  OwnedHandle h;
  ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | (even_read_only ? FILE_WRITE_ATTRIBUTES : 0);
  DWORD error = OpenBelow(folder, name, access, kShareAll, kFileOpen, FILE_NON_DIRECTORY_FILE, h);
  if (error != 0) return error;
  FILE_BASIC_INFO basic{};
  bool cleared = false;
  if (even_read_only &&
      ::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO plain{};  // zero times: left as they are
    plain.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
    if (plain.FileAttributes == 0) plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    cleared = ::SetFileInformationByHandle(h.get(), FileBasicInfo, &plain, sizeof plain) != 0;
  }
  // Its one member is named through the DeleteFile macro: set it by place.
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
    DWORD failed = ::GetLastError();
    if (cleared) {
      FILE_BASIC_INFO back{};
      back.FileAttributes = basic.FileAttributes;
      ::SetFileInformationByHandle(h.get(), FileBasicInfo, &back, sizeof back);
    }
    return failed;
  }
  return 0;
}

}  // namespace

struct TargetFolder::Handle {
  OwnedHandle folder;  // the target folder, open for lookups below it
};

TargetFolder::TargetFolder(const ShortString& dos_folder, Resolution resolution)
    : TargetFolder(kHostPath, ::kolt::HostPath(dos_folder.view()), resolution) {}

TargetFolder::TargetFolder(HostNamed, const std::string& host_folder, Resolution resolution)
    : handle_(std::make_unique<Handle>()), host_path_(host_folder), resolution_(resolution) {
  // The caller chose this folder by name: a link in it is followed. The
  // long form reaches a folder past MAX_PATH.
  HANDLE h = ::CreateFileW(win32::HostPathToWide(host_path_).c_str(),
                           FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                               FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY,
                           kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD attributes = h == INVALID_HANDLE_VALUE ? INVALID_FILE_ATTRIBUTES : AttributesOf(h);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DWORD error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_DIRECTORY;
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    throw EFOpenError("Cannot open folder \"" + host_path_ + "\". " +
                      SystemErrorText(static_cast<int>(error)));
  }
  handle_->folder = OwnedHandle(h);
  while (host_path_.size() > 3 && (host_path_.back() == '\\' || host_path_.back() == '/')) {
    host_path_.pop_back();
  }
}

TargetFolder::~TargetFolder() = default;

TargetFolder::Look TargetFolder::LookBelow(std::string_view relative) {
  return LookBelowByPath(host_path_, relative);
}

std::optional<std::string> TargetFolder::RelativeByIdentity(std::string_view dos_target) const {
  BY_HANDLE_FILE_INFORMATION own{};
  if (!::GetFileInformationByHandle(handle_->folder.get(), &own)) return std::nullopt;
  return RestAfterFolder(dos_target, [&](std::string_view dos_folder) {
    OwnedHandle h(::CreateFileW(win32::Utf8ToWide(::kolt::HostPath(dos_folder)).c_str(),
                                FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return h.valid() && ::GetFileInformationByHandle(h.get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           info.dwVolumeSerialNumber == own.dwVolumeSerialNumber &&
           info.nFileIndexHigh == own.nFileIndexHigh && info.nFileIndexLow == own.nFileIndexLow;
  });
}

std::unique_ptr<TFileStream> TargetFolder::CreateFile(std::string_view relative,
                                                      bool make_folders) {
  (void)resolution_;  // one way here: the walk is the kernel's own per component
  SplitName split = Split(relative);
  std::string file = Join(host_path_, split, split.folders.size(), true);
  OwnedHandle parent = OpenParent(handle_->folder.get(), split, make_folders, host_path_, file);
  if (split.leaf.empty() || split.leaf == L".") ThrowCreate(file, ERROR_DIRECTORY);

  // A rival may put a name back between the removal and the creation; a
  // few rounds settle that, and FILE_CREATE never opens what is there.
  for (int round = 0; round < 3; ++round) {
    DWORD attributes = AttributesBelow(parent.get(), split.leaf);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) ThrowCreate(file, ERROR_DIRECTORY);
      // DOS refuses to create over a read-only file.
      if ((attributes & FILE_ATTRIBUTE_READONLY) && !link) ThrowCreate(file, ERROR_ACCESS_DENIED);
      DWORD error = RemoveBelow(parent.get(), split.leaf);
      if (error != 0 && error != ERROR_FILE_NOT_FOUND) ThrowCreate(file, error);
    }
    OwnedHandle created;
    DWORD error = OpenBelow(parent.get(), split.leaf, GENERIC_READ | GENERIC_WRITE | DELETE,
                            FILE_SHARE_READ, kFileCreate, FILE_NON_DIRECTORY_FILE, created);
    if (error == 0) {
      int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(created.get()), _O_BINARY);
      if (fd < 0) ThrowCreate(file, ERROR_TOO_MANY_OPEN_FILES);
      created.release();
      return std::make_unique<TFileStream>(fd, file);
    }
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ThrowCreate(file, error);
  }
  ThrowCreate(file, ERROR_FILE_EXISTS);
}

namespace {

// The folder that holds split's leaf, for removing it; none when there is
// no leaf or the way there fails (nothing to remove then).
OwnedHandle LeafParent(HANDLE root, const SplitName& split, const std::string& base) {
  if (split.leaf.empty() || split.leaf == L".") return OwnedHandle();
  try {
    return OpenParent(root, split, false, base, base);
  } catch (const Exception&) {
    return OwnedHandle();
  }
}

}  // namespace

bool TargetFolder::DeleteFile(std::string_view relative) {
  SplitName split = Split(relative);
  OwnedHandle parent = LeafParent(handle_->folder.get(), split, host_path_);
  if (!parent.valid()) return false;
  DWORD attributes = AttributesBelow(parent.get(), split.leaf);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    return false;
  }
  // A file of the caller's choosing goes, read-only or not (the component's
  // own rule for read-only files lies in CreateFile).
  return RemoveBelow(parent.get(), split.leaf, true) == 0;
}

bool TargetFolder::DeleteEmptyFolder(std::string_view relative) {
  SplitName split = Split(relative);
  OwnedHandle parent = LeafParent(handle_->folder.get(), split, host_path_);
  if (!parent.valid()) return false;
  // Opened as the folder itself, never through a reparse point; the
  // disposition fails for one that is not empty.
  OwnedHandle h;
  if (OpenBelow(parent.get(), split.leaf, DELETE | FILE_READ_ATTRIBUTES, kShareAll, kFileOpen,
                FILE_DIRECTORY_FILE, h) != 0) {
    return false;
  }
  const DWORD attributes = AttributesOf(h.get());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

}  // namespace kolt
