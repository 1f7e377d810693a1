// SPDX-License-Identifier: MIT
// The C++ runtime's throw helpers for the faults its containers report, as
// setup.exe links them.
//
// The runtime's own helpers live in one object with every standard error
// class; those classes carry the old-ABI string, which pulls that string's
// whole instantiation and std::random_device with it: a quarter of
// setup.exe, room a message table needs on x86. setup.exe never looks at
// such a fault: the component's handlers catch its own classes and
// std::bad_alloc only, and the launcher's catch everything whole. So a
// string fault needs only to be an exception here, and the allocation
// faults keep their real classes, which the codecs' handlers catch. The
// linker takes these in place of the runtime's; should the runtime need
// any other helper of that object, the link fails on the duplicates.
#include <exception>
#include <new>

namespace {

class LibraryFault final : public std::exception {
 public:
  explicit LibraryFault(const char* text) : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;  // the runtime's fixed text (a format, for out_of_range)
};

}  // namespace

namespace std {

void __throw_bad_alloc() {
  throw bad_alloc();
}

void __throw_bad_array_new_length() {
  throw bad_array_new_length();
}

void __throw_logic_error(const char* text) {
  throw LibraryFault(text);
}

void __throw_length_error(const char* text) {
  throw LibraryFault(text);
}

void __throw_out_of_range_fmt(const char* format, ...) {
  throw LibraryFault(format);
}

}  // namespace std
