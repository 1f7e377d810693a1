// SPDX-License-Identifier: MIT
// A command-line run's edge to its host: its arguments, its own file and
// the terminal or console it talks to, behind one contract for both hosts
// (posix/console.cpp, win32/console.cpp). Tools only: the component never
// sees a console.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace kolt {

// The program's arguments as UTF-8: argv itself on POSIX; on Windows taken
// from the wide command line, since the narrow argv is in the system's code
// page and loses what that cannot hold.
std::vector<std::string> HostArguments(int argc, char** argv);

// The full path of the running program's own file, as UTF-8 host text;
// empty when the host cannot tell.
std::string HostProgramPath();

// Columns of the terminal or console on fd (1 or 2): on Windows the width
// of the console's visible window. 80 when fd is none or the width cannot
// be told.
int TerminalColumns(int fd);

// Whether the terminal or console on fd acts on escape sequences (erase to
// the end of the line): every terminal on POSIX; on Windows a console whose
// virtual-terminal processing is on, which older consoles cannot enable.
bool TerminalTakesEscapes(int fd);

// From here on a write to a pipe whose reader has gone fails (EPIPE on
// POSIX), to be reported as any failed write is, instead of ending the
// process by SIGPIPE; Windows writes fail so already. For the rest of the
// process and the programs it starts.
void FailWritesToClosedPipes();

// For its life, standard input and output pass bytes untouched (binary on
// Windows), and a console on standard output or error takes UTF-8 and, on
// standard error, escape sequences where it can. The console's code page
// and mode return when the session ends, whichever way the run ends:
// through the destructor, or on Ctrl+C, Ctrl+Break or the console's close
// (a console event handler restores them before the process ends). Nothing
// to do on POSIX. One session at a time in a process.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // Puts the console back as it was found, once; later calls do nothing.
  // Safe from any thread, a console event handler's included.
  void Restore();

 private:
  unsigned previous_code_page_ = 0;    // output code page found; 0: not changed
  unsigned long previous_mode_ = 0;    // standard error's console mode found
  bool mode_changed_ = false;          // previous_mode_ must be put back
  std::atomic<bool> restored_{false};  // Restore has run
};

// Restores the live session's console, if there is one. For handlers that
// end the process at once (TerminateProcess runs no destructors).
void RestoreConsoleBeforeExit();

}  // namespace kolt
