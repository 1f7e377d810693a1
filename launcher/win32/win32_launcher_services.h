// SPDX-License-Identifier: MIT
// The launcher's services on Win32.
//
// - Instance guard: a named mutex, held for the object's life; a name that
//   exists already means another launcher runs. Without a mutex at all the
//   launcher runs unguarded rather than not at all.
// - Own module: GetModuleFileNameW, as 1252. When the path holds a
//   character 1252 lacks or is longer than a short string, its short (8.3)
//   form from GetShortPathNameW instead; empty when that fails the same way
//   too (a volume without short names), because a path cut or changed
//   would name another file.
// - Own file: opened for reading with read sharing, since the running
//   image is open already; by its UTF-16 name for OpenOwnModule, so also
//   from a folder whose name 1252 cannot hold.
// - Message boxes: MessageBoxW with no owner, MB_OK | MB_TASKMODAL, the 1252
//   text converted to UTF-16.
// - The 32-bit probe: "KERNEL32" exports "GetVersionExA", so the answer is
//   yes on every system this build runs on.
// - Programs: CreateProcessW with no application name and the command line
//   exactly as formed, so the system takes the program from it as WinExec
//   does; a failure gives WinExec's code (the system error when below 32,
//   else 11). Waiting serves the launcher's message queue until the process
//   has ended.
// - Time of day: GetLocalTime; Sleep: the system's Sleep.
// - Folders and files: the wide API on the 1252 names converted.
//
// <windows.h> stays out of this header: its MessageBox and DeleteFile
// macros would rename the interface's operations in every includer.
#pragma once

#include <vector>

#include "../launcher_services.h"

namespace kolt {

class Win32LauncherServices : public LauncherServices {
 public:
  Win32LauncherServices() = default;
  ~Win32LauncherServices() override;  // releases the guard and the process handles
  Win32LauncherServices(const Win32LauncherServices&) = delete;
  Win32LauncherServices& operator=(const Win32LauncherServices&) = delete;

  bool PreviousInstanceRunning() override;
  ShortString ModuleFileName() override;
  std::unique_ptr<TStream> OpenReadOnly(const ShortString& path) override;
  std::unique_ptr<TStream> OpenOwnModule() override;
  void MessageBox(const ShortString& text, const ShortString& caption) override;
  bool Runs32BitPrograms() override;
  bool FileExists(const ShortString& path) override;
  std::uint16_t StartProgram(const ShortString& command_line, std::uint16_t show_mode) override;
  void WaitForProgram(std::uint16_t handle) override;
  std::int32_t MillisecondsOfDay() override;
  void Sleep(std::int32_t milliseconds) override;
  void CreateFolder(const ShortString& path) override;
  void ChangeFolder(const ShortString& path) override;
  void DeleteFile(const ShortString& path) override;

 private:
  void* instance_mutex_ = nullptr;  // HANDLE of the guard while held
  std::vector<void*> processes_;    // HANDLE of program 32 + i; null once waited for
};

// WinExec's result for a CreateProcess that failed with that system error:
// the error itself below 32 (2 not found, 3 path not found, 5 access
// denied), else 11 (bad format).
std::uint16_t WinExecErrorCode(std::uint32_t error);

}  // namespace kolt
