// SPDX-License-Identifier: MIT
// The system services the launcher's sequence relies on, and no more.
//
// The sequence (launcher_sequence.h) is written against this interface so
// that it runs unchanged on the POSIX stand-ins (posix_launcher_services.h)
// and, in tests, on a scripted fake that can play 16-bit Windows, a second
// instance or a setup program that does not start. Paths and texts are
// short strings of the Windows ANSI code page; an implementation converts
// where they meet the host. No operation raises for an ordinary failure:
// results the sequence ignores are not even returned.
#pragma once

#include <cstdint>
#include <memory>

#include "../platform/short_string.h"
#include "../platform/streams.h"

namespace kolt {

class LauncherServices {
 public:
  virtual ~LauncherServices() = default;

  // True when another launcher is running. The first call takes the
  // instance guard for this object's life when it is free.
  virtual bool PreviousInstanceRunning() = 0;

  // Full path of the launcher's own executable; empty when unknown.
  virtual ShortString ModuleFileName() = 0;
  // The file opened for reading only (a write-protected medium is fine);
  // null when it cannot be opened.
  virtual std::unique_ptr<TStream> OpenReadOnly(const ShortString& path) = 0;
  // The launcher's own executable opened the same way, by the host's own
  // name for it: also when ModuleFileName cannot give that name as a short
  // string. Null when it cannot be opened.
  virtual std::unique_ptr<TStream> OpenOwnModule() = 0;

  // A box with one OK button and no icon; returns once the user closed it.
  virtual void MessageBox(const ShortString& text, const ShortString& caption) = 0;

  // True on a system that runs 32-bit programs.
  virtual bool Runs32BitPrograms() = 0;
  // A plain file of that name exists; hidden and system files and folders
  // do not count.
  virtual bool FileExists(const ShortString& path) = 0;

  // Starts a program from a command line: an error code below 32 when it
  // could not be started (2 not found, 5 access denied, 11 bad format), else
  // a handle of 32 or more for WaitForProgram.
  virtual std::uint16_t StartProgram(const ShortString& command_line, std::uint16_t show_mode) = 0;
  // Returns once the program of a handle from StartProgram has ended.
  virtual void WaitForProgram(std::uint16_t handle) = 0;

  // Local time of day in milliseconds, 0 to 86,399,999.
  virtual std::int32_t MillisecondsOfDay() = 0;
  // Gives the processor away for about that long.
  virtual void Sleep(std::int32_t milliseconds) = 0;

  // Folder and file operations whose failures the launcher ignores.
  virtual void CreateFolder(const ShortString& path) = 0;
  virtual void ChangeFolder(const ShortString& path) = 0;
  virtual void DeleteFile(const ShortString& path) = 0;
};

}  // namespace kolt
