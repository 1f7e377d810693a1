// setup: the launcher on an installation medium. It takes no arguments;
// everything it needs is its own folder, the archive beside it and the
// message table at the end of its file.
#include <csignal>

#include "launcher/launcher_sequence.h"
#include "launcher/posix_launcher_services.h"

int main() {
  // A closed standard error must not turn a report into a killed launcher.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    kolt::PosixLauncherServices services;
    kolt::RunLauncher(services, kolt::ExpandWithArchiver);
  } catch (...) {
    // Out of memory or the like: the user has seen what could be shown.
  }
  return 0;
}
