// SPDX-License-Identifier: MIT
#include "launcher/launcher_sequence.h"

#include <array>
#include <optional>
#include <string>

#include "archiver/archiver.h"
#include "launcher/media/message_table.h"

namespace kolt {
namespace {

constexpr std::int32_t kSecondsPerDay = 86400;
// A step of the clock this far back or more counts as going forward through
// midnight; a smaller one is a clock set back and gains nothing.
constexpr std::int32_t kLargestBackStep = kSecondsPerDay / 2;

// The working files deleted at the end, in this order.
constexpr std::array<std::string_view, 27> kCleanupFiles = {
    "C:\\temp\\zdata1.dsk",  "C:\\temp\\zep_u16.ex_", "C:\\temp\\zep_u32.ex_",
    "C:\\temp\\zeplst.dat",  "C:\\temp\\zep0.bmp",    "C:\\temp\\zep1.bmp",
    "C:\\temp\\zep2.bmp",    "C:\\temp\\zep3.bmp",    "C:\\temp\\zep4.bmp",
    "C:\\temp\\zep5.bmp",    "C:\\temp\\zep6.bmp",    "C:\\temp\\zep7.bmp",
    "C:\\temp\\zep8.bmp",    "C:\\temp\\zep9.bmp",    "C:\\temp\\zep10.bmp",
    "C:\\temp\\zep11.bmp",   "C:\\temp\\zep12.bmp",   "C:\\temp\\zep.mid",
    "C:\\temp\\zep.wav",     "C:\\temp\\zep.avi",     "C:\\temp\\zep.txt",
    "C:\\temp\\zep.reg",     "C:\\temp\\setup.inf",   "C:\\temp\\zep_s16.exe",
    "C:\\temp\\zep_s32.exe", "C:\\temp\\zep_uxx.ex_", "C:\\temp\\zep_x32.ex_"};

std::optional<MessageTable> ReadOwnMessageTable(LauncherServices& services,
                                                const ShortString& module) {
  if (module.empty()) return std::nullopt;
  std::unique_ptr<TStream> exe = services.OpenReadOnly(module);
  if (!exe) return std::nullopt;
  return ReadMessageTable(*exe);
}

// The 16-bit form takes the folder as it is, the 32-bit form in quotes.
ShortString SetupCommandLine(const ShortString& folder, bool thirty_two_bit) {
  if (!thirty_two_bit) return ShortString(kSetup16) + " " + folder;
  return ShortString(kSetup32) + " \"" + folder + "\"";
}

ShortString ChooseSetupCommandLine(LauncherServices& services, const MessageTable& table,
                                   const ShortString& folder) {
  if (services.Runs32BitPrograms()) {
    return SetupCommandLine(folder, services.FileExists(kSetup32));
  }
  if (services.FileExists(kSetup16)) return SetupCommandLine(folder, false);
  services.MessageBox(table.Entry(kEntryNeeds32Bit), kBoxCaption);
  return SetupCommandLine(folder, true);
}

}  // namespace

ShortString OnWorkingDrive(const ShortString& target_folder, const ShortString& path) {
  std::string_view folder = target_folder.view();
  if (path.empty() || path[0] != '\\' || folder.size() < 2 || folder[1] != ':') return path;
  if (path.size() + 2 > ShortString::kCapacity) {
    throw EUnsafePath("Target path of \"" + path.str() + "\" would be longer than 255 characters");
  }
  return ShortString(folder.substr(0, 2)) + path;
}

void ExpandWithArchiver(const ShortString& archive_path, const ShortString& target_folder) {
  TArchiver archiver(nullptr);
  archiver.SetTargetPath(target_folder);
  // The host has no current drive: without this, a name such as
  // "\tmp\x" would be taken from the host's root.
  archiver.OnCheckFile = [&target_folder](ShortString& path, TProcessMode) {
    path = OnWorkingDrive(target_folder, path);
  };
  archiver.ExpandArchiveFile(archive_path, nullptr);
}

ShortString LauncherFolder(const ShortString& module_file_name) {
  std::string_view path = module_file_name.view();
  std::size_t cut = path.find_last_of("\\/:");
  ShortString folder;
  if (cut != std::string_view::npos) folder = path.substr(0, cut + 1);
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  return folder;
}

void Pause(LauncherServices& services, std::int16_t seconds) {
  std::int32_t previous = services.MillisecondsOfDay() / 1000;
  std::int32_t elapsed = 0;
  for (;;) {
    std::int32_t now_ms = services.MillisecondsOfDay();
    std::int32_t now = now_ms / 1000;
    std::int32_t step = ((now - previous) % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay;
    if (step < kLargestBackStep) elapsed += step;
    previous = now;
    if (elapsed > seconds) return;
    // Wake just after the next whole second, the first moment that can end it.
    services.Sleep(1000 - now_ms % 1000 + 1);
  }
}

std::uint16_t RunAndWait(LauncherServices& services, const ShortString& command_line,
                         std::uint16_t show_mode) {
  std::uint16_t handle = services.StartProgram(command_line, show_mode);
  if (handle < 32) return handle;
  services.WaitForProgram(handle);
  return 32;
}

int RunLauncher(LauncherServices& services, const ArchiveExpander& expand) {
  if (services.PreviousInstanceRunning()) return 0;
  services.CreateFolder(kWorkingFolder);

  ShortString module = services.ModuleFileName();
  if (module.empty()) {
    // Without its own path the launcher has no folder and so no archive;
    // the table is read by the host's own name to say so.
    std::unique_ptr<TStream> exe = services.OpenOwnModule();
    std::optional<MessageTable> own = exe ? ReadMessageTable(*exe) : std::nullopt;
    services.MessageBox(own ? own->Entry(kEntryExpansionFailed) : ShortString(kUnusableFolderText),
                        kBoxCaption);
    return 0;
  }
  std::optional<MessageTable> table = ReadOwnMessageTable(services, module);
  if (!table) return 0;
  ShortString folder = LauncherFolder(module);

  try {
    expand(folder + kArchiveName, kWorkingFolder);
  } catch (...) {
    // Whatever went wrong, the installation's own text says it; files
    // expanded so far stay for the user to inspect.
    services.MessageBox(table->Entry(kEntryExpansionFailed), kBoxCaption);
    return 0;
  }

  Pause(services, 2);
  ShortString command_line = ChooseSetupCommandLine(services, *table, folder);
  if (RunAndWait(services, command_line, kShowNormal) < 32) {
    services.MessageBox(kStartFailureText, kBoxCaption);
  }

  services.ChangeFolder("C:\\");
  for (std::string_view file : kCleanupFiles) services.DeleteFile(file);
  return 0;
}

}  // namespace kolt
