// kolt.exe at the edge of Windows: its arguments as UTF-8 and a console
// that shows UTF-8 text and the progress bar's escapes. Output to a pipe or
// a file stays plain UTF-8 bytes.
#pragma once

#include <string>
#include <vector>

namespace kolt::cli {

// The program's arguments from the wide command line, as UTF-8.
std::vector<std::string> Utf8Arguments();

// For its life, a console on standard output or error takes UTF-8 and
// understands the bar's control sequences; the previous settings return
// afterwards.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

 private:
  unsigned previous_code_page_ = 0;  // 0 when no console was changed
  unsigned long previous_mode_ = 0;  // standard error's console mode
  bool mode_changed_ = false;        // previous_mode_ must be restored
};

}  // namespace kolt::cli
