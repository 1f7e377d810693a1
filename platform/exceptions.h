// SPDX-License-Identifier: MIT
// The class library's exception hierarchy, as far as the component uses it.
//
// Exception carries only a message. The platform's own errors name the file
// or the operation that failed so that a user can act on the report.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "api_export.h"

namespace kolt {

// what() is always UTF-8: the component gives names in messages as UTF-8
// (from code page 1252), and a byte that is not (a POSIX path of another
// encoding) is shown as its 1252 character. Message() is the text as built.
class KOLT_API Exception : public std::exception {
 public:
  explicit Exception(std::string message);
  const char* what() const noexcept override {
    return utf8_.empty() ? message_.c_str() : utf8_.c_str();
  }
  const std::string& Message() const { return message_; }

 private:
  std::string message_;  // fixed text of the failure, as built
  std::string utf8_;     // message_ made well-formed UTF-8; empty when it already is
};

// A file could not be opened by name.
class KOLT_API EFOpenError : public Exception {
 public:
  using Exception::Exception;
};
// What a read-only open found is no regular file (a FIFO, a device).
class KOLT_API ENotRegularFile : public EFOpenError {
 public:
  using EFOpenError::EFOpenError;
};
// A file could not be created by name.
class KOLT_API EFCreateError : public Exception {
 public:
  using Exception::Exception;
};
// A DOS service (folder creation, size of a file) failed.
class KOLT_API EInOutError : public Exception {
 public:
  using Exception::Exception;
};
// A stream delivered fewer bytes than a whole-buffer read asked for.
class KOLT_API EReadError : public Exception {
 public:
  using Exception::Exception;
};
// A stream took fewer bytes than a whole-buffer write offered.
class KOLT_API EWriteError : public Exception {
 public:
  using Exception::Exception;
};
// A heap block could not be allocated.
class KOLT_API EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
};

// Text of a system error code, for the messages above: an errno value on
// POSIX, a GetLastError() value on Win32.
KOLT_API std::string SystemErrorText(int error_number);
// The code of the last failed system call in the form SystemErrorText takes.
KOLT_API int LastSystemError();
// Resets that code, so a short transfer without a system failure reports none.
KOLT_API void ClearSystemError();

}  // namespace kolt
