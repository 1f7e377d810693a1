// SPDX-License-Identifier: MIT
#include "launcher/win32/win32_launcher_services.h"

#include "platform/win32/windows_api.h"
// The interface's operations share these names with the wide/narrow macros.
#undef MessageBox
#undef DeleteFile

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/wide_text.h"

namespace kolt {
namespace {

constexpr wchar_t kInstanceMutexName[] = L"kolt-setup-instance";

std::wstring Wide(std::string_view ansi) {
  return win32::AnsiToWide(ansi);
}

// The launcher's own file, read while the system runs it: the image is
// open already, so the read shares with readers (never with writers).
class ReadOnlyFile : public TStream {
 public:
  explicit ReadOnlyFile(HANDLE file) : file_(file) {}
  ~ReadOnlyFile() override { ::CloseHandle(file_); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override {
    auto* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
      DWORD want = static_cast<DWORD>(std::min<std::int64_t>(count - done, 1 << 20));
      DWORD got = 0;
      if (!::ReadFile(file_, out + done, want, &got, nullptr) || got == 0) break;
      done += got;
    }
    return done;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    DWORD method = origin == SeekOrigin::kBeginning ? FILE_BEGIN
                   : origin == SeekOrigin::kCurrent ? FILE_CURRENT
                                                    : FILE_END;
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    LARGE_INTEGER now{};
    if (!::SetFilePointerEx(file_, to, &now, method)) {
      to.QuadPart = 0;
      ::SetFilePointerEx(file_, to, &now, FILE_CURRENT);
    }
    return now.QuadPart;
  }
  std::int64_t Size() override {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(file_, &size) ? size.QuadPart : 0;
  }

 private:
  HANDLE file_;  // open for reading, owned
};

// The full UTF-16 path of the launcher's executable; empty when unknown.
std::wstring OwnModuleName() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// The host's short (8.3) form of a path, each component that has one
// replaced by it; empty when the host gives none.
std::wstring ShortPathName(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n > 32768) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n);
  }
}

// The path as a 1252 short string; none when a character has no 1252 form
// or the path is too long, since a path cut or changed names another file.
std::optional<ShortString> AsShortString(std::wstring_view path) {
  std::optional<std::string> ansi = win32::WideToAnsi(path);
  if (!ansi || ansi->size() > ShortString::kCapacity) return std::nullopt;
  return ShortString(*ansi);
}

// A file opened for reading, shared with readers only; null on failure.
std::unique_ptr<TStream> OpenShared(const std::wstring& name) {
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<ReadOnlyFile>(file);
}

}  // namespace

std::uint16_t WinExecErrorCode(std::uint32_t error) {
  return error < 32 ? static_cast<std::uint16_t>(error) : 11;
}

Win32LauncherServices::~Win32LauncherServices() {
  for (void* process : processes_) {
    if (process != nullptr) ::CloseHandle(process);
  }
  if (instance_mutex_ != nullptr) ::CloseHandle(instance_mutex_);
}

bool Win32LauncherServices::PreviousInstanceRunning() {
  if (instance_mutex_ != nullptr) return false;
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, kInstanceMutexName);
  DWORD error = ::GetLastError();
  if (mutex == nullptr) return false;
  if (error == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return true;
  }
  instance_mutex_ = mutex;
  return false;
}

ShortString Win32LauncherServices::ModuleFileName() {
  std::wstring name = OwnModuleName();
  if (name.empty()) return {};
  if (std::optional<ShortString> path = AsShortString(name)) return *path;
  // The short names of a folder 1252 cannot hold are ASCII: both the
  // component and the setup program can open the folder by them.
  std::wstring short_name = ShortPathName(name);
  if (short_name.empty()) return {};
  return AsShortString(short_name).value_or(ShortString());
}

std::unique_ptr<TStream> Win32LauncherServices::OpenOwnModule() {
  std::wstring name = OwnModuleName();
  if (name.empty()) return nullptr;
  return OpenShared(name);
}

std::unique_ptr<TStream> Win32LauncherServices::OpenReadOnly(const ShortString& path) {
  return OpenShared(Wide(path));
}

void Win32LauncherServices::MessageBox(const ShortString& text, const ShortString& caption) {
  ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_TASKMODAL);
}

bool Win32LauncherServices::Runs32BitPrograms() {
  HMODULE kernel = ::GetModuleHandleW(L"KERNEL32");
  return kernel != nullptr && ::GetProcAddress(kernel, "GetVersionExA") != nullptr;
}

bool Win32LauncherServices::FileExists(const ShortString& path) {
  DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
}

std::uint16_t Win32LauncherServices::StartProgram(const ShortString& command_line,
                                                  std::uint16_t show_mode) {
  if (processes_.size() >= 0xFFFFu - 32u) return 8;  // no handle left to give
  std::wstring line = Wide(command_line);
  if (line.find_first_not_of(L" \t") == std::wstring::npos) return 2;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = show_mode;
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the line it is given.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
    return WinExecErrorCode(::GetLastError());
  }
  ::CloseHandle(started.hThread);
  processes_.push_back(started.hProcess);
  return static_cast<std::uint16_t>(32 + processes_.size() - 1);
}

void Win32LauncherServices::WaitForProgram(std::uint16_t handle) {
  if (handle < 32 || handle - 32u >= processes_.size()) return;
  HANDLE& process = processes_[handle - 32u];
  if (process == nullptr) return;
  for (;;) {
    DWORD woke = ::MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0 + 1) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      continue;
    }
    // Should the queue wait itself fail, still never return early.
    if (woke != WAIT_OBJECT_0) ::WaitForSingleObject(process, INFINITE);
    break;
  }
  ::CloseHandle(process);
  process = nullptr;
}

std::int32_t Win32LauncherServices::MillisecondsOfDay() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return ((now.wHour * 60 + now.wMinute) * 60 + now.wSecond) * 1000 + now.wMilliseconds;
}

void Win32LauncherServices::Sleep(std::int32_t milliseconds) {
  if (milliseconds > 0) ::Sleep(static_cast<DWORD>(milliseconds));
}

void Win32LauncherServices::CreateFolder(const ShortString& path) {
  ::CreateDirectoryW(Wide(path).c_str(), nullptr);
}

void Win32LauncherServices::ChangeFolder(const ShortString& path) {
  ::SetCurrentDirectoryW(Wide(path).c_str());
}

void Win32LauncherServices::DeleteFile(const ShortString& path) {
  ::DeleteFileW(Wide(path).c_str());
}

}  // namespace kolt
