// SPDX-License-Identifier: MIT
// The files create and add take from the command line: a file under its
// own name, a folder's files under their names relative to it, sorted.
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
// lock or temporary file (held by that run, or left by one killed). Excluded names are
// left out quietly: that is what was asked for.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "archiver/api/name_pattern.h"

namespace kolt::cli {

// (host path, entry name) pairs; the name UTF-8 with "/" separators.
using Files = std::vector<std::pair<std::string, std::string>>;

// The files below paths (a path that does not exist raises EFOpenError),
// without the archive itself and without what excludes excludes (matched
// against entry names anywhere, and against each path as given). left_out
// counts what was named and not taken.
Files CollectFiles(const std::vector<std::string>& paths, const std::string& archive,
                   const api::EntrySelection& excludes, int& left_out);

// The files whose names an archive can store: names 1252 cannot hold are
// named by their host path, counted in left_out and left out; names the
// same but for letter case (api::FoldedName: one file on the DOS side) are
// warned about.
Files EntryNames(const Files& files, const std::string& archive, int& left_out);

// The paths listed in file ("-": standard input), one a line (a "\r"
// before the newline dropped) or NUL-separated; empty items skipped.
std::vector<std::string> ReadPathList(const std::string& file, bool null_separated);

}  // namespace kolt::cli
