// SPDX-License-Identifier: MIT
#include "platform/windows_names.h"

#include <array>

#include "platform/cp1252.h"

namespace kolt {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// The device a segment opens, if any: its stem (up to the first dot, blanks
// before the dot dropped as the system drops them) is a device name. The
// digits include 0 and 1252's superscripts, which Windows also opens as ports.
std::optional<std::string> DeviceOf(std::string_view segment) {
  std::string_view stem = segment.substr(0, segment.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view d : kPlain) {
    if (SameLetters(stem, d)) return std::string(d);
  }
  if (stem.size() == 4 &&
      (SameLetters(stem.substr(0, 3), "COM") || SameLetters(stem.substr(0, 3), "LPT"))) {
    char n = stem[3];
    auto u = static_cast<unsigned char>(n);
    if ((n >= '0' && n <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3) {
      std::string device(stem.substr(0, 4));
      for (char& c : device) c = Upper(c);
      return device;
    }
  }
  return std::nullopt;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on chains of +.
std::string Quoted(std::string_view ansi, const char* why) {
  std::string text = "\"";
  // Control characters escaped: the text reaches terminals.
  for (char c : AnsiToUtf8(ansi)) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      text += "\\x";
      text += kHex[u >> 4];
      text += kHex[u & 15];
    } else {
      text += c;
    }
  }
  text += "\" ";
  text += why;
  return text;
}

}  // namespace

std::optional<std::string> NamespaceHazard(std::string_view dos_path) {
  auto sep = [&](std::size_t i) { return i < dos_path.size() && IsSeparator(dos_path[i]); };
  auto ends = [&](std::size_t i) { return i == dos_path.size() || sep(i); };
  const bool win32_form = dos_path.size() >= 3 && sep(0) && sep(1) &&
                          (dos_path[2] == '?' || dos_path[2] == '.') && ends(3);
  if (!win32_form &&
      !(dos_path.size() >= 3 && sep(0) && dos_path[1] == '?' && dos_path[2] == '?' && ends(3))) {
    return std::nullopt;
  }
  // "\\?", "\\." and "\??" are all three characters: one text, two of them set.
  std::string why =
      "begins with \"\\??\\\", which leads past every drive into the Windows object namespace";
  if (win32_form) {
    why[14] = '\\';
    why[15] = dos_path[2];
  }
  return why;
}

bool HasDriveLetter(std::string_view dos_path) {
  return dos_path.size() >= 2 && dos_path[1] == ':' &&
         ((dos_path[0] >= 'A' && dos_path[0] <= 'Z') || (dos_path[0] >= 'a' && dos_path[0] <= 'z'));
}

std::optional<std::string> WindowsTargetHazard(std::string_view target_root,
                                               std::string_view dos_target) {
  // An entry's own drive, past the target folder, would read as a colon in a
  // name; the user meant a path on that drive.
  if (!target_root.empty() && dos_target.substr(0, target_root.size()) == target_root &&
      HasDriveLetter(dos_target.substr(target_root.size()))) {
    return Quoted(dos_target.substr(target_root.size()), "is an absolute name with a drive letter");
  }
  return WindowsNameHazard(dos_target);
}

std::optional<std::string> WindowsNameHazard(std::string_view dos_path) {
  if (std::optional<std::string> why = NamespaceHazard(dos_path)) {
    return Quoted(dos_path, why->c_str());
  }
  std::size_t start = HasDriveLetter(dos_path) ? 2 : 0;
  std::size_t colon = dos_path.find(':', start);
  if (colon != std::string_view::npos) {
    return Quoted(dos_path, "has a colon, which Windows takes for a data stream");
  }
  for (std::size_t i = start; i <= dos_path.size(); ++i) {
    if (i < dos_path.size() && dos_path[i] != '\\' && dos_path[i] != '/') continue;
    std::string_view segment = dos_path.substr(start, i - start);
    start = i + 1;
    if (segment.empty() || segment == "..") continue;
    if (std::optional<std::string> device = DeviceOf(segment)) {
      std::string text = Quoted(segment, "is the Windows device ");
      text += AnsiToUtf8(*device);
      return text;
    }
    for (char c : segment) {
      if (static_cast<unsigned char>(c) < 0x20 ||
          std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
        return Quoted(segment, "holds a character that Windows does not allow in a name");
      }
    }
    if (segment.back() == '.' || segment.back() == ' ') {
      return Quoted(segment, segment.back() == '.' ? "ends in a dot, which Windows drops"
                                                   : "ends in a space, which Windows drops");
    }
  }
  return std::nullopt;
}

}  // namespace kolt
