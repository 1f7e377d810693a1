// SPDX-License-Identifier: MIT
// The files create and add take from the command line, stored under the
// paths as given (as tar and zip store them): relative, "." segments and
// repeated separators dropped, a leading "/", drive or share removed with
// one message; a folder's files below the folder's own name, sorted. -C
// changes the folder the following paths are read from, not their names.
// A path with a ".." segment is refused by name, and two paths that would
// give one entry name are an error before anything is written.
//
// Nothing is left out without a word. The walk names (on standard error)
// and counts everything it does not take: a folder it cannot read, an
// entry it cannot look at, a link to a folder or to nothing, a socket, a
// FIFO, a device, a name code page 1252 cannot hold, a name holding a
// backslash (POSIX allows one; the archive would take it for a folder
// separator). A link to a file is followed; when that file lies outside the
// folder given, a warning says so, since its contents reach the archive
// from elsewhere. The archive itself, met in a folder walked, is left out
// with a note and not counted: leaving it out is right; so is a kolt run's
// lock or temporary file (held by that run, or left by one killed). An empty
// folder, which the format cannot hold, is named in a warning. Excluded
// names are left out quietly: that is what was asked for.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "archiver/api/name_pattern.h"

namespace CLI {
class App;
}  // namespace CLI

namespace kolt::cli {

// What create and add take on their file options (AddFileListOptions).
struct FileListOptions {
  std::vector<std::string> excludes;  // --exclude patterns
  std::vector<std::string> lists;     // -T files of paths
  std::vector<std::string> folders;   // -C folders, in the order given
  bool null_lists = false;            // -T lists are NUL-separated
};

// A path as the command line gives it and the folder it is read from (the
// -C in effect; empty: the working folder).
struct GivenPath {
  std::string folder;
  std::string path;
  bool operand = false;   // typed, not listed: Windows expands its "*" and "?"
  bool not_utf8 = false;  // a -T line of neither UTF-8 nor, on Windows, 1252: refused
};

// The paths operands and the -T lists name, in the order typed, each with
// the -C before it; sub is the parsed subcommand.
std::vector<GivenPath> GivenPaths(const CLI::App& sub, const std::vector<std::string>& operands,
                                  const FileListOptions& options);

// (host path, entry name) pairs; the name UTF-8 with "/" separators.
using Files = std::vector<std::pair<std::string, std::string>>;

// The files below paths (a path that does not exist raises EFOpenError;
// on Windows an operand's "*" and "?" match names in the last folder typed
// before them, stored as typed, and a pattern that matches nothing is named
// and counted in left_out; "[" is a name's own),
// without the archive itself and without what excludes excludes (matched
// against entry names anywhere, and against each path as given). left_out
// counts what was named and not taken.
Files CollectFiles(const std::vector<GivenPath>& paths, const std::string& archive,
                   const api::EntrySelection& excludes, int& left_out);

// The files whose names an archive can store: names 1252 cannot hold, or
// over 255 bytes in 1252 (api::stored_name_refusal), are named by their host path, counted in
// left_out and left out; names the same but for letter case (api::FoldedName: one file on the DOS
// side) are warned about; names exactly the same raise a UsageError naming both paths, as
// extracting would keep only the last (one file reached twice, "x ./x" or a folder and its files as
// find lists them, is stored once).
Files EntryNames(const Files& files, const std::string& archive, int& left_out);

// The paths listed in file ("-": standard input), one a line (a "\r"
// before the newline dropped) or NUL-separated; empty items skipped. The
// text is UTF-8, with a BOM or none, or UTF-16 (LE or BE) after its BOM,
// as PowerShell writes it; a line that is no UTF-8 is read as 1252 on
// Windows and kept as it is elsewhere (GivenPaths marks it).
std::vector<std::string> ReadPathList(const std::string& file, bool null_separated);

}  // namespace kolt::cli
