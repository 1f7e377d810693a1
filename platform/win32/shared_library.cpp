// SPDX-License-Identifier: MIT
#include "platform/shared_library.h"

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace kolt {
namespace {

// LoadLibraryW takes a path's folders only with backslashes.
std::wstring LibraryName(const std::string& name) {
  std::wstring wide = win32::Utf8ToWide(name);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& name)
    : handle_(::LoadLibraryW(LibraryName(name).c_str())) {
  if (handle_ == nullptr) throw Exception(SystemErrorText(LastSystemError()));
}

SharedLibrary::~SharedLibrary() {
  ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const {
  // A FARPROC names code; the caller casts it back to its own type.
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace kolt
