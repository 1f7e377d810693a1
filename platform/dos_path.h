// SPDX-License-Identifier: MIT
// DOS paths on a POSIX host.
//
// Inside the system a path is a short string of 1252 bytes with "\" (or
// "/") separators and perhaps a drive letter. On the host:
//   - "X:rest" maps to the folder named by the environment variable
//     KOLT_DRIVE_X (X upper case), followed by rest. When the variable is
//     unset, the folder is $XDG_DATA_HOME/kolt/drive-x (or
//     $HOME/.local/share/kolt/drive-x), created on first use with owner-only
//     permissions (0700). Without a HOME either, the drive has no folder.
//     A drive letter has no current folder of its own, so "C:rest" and
//     "C:\rest" name the same file.
//   - Any other path is a host path: absolute when it begins with a
//     separator, else relative to the current folder.
// Names are converted from 1252 to UTF-8 on the way out and back on the way
// in, so an entry stored as "Größe.txt" appears under that name.
// On Windows (win32/dos_path.cpp) a drive letter is the system's own drive
// ("X:rest" is "X:\rest"; KOLT_DRIVE_X means nothing there), "/" becomes
// "\", and host paths are the same UTF-8, made UTF-16 for the wide API.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kolt {

// Host folder of drive letter (A..Z, either case); empty when the drive has
// no folder. Creates the per-user default folder when it is used.
std::string DriveFolder(char letter);

// Host path (UTF-8) of a DOS path. An empty DOS path maps to ".".
std::string HostPath(std::string_view dos_path);

// A host path as the system's DOS form: "/" kept as separator (both count),
// UTF-8 converted to 1252. Empty when the name holds a character 1252 lacks.
std::optional<std::string> DosPathFromHost(std::string_view host_path);

// The separator this host writes between a path's parts.
#if defined(_WIN32)
inline constexpr char kHostSeparator = '\\';
#else
inline constexpr char kHostSeparator = '/';
#endif

// True for "\" and "/".
inline bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

// Calls each(segment) for the segments of a DOS name between "\" and "/"
// separators, in order, empty ones included; stops early when each returns
// false (a void each walks them all).
template <class Each>
void ForEachSegment(std::string_view name, Each&& each) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsPathSeparator(name[i])) continue;
    const std::string_view segment = name.substr(start, i - start);
    start = i + 1;
    if constexpr (std::is_void_v<decltype(each(segment))>) {
      each(segment);
    } else if (!each(segment)) {
      return;
    }
  }
}

// How a host tells two names of one folder apart.
struct HostNameRules {
  // Names are equal without regard to case, for the ASCII letters and the
  // letters of 1252 (Windows); else byte for byte (POSIX).
  bool ignore_case = false;
  // Win32's own forms: a segment's trailing dots and spaces are dropped,
  // and two leading separators begin a share ("\\server\share").
  bool win32_forms = false;
  // The drive of a name that begins with one separator and has no drive
  // letter (Windows: the current drive); 0 when such a name is on no drive.
  char current_drive = 0;
  // The host folder of a drive letter (POSIX: DriveFolder), so that
  // "C:\x" and the host path of that folder compare alike; null when a
  // drive letter is only a drive letter (Windows).
  std::string (*drive_folder)(char letter) = nullptr;
  // A name is held in UTF-8 and one segment takes 255 bytes at most
  // (POSIX); else 255 characters (Windows, whose UTF-16 holds each 1252
  // character in one unit).
  bool utf8_segments = false;
};

// The rules of this host: Windows ignores case and resolves a leading
// separator on the current drive; POSIX tells case apart and maps drive
// letters to their folders (DriveFolder).
HostNameRules ThisHostNameRules();

// The length of the longest segment of a DOS name (1252, "\\" or "/") as
// the host holds it (UTF-8 bytes or characters, by rules): above 255, the
// host cannot make that file or folder.
std::size_t LongestHostSegment(std::string_view dos_name, const HostNameRules& rules);

// Where target lies below the folder root, decided as the host resolves
// both names rather than byte for byte: "\" and "/" alike, runs of them as
// one, "." segments dropped and ".." taken back textually, a drive letter
// in either case and "C:rest" as "C:\rest" (as HostPath maps them), names
// compared by rules. Both end at a NUL. Result: the segments of target
// below root joined by "\", ending in "\" when target's last segment names
// no file (empty, "." or ".."; empty when target is root itself), or nothing
// when target does not lie below root or root is empty. Pure text: no
// link on the way is looked at (TargetFolder refuses those).
std::optional<std::string> RelativeBelow(std::string_view root, std::string_view target,
                                         const HostNameRules& rules);
// The same under this host's rules.
std::optional<std::string> RelativeBelow(std::string_view root, std::string_view target);

// The rest of target after the first (shallowest) folder on its path for
// which is_the_folder says yes, as given (cut at a NUL); nothing when none
// does. is_the_folder gets each folder part as a DOS path, top down.
std::optional<std::string> RestAfterFolder(
    std::string_view target, const std::function<bool(std::string_view dos_folder)>& is_the_folder);

}  // namespace kolt
