// SPDX-License-Identifier: MIT
// Whether one DOS path lies below another, decided on the text as the host
// would resolve both names. Both hosts share this; they differ only in
// their HostNameRules (posix/dos_path.cpp, win32/dos_path.cpp).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/host_files.h"

namespace kolt {
namespace {

// A 1252 byte as Windows compares it: the letters of both halves of the
// code page in upper case. "ß" and "µ" have no upper case in 1252.
unsigned char FoldCase(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A:  // š
      return 0x8A;
    case 0x9C:  // œ
      return 0x8C;
    case 0x9E:  // ž
      return 0x8E;
    case 0xFF:  // ÿ
      return 0x9F;
    default:
      return c;
  }
}

bool SameName(std::string_view a, std::string_view b, const HostNameRules& rules) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y && (!rules.ignore_case || FoldCase(x) != FoldCase(y))) return false;
  }
  return true;
}

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char UpperLetter(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A name split at its anchor: what the segments are counted from.
struct Anchored {
  enum class Kind { kRelative, kRooted, kDrive, kShare };
  Kind kind = Kind::kRelative;
  std::string anchor;                 // "X:" for a drive, "server\share" for a share
  std::vector<std::string> segments;  // below the anchor, "." and ".." folded
  bool names_folder = false;          // its last segment was empty, "." or "..": no file name
};

// Appends the segments of text: empty and "." ones dropped, ".." taking
// the last one back (never past the anchor; a relative name keeps a ".."
// that has nothing to take back).
void AddSegments(std::string_view text, const HostNameRules& rules, Anchored& into) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsPathSeparator(text[i])) continue;
    std::string_view s = text.substr(start, i - start);
    start = i + 1;
    if (rules.win32_forms && s != "." && s != "..") {
      while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
    }
    into.names_folder = s.empty() || s == "." || s == "..";
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!into.segments.empty() && into.segments.back() != "..") {
        into.segments.pop_back();
      } else if (into.kind == Anchored::Kind::kRelative) {
        into.segments.emplace_back(s);
      }
      continue;
    }
    into.segments.emplace_back(s);
  }
}

// expand_drive: a drive letter is replaced by its host folder, when rules
// know one and it can be written in 1252.
Anchored Parse(std::string_view path, const HostNameRules& rules, bool expand_drive) {
  path = path.substr(0, path.find('\0'));
  Anchored a;
  if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0])) {
    const char letter = UpperLetter(path[0]);
    std::string_view rest = path.substr(2);
    if (expand_drive && rules.drive_folder != nullptr) {
      std::optional<std::string> folder = Utf8ToAnsi(rules.drive_folder(letter));
      if (folder && !folder->empty()) {
        a.kind =
            IsPathSeparator(folder->front()) ? Anchored::Kind::kRooted : Anchored::Kind::kRelative;
        AddSegments(*folder, rules, a);
        AddSegments(rest, rules, a);
        return a;
      }
    }
    a.kind = Anchored::Kind::kDrive;
    a.anchor = std::string(1, letter) + ":";
    AddSegments(rest, rules, a);
  } else if (rules.win32_forms && path.size() >= 2 && IsPathSeparator(path[0]) &&
             IsPathSeparator(path[1])) {
    // "\\server\share\rest": the share is the anchor, ".." stops there.
    a.kind = Anchored::Kind::kShare;
    std::size_t i = 2;
    for (int part = 0; part < 2 && i <= path.size(); ++part) {
      std::size_t end = i;
      while (end < path.size() && !IsPathSeparator(path[end])) ++end;
      if (part == 1) a.anchor += '\\';
      a.anchor += path.substr(i, end - i);
      i = end + 1;
    }
    if (i < path.size()) AddSegments(path.substr(i), rules, a);
  } else if (!path.empty() && IsPathSeparator(path[0])) {
    if (rules.current_drive != 0) {
      a.kind = Anchored::Kind::kDrive;
      a.anchor = std::string(1, UpperLetter(rules.current_drive)) + ":";
    } else {
      a.kind = Anchored::Kind::kRooted;
    }
    AddSegments(path, rules, a);
  } else {
    AddSegments(path, rules, a);
  }
  return a;
}

}  // namespace

std::optional<std::string> RelativeBelow(std::string_view root, std::string_view target,
                                         const HostNameRules& rules) {
  if (root.substr(0, root.find('\0')).empty()) return std::nullopt;
  Anchored r = Parse(root, rules, false);
  Anchored t = Parse(target, rules, false);
  // A drive and a host path (or two drives) may name one folder: compare
  // them as host paths then. Two names on the same drive need no lookup.
  if (rules.drive_folder != nullptr &&
      (r.kind == Anchored::Kind::kDrive || t.kind == Anchored::Kind::kDrive) &&
      !(r.kind == t.kind && r.anchor == t.anchor)) {
    r = Parse(root, rules, true);
    t = Parse(target, rules, true);
  }
  if (r.kind != t.kind || !SameName(r.anchor, t.anchor, rules)) return std::nullopt;
  if (t.segments.size() < r.segments.size()) return std::nullopt;
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    if (!SameName(r.segments[i], t.segments[i], rules)) return std::nullopt;
  }
  std::string below;
  for (std::size_t i = r.segments.size(); i < t.segments.size(); ++i) {
    if (!below.empty()) below += '\\';
    below += t.segments[i];
  }
  // "dir\" names a folder, not a file "dir": the empty last segment stays.
  if (t.names_folder && !below.empty()) below += '\\';
  return below;
}

std::optional<std::string> RelativeBelow(std::string_view root, std::string_view target) {
  return RelativeBelow(root, target, ThisHostNameRules());
}

std::optional<std::string> RestAfterFolder(
    std::string_view target,
    const std::function<bool(std::string_view dos_folder)>& is_the_folder) {
  target = target.substr(0, target.find('\0'));
  for (std::size_t i = 1; i < target.size(); ++i) {
    // A run of separators ends one folder part.
    if (!IsPathSeparator(target[i]) || IsPathSeparator(target[i - 1])) continue;
    if (is_the_folder(target.substr(0, i))) return std::string(target.substr(i + 1));
  }
  return std::nullopt;
}

std::size_t LongestHostSegment(std::string_view dos_name, const HostNameRules& rules) {
  std::size_t longest = 0;
  ForEachSegment(dos_name, [&](std::string_view segment) {
    longest = std::max(longest, rules.utf8_segments ? Utf8Length(segment) : segment.size());
  });
  return longest;
}

std::string HostPathBelow(const std::string& host_folder, std::string_view dos_relative) {
  std::string path = host_folder;
  ForEachSegment(dos_relative.substr(0, dos_relative.find('\0')), [&](std::string_view segment) {
    if (segment.empty() || segment == ".") return;
    if (path.empty() || !IsPathSeparator(path.back())) path += kHostSeparator;
    path += AnsiToUtf8(segment);
  });
  return path;
}

}  // namespace kolt
