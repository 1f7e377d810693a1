// SPDX-License-Identifier: MIT
#include "platform/interrupt_guard.h"

#include <signal.h>

#include <atomic>
#include <cstdio>

#include "platform/console.h"
#include "platform/host_files.h"
#include "platform/win32/windows_api.h"

namespace kolt {

struct InterruptGuard::Watcher {
  // The guard the handler serves. A console control handler takes no
  // argument, so the one live guard is found here; set and cleared by it.
  static inline std::atomic<InterruptGuard*> live{nullptr};

  static BOOL WINAPI OnConsoleControl(DWORD event) {
    InterruptGuard* guard = live.load();
    if (guard == nullptr) return FALSE;
    guard->Interrupted(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
  }
};

InterruptGuard::InterruptGuard() : watcher_(std::make_unique<Watcher>()) {
  Watcher::live.store(this);
  ::SetConsoleCtrlHandler(Watcher::OnConsoleControl, TRUE);
}

InterruptGuard::~InterruptGuard() {
  ::SetConsoleCtrlHandler(Watcher::OnConsoleControl, FALSE);
  // An event being handled now holds the lock until the process ends.
  std::lock_guard<std::mutex> lock(mutex_);
  Watcher::live.store(nullptr);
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

void WriteToStandardError(const std::string& text) {
  std::fflush(stderr);
  WriteHostText(stderr, text);
  std::fflush(stderr);
}

}  // namespace kolt
