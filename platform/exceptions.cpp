/*
 * Turns an errno value into the C library's message text.
 */
#include "platform/exceptions.h"

#include <cstring>

namespace kolt {

std::string SystemErrorText(int error_number) {
  return std::strerror(error_number);
}

}  // namespace kolt
