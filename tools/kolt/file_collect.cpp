// SPDX-License-Identifier: MIT
// The folder walk of create and add: one folder at a time, every error of
// the walk named, so that a tree that cannot be read in full never becomes
// an archive that looks complete.
#include "tools/kolt/file_collect.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "archiver/api/archive_walk.h"
#include "archiver/api/entry_name.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/exceptions.h"
#include "platform/host_files.h"
#include "platform/output_file.h"
#include "tools/kolt/cli_support.h"

namespace fs = std::filesystem;

namespace kolt::cli {
namespace {

// Whether target lies inside folder (both canonical).
bool Inside(const fs::path& target, const fs::path& folder) {
  fs::path rel = target.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

// A backslash in a host name (legal on POSIX) would be a folder separator
// in the archive: "..\x" would come back as "../x", "\x" as "/x". Windows
// names never hold one.
bool HoldsSeparator(const std::string& name) {
  return name.find('\\') != std::string::npos;
}
constexpr const char* kSeparatorText =
    "its name holds a backslash, which the archive takes for a folder separator";

std::string KindText(fs::file_type type) {
  switch (type) {
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::character:
      return "a character device";
    default:
      return "not a regular file";
  }
}

// The walk of one folder given on the command line.
class TreeWalk {
 public:
  // prefix: the folder's entry name (empty: its files at the top).
  TreeWalk(const fs::path& root, std::string prefix, const fs::path& archive,
           const api::EntrySelection& excludes, int& left_out)
      : root_(FsLongPath(root)),
        typed_(FsText(root)),
        prefix_(prefix.empty() ? prefix : prefix + "/"),
        archive_(archive),
        excludes_(excludes),
        left_out_(left_out) {
    std::error_code ec;
    canonical_root_ = fs::weakly_canonical(root_, ec);
  }

  // Every file below the root, sorted by entry name.
  Files Run() {
    std::vector<Folder> folders{{root_, prefix_}};
    while (!folders.empty()) {
      Folder folder = std::move(folders.back());
      folders.pop_back();
      ReadFolder(folder, folders);
    }
    std::sort(found_.begin(), found_.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    return std::move(found_);
  }

 private:
  void LeaveOut(const fs::path& path, const std::string& why) {
    Complain(Shown(path), "left out: " + why);
    ++left_out_;
  }

  // A folder still to read: its path, and its entry name with a "/" after
  // it (empty for a root stored at the top). The names are built here rather than taken
  // relative to the root, which the long form's prefix would confuse. The
  // folders are read by ListHostFolder, which takes the long form; the C
  // runtime's folder reading does not.
  struct Folder {
    fs::path path;
    std::string name;
  };

  void ReadFolder(const Folder& folder, std::vector<Folder>& folders) {
    std::vector<std::string> names;
    int error = 0;
    if (!ListHostFolder(FsText(folder.path), names, error)) {
      LeaveOut(folder.path, std::string(names.empty() ? "cannot read this folder. "
                                                      : "cannot read all of this folder. ") +
                                SystemErrorText(error));
    } else if (names.empty()) {
      Warn(Shown(folder.path), "the folder is empty; the archive format holds no folders");
    }
    for (const std::string& name : names)
      Look(folder.path / FsPath(name), folder.name + name, folders);
  }

  // UTF-8 with "/" separators on every host, so both sort a tree alike and
  // write the same archive.
  void Look(const fs::path& path, const std::string& name, std::vector<Folder>& folders) {
    if (excludes_.excluded(name)) return;
    if (HoldsSeparator(name)) {
      LeaveOut(path, kSeparatorText);
      return;
    }
    std::error_code ec;
    fs::file_status own = fs::symlink_status(path, ec);
    if (ec) {
      LeaveOut(path, "cannot look at it. " + ec.message());
      return;
    }
    if (fs::is_directory(own)) {
      folders.push_back({path, name + "/"});
      return;
    }
    if (fs::is_symlink(own)) {
      fs::file_status target = fs::status(path, ec);
      if (ec || !fs::exists(target)) {
        LeaveOut(path, "a link to nothing");
        return;
      }
      if (fs::is_directory(target)) {
        LeaveOut(path, "a link to a folder, which create does not follow");
        return;
      }
      if (!fs::is_regular_file(target)) {
        LeaveOut(path, "a link to " + KindText(target.type()));
        return;
      }
      fs::path points_to = fs::canonical(path, ec);
      if (!ec && !Inside(points_to, canonical_root_)) {
        Warn(Shown(path), "a link to \"" + Shown(points_to) +
                              "\", outside the folder; the file it points to is archived");
      }
      Take(path, name);
      return;
    }
    if (!fs::is_regular_file(own)) {
      LeaveOut(path, KindText(own.type()));
      return;
    }
    Take(path, name);
  }

  void Take(const fs::path& path, const std::string& name) {
    std::error_code ec;
    // Right to leave out, so the status stays; named, as nothing goes silently.
    if (!archive_.empty() && fs::equivalent(path, archive_, ec)) {
      Complain(Shown(path), "note: left out, as it is the archive being written");
      return;
    }
    // A kolt run's lock or temporary (this run's own lock among them): held
    // by that run, and no file of the tree.
    if (IsOutputWorkName(FsText(path.filename()))) {
      Complain(Shown(path), "note: left out, as it is a kolt run's lock or temporary file");
      return;
    }
    found_.emplace_back(FsText(path), name);
  }

  // A walked path for messages: below the folder as it was given, not the
  // long form the walk reads through.
  std::string Shown(const fs::path& path) const {
    const std::string text = FsText(path), walked = FsText(root_);
    if (text.rfind(walked, 0) == 0) return typed_ + text.substr(walked.size());
    return ShownHostPath(text);
  }

  fs::path root_;                        // the folder as walked
  std::string typed_;                    // the folder as given
  std::string prefix_;                   // its entry name and "/", or empty
  fs::path canonical_root_;              // its real place, for links
  fs::path archive_;                     // the archive being written (left out)
  const api::EntrySelection& excludes_;  // names not wanted
  int& left_out_;                        // what was named and not taken
  Files found_;                          // (host path, entry name)
};

// A path as given, turned into the entry name it is stored under.
struct StoredPath {
  std::string name;        // "/" between segments; empty for "." or a root
  std::string removed;     // the leading "/", drive or share dropped
  bool climbs = false;     // a ".." segment: refused
  bool backslash = false;  // a POSIX segment holding "\\": refused
};

// The length of a Win32 path's root: "\\server\share", "\\?\" or "\\.\"
// (with "UNC\server\share" after it) and a drive "C:", without the
// separators after it.
std::size_t Win32Root(std::string_view path) {
  auto sep = [](char c) { return IsPathSeparator(c); };
  auto segment_end = [&](std::size_t at) {
    while (at < path.size() && !sep(path[at])) ++at;
    return at;
  };
  auto skip_separators = [&](std::size_t at) {
    while (at < path.size() && sep(path[at])) ++at;
    return at;
  };
  std::size_t at = 0;
  if (path.size() >= 2 && sep(path[0]) && sep(path[1])) {
    bool share = true;
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && sep(path[3])) {
      at = 4;
      std::string_view unc = path.substr(4, 3);
      share =
          unc.size() == 3 && (unc == "UNC" || unc == "unc") && (path.size() == 7 || sep(path[7]));
      if (share) at = 8;
    } else {
      at = 2;
    }
    if (share) at = segment_end(skip_separators(segment_end(skip_separators(at))));
  }
  if (path.size() - at >= 2 && std::isalpha(static_cast<unsigned char>(path[at])) &&
      path[at + 1] == ':') {
    at += 2;
  }
  return at;
}

StoredPath StoredName(std::string_view path, bool win32) {
  auto sep = [win32](char c) { return c == '/' || (win32 && c == '\\'); };
  StoredPath stored;
  std::size_t at = win32 ? Win32Root(path) : 0;
  while (at < path.size() && sep(path[at])) ++at;
  stored.removed = std::string(path.substr(0, at));
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !sep(path[end])) ++end;
    std::string_view segment = path.substr(at, end - at);
    at = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") stored.climbs = true;
    if (segment.find('\\') != std::string_view::npos) stored.backslash = true;
    if (!stored.name.empty()) stored.name += '/';
    stored.name += segment;
  }
  return stored;
}

// Where a given path is read from: below its -C folder unless absolute.
fs::path HostPathOf(const GivenPath& given, const StoredPath& stored) {
  if (stored.name.empty() && stored.removed.empty())
    return FsPath(given.folder.empty() ? std::string(".") : given.folder);
  fs::path path = FsPath(given.path);
  if (given.folder.empty() || !stored.removed.empty()) return path;
  return FsPath(given.folder) / path;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// A list's text as UTF-8: a UTF-8 BOM dropped, UTF-16 after its BOM
// decoded (a lone surrogate becomes U+FFFD); anything else as it is.
std::string ListText(std::string text) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  if (text.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return text.substr(3);
  if (text.size() < 2 || !((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF)))
    return text;
  const bool little = at(0) == 0xFF;
  auto unit = [&](std::size_t i) -> char32_t {
    return little ? at(i) | (at(i + 1) << 8) : (at(i) << 8) | at(i + 1);
  };
  std::string out;
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < text.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool Wild(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

char Folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether name matches pattern as Windows matches: "*" any run, "?" one
// character (a UTF-8 sequence), letters of either case alike.
bool Matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += std::max<std::size_t>(1, Utf8SequenceLength(name, n));
    } else if (p < pattern.size() && Folded(pattern[p]) == Folded(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star;
      resume += std::max<std::size_t>(1, Utf8SequenceLength(name, resume));
      n = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Where a path as typed is read from: below folder unless it has a root.
fs::path ReadFrom(const std::string& folder, const std::string& typed) {
  if (typed.empty()) return FsPath(folder.empty() ? std::string(".") : folder);
  if (folder.empty() || Win32Root(typed) > 0 || typed[0] == '/' || typed[0] == '\\')
    return FsPath(typed);
  return FsPath(folder) / FsPath(typed);
}

// An operand's matches as cmd would have given them, segment by segment,
// each spelled as typed up to the name matched; sorted, existing.
std::vector<GivenPath> Expanded(const GivenPath& given) {
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  const std::string& path = given.path;
  std::size_t at = Win32Root(path);
  while (at < path.size() && sep(path[at])) ++at;
  std::vector<std::string> typed = {path.substr(0, at)};
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !sep(path[end])) ++end;
    std::size_t next = end;
    while (next < path.size() && sep(path[next])) ++next;
    const std::string segment = path.substr(at, end - at), after = path.substr(end, next - end);
    const bool last = next == path.size();
    std::vector<std::string> grown;
    for (const std::string& t : typed) {
      if (!Wild(segment)) {
        grown.push_back(t + segment + after);
        continue;
      }
      std::error_code ec;
      std::vector<std::string> names;
      for (fs::directory_iterator it(ReadFrom(given.folder, t), ec), stop; !ec && it != stop;
           it.increment(ec)) {
        const std::string name = FsText(it->path().filename());
        std::error_code kind;
        if (Matches(segment, name) && (last || it->is_directory(kind))) names.push_back(name);
      }
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) grown.push_back(t + name + after);
    }
    typed = std::move(grown);
    at = next;
  }
  std::vector<GivenPath> found;
  for (std::string& t : typed) {
    std::error_code ec;
    if (fs::exists(ReadFrom(given.folder, t), ec)) found.push_back({given.folder, std::move(t)});
  }
  return found;
}

}  // namespace

std::vector<GivenPath> GivenPaths(const CLI::App& sub, const std::vector<std::string>& operands,
                                  const FileListOptions& options) {
  const CLI::Option* operand_option = sub.get_option_no_throw("paths");
  const CLI::Option* folder_option = sub.get_option_no_throw("-C");
  const CLI::Option* list_option = sub.get_option_no_throw("-T");
  std::vector<GivenPath> given;
  std::string folder;
  std::size_t operand = 0, folder_at = 0, list = 0;
  auto take_list = [&](const std::string& file) {
    for (std::string& p : ReadPathList(file, options.null_lists)) {
      const bool not_utf8 = !IsUtf8(p);
      given.push_back({folder, std::move(p), false, not_utf8});
    }
  };
  for (const CLI::Option* option : sub.parse_order()) {
    if (option == operand_option && operand < operands.size()) {
      given.push_back({folder, operands[operand++], true});
    } else if (option == folder_option && folder_at < options.folders.size()) {
      // Relative to the previous -C, as tar's.
      fs::path next = FsPath(options.folders[folder_at++]);
      folder = folder.empty() || next.is_absolute() ? FsText(next) : FsText(FsPath(folder) / next);
    } else if (option == list_option && list < options.lists.size()) {
      take_list(options.lists[list++]);
    }
  }
  // What the order did not place (none when the parser records every value).
  while (operand < operands.size()) given.push_back({folder, operands[operand++], true});
  while (list < options.lists.size()) take_list(options.lists[list++]);
  return given;
}

Files CollectFiles(const std::vector<GivenPath>& paths, const std::string& archive,
                   const api::EntrySelection& excludes, int& left_out) {
  Files files;
  const fs::path archive_path = archive.empty() ? fs::path() : FsPath(archive);
  const bool win32 = ThisHostNameRules().win32_forms;
  bool told_removed = false;  // once a run, as tar says it
  for (const GivenPath& typed : paths) {
    if (typed.not_utf8) {
      Complain(WellFormedUtf8(typed.path), "left out: the list's line is not UTF-8");
      ++left_out;
      continue;
    }
    // cmd hands "*" and "?" on as typed; POSIX shells have expanded them.
    const bool wild = win32 && typed.operand && Wild(typed.path);
    const std::vector<GivenPath> each = wild ? Expanded(typed) : std::vector<GivenPath>{typed};
    if (wild && each.empty()) {
      Complain(typed.path, "left out: no file or folder matches it");
      ++left_out;
    }
    for (const GivenPath& g : each) {
      const StoredPath stored = StoredName(g.path, win32);
      if (stored.climbs) {
        Complain(g.path, "left out: a \"..\" segment would store a name outside the archive's top");
        ++left_out;
        continue;
      }
      std::string given = g.path;
      std::replace(given.begin(), given.end(), '\\', '/');
      if (excludes.excluded(given) || (!stored.name.empty() && excludes.excluded(stored.name)))
        continue;
      const fs::path root = HostPathOf(g, stored);
      std::error_code ec;
      fs::file_status st = fs::status(root, ec);
      if (ec || !fs::exists(st)) {
        throw EFOpenError("Cannot open \"" + FsText(root) + "\". No such file or folder");
      }
      if (stored.name.empty() && !fs::is_directory(st)) {
        throw EFOpenError("Cannot open \"" + FsText(root) + "\" as a folder. It is not one");
      }
      if (!stored.removed.empty() && !told_removed) {
        Complain(g.path, "removing leading \"" + stored.removed + "\" from entry names");
        told_removed = true;
      }
      if (stored.backslash) {
        Complain(g.path, std::string("left out: ") + kSeparatorText);
        ++left_out;
      } else if (fs::is_directory(st)) {
        Files found = TreeWalk(root, stored.name, archive_path, excludes, left_out).Run();
        files.insert(files.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
      } else if (!fs::is_regular_file(st)) {
        Complain(g.path, "left out: " + KindText(st.type()));
        ++left_out;
      } else {
        files.emplace_back(FsText(root), stored.name);
      }
    }
  }
  return files;
}

Files EntryNames(const Files& files, const std::string& archive, int& left_out) {
  Files entries;
  std::map<std::string, std::string> seen;   // folded name -> host path
  std::map<std::string, std::string> exact;  // entry name -> host path
  for (const auto& [host, name] : files) {
    if (std::string refusal = api::stored_name_refusal(name); !refusal.empty()) {
      Complain(ShownHostPath(host), "left out: its name " + refusal);
      ++left_out;
      continue;
    }
    const std::string ansi = *Utf8ToAnsi(name);
    if (auto [same, fresh] = exact.emplace(name, host); !fresh) {
      // One file reached twice ("x ./x", or a folder and its files as find
      // lists them) is stored once.
      std::error_code ec;
      if (fs::equivalent(FsPath(same->second), FsPath(host), ec)) continue;
      throw UsageError("\"" + ShownHostPath(same->second) + "\" and \"" + ShownHostPath(host) +
                       "\" would both be stored as \"" + WithHostSeparators(name) +
                       "\"; nothing was written");
    }
    auto [it, fresh] = seen.emplace(api::FoldedName(ansi), host);
    if (!fresh) {
      Warn(archive, "\"" + ShownHostPath(it->second) + "\" and \"" + ShownHostPath(host) +
                        "\" get the same entry name (letter case aside); extracting keeps the "
                        "last");
      it->second = host;
    }
    entries.emplace_back(host, name);
  }
  return entries;
}

std::vector<std::string> ReadPathList(const std::string& file, bool null_separated) {
  std::string text;
  if (file == "-") {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) text.append(buf, n);
    if (std::ferror(stdin)) throw EReadError("Cannot read the list of files from standard input");
  } else {
    std::ifstream in(FsPath(file), std::ios::binary);
    if (!in) throw EFOpenError("Cannot open file list \"" + file + "\"");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw EReadError("Cannot read file list \"" + file + "\"");
  }
  text = ListText(std::move(text));
  const bool win32 = ThisHostNameRules().win32_forms;
  std::vector<std::string> paths;
  const char separator = null_separated ? '\0' : '\n';
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    if (!null_separated && !item.empty() && item.back() == '\r') item.pop_back();
    // Windows' own lists are 1252 where they are no UTF-8.
    if (!item.empty() && win32 && !IsUtf8(item)) item = AnsiToUtf8(item);
    if (!item.empty()) paths.push_back(std::move(item));
    start = end + 1;
  }
  return paths;
}

}  // namespace kolt::cli
