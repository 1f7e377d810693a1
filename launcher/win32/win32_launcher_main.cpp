// SPDX-License-Identifier: MIT
// setup.exe: the launcher on an installation medium, a GUI program with no
// window of its own. Its command line is not looked at; everything it needs
// is its own folder, the archive beside it and the message table at the end
// of its file.
#include "launcher/launcher_sequence.h"
#include "launcher/win32/win32_launcher_services.h"
#include "platform/win32/windows_api.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*command_line*/,
                   int /*show*/) {
  try {
    kolt::Win32LauncherServices services;
    kolt::RunLauncher(services, kolt::ExpandWithArchiver);
  } catch (...) {
    // Out of memory or the like: the user has seen what could be shown.
  }
  return 0;
}
