// SPDX-License-Identifier: MIT
#include "archiver/api/entry_name.h"

namespace kolt::api {

std::optional<std::string> NotAFileName(std::string_view stored) {
  if (stored.empty()) return "it is empty";
  if (stored.find('\0') != std::string_view::npos) return "it holds a NUL byte";
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  bool file_segment = false;  // some segment is neither empty nor "."
  std::size_t start = 0;
  std::string_view last;
  for (std::size_t i = 0; i <= stored.size(); ++i) {
    if (i < stored.size() && !separator(stored[i])) continue;
    last = stored.substr(start, i - start);
    if (!last.empty() && last != ".") file_segment = true;
    start = i + 1;
  }
  if (!file_segment) return "it names the folder itself, not a file in it";
  if (last.empty() || last == ".") return "it names a folder";
  return std::nullopt;
}

}  // namespace kolt::api
