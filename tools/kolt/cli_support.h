// SPDX-License-Identifier: MIT
// What the kolt subcommands share: error reports and exit statuses, keys,
// the progress bar (progress.h), name conversion and a stream that only counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/api/archive_check.h"
#include "archiver/api/name_pattern.h"
#include "archiver/api/writer.h"
#include "platform/host_files.h"
#include "platform/output_file.h"
#include "platform/short_string.h"
#include "platform/streams.h"
#include "tools/kolt/progress.h"

namespace kolt::cli {

// A mistake on the command line; reported with exit status 2.
class UsageError : public std::exception {
 public:
  explicit UsageError(std::string m) : message_(std::move(m)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// printf of UTF-8 text to standard output or error. A Windows console gets
// it as UTF-16 (WriteConsoleW), so names show whatever its code page; pipes
// and files get the UTF-8 bytes.
void Print(std::FILE* stream, const char* format, ...) KOLT_PRINTF_FORMAT(2, 3);

// Prints "kolt: <subject>: <message>" to standard error and returns the exit
// status for that kind of failure.
int Report(const std::string& subject, const std::exception& e);
// Prints "kolt: <subject>: <message>" (or "kolt: <subject>: warning: ...")
// to standard error, control characters escaped.
void Complain(const std::string& subject, const std::string& message);
void Warn(const std::string& subject, const std::string& message);
// The whole message of an exception (what() would stop at a NUL).
std::string MessageOf(const std::exception& e);
// A host path for a message: on Windows without the long form's "\\?\"
// (or "\\?\UNC\" for a share), which the reader never typed.
std::string ShownHostPath(std::string_view host);
// Status for an exception, without printing.
int StatusOf(const std::exception& e);
// Status for a class of the library's failures.
int StatusOf(api::EntryResult result);
// Reports a checked entry's failure about subject as Report does; its
// status (kExitOk, and nothing printed, for an entry that passed).
int ReportEntry(const std::string& subject, const api::EntryCheck& check);
// Reports the walk's verdict on the archive's end (a warning, damage);
// kExitData for damage, else kExitOk.
int ReportVerdict(const std::string& archive, const api::WalkVerdict& verdict);
// Runs body, turning any exception into a report about subject.
template <class Body>
int Guarded(const std::string& subject, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return Report(subject, e);
  }
}

// Guarded for a command that writes output (a named file, never "-"): its
// files go in place whole or not at all, so a failure that ends the run
// says on its last line that nothing was written.
int ReportNothingWritten(const std::string& subject, const std::string& output,
                         const std::exception& e);
template <class Body>
int GuardedWrite(const std::string& subject, const std::string& output, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return ReportNothingWritten(subject, output, e);
  }
}

// Flushes standard output once a subcommand has run (or earlier, while a
// command's OutputRun lives). A write that failed (a full disk, a reader
// that went away) is reported, once, and turns a status of success into
// kExitIo; any other status stands.
int FinishStandardOutput(int status);

// The key from --key-file (when given) or the KOLT_KEY environment variable:
// a signed 32-bit number, decimal or 0x-hex. 0 when neither is set. Never
// printed; a malformed key is a UsageError that does not echo it.
std::int32_t LoadKey(const std::string& key_file);

// --level: the LH5 encoder's level by name; UsageError for another name.
api::Lh5Level Lh5LevelArg(const std::string& name);
// What --level says of itself, on every command that takes it.
inline constexpr const char* kLevelHelp =
    "LH5 encoder: fast, exact (the default) or best (smallest, slowest); not stored";

// UTF-8 text of the command line or file system as the archive's 1252
// bytes; UsageError (naming what) when it holds a character 1252 lacks.
std::string ToAnsi(const std::string& utf8, const std::string& what);

// 1252 text (an entry name, a table entry) for the terminal, in UTF-8,
// escaped as the library shows names (api::printable_name).
std::string Printable(std::string_view ansi);

// Entry names for people, in every printer alike: the separators ("\" or
// "/") of text naming entries (an entry's name or a pattern, 1252 or
// UTF-8) made this host's, "/" on POSIX and "\" on Windows, so a name
// shows as the reader's paths do.
std::string WithHostSeparators(std::string text);
// An entry's name (1252) so: with this host's separators, then escaped
// as Printable escapes it.
std::string ShownName(std::string_view ansi);

// The entries a command takes: those the patterns select (all without
// any), less those an exclude pattern matches.
api::EntrySelection SelectionOf(const std::vector<std::string>& patterns,
                                const std::vector<std::string>& excludes);
// Names each pattern that selected no entry ("kolt: ARCHIVE: PATTERN: no
// such entry", with the host's separators); kExitFailure when there was one, else kExitOk.
int ReportUnmatched(const std::string& archive, const api::EntrySelection& selection);
// The same for patterns a reader has found unmatched already.
int ReportUnmatched(const std::string& archive, const std::vector<std::string>& unmatched);

// "1 file", "N files".
std::string FileCount(std::size_t count);
// "N files, X bytes -> Y bytes" of what a writer has written.
std::string WrittenSummary(const std::vector<WrittenEntry>& entries);

}  // namespace kolt::cli
