// SPDX-License-Identifier: MIT
#include "platform/interrupt_guard.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kolt {
namespace {

// Wakes the watcher when the guard ends; a real-time signal nothing else
// sends to this process.
int StopSignal() {
  return SIGRTMIN;
}

}  // namespace

struct InterruptGuard::Watcher {
  sigset_t held;                      // the three signals and the watcher's stop signal
  sigset_t previous;                  // mask of the creating thread before the guard
  std::atomic<bool> stopping{false};  // the destructor asks the watcher to end
  std::thread thread;                 // waits for the signals

  void Watch(InterruptGuard& guard) {
    for (;;) {
      int signal = 0;
      if (sigwait(&held, &signal) != 0) continue;
      if (signal == StopSignal()) {
        if (stopping) return;
        continue;
      }
      guard.Interrupted(signal);
    }
  }
};

InterruptGuard::InterruptGuard() : watcher_(std::make_unique<Watcher>()) {
  sigemptyset(&watcher_->held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // An ignored signal stays ignored (nohup, a background job): held, it
    // would be queued for the watcher instead of being dropped.
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&watcher_->held, signal);
  }
  sigaddset(&watcher_->held, StopSignal());
  pthread_sigmask(SIG_BLOCK, &watcher_->held, &watcher_->previous);
  watcher_->thread = std::thread([this] { watcher_->Watch(*this); });
}

InterruptGuard::~InterruptGuard() {
  watcher_->stopping = true;
  pthread_kill(watcher_->thread.native_handle(), StopSignal());
  watcher_->thread.join();
  // The stop signal may have reached the watcher before one of the three
  // that came first: taken here, it still runs the clean-up (which says
  // what became of the output) instead of ending the process unannounced.
  sigset_t three = watcher_->held;
  sigdelset(&three, StopSignal());
  const timespec now{};
  int signal = sigtimedwait(&three, nullptr, &now);
  if (signal > 0) Interrupted(signal);
  pthread_sigmask(SIG_SETMASK, &watcher_->previous, nullptr);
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
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  _exit(128 + signal);
}

void WriteHostStandardError(const std::string& text) {
  ssize_t ignored = ::write(2, text.data(), text.size());
  (void)ignored;
}

}  // namespace kolt
