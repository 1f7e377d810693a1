// SPDX-License-Identifier: MIT
#include "platform/dos_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/cp1252.h"

namespace kolt {
namespace {

// mkdir -p with owner-only permissions for the folders it makes.
void MakePrivateFolders(const std::string& path) {
  // Starting at 1 skips the leading slash of an absolute path, and the pass at size() makes the
  // last component. For "/a/b" the calls are "/a", then "/a/b". Results are ignored, so folders
  // that exist already do no harm.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string prefix = path.substr(0, i);
      ::mkdir(prefix.c_str(), 0700);
    }
  }
}

}  // namespace

// A KOLT_DRIVE_ variable wins and is returned as it stands, without its folder being made.
// Otherwise a private folder is made under the user's data folder: 'C' with HOME=/home/u gives
// /home/u/.local/share/kolt/drive-c. Empty means not a letter, or no absolute base.
std::string DriveFolder(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return {};
  std::string var = std::string("KOLT_DRIVE_") + letter;
  if (const char* set = std::getenv(var.c_str()); set != nullptr && *set != '\0') return set;

  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    return {};
  }
  std::string folder = base + "/kolt/drive-" + static_cast<char>(letter - 'A' + 'a');
  MakePrivateFolders(folder);
  return folder;
}

std::string HostPath(std::string_view dos_path) {
  std::string rest;
  std::string prefix;
  if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      ((dos_path[0] >= 'A' && dos_path[0] <= 'Z') || (dos_path[0] >= 'a' && dos_path[0] <= 'z'))) {
    prefix = DriveFolder(dos_path[0]);
    // An empty prefix would turn "Q:\etc" into "/etc" on the host, so a drive without a folder
    // gets a name of its own instead.
    if (prefix.empty()) prefix = "/nonexistent-drive-" + std::string(1, dos_path[0]);
    std::string_view tail = dos_path.substr(2);
    while (!tail.empty() && IsPathSeparator(tail.front())) tail.remove_prefix(1);
    rest = AnsiToUtf8(tail);
    if (rest.empty()) return prefix;
    while (!prefix.empty() && prefix.back() == '/' && prefix.size() > 1) prefix.pop_back();
    prefix += '/';
  } else {
    if (dos_path.empty()) return ".";
    rest = AnsiToUtf8(dos_path);
  }
  // Only the part after the drive is changed; a backslash in the configured drive folder itself is
  // kept.
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return prefix + rest;
}

std::optional<std::string> DosPathFromHost(std::string_view host_path) {
  return Utf8ToAnsi(host_path);
}

HostNameRules ThisHostNameRules() {
  HostNameRules rules;
  rules.drive_folder = &DriveFolder;
  rules.utf8_segments = true;
  return rules;
}

}  // namespace kolt
