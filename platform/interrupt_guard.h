// SPDX-License-Identifier: MIT
// InterruptGuard: lets a run clean up when SIGINT, SIGTERM or SIGHUP
// arrives, instead of leaving a temporary or a half-written file behind.
//
// While a guard lives the three signals (those not ignored when it starts)
// are held back in every thread, and a watcher thread waits for them with
// sigwait, so nothing runs in signal context and the clean-up may do
// anything a thread may. When one arrives
// the watcher takes the guard's lock, runs the clean-up set last (with the
// signal number), and then ends the process by that same signal, as it
// would have ended without the guard. Work that changes what the clean-up
// would find (a rename into place, moving on to the next file) runs under
// the lock through Locked(), so the two never interleave.
//
// One guard at a time in a process, created before any other thread so
// that those inherit the held signals.
//
// On Windows (win32/interrupt_guard.cpp) the same contract holds for a
// console's Ctrl+C, Ctrl+Break and close events: a console control handler
// (SetConsoleCtrlHandler), which the system runs in a thread of its own,
// takes the lock, runs the clean-up with SIGINT (Ctrl+C, Ctrl+Break) or
// SIGTERM (close, logoff, shutdown; Windows has no SIGHUP), and ends the
// process with the status a Ctrl+C gives (STATUS_CONTROL_C_EXIT).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kolt {

class InterruptGuard {
 public:
  InterruptGuard();
  // Stops the watcher and lets the signals through again; one that came
  // and was not taken yet runs the clean-up and ends the process, as the
  // watcher would have (Windows: an event being handled does so).
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Replaces the clean-up (empty: none). Takes the lock.
  void SetCleanup(std::function<void(int signal)> cleanup);
  // Runs body under the lock.
  template <class Body>
  void Locked(Body&& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    body();
  }

 private:
  struct Watcher;
  // Takes the lock for good, runs the clean-up and ends the process as the
  // interruption would have; the host's watcher calls it.
  [[noreturn]] void Interrupted(int signal);

  std::mutex mutex_;                  // held by clean-up and by Locked() bodies
  std::function<void(int)> cleanup_;  // what an interruption runs; guarded by mutex_
  std::unique_ptr<Watcher> watcher_;  // the host's side (signal masks and thread, or
                                      // the console handler); started last
};

// Writes text to standard error straight away, without the C stream's
// buffer; for clean-ups, which may run while another thread is in stdio.
// The StandardErrorLine living, if any, is taken off first, for good.
void WriteToStandardError(const std::string& text);
// The host's write of WriteToStandardError, without the line's take-off.
void WriteHostStandardError(const std::string& text);

// A line drawn and redrawn on standard error (a progress bar) while one
// lives: what a clean-up says must start on a line of its own, and nothing
// may be drawn after it while the process ends. take_off clears the line
// and stops all drawing for good; WriteToStandardError runs it once, on
// the clean-up's thread. One at a time: a second one takes the place.
class StandardErrorLine {
 public:
  explicit StandardErrorLine(std::function<void()> take_off);
  ~StandardErrorLine();
  StandardErrorLine(const StandardErrorLine&) = delete;
  StandardErrorLine& operator=(const StandardErrorLine&) = delete;

 private:
  std::function<void()> take_off_;
};

}  // namespace kolt
