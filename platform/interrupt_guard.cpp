// SPDX-License-Identifier: MIT
#include "platform/interrupt_guard.h"

#include <mutex>

namespace kolt {
namespace {

// Standard error is the process's one screen, so the line on it is too.
struct LineSlot {
  std::mutex mutex;
  std::function<void()>* take_off = nullptr;  // the living line's, or none
};

LineSlot& Slot() {
  static LineSlot slot;
  return slot;
}

}  // namespace

StandardErrorLine::StandardErrorLine(std::function<void()> take_off)
    : take_off_(std::move(take_off)) {
  LineSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  slot.take_off = &take_off_;
}

StandardErrorLine::~StandardErrorLine() {
  LineSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  if (slot.take_off == &take_off_) slot.take_off = nullptr;
}

void WriteToStandardError(const std::string& text) {
  {
    LineSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    if (slot.take_off != nullptr) {
      (*slot.take_off)();
      slot.take_off = nullptr;
    }
  }
  WriteHostStandardError(text);
}

}  // namespace kolt
