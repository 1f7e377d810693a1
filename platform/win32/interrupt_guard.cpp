#include "platform/interrupt_guard.h"

#include <io.h>

#include <atomic>

#include "platform/host_files.h"
#include "platform/win32/windows_api.h"

namespace kolt::cli {
namespace {

// The guard the handler serves. A console control handler takes no
// argument, so the one live guard is found here; set and cleared by it.
std::atomic<InterruptGuard*> live_guard{nullptr};

BOOL WINAPI OnConsoleControl(DWORD event) {
  InterruptGuard* guard = live_guard.load();
  if (guard == nullptr) return FALSE;
  guard->Interrupted(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
  return TRUE;
}

}  // namespace

InterruptGuard::InterruptGuard() {
  live_guard.store(this);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptGuard::~InterruptGuard() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  // An event being handled now holds the lock until the process ends.
  std::lock_guard<std::mutex> lock(mutex_);
  live_guard.store(nullptr);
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
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  for (;;) ::Sleep(INFINITE);
}

void WriteToStandardError(const std::string& text) {
  std::fflush(stderr);
  WriteHostText(stderr, text);
  std::fflush(stderr);
}

}  // namespace kolt::cli
