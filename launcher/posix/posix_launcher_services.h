// SPDX-License-Identifier: MIT
// The launcher's services on a POSIX host.
//
// - Instance guard: an exclusive flock on "kolt-setup.lock" in
//   $XDG_RUNTIME_DIR, else in /tmp/kolt-<uid> (made 0700 and used only when
//   it is ours and private). The system drops the lock when the process
//   ends, so a crash leaves nothing stale. Without any such place the
//   launcher runs unguarded rather than not at all.
// - Own module: /proc/self/exe, as a DOS path ("/" counts as a separator).
//   When that path cannot be a short string of 1252 (a character 1252
//   lacks, more than 255 characters), the reason goes to standard error as
//   plain text, before the sequence shows its box. The executable itself
//   is opened through /proc/self/exe whatever its name.
// - Message boxes: "caption: text" on standard error, converted to UTF-8,
//   with control characters made harmless; when standard input is a
//   terminal the box waits for Enter.
// - The 32-bit probe answers yes.
// - Programs: the command line is split as Windows does (command_line.h),
//   the program's DOS path mapped to the host (dos_path.h), the file made
//   executable for its owner (a file from an archive has no execute bit)
//   and started directly with posix_spawn, never through a shell. From the
//   start until the program has ended, SIGTERM, SIGINT and SIGHUP to the
//   launcher are held and passed on to the program, which the launcher
//   waits for; then the sequence goes on with its clean-up.
// - Time of day: local time; Sleep: nanosleep.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <vector>

#include "../launcher_services.h"

namespace kolt {

class PosixLauncherServices : public LauncherServices {
 public:
  PosixLauncherServices() = default;
  ~PosixLauncherServices() override;  // releases the instance guard
  PosixLauncherServices(const PosixLauncherServices&) = delete;
  PosixLauncherServices& operator=(const PosixLauncherServices&) = delete;

  bool PreviousInstanceRunning() override;
  ShortString ModuleFileName() override;
  std::unique_ptr<TStream> OpenReadOnly(const ShortString& path) override;
  std::unique_ptr<TStream> OpenOwnModule() override;
  void MessageBox(const ShortString& text, const ShortString& caption) override;
  bool Runs32BitPrograms() override { return true; }
  bool FileExists(const ShortString& path) override;
  std::uint16_t StartProgram(const ShortString& command_line, std::uint16_t show_mode) override;
  void WaitForProgram(std::uint16_t handle) override;
  std::int32_t MillisecondsOfDay() override;
  void Sleep(std::int32_t milliseconds) override;
  void CreateFolder(const ShortString& path) override;
  void ChangeFolder(const ShortString& path) override;
  void DeleteFile(const ShortString& path) override;

 private:
  int lock_fd_ = -1;             // holds the instance guard while open
  std::vector<pid_t> children_;  // started programs; handle 32 + i is children_[i], -1 once reaped
  bool signals_held_ = false;    // the stop signals are blocked for a running program
  sigset_t mask_before_wait_{};  // the signal mask to restore once it has ended
};

// The error code of a start that failed with errno value error: 2 not
// found, 3 path not found, 5 access denied, 8 out of memory, 11 bad format,
// 31 anything else.
std::uint16_t StartErrorCode(int error);

// A message box's text as it goes to a terminal: CR LF and lone CR become
// LF, other control characters and the bytes 1252 leaves undefined become
// "?", then 1252 is converted to UTF-8.
std::string PrintableBoxText(std::string_view ansi);

}  // namespace kolt
