// SPDX-License-Identifier: MIT
#include "platform/shared_library.h"

#include <dlfcn.h>

#include "platform/exceptions.h"

namespace kolt {

SharedLibrary::SharedLibrary(const std::string& name)
    : handle_(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) {
    // dlerror hands over its message and clears it, so one call is kept and tested instead of
    // calling twice.
    const char* why = dlerror();
    throw Exception(why != nullptr ? why : "not found");
  }
}

SharedLibrary::~SharedLibrary() {
  // The constructor throws on a null handle, so this never sees one.
  dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
  return dlsym(handle_, name);
}

}  // namespace kolt
