// SPDX-License-Identifier: MIT
// The folder walk of create and add: one folder at a time, every error of
// the walk named, so that a tree that cannot be read in full never becomes
// an archive that looks complete.
#include "tools/kolt/file_collect.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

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

// A walked path for messages: without the long form's prefix, which says
// nothing to a reader.
std::string Shown(const fs::path& path) {
  std::string text = FsText(path);
  if (text.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + text.substr(8);
  if (text.rfind("\\\\?\\", 0) == 0) return text.substr(4);
  return text;
}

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
  TreeWalk(const fs::path& root, const fs::path& archive, const api::EntrySelection& excludes,
           int& left_out)
      : root_(FsLongPath(root)), archive_(archive), excludes_(excludes), left_out_(left_out) {
    std::error_code ec;
    canonical_root_ = fs::weakly_canonical(root_, ec);
  }

  // Every file below the root, sorted by entry name.
  Files Run() {
    std::vector<Folder> folders{{root_, ""}};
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
  // it (empty for the root). The names are built here rather than taken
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

  fs::path root_;                        // the folder as walked
  fs::path canonical_root_;              // its real place, for links
  fs::path archive_;                     // the archive being written (left out)
  const api::EntrySelection& excludes_;  // names not wanted
  int& left_out_;                        // what was named and not taken
  Files found_;                          // (host path, entry name)
};

}  // namespace

Files CollectFiles(const std::vector<std::string>& paths, const std::string& archive,
                   const api::EntrySelection& excludes, int& left_out) {
  Files files;
  const fs::path archive_path = archive.empty() ? fs::path() : FsPath(archive);
  for (const std::string& p : paths) {
    fs::path root = FsPath(p);
    std::error_code ec;
    fs::file_status st = fs::status(root, ec);
    if (ec || !fs::exists(st)) {
      throw EFOpenError("Cannot open \"" + p + "\". No such file or folder");
    }
    std::string given = p;
    std::replace(given.begin(), given.end(), '\\', '/');
    if (excludes.excluded(given)) continue;
    if (fs::is_directory(st)) {
      Files found = TreeWalk(root, archive_path, excludes, left_out).Run();
      files.insert(files.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    } else if (!fs::is_regular_file(st)) {
      Complain(p, "left out: " + KindText(st.type()));
      ++left_out;
    } else if (std::string name = FsText(root.filename()); HoldsSeparator(name)) {
      Complain(p, std::string("left out: ") + kSeparatorText);
      ++left_out;
    } else {
      files.emplace_back(FsText(root), std::move(name));
    }
  }
  return files;
}

Files EntryNames(const Files& files, const std::string& archive, int& left_out) {
  Files entries;
  std::map<std::string, std::string> seen;  // folded name -> host path
  for (const auto& [host, name] : files) {
    std::optional<std::string> ansi = Utf8ToAnsi(name);
    if (!ansi) {
      Complain(host,
               "left out: its name holds a character that the archive's code page "
               "(Windows-1252) lacks");
      ++left_out;
      continue;
    }
    auto [it, fresh] = seen.emplace(api::FoldedName(*ansi), host);
    if (!fresh) {
      Warn(archive, "\"" + it->second + "\" and \"" + host +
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
  std::vector<std::string> paths;
  const char separator = null_separated ? '\0' : '\n';
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    if (!null_separated && !item.empty() && item.back() == '\r') item.pop_back();
    if (!item.empty()) paths.push_back(std::move(item));
    start = end + 1;
  }
  return paths;
}

}  // namespace kolt::cli
