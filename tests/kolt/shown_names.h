// SPDX-License-Identifier: MIT
// An entry name as kolt shows it to people on the host the test runs on:
// its parts joined by "\" on Windows and by "/" elsewhere.
#pragma once

#include <string>

namespace kolt::test {

inline std::string ShownOnThisHost(std::string name) {
#ifdef _WIN32
  constexpr char kShown = '\\';
#else
  constexpr char kShown = '/';
#endif
  for (char& c : name) {
    if (c == '\\' || c == '/') c = kShown;
  }
  return name;
}

}  // namespace kolt::test
