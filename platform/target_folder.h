// SPDX-License-Identifier: MIT
// TargetFolder: files created strictly below one folder, also while
// someone else changes the tree under it.
//
// The folder is opened once, by name; a link in that name is followed, as
// the caller chose it. From then on every name below it is resolved from
// the open folder one component at a time, and no component is ever
// followed through a symbolic link (on Windows: a reparse point), taken as
// ".." or as a drive. A folder swapped for a link to elsewhere while an
// expansion runs therefore makes a creation fail; it never carries a file,
// a deletion, a time stamp or an attribute out of the folder. Time stamps
// and attributes are then set through the open file (dos_services.h),
// never by name.
//
// Relative names are DOS paths in the ANSI code page (1252) with "\" or "/"
// as separators, converted to the host as dos_path.h describes; a name
// ends at its first NUL byte, and empty and "." segments are skipped.
// Names are untrusted: a ".." segment, a segment that is a link or not a
// folder, or a last segment that is empty, "." or a folder is refused,
// never resolved.
//
// The POSIX form holds the folders it opened for the files of a run, a
// few at a time: a folder is opened once, however many files it takes.
//
// Implementations: posix/target_folder.cpp (openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS where the kernel has it, else openat with O_NOFOLLOW
// per component) and win32/target_folder.cpp (relative NtCreateFile);
// LookBelowByPath (target_folder_look.cpp) is the look by host paths.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "exceptions.h"
#include "host_file.h"
#include "short_string.h"
#include "streams.h"

namespace kolt {

// A component of a name below a TargetFolder is a link, not a folder, or
// "..": the file is not created. A kind of creation error, so callers that
// only know EFCreateError treat it as one.
class EPathThroughLink : public EFCreateError {
 public:
  using EFCreateError::EFCreateError;
};

class TargetFolder {
 public:
  // How names are resolved. kBest lets the kernel resolve a whole folder
  // path in one call where it can, and falls back to kStepByStep when it
  // cannot; kStepByStep always opens one component at a time. Both give
  // the same results; the second exists so tests can cover the fallback.
  enum class Resolution { kBest, kStepByStep };

  // Opens the folder named by a DOS path. EFOpenError when that is not an
  // existing folder or cannot be opened.
  explicit TargetFolder(const ShortString& dos_folder, Resolution resolution = Resolution::kBest);
  // Opens the folder named by a host path (UTF-8, at any length and in any
  // characters the host holds): only the names below it are DOS names.
  enum class HostNamed { kHostPath };
  static constexpr HostNamed kHostPath = HostNamed::kHostPath;
  TargetFolder(HostNamed, const std::string& host_folder,
               Resolution resolution = Resolution::kBest);
  ~TargetFolder();
  TargetFolder(const TargetFolder&) = delete;
  TargetFolder& operator=(const TargetFolder&) = delete;

  // Creates relative as a new, empty file with normal attributes, open for
  // reading and writing. An existing file (or link) of that name is removed
  // first rather than rewritten in place, since a hard link would carry the
  // write elsewhere; a read-only file is refused, as DOS refuses it.
  // make_folders: missing folders on the way are created, each below the
  // one before.
  // Raises EPathThroughLink for a refused component (see above),
  // EFCreateError when the file cannot be created (a missing folder without
  // make_folders, a read-only file, a folder of that name, an empty last
  // segment), EInOutError when a missing folder cannot be created.
  std::unique_ptr<TFileStream> CreateFile(std::string_view relative, bool make_folders);

  // Deletes the file relative (never a folder; read-only or not, as POSIX
  // unlinks it), resolved the same way.
  // False when it is not there, is a folder, or a component is refused.
  bool DeleteFile(std::string_view relative);

  // Deletes the folder relative when it is empty (never a link to one),
  // resolved the same way. False when it is not there, not empty, not a
  // folder, or a component is refused.
  bool DeleteEmptyFolder(std::string_view relative);

  // What lies at relative and on the way there, as one thread would find
  // it before creating the file. at: the last segment, not followed when a
  // link (kNone when it or a folder on the way is missing); through_link:
  // a folder on the way, or the last segment, is a link; in_the_way: the
  // DOS length of the first folder on the way that is something else,
  // npos when there is none; folders_there: see below. Folders are looked at through the ones held
  // open, so a file in a folder seen before costs one look; a link on the
  // way is answered as its host path would be.
  struct Look {
    HostEntry at;
    bool through_link = false;
    std::size_t in_the_way = std::string_view::npos;
    // Every folder on the way was just opened, or held, as a folder (false
    // when not known).
    bool folders_there = false;
  };
  Look LookBelow(std::string_view relative);

  // Where dos_target lies below this folder by identity: the rest after the
  // shallowest folder on its path that is this very folder, links on the
  // way followed as the host follows them in a name it is given. For the
  // spellings no text rule (RelativeBelow) knows: another drive letter or
  // share for the same folder, a short name, a mount point, a link
  // elsewhere that leads here. Nothing when no folder on the path is this
  // one.
  std::optional<std::string> RelativeByIdentity(std::string_view dos_target) const;

  // The folder's host path, for messages.
  const std::string& HostPath() const { return host_path_; }

 private:
  struct Handle;                    // the platform's open folder
  std::unique_ptr<Handle> handle_;  // never null after construction
  std::string host_path_;           // what it was opened as (UTF-8)
  Resolution resolution_;           // kBest or kStepByStep
};

// TargetFolder::LookBelow by the host paths below host_folder (links on the
// way followed as the host follows them): the Win32 form, and the POSIX
// one's answer when a link or an error is on the way.
TargetFolder::Look LookBelowByPath(const std::string& host_folder, std::string_view relative);

}  // namespace kolt
