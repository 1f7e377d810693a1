// SPDX-License-Identifier: MIT
#include "platform/interrupt_guard.h"

#include <signal.h>

#include <cstdio>
#include <mutex>

#include "platform/console.h"
#include "platform/host_files.h"
#include "platform/win32/windows_api.h"

namespace kolt {

struct InterruptGuard::Watcher {
  // The guard the handler serves. A console control handler takes no
  // argument, so the one live guard is found here; set and cleared by it.
  static inline InterruptGuard* live = nullptr;
  // live found by a handler, which then ends the process through it: the
  // guard must not go. Both guarded by handover.
  static inline bool taken = false;
  static inline std::mutex handover;

  static BOOL WINAPI OnConsoleControl(DWORD event) {
    InterruptGuard* guard;
    {
      std::lock_guard<std::mutex> lock(handover);
      guard = live;
      if (guard == nullptr) return FALSE;
      taken = true;
    }
    guard->Interrupted(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
  }
};

InterruptGuard::InterruptGuard() : watcher_(std::make_unique<Watcher>()) {
  {
    std::lock_guard<std::mutex> lock(Watcher::handover);
    Watcher::live = this;
  }
  ::SetConsoleCtrlHandler(Watcher::OnConsoleControl, TRUE);
}

InterruptGuard::~InterruptGuard() {
  bool taken;
  {
    std::lock_guard<std::mutex> lock(Watcher::handover);
    Watcher::live = nullptr;
    taken = Watcher::taken;
  }
  // A handler that found this guard runs its clean-up (which says what
  // became of the output) and ends the process: the guard must stay.
  if (taken) {
    for (;;) ::Sleep(INFINITE);
  }
  ::SetConsoleCtrlHandler(Watcher::OnConsoleControl, FALSE);
}

void InterruptGuard::SetCleanup(std::function<void(int)> cleanup) {
  std::lock_guard<std::mutex> lock(mutex_);
  cleanup_ = std::move(cleanup);
}

void InterruptGuard::Interrupted(int signal) {
  // The lock is never given back: the process ends below, and nothing may
  // move on meanwhile.
  mutex_.lock();
  if (cleanup_) cleanup_(signal);
  // The console's code page and mode as the run found them.
  RestoreConsoleBeforeExit();
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  for (;;) ::Sleep(INFINITE);
}

void WriteHostStandardError(const std::string& text) {
  std::fflush(stderr);
  WriteHostText(stderr, text);
  std::fflush(stderr);
}

}  // namespace kolt
