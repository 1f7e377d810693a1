// SPDX-License-Identifier: MIT
// SharedLibrary: a library of the host loaded while a program runs (a .so
// through the dynamic loader, a .dll through LoadLibrary), for a command
// that needs it only when it is used. Its symbols are valid while it lives.
#pragma once

#include <string>

namespace kolt {

class SharedLibrary {
 public:
  // Opens the library by name (UTF-8): a bare name is looked for where the
  // host looks for libraries, a path is taken as it is. Exception with the
  // host's reason when it cannot be loaded.
  explicit SharedLibrary(const std::string& name);
  ~SharedLibrary();  // unloads it
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of an exported symbol, or null when the library has none.
  void* symbol(const char* name) const;

 private:
  void* handle_;  // the host's handle, never null
};

}  // namespace kolt
