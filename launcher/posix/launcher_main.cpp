// SPDX-License-Identifier: MIT
// setup: the launcher on an installation medium. It takes no arguments;
// everything it needs is its own folder, the archive beside it and the
// message table at the end of its file.
#include <csignal>
#include <cstdio>

#include "launcher/launcher_sequence.h"
#include "launcher/posix/posix_launcher_services.h"

int main(int argc, char**) {
  // A closed standard error must not turn a report into a killed launcher.
  std::signal(SIGPIPE, SIG_IGN);
  // Someone typing "setup --help" gets an answer, and no working folder is
  // made for a run that was never meant.
  if (argc > 1) {
    std::fputs(
        "setup: takes no arguments; it is the launcher of an installation medium, "
        "made by kolt mkdisk (see setup(1))\n",
        stderr);
    return 2;
  }
  try {
    kolt::PosixLauncherServices services;
    kolt::RunLauncher(services, kolt::ExpandWithArchiver);
  } catch (...) {
    // Out of memory or the like: the user has seen what could be shown.
  }
  return 0;
}
