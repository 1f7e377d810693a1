// SPDX-License-Identifier: MIT
#include "platform/exceptions.h"

#include <cerrno>
#include <cstring>

namespace kolt {

// Wraps errno and strerror so that callers can report or reset the last system error.
std::string SystemErrorText(int error_number) {
  return std::strerror(error_number);
}

int LastSystemError() {
  return errno;
}

void ClearSystemError() {
  errno = 0;
}

}  // namespace kolt
