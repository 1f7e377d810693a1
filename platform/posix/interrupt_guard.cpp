#include "platform/interrupt_guard.h"

#include <pthread.h>
#include <unistd.h>

namespace kolt::cli {
namespace {

// Wakes the watcher when the guard ends; a real-time signal nothing else
// sends to this process.
int StopSignal() {
  return SIGRTMIN;
}

}  // namespace

InterruptGuard::InterruptGuard() {
  sigemptyset(&held_);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // An ignored signal stays ignored (nohup, a background job): held, it
    // would be queued for the watcher instead of being dropped.
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&held_, signal);
  }
  sigaddset(&held_, StopSignal());
  pthread_sigmask(SIG_BLOCK, &held_, &previous_);
  watcher_ = std::thread([this] { Watch(); });
}

InterruptGuard::~InterruptGuard() {
  stopping_ = true;
  pthread_kill(watcher_.native_handle(), StopSignal());
  watcher_.join();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void InterruptGuard::SetCleanup(std::function<void(int)> cleanup) {
  std::lock_guard<std::mutex> lock(mutex_);
  cleanup_ = std::move(cleanup);
}

void InterruptGuard::Watch() {
  for (;;) {
    int signal = 0;
    if (sigwait(&held_, &signal) != 0) continue;
    if (signal == StopSignal()) {
      if (stopping_) return;
      continue;
    }
    // The lock is never given back: the process ends below, and nothing
    // may move on meanwhile.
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
}

void WriteToStandardError(const std::string& text) {
  ssize_t ignored = ::write(2, text.data(), text.size());
  (void)ignored;
}

}  // namespace kolt::cli
