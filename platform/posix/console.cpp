// SPDX-License-Identifier: MIT
#include "platform/console.h"

#include <signal.h>
#include <sys/ioctl.h>

#include <filesystem>
#include <system_error>

namespace kolt {

std::vector<std::string> HostArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Empty when the link cannot be read, as where /proc is not mounted; the error_code overload keeps
// that from throwing.
std::string HostProgramPath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

int TerminalColumns(int fd) {
  struct winsize ws {};
  // A pipe or file fails the ioctl, and a terminal may report 0 columns; both get 80.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool TerminalTakesEscapes(int) {
  return true;
}

// With SIGPIPE ignored, such a write fails with EPIPE instead of killing the process.
void FailWritesToClosedPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

// A terminal needs no setting up for UTF-8 bytes or escapes.
ConsoleSession::ConsoleSession() = default;

ConsoleSession::~ConsoleSession() = default;

// Only records the call; no terminal state was changed.
void ConsoleSession::Restore() {
  restored_.store(true);
}

void RestoreConsoleBeforeExit() {}

}  // namespace kolt
