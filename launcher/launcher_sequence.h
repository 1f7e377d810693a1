// SPDX-License-Identifier: MIT
// The setup launcher's whole control flow.
//
// RunLauncher: instance guard, working folder "C:\temp", message table,
// expansion of "zep.dat" from the launcher's folder, a short pause, choice
// and start of the setup program, waiting, clean-up. It speaks to the user
// only through message boxes with the caption "Setup" and ends every path
// with exit code 0. A launcher whose own path cannot be named in 1252 (or
// is too long) cannot find its archive: it says so with entry 5 of its
// table, or a fixed text without one, and ends. The message table and the archive are outside
// input; failures in them end the run with a box, never with a crash.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "../platform/short_string.h"
#include "launcher_services.h"
#include "media/media_names.h"

namespace kolt {

constexpr std::string_view kWorkingFolder = "C:\\temp";
// A medium's file in the working folder, joined when compiled.
template <const std::string_view& Name>
struct InWorkingFolder {
  static constexpr std::array<char, kWorkingFolder.size() + 1 + Name.size()> kChars = [] {
    std::array<char, kWorkingFolder.size() + 1 + Name.size()> chars{};
    std::size_t i = 0;
    for (char c : kWorkingFolder) chars[i++] = c;
    chars[i++] = '\\';
    for (char c : Name) chars[i++] = c;
    return chars;
  }();
  static constexpr std::string_view kPath{kChars.data(), kChars.size()};
};
constexpr std::string_view kSetup16 = InWorkingFolder<kSetup16Name>::kPath;
constexpr std::string_view kSetup32 = InWorkingFolder<kSetup32Name>::kPath;
constexpr std::string_view kBoxCaption = "Setup";
// The same text for both setup programs.
constexpr std::string_view kStartFailureText = "Unknown error while starting C:\\temp\\zep_s??.exe";
// Shown when the launcher's own path cannot be a short string of 1252 and
// the executable carries no table whose entry 5 could say it.
constexpr std::string_view kUnusableFolderText =
    "Setup cannot run from this folder: its path has characters that Setup cannot use, or is "
    "longer than 255 characters. Copy the installation to a folder with a short, plain name "
    "and start it there.";
constexpr std::uint16_t kShowNormal = 1;  // SW_SHOWNORMAL
// Message-table entries the launcher shows.
constexpr std::size_t kEntryNeeds32Bit = 3;
constexpr std::size_t kEntryExpansionFailed = 5;

// Expands every entry of the archive into the folder; raises on any failure.
using ArchiveExpander =
    std::function<void(const ShortString& archive_path, const ShortString& target_folder)>;

// The component's expansion: one TArchiver with no owner and TargetPath set,
// ExpandArchiveFile with no list, freed on every path. Its one handler,
// OnCheckFile, puts names without a drive on the working folder's drive
// (OnWorkingDrive).
void ExpandWithArchiver(const ShortString& archive_path, const ShortString& target_folder);

// A name that begins with a backslash has no drive: for the launcher it is
// on the drive of its working folder (C:), so it is given that drive, never
// left to the host's root. Other paths, and any path when the folder has no
// drive letter, come back unchanged. Raises EUnsafePath when the drive
// would push the path past 255 characters, where the cut would name
// another file.
ShortString OnWorkingDrive(const ShortString& target_folder, const ShortString& path);

// Runs the sequence once. Returns the exit code, always 0. Exceptions from
// the expansion are caught here; others (out of memory) reach the caller.
int RunLauncher(LauncherServices& services, const ArchiveExpander& expand);

// The folder of an executable path: up to and including its last "\", "/"
// or ":", with "\" appended unless it ends in a separator already.
ShortString LauncherFolder(const ShortString& module_file_name);

// Returns once the time of day in whole seconds has moved on by more than
// seconds since the call, midnight included, sleeping between looks.
void Pause(LauncherServices& services, std::int16_t seconds);

// Starts the command line and waits until the program has ended: the error
// code (below 32) of a failed start, or 32.
std::uint16_t RunAndWait(LauncherServices& services, const ShortString& command_line,
                         std::uint16_t show_mode);

}  // namespace kolt
