// SPDX-License-Identifier: MIT
#include "archiver/api/entry_name.h"

namespace kolt::api {

// Checks stored entry names and folds them into comparison keys, both by cutting the name at
// either separator and ignoring empty and "." segments. The check returns a reason for refusal, or
// nothing; the folding rejects nothing, so a name made only of ignored segments yields an empty
// key.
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
  // Tested before the last segment, since "./" fails both tests and should get this reason, while
  // "a/" gets the next.
  if (!file_segment) return "it names the folder itself, not a file in it";
  if (last.empty() || last == ".") return "it names a folder";
  return std::nullopt;
}

std::string FoldedName(std::string_view relative) {
  std::string key;
  FoldedName(relative, key);
  return key;
}

void FoldedName(std::string_view relative, std::string& key) {
  key.clear();
  key.reserve(relative.size());
  std::size_t start = 0;
  // Runs one past the end so the final segment is closed too: "a//.\B" gives "a\b".
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && relative[i] != '\\' && relative[i] != '/') continue;
    std::string_view segment = relative.substr(start, i - start);
    start = i + 1;
    if (segment.empty() || segment == ".") continue;
    if (!key.empty()) key += '\\';
    for (char c : segment) {
      // Where char is signed, bytes from 0x80 up would be negative and miss the ranges below.
      auto u = static_cast<unsigned char>(c);
      // 0xD7 is the multiplication sign, which has no lower case.
      if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) {
        u = static_cast<unsigned char>(u + 0x20);
      } else if (u == 0x8A || u == 0x8C || u == 0x8E) {
        u = static_cast<unsigned char>(u + 0x10);
      } else if (u == 0x9F) {
        u = 0xFF;
      }
      key += static_cast<char>(u);
    }
  }
}

}  // namespace kolt::api
