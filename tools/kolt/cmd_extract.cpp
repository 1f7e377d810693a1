// kolt extract: ExpandArchiveStream itself, with kolt's safety checks in
// OnCheckFile.
//
// What kolt adds around the component, and why:
// - A walk of the headers first: a damaged archive is reported (status 4)
//   whatever the expansion makes of it, and each entry the expansion
//   reaches is known by the position of its data.
// - Refusals go on with the next entry and end the run with status 1:
//   those of kolt (an absolute name, a link on the way, something other
//   than a regular file in the file's place) skip the entry in OnCheckFile;
//   those the component raises (a ".." segment, a name the 255-character
//   cut would move) are reported and the expansion is resumed after the
//   entry on an ArchiveTail, whose TotalSize keeps the stopping rule.
// - An existing regular file is removed in OnCheckFile, read-only or not,
//   so that re-extracting works and whatever lies at the path afterwards
//   is this run's own.
// - A file whose extraction did not finish (a signal, a full disk, an
//   archive cut short) is removed, and the removal reported: its length is
//   wrong, so it can never be right, and left behind it would look whole
//   to whatever reads it next. A file that was written whole but fails its
//   checksum stays, as the component leaves it, and is named.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <set>

#include "archiver/archiver.h"
#include "archiver/target_path.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/host_file.h"
#include "platform/host_files.h"
#include "platform/interrupt_guard.h"
#include "platform/target_folder.h"
#include "platform/windows_names.h"
#include "tools/kolt/archive_tail.h"
#include "tools/kolt/archive_walk.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"

namespace fs = std::filesystem;

namespace kolt::cli {
namespace {

struct ExtractArgs {
  std::string archive;
  std::vector<std::string> names;
  std::string directory;
  std::string key_file;
  bool no_make_dirs = false;
  bool check_space = false;
  bool keep_existing = false;
  bool absolute_names = false;
  bool quiet = false;
};

// A path below root that passes through a symbolic link could land outside
// root; so could a target that is itself a link. Both are refused.
bool PassesThroughLink(const std::string& root, const std::string& host_target) {
  if (host_target.compare(0, root.size(), root) != 0) return false;
  std::string path = root;
  std::size_t i = root.size();
  while (i < host_target.size()) {
    std::size_t next = host_target.find_first_of("/\\", i);
    if (next == std::string::npos) next = host_target.size();
    if (next > i) {
      if (!path.empty() && path.back() != '/' && path.back() != '\\') path += host_target[i - 1];
      path += host_target.substr(i, next - i);
      if (IsHostLink(path)) return true;
    }
    i = next + 1;
  }
  return false;
}

// One entry the walk found.
struct EntryRecord {
  std::int64_t data_position;  // offset of its data in the archive
  std::int32_t original_size;
  std::int32_t compressed_size;
  std::string name;  // as stored, 1252 bytes
  std::int64_t HeaderPosition() const {
    return data_position - static_cast<std::int64_t>(kEntryHeaderSize + name.size());
  }
};

// The entry whose data begins at position, or null.
const EntryRecord* FindEntry(const std::vector<EntryRecord>& table, std::int64_t position) {
  auto it =
      std::lower_bound(table.begin(), table.end(), position,
                       [](const EntryRecord& r, std::int64_t p) { return r.data_position < p; });
  return it != table.end() && it->data_position == position ? &*it : nullptr;
}

// A 1252 path for messages: one separator, control characters escaped.
std::string Shown(std::string_view ansi) {
  std::string s(ansi);
  std::replace(s.begin(), s.end(), '\\', '/');
  return Printable(s);
}

std::string KindOf(HostEntry::Kind kind) {
  switch (kind) {
    case HostEntry::Kind::kFifo:
      return "a FIFO";
    case HostEntry::Kind::kSocket:
      return "a socket";
    case HostEntry::Kind::kCharDevice:
      return "a character device";
    case HostEntry::Kind::kBlockDevice:
      return "a block device";
    default:
      return "something other than a regular file";
  }
}

// Removes a file of this run when it is a regular file shorter than limit
// (or of any length when limit is negative); true when it did. Below the
// target folder the removal goes through the open folder, so a folder
// swapped for a link meanwhile cannot carry it elsewhere; a name outside
// it (--absolute-names) is removed as given, as it was written.
bool RemoveUnfinished(TargetFolder& folder, const std::string& relative, const std::string& host,
                      std::int64_t limit) {
  HostEntry at = LookAtHostPath(host);
  if (at.kind != HostEntry::Kind::kRegular) return false;
  if (limit >= 0 && at.size >= limit) return false;
  if (!relative.empty()) return folder.DeleteFile(relative);
  return RemoveHostFile(host);
}

bool CutShort(const std::exception& e) {
  return dynamic_cast<const EWriteError*>(&e) || dynamic_cast<const EReadError*>(&e) ||
         dynamic_cast<const EOutOfMemory*>(&e) || dynamic_cast<const EUnableToCompress*>(&e) ||
         dynamic_cast<const std::bad_alloc*>(&e);
}

int RunExtract(const ExtractArgs& args) {
  TArchiver archiver;
  archiver.Key = LoadKey(args.key_file);
  archiver.MakeDirectories = !args.no_make_dirs;
  archiver.CheckSpaceBeforeExpand = args.check_space;

  std::error_code ec;
  fs::path dir =
      args.directory.empty() ? fs::current_path(ec) : fs::absolute(FsPath(args.directory), ec);
  if (ec) throw EInOutError("Cannot find the current folder. " + ec.message());
  std::string root = FsText(dir.lexically_normal());
  root = WithoutTrailingSeparator(root);
  // Checked before the folder is made, so a refused one is not left behind.
  if (std::optional<std::string> hazard = TargetFolderNameHazard(root)) {
    throw UsageError("target folder \"" + root + "\" " + *hazard);
  }
  std::string root_ansi = ToAnsi(root, "target folder");
  archiver.SetTargetPath(ShortString(root_ansi));
  const ShortString prefix = archiver.TargetPath();
  if (!prefix.empty() && prefix.back() != '\\') {
    throw UsageError("target folder \"" + root + "\" is too long: 254 characters at most");
  }
  // Opened by its host name, so a name with a colon or a backslash, or one
  // longer than 255 bytes, still names the file the user gave; and before
  // the target folder is made, so an archive that cannot be read leaves none.
  std::unique_ptr<HostFile> archive = OpenArchive(args.archive);
  if (!args.directory.empty() && !fs::is_directory(dir, ec)) {
    if (args.no_make_dirs) throw EInOutError("No such folder \"" + args.directory + "\"");
    fs::create_directories(dir, ec);
    if (ec) throw EInOutError("Cannot create folder \"" + args.directory + "\". " + ec.message());
  }
  std::string host_root = HostPath(prefix.view());
  // Held for the run: files of this run are removed through it.
  TargetFolder folder(prefix);

  std::unique_ptr<TStringList> list;
  if (!args.names.empty()) {
    list = std::make_unique<TStringList>();
    for (const auto& n : args.names) {
      std::string a = ToAnsi(n, "entry name");
      std::replace(a.begin(), a.end(), '/', '\\');
      list->Add(ShortString(a));
    }
  }

  std::vector<EntryRecord> table;
  EntryVisit record = [&](const EntryView& e, const ShortString&) {
    table.push_back({e.data_position, e.header.OriginalSize, e.header.CompressedSize,
                     std::string(e.name.view())});
  };
  WalkVerdict verdict = WalkArchive(archiver, *archive, record, record);
  if (!verdict.warning.empty()) Warn(args.archive, verdict.warning);
  ProgressBar bar(args.quiet);
  if (bar.enabled()) {
    archive->SetPosition(0);
    std::vector<std::int64_t> sizes = EntrySizes(*archive, list.get());
    bar.SetTotals(static_cast<std::int64_t>(sizes.size()),
                  std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0}));
  }
  bool matched = !list;
  for (const EntryRecord& r : table) matched = matched || ListContains(*list, ShortString(r.name));

  // The entry being written, shared with the interrupt clean-up.
  struct Current {
    const EntryRecord* entry = nullptr;
    std::string relative;  // its name below the target folder; empty outside it
    std::string host;      // its file
    std::string shown;     // its name in messages
  } current;
  std::set<std::pair<std::uint64_t, std::uint64_t>> written;  // files this run made
  int refused = 0;
  bool size_damage = false;
  std::uint32_t skipped_sum = 0;  // original sizes OnCheckFile skipped in this pass
  ArchiveTail* view = nullptr;    // what the expansion reads in this pass

  InterruptGuard guard;
  guard.SetCleanup([&](int) {
    std::string text = "kolt: " + args.archive + ": interrupted";
    if (current.entry != nullptr &&
        RemoveUnfinished(folder, current.relative, current.host, current.entry->original_size)) {
      text += "; removed \"" + current.shown + "\", whose extraction had not finished";
    }
    text += '\n';
    WriteToStandardError(text);
  });

  auto refuse = [&](const std::string& shown, const std::string& why) {
    bar.Done();
    Complain(args.archive, "refusing \"" + shown + "\": " + why);
    ++refused;
  };
  // The file of an entry the expansion has finished: its length must be
  // the one its header gives.
  auto finish_current = [&] {
    guard.Locked([&] {
      if (current.entry == nullptr) return;
      bar.EntryDone(current.entry->original_size);
      HostEntry at = LookAtHostPath(current.host);
      if (at.kind == HostEntry::Kind::kRegular) {
        // Without an identity (a Windows file that would not open) no pair.
        if (at.file_id != 0) written.insert({at.device, at.file_id});
        if (at.size != current.entry->original_size) {
          Complain(args.archive + ": " + current.shown,
                   "damaged entry: it wrote " + std::to_string(at.size) +
                       " bytes, its header says " + std::to_string(current.entry->original_size));
          size_damage = true;
        }
      }
      current = {};
    });
  };

  archiver.OnCheckFile = [&](ShortString& path, TProcessMode) {
    finish_current();
    const EntryRecord* entry = FindEntry(table, view->BasePosition());
    bool inside = path.view().substr(0, prefix.size()) == prefix.view();
    const std::string relative(inside ? path.view().substr(prefix.size()) : std::string_view());
    std::string shown = Shown(path.view().substr(inside ? prefix.size() : 0));
    auto skip = [&] {
      if (entry != nullptr) {
        skipped_sum += static_cast<std::uint32_t>(entry->original_size);
        bar.EntryDone(entry->original_size);
      }
      path = "";
    };
    if (!inside && !args.absolute_names) {
      bar.Done();
      Complain(args.archive, "refusing absolute name \"" + shown + "\" (use --absolute-names)");
      ++refused;
      skip();
      return;
    }
    // Names this host would store as something else, or as a device.
    if (std::optional<std::string> hazard = HostTargetHazard(prefix.view(), path.view())) {
      bar.Done();
      Complain(args.archive, "refusing " + *hazard);
      ++refused;
      skip();
      return;
    }
    std::string host = HostPath(path.view());
    const HostEntry at = LookAtHostPath(host);
    const bool exists = at.kind != HostEntry::Kind::kNone;
    const bool is_folder = at.kind == HostEntry::Kind::kFolder;
    // Nothing is written then, so nothing can go astray through a link.
    if (args.keep_existing && exists && !is_folder) {
      if (!args.quiet) Print(stderr, "kolt: skipping existing \"%s\"\n", shown.c_str());
      skip();
      return;
    }
    if (inside && PassesThroughLink(host_root, host)) {
      refuse(shown, "it passes through a symbolic link");
      skip();
      return;
    }
    if (is_folder) {
      refuse(shown, "a folder is in its place");
      skip();
      return;
    }
    if (exists && at.kind != HostEntry::Kind::kRegular) {
      refuse(shown, KindOf(at.kind) + " is in its place, which kolt does not replace");
      skip();
      return;
    }
    if (exists) {
      if (written.erase({at.device, at.file_id}) > 0) {
        Warn(args.archive, "\"" + shown +
                               "\" names the same file as an earlier entry; the earlier one "
                               "is replaced");
      }
      // Should this fail, creating the file reports why.
      if (inside) {
        folder.DeleteFile(relative);
      } else {
        RemoveHostFile(host);
      }
    }
    guard.Locked([&] { current = {entry, relative, host, shown}; });
    bar.StartEntry(shown, entry != nullptr ? entry->original_size : -1);
  };
  if (bar.enabled()) archiver.OnShowProgress = [&bar](std::int32_t& p) { bar.Update(p); };

  auto fail = [&](const std::exception& e) {
    bar.Done();
    Current c;
    guard.Locked([&] { c = current; });
    std::string subject = args.archive + (c.entry != nullptr ? ": " + c.shown : std::string());
    std::string message = MessageOf(e);
    int status = StatusOf(e);
    bool truncated = verdict.damage.rfind("truncated archive", 0) == 0;
    if (dynamic_cast<const EReadError*>(&e) && truncated) {
      message = verdict.damage;
      status = kExitData;
    }
    if (dynamic_cast<const EInsufficientDiskSpace*>(&e) && c.entry != nullptr) {
      message = "Not enough disk space to expand \"" + c.shown + "\"";
    }
    if (c.entry != nullptr && CutShort(e)) {
      guard.Locked([&] {
        if (RemoveUnfinished(folder, c.relative, c.host, -1)) {
          message += "; the incomplete file was removed";
        }
        current = {};
      });
    } else if (c.entry != nullptr && (dynamic_cast<const EBadChecksum*>(&e) ||
                                      dynamic_cast<const ELZHBadDecodeTable*>(&e))) {
      message += "; the file is left as written";
    }
    Complain(subject, message);
    if (!verdict.damage.empty() && message != verdict.damage) {
      Complain(args.archive, verdict.damage);
      status = std::max<int>(status, kExitData);
    }
    guard.SetCleanup({});
    return status;
  };

  const std::int64_t archive_size = archive->Size();
  if (archive_size >= static_cast<std::int64_t>(kArchiveHeaderSize)) {
    std::uint8_t raw[kArchiveHeaderSize];
    archive->SetPosition(0);
    archive->ReadBuffer(raw, kArchiveHeaderSize);
    TArchiveHeader header = DecodeArchiveHeader(raw);
    std::int64_t from = static_cast<std::int64_t>(kArchiveHeaderSize);
    for (;;) {
      ArchiveTail tail(*archive, header, from);
      view = &tail;
      skipped_sum = 0;
      try {
        archiver.ExpandArchiveStream(tail, list.get());
        break;
      } catch (const Exception& e) {
        // The component's own refusals: a name it will not take, or a link
        // that appeared on the way (a folder swapped meanwhile).
        const bool unsafe = dynamic_cast<const EUnsafePath*>(&e) != nullptr;
        const bool link = dynamic_cast<const EPathThroughLink*>(&e) != nullptr;
        const EntryRecord* entry = FindEntry(table, tail.BasePosition());
        if ((!unsafe && !link) || entry == nullptr) return fail(e);
        if (link) {
          // Raised for the entry OnCheckFile let through: nothing of it is written.
          guard.Locked([&] { current = {}; });
          bar.EntryDone(entry->original_size);
        } else {
          finish_current();
        }
        refuse(Shown(entry->name), link ? "it passes through a symbolic link"
                                   : HasParentSegment(entry->name)
                                       ? "it has a \"..\" segment"
                                       : "below the target folder its path would be longer "
                                         "than 255 characters");
        // What this pass had counted towards TotalSize: the entries before
        // this one, less those OnCheckFile skipped.
        std::uint32_t counted = 0;
        for (const EntryRecord& r : table) {
          if (r.HeaderPosition() >= from && r.data_position < entry->data_position) {
            counted += static_cast<std::uint32_t>(r.original_size);
          }
        }
        counted -= skipped_sum;
        header.TotalSize =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(header.TotalSize) - counted);
        from = entry->data_position + entry->compressed_size;
      } catch (const std::exception& e) {
        return fail(e);
      }
    }
  }
  bar.Done();
  finish_current();
  guard.SetCleanup({});

  int status = kExitOk;
  if (!verdict.damage.empty()) {
    Complain(args.archive, verdict.damage);
    status = kExitData;
  }
  if (size_damage) status = kExitData;
  if (!matched) {
    Complain(args.archive, "no entry matched");
    status = std::max<int>(status, kExitFailure);
  }
  if (refused > 0) status = std::max<int>(status, kExitFailure);
  return status;
}

}  // namespace

void AddExtractCommand(CLI::App& app, int* status) {
  {
    auto a = std::make_shared<ExtractArgs>();
    CLI::App* sub = app.add_subcommand("extract", "Expand an archive into a folder");
    sub->add_option("-C,--directory", a->directory, "target folder (default: the current one)");
    sub->add_flag("--no-make-dirs", a->no_make_dirs, "do not create missing folders");
    sub->add_flag("--check-space", a->check_space, "check free space before each file");
    sub->add_flag("--keep-existing", a->keep_existing,
                  "skip entries whose name is taken already (by anything but a folder)");
    sub->add_flag("--absolute-names", a->absolute_names,
                  "allow names that begin with a backslash (written outside the target folder)");
    sub->add_option("--key-file", a->key_file, "file whose first line is the key (else KOLT_KEY)");
    sub->add_flag("-q,--quiet", a->quiet, "no progress");
    sub->add_option("archive", a->archive, "archive to expand")->required();
    sub->add_option("names", a->names, "entries to expand (default: all)");
    sub->callback([a, status] { *status = Guarded(a->archive, [&] { return RunExtract(*a); }); });
  }
}

}  // namespace kolt::cli
