// SPDX-License-Identifier: MIT
// What every host's exceptions share: the UTF-8 form of their message.
#include "platform/cp1252.h"
#include "platform/exceptions.h"

namespace kolt {

Exception::Exception(std::string message) : message_(std::move(message)) {
  std::string utf8 = WellFormedUtf8(message_);
  if (utf8 != message_) utf8_ = std::move(utf8);
}

}  // namespace kolt
