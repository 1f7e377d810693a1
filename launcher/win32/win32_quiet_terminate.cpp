// SPDX-License-Identifier: MIT
// The handler std::terminate calls in setup.exe.
//
// The C++ runtime's default handler writes the exception's demangled type to
// standard error before it aborts. A GUI program has no standard error
// anybody reads, and that handler pulls the name demangler and a printf into
// the executable: a quarter of setup.exe, room a message table needs on x86.
// This one aborts at once; the linker takes it in place of the runtime's.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  std::abort();
}

}  // namespace __gnu_cxx
