// SPDX-License-Identifier: MIT
// What both hosts' AtomicOutput say and name alike.
#include "platform/output_file.h"

namespace kolt {

std::string TemporaryName(std::uint64_t random) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".kolt-";
  for (int i = 0; i < 10; ++i) {
    // Each round takes one base-36 digit of random, lowest first, and the division drops it. The
    // subtraction leaves out the array's terminating NUL. A random of 37 gives "bb" followed by
    // eight times "a".
    name += kAlphabet[random % (sizeof kAlphabet - 1)];
    random /= sizeof kAlphabet - 1;
  }
  return name;
}

std::string LockName(const std::string& base) {
  std::uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
  for (char c : base) {
    hash ^= static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    hash *= 0x100000001B3ull;
  }
  // TemporaryName's letters, after a prefix no temporary has.
  return ".kolt-lock" + TemporaryName(hash).substr(5);
}

bool IsOutputWorkName(std::string_view name) {
  std::string_view rest;
  if (name.size() == 21 && name.substr(0, 11) == ".kolt-lock-") {
    rest = name.substr(11);
  } else if (name.size() == 16 && name.substr(0, 6) == ".kolt-") {
    rest = name.substr(6);
  } else {
    return false;
  }
  for (char c : rest) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

OutputRun::OutputRun(std::string target) : target_(std::move(target)) {
  guard_.SetCleanup([this](int) { OnInterrupt(); });
}

OutputRun::~OutputRun() {
  guard_.Locked([this] { lock_.reset(); });
  // Until the guard ends, with nothing that goes before it does.
  guard_.SetCleanup(
      [text = InterruptedText(target_, committed_)](int) { WriteToStandardError(text); });
}

void OutputRun::Lock() {
  // The lock file is made and taken under the guard's lock, so that an
  // interruption finds it held and removes it; only a wait for another
  // run's lock stands outside it, so that an interruption meanwhile is
  // taken (the file is the other run's then).
  guard_.Locked([&] { lock_ = std::make_unique<OutputLock>(target_, OutputLock::kNoWait); });
  if (!lock_->busy()) return;
  auto lock = std::make_unique<OutputLock>(target_);
  guard_.Locked([&] { lock_ = std::move(lock); });
}

void OutputRun::OnInterrupt() {
  WriteToStandardError(InterruptedText(target_, committed_));
  if (lock_) lock_->Release();
}

void OutputRun::Resume() {
  guard_.SetCleanup([this](int) { OnInterrupt(); });
}

AtomicOutput::AtomicOutput(std::string target, bool streams_ok)
    : AtomicOutput(std::move(target), streams_ok, nullptr, nullptr) {}

AtomicOutput::AtomicOutput(std::string target, OutputLock& held)
    : AtomicOutput(std::move(target), false, &held, nullptr) {}

AtomicOutput::AtomicOutput(std::string target, OutputRun& run)
    : AtomicOutput(std::move(target), false, run.lock_.get(), &run) {}

void AtomicOutput::HandBackCleanup() {
  if (run_ != nullptr) {
    run_->Resume();
    return;
  }
  // Until the guard ends, with what outlives this output: the output's
  // members go before the guard does.
  guard_->SetCleanup(
      [text = InterruptedText(target_, committed_), held = own_lock_ ? nullptr : lock_](int) {
        WriteToStandardError(text);
        if (held != nullptr) held->Release();
      });
}

std::string InterruptedText(const std::string& target, bool committed) {
  return "kolt: " + target +
         (committed ? ": interrupted after the output was written in full\n"
                    : ": interrupted; nothing was written\n");
}

}  // namespace kolt
