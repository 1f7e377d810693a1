// SPDX-License-Identifier: MIT
#include "tools/kolt/cli_support.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "archiver/api/archive_check.h"
#include "archiver/api/archive_walk.h"
#include "archiver/archiver_errors.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/host_files.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/standard_streams.h"

namespace kolt::cli {

// Turns failures into messages on standard error and exit statuses, and turns what the user typed
// (keys, levels, names, patterns) into the library's values. An exception takes two paths:
// StatusOf picks the status from its type, while MessageOf picks the text, which is escaped and
// then written through Print. Bad arguments are thrown as UsageError, so they come back through
// the same reporting with their own status. FinishStandardOutput belongs after a command's output,
// since buffered write errors may show only at the flush.
int StatusOf(const std::exception& e) {
  if (dynamic_cast<const UsageError*>(&e)) return kExitUsage;
  return StatusOf(api::result_of(e));
}

int StatusOf(api::EntryResult result) {
  // The library's classes of failure, in the order of the statuses.
  switch (result) {
    case api::EntryResult::kKey:
      return kExitKey;
    case api::EntryResult::kDamaged:
      return kExitData;
    case api::EntryResult::kIo:
      return kExitIo;
    // kOk shares the general failure status here, so a caller must deal with success before
    // asking, as ReportEntry does.
    case api::EntryResult::kOk:
    case api::EntryResult::kFailed:
      break;
  }
  return kExitFailure;
}

namespace {

// UTF-8 text with its C0 and C1 controls and DEL escaped: messages carry
// names from archives and from the host, which must not steer the
// terminal. A C1 control (U+0080 to U+009F) shows as the 1252 byte of that
// value, as a listing shows it.
std::string EscapeControls(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // 0x100 is above any byte value and means that nothing needs escaping.
    unsigned escaped = 0x100;
    if (c < 0x20 || c == 0x7F) {
      escaped = c;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // Steps onto the second byte, so the pair is used up as one: C2 85 becomes \x85. The lead
      // byte alone would be broken UTF-8.
      escaped = static_cast<unsigned char>(text[++i]);
    }
    if (escaped < 0x100) {
      // ESC becomes \x1B and a line feed \x0A, so a name can neither start a terminal sequence nor
      // break the message into two lines.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", escaped);
      out += buf;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

void Print(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  // The first pass only measures. It uses up args, which is why the second pass needs the copy
  // made above.
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  // The size passed includes the terminator, which falls on the string's own closing null. A
  // format error leaves the text empty.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  WriteHostText(stream, text);
}

std::string ShownHostPath(std::string_view host) {
  if (!ThisHostNameRules().win32_forms) return std::string(host);
  // The share form must be tested first, because the shorter prefix matches it too and would leave
  // "UNC\server\share" instead of "\\server\share".
  if (host.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + std::string(host.substr(8));
  if (host.rfind("\\\\?\\", 0) == 0) return std::string(host.substr(4));
  return std::string(host);
}

namespace {

// A host error quotes the path it was given, which may be the long form the
// walk uses; the reader typed none of it. Only a quoted drive or share
// form is taken back, never an entry's name ("\\?\" alone).
std::string WithoutLongForms(std::string text) {
  if (!ThisHostNameRules().win32_forms) return text;
  for (std::size_t at = text.find("\"\\\\?\\"); at != std::string::npos;
       at = text.find("\"\\\\?\\", at + 1)) {
    // Skips the quote and the four characters of the prefix, so rest begins at the drive letter or
    // at UNC.
    const std::string_view rest = std::string_view(text).substr(at + 5);
    if (rest.rfind("UNC\\", 0) == 0) {
      // Eight characters shrink to two, and the opening quote at `at` stays. The search then
      // resumes one past that quote, so it moves forward whether or not anything was replaced.
      text.replace(at + 1, 8, "\\\\");
    } else if (rest.size() >= 2 && rest[1] == ':' &&
               std::isalpha(static_cast<unsigned char>(rest[0]))) {
      text.erase(at + 1, 4);
    }
  }
  return text;
}

}  // namespace

std::string MessageOf(const std::exception& e) {
  // Only the library's exceptions have long path forms taken out; the other two kinds pass their
  // text on unchanged.
  if (const auto* k = dynamic_cast<const Exception*>(&e)) return WithoutLongForms(k->Message());
  if (const auto* u = dynamic_cast<const UsageError*>(&e)) return u->message();
  return e.what();
}

int Report(const std::string& subject, const std::exception& e) {
  // Subject and message are escaped separately, and an empty subject drops its colon as well. The
  // status comes from the exception itself, not from the text.
  Print(stderr, "kolt: %s%s%s\n", EscapeControls(subject).c_str(), subject.empty() ? "" : ": ",
        EscapeControls(MessageOf(e)).c_str());
  return StatusOf(e);
}

int ReportNothingWritten(const std::string& subject, const std::string& output,
                         const std::exception& e) {
  // The phrase is added only when the message lacks it, so an error that already says so does not
  // say it twice.
  std::string message = MessageOf(e);
  // Standard output may have taken part of it before the failure.
  if (!IsStandardStream(output) && message.find("nothing was written") == std::string::npos) {
    message += "; nothing was written";
  }
  Print(stderr, "kolt: %s%s%s\n", EscapeControls(subject).c_str(), subject.empty() ? "" : ": ",
        EscapeControls(message).c_str());
  return StatusOf(e);
}

void Complain(const std::string& subject, const std::string& message) {
  Print(stderr, "kolt: %s: %s\n", EscapeControls(subject).c_str(), EscapeControls(message).c_str());
}

void Warn(const std::string& subject, const std::string& message) {
  Complain(subject, "warning: " + message);
}

int ReportEntry(const std::string& subject, const api::EntryCheck& check) {
  if (check.result == api::EntryResult::kOk) return kExitOk;
  try {
    // Rethrowing brings back the exception's real type, which Report needs for both text and
    // status. Any result but kOk must therefore carry an error. Something that is not a
    // std::exception falls back to the check's own message and result.
    std::rethrow_exception(check.error);
  } catch (const std::exception& e) {
    return Report(subject, e);
  } catch (...) {
    Complain(subject, check.message);
  }
  return StatusOf(check.result);
}

int ReportVerdict(const std::string& archive, const api::WalkVerdict& verdict) {
  // A warning is printed but leaves the status alone; only damage makes it kExitData.
  if (!verdict.warning.empty()) Warn(archive, verdict.warning);
  if (verdict.damage.empty()) return kExitOk;
  Complain(archive, verdict.damage);
  return kExitData;
}

int FinishStandardOutput(int status) {
  // Cleared so that a stale code from an earlier call is not given as the reason. When the flush
  // succeeds but an earlier write had failed, error may be 0 and the message then gives no reason.
  errno = 0;
  bool failed = std::fflush(stdout) != 0;
  int error = errno;
  failed = failed || std::ferror(stdout) != 0;
  if (!failed) return status;
  Print(stderr, "kolt: standard output: write error%s%s\n", error != 0 ? ". " : "",
        error != 0 ? SystemErrorText(error).c_str() : "");
  // Said once: a command that finished its output early is finished again
  // at the end of the run.
  std::clearerr(stdout);
  // An earlier failure keeps its own status; only a success turns into kExitIo.
  return status == kExitOk ? kExitIo : status;
}

namespace {

std::string Trim(std::string s) {
  // The carriage return goes too, so a key file with Windows line endings parses. Text of nothing
  // but blanks ends up empty, which ParseKey refuses.
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

std::int32_t ParseKey(const std::string& text, const std::string& source) {
  std::string t = Trim(text);
  errno = 0;
  char* end = nullptr;
  long long v;
  // A bare "0x" is too short to count as hex; it is read as decimal, stops at the x and is
  // refused.
  bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  v = hex ? static_cast<long long>(std::strtoull(t.c_str() + 2, &end, 16))
          : std::strtoll(t.c_str(), &end, 10);
  // The whole text must be used up, so "12ab" fails, and errno catches values too large even for
  // 64 bits.
  bool ok = !t.empty() && end != nullptr && *end == '\0' && errno == 0;
  // Hex keys may use all 32 bits; decimal ones are signed.
  if (ok && hex && (v < 0 || v > 0xFFFFFFFFLL)) ok = false;
  if (ok && !hex && (v < -2147483648LL || v > 2147483647LL)) ok = false;
  // Names where the key came from but does not repeat its text.
  if (!ok) throw UsageError("the key in " + source + " is not a 32-bit number");
  // Keeps the low 32 bits, so 0xFFFFFFFF and -1 give the same key.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

}  // namespace

api::Lh5Level Lh5LevelArg(const std::string& name) {
  std::optional<api::Lh5Level> level = api::ParseLh5Level(name);
  if (!level) throw UsageError("unknown level \"" + name + "\" (fast, exact, best)");
  return *level;
}

std::int32_t LoadKey(const std::string& key_file) {
  // A key file wins over KOLT_KEY, and only its first line is read. An empty file is an error,
  // while an unset or empty variable means key 0.
  if (!key_file.empty()) {
    std::ifstream in(key_file);
    if (!in) throw EFOpenError("Cannot open key file \"" + key_file + "\"");
    std::string line;
    std::getline(in, line);
    return ParseKey(line, "key file \"" + key_file + "\"");
  }
  const char* env = std::getenv("KOLT_KEY");
  if (env == nullptr || *env == '\0') return 0;
  return ParseKey(env, "KOLT_KEY");
}

std::string ToAnsi(const std::string& utf8, const std::string& what) {
  std::optional<std::string> ansi = Utf8ToAnsi(utf8);
  // A character without a 1252 form is refused rather than replaced, since a replacement would
  // silently name something else.
  if (!ansi) {
    throw UsageError(what + " \"" + utf8 +
                     "\" holds a character that the archive's code page (Windows-1252) lacks");
  }
  return *ansi;
}

std::string Printable(std::string_view ansi) {
  return api::printable_name(ansi);
}

std::string WithHostSeparators(std::string text) {
  for (char& c : text) {
    if (IsPathSeparator(c)) c = kHostSeparator;
  }
  return text;
}

std::string ShownName(std::string_view ansi) {
  // Before the escapes, whose backslashes are no separators.
  return Printable(WithHostSeparators(std::string(ansi)));
}

api::EntrySelection SelectionOf(const std::vector<std::string>& patterns,
                                const std::vector<std::string>& excludes) {
  api::EntrySelection selection;
  for (const std::string& p : patterns) selection.include(p);
  for (const std::string& x : excludes) selection.exclude(x);
  return selection;
}

int ReportUnmatched(const std::string& archive, const api::EntrySelection& selection) {
  return ReportUnmatched(archive, selection.unmatched());
}

int ReportUnmatched(const std::string& archive, const std::vector<std::string>& unmatched) {
  int status = kExitOk;
  // Each unmatched pattern gets its own line; one is enough to make the status a failure.
  for (const std::string& p : unmatched) {
    Complain(archive, WithHostSeparators(p) + ": no such entry");
    status = kExitFailure;
  }
  return status;
}

std::string FileCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::string WrittenSummary(const std::vector<WrittenEntry>& entries) {
  // Two entries of 1000 and 500 bytes packed to 400 and 300 read "2 files, 1500 bytes -> 700
  // bytes".
  std::int64_t original = 0, packed = 0;
  for (const auto& e : entries) {
    original += e.header.OriginalSize;
    packed += e.header.CompressedSize;
  }
  return FileCount(entries.size()) + ", " + std::to_string(original) + " bytes -> " +
         std::to_string(packed) + " bytes";
}

}  // namespace kolt::cli
