// SPDX-License-Identifier: MIT
// kolt add and kolt delete: the library's Editor changes the archive in
// its place (old entries copied as stored, new ones coded as create codes
// them, a locked archive's key proven first, the temporary and the rename
// under the archive's lock); here the arguments, the messages and the
// exit status.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archiver/api/archive_walk.h"
#include "archiver/api/editor.h"
#include "archiver/api/name_pattern.h"
#include "archiver/archiver.h"
#include "platform/output_file.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/file_collect.h"
#include "tools/kolt/standard_streams.h"

namespace kolt::cli {
namespace {

struct ModifyArgs {
  std::string archive;
  std::vector<std::string> operands;  // add: paths; delete: names and patterns
  std::string method = "auto";
  std::string level = "exact";  // add only
  std::string key_file;
  FileListOptions files;  // add: --exclude, -T, --null, -C
  bool update = false;    // add: replace only entries older than their file
  bool keep_old = false;  // add: leave out files whose name is an entry's
  bool quiet = false;
  bool verbose = false;  // name each entry added, replaced or deleted
  unsigned jobs = 0;     // add: coding threads; 0: the cores kolt may use
};

// 1252 name for messages: UTF-8, the host's separators.
std::string Shown(std::string_view ansi) {
  return ShownName(ansi);
}

// The editor's read of the archive: false, with the damage reported, for a
// damaged archive.
bool ReadSound(const api::Editor& editor, const std::string& archive) {
  const api::WalkVerdict& verdict = editor.verdict();
  if (!verdict.damage.empty()) {
    Complain(archive, verdict.damage + "; the archive is not changed");
    return false;
  }
  if (!verdict.warning.empty()) Warn(archive, verdict.warning);
  return true;
}

// The key new entries are written with, proven by the editor; false, with
// the reason reported, when it is missing or wrong.
bool ProveKey(api::Editor& editor, const std::string& key_file, const std::string& archive) {
  const api::KeyProof proof = editor.prove_key(LoadKey(key_file));
  if (proof.result == api::KeyProof::kMissing) {
    Complain(archive,
             "the archive is locked with a key; adding to it needs that key (KOLT_KEY or "
             "--key-file)");
    return false;
  }
  if (proof.result == api::KeyProof::kWrong) {
    Complain(archive, "the key does not open \"" + Shown(proof.entry) +
                          "\"; entries added with it could not be read beside the others");
    return false;
  }
  return true;
}

void RefuseStandardStream(const std::string& archive, const char* command) {
  if (IsStandardStream(archive)) {
    throw UsageError(std::string(command) +
                     " changes an archive file in place; it cannot take \"-\" (name the file)");
  }
}

// "N files, X bytes -> Y bytes" of every entry of the new archive.
std::string Summary(const api::WriteTotals& t) {
  return FileCount(t.entries) + ", " + std::to_string(t.original_size) + " bytes -> " +
         std::to_string(t.packed_size) + " bytes";
}

// What add prints while the editor writes: the bar, the files left out,
// the entries added. skipped counts the files left out.
api::EditEvents AddEvents(const ModifyArgs& args, ProgressBar& bar, int& skipped,
                          std::int64_t& current) {
  api::EditEvents events;
  events.named_already = [&](const api::NewFile& f, const std::string& stored) {
    Complain(f.host_path, "left out: \"" + Shown(stored) +
                              "\" is in the archive already (without -k it is replaced)");
    ++skipped;
  };
  if (args.verbose) {
    events.same_name = [](const api::NewFile& f, const std::string& stored, bool replaces) {
      if (replaces) {
        Print(stderr, "kolt: %s: replaces \"%s\"\n", f.host_path.c_str(), Shown(stored).c_str());
      } else {
        Print(stderr, "kolt: %s: kept \"%s\": the entry is as new as the file or newer\n",
              f.host_path.c_str(), Shown(stored).c_str());
      }
    };
  }
  events.warning = [&bar](const std::string& subject, std::string_view text) {
    bar.Done();
    Complain(subject, std::string(text));
  };
  // current: the size of the entry coded on this thread, -1 on a pool.
  events.entry_started = [&](std::string_view stored, std::int64_t size) {
    current = size;
    bar.StartEntry(Shown(stored), size);
  };
  if (bar.enabled()) {
    events.entry_progress = [&bar](std::int64_t done, std::int64_t size) {
      bar.Update(size > 0 ? static_cast<std::int32_t>(done * 100 / size) : 100);
    };
  }
  events.vanished = [&](const api::NewFile&, const std::exception& e) {
    bar.Done();
    Complain(args.archive, "left out: " + MessageOf(e));
    ++skipped;
    if (current >= 0) bar.EntryDone(current);
  };
  events.added = [&](const WrittenEntry& e) {
    bar.EntryDone(current >= 0 ? current : e.header.OriginalSize);
    if (!args.verbose) return;
    bar.Done();
    Print(stdout, "%s\n", Shown(e.name.view()).c_str());
  };
  return events;
}

// The files under paths to add; skipped counts those left out.
std::vector<api::NewFile> FilesToAdd(const ModifyArgs& args, const std::vector<GivenPath>& paths,
                                     int& skipped) {
  api::EntrySelection excludes;
  for (const std::string& x : args.files.excludes) excludes.exclude(x);
  std::vector<api::NewFile> files;
  for (auto& [host, name] :
       EntryNames(CollectFiles(paths, args.archive, excludes, skipped), args.archive, skipped)) {
    files.push_back({std::move(host), std::move(name)});
  }
  return files;
}

api::SameName SameNameOf(const ModifyArgs& args) {
  if (args.update && args.keep_old) throw UsageError("-u and -k do not go together");
  return args.update     ? api::SameName::kReplaceOlder
         : args.keep_old ? api::SameName::kLeaveOut
                         : api::SameName::kReplace;
}

int RunAdd(const ModifyArgs& args, const CLI::App& sub) {
  RefuseStandardStream(args.archive, "add");
  const api::SameName same = SameNameOf(args);
  std::optional<WriteMethod> method = ParseWriteMethod(args.method);
  if (!method)
    throw UsageError("unknown method \"" + args.method + "\" (non, rle, lzh, lh5, auto)");
  const api::Lh5Level level = Lh5LevelArg(args.level);
  const std::vector<GivenPath> paths = GivenPaths(sub, args.operands, args.files);
  // An empty -T list makes an empty archive, as tar does.
  if (paths.empty() && args.files.lists.empty()) {
    throw UsageError("no files or folders to add (give PATH or -T FILE)");
  }
  // Before the archive is touched: two paths of one name end the run here.
  int skipped = 0;
  std::vector<api::NewFile> files = FilesToAdd(args, paths, skipped);

  // From here an interruption says what became of the archive, until the
  // listing is out.
  OutputRun run(args.archive);
  ProgressBar bar(args.quiet);
  std::int64_t current = -1;
  api::Editor editor(args.archive, run, AddEvents(args, bar, skipped, current));
  if (!ReadSound(editor, args.archive)) return kExitData;
  if (!ProveKey(editor, args.key_file, args.archive)) return kExitKey;
  editor.add(std::move(files), same);
  const std::size_t fresh = editor.new_entries();
  if (bar.enabled()) bar.SetTotals(static_cast<std::int64_t>(fresh), editor.bytes_to_add());
  if (fresh == 0) {
    if (!args.quiet) Print(stderr, "nothing to add; \"%s\" is unchanged\n", args.archive.c_str());
    return skipped > 0 ? kExitFailure : kExitOk;
  }
  api::EditOptions options;
  options.method = *method;
  options.lh5_level = level;
  options.threads = args.jobs;
  const api::EditResult result = editor.commit(options);
  bar.Done();
  if (!args.quiet) {
    Print(stderr, "%zu added (%zu replacing entries); %s\n", result.added, result.replaced,
          Summary(result.totals).c_str());
  }
  // While the run still says what became of the archive.
  return FinishStandardOutput(skipped > 0 ? kExitFailure : kExitOk);
}

int RunDelete(const ModifyArgs& args) {
  RefuseStandardStream(args.archive, "delete");
  // From here an interruption says what became of the archive, until the
  // listing is out.
  OutputRun run(args.archive);
  std::string deleted_names;  // shown, one a line, for --verbose once the archive is replaced
  api::EditEvents events;
  if (args.verbose) {
    events.deleting = [&](const api::ArchiveEntry& e) {
      deleted_names += Shown(e.stored_name) + "\n";
    };
  }
  api::Editor editor(args.archive, run, std::move(events));
  api::EntrySelection doomed;
  for (const std::string& p : args.operands) doomed.include(p);
  // One walk reads the archive and selects what goes.
  const std::size_t deleted = editor.remove(doomed);
  if (!ReadSound(editor, args.archive)) return kExitData;
  const int status = ReportUnmatched(args.archive, doomed);
  if (deleted == 0) return status;

  const api::EditResult result = editor.commit(api::EditOptions{});
  for (std::size_t at = 0; at < deleted_names.size();) {
    const std::size_t end = deleted_names.find('\n', at);
    Print(stdout, "%s\n", deleted_names.substr(at, end - at).c_str());
    at = end + 1;
  }
  if (!args.quiet) Print(stderr, "%zu deleted; %s\n", deleted, Summary(result.totals).c_str());
  // While the run still says what became of the archive.
  return FinishStandardOutput(status);
}

}  // namespace

void AddModifyCommands(CLI::App& app, int* status) {
  {
    auto a = std::make_shared<ModifyArgs>();
    CLI::App* sub = app.add_subcommand(
        "add",
        "Add files to an archive (a new archive in its place; old entries copied as stored)");
    sub->add_option("-m,--method", a->method, "non, rle, lzh, lh5 or auto (smallest)")
        ->capture_default_str();
    sub->add_option("--level", a->level, kLevelHelp)->capture_default_str();
    sub->add_option("--key-file", a->key_file, "file whose first line is the key (else KOLT_KEY)");
    sub->add_flag("-u,--update", a->update,
                  "replace an entry of the same name only when it is older than the file");
    sub->add_flag("-k,--keep-old-files", a->keep_old,
                  "keep entries of the same name and name their files (status 1); without -u "
                  "or -k an entry of the same name is replaced");
    sub->add_flag("-q,--quiet", a->quiet, "no progress and no summary");
    sub->add_flag("-v,--verbose", a->verbose,
                  "name each entry added, and each entry replaced or kept for a file");
    sub->add_option("-j,--jobs", a->jobs,
                    "coding threads (default: the cores kolt may use; 1: no threads)")
        ->check(CLI::NonNegativeNumber);
    AddFileListOptions(*sub, a->files);
    sub->add_option("archive", a->archive, "archive to change")->required();
    sub->add_option("paths", a->operands, "files and folders to add");
    sub->callback([a, status, sub] {
      *status = GuardedWrite(a->archive, a->archive, [&] { return RunAdd(*a, *sub); });
    });
  }
  {
    auto a = std::make_shared<ModifyArgs>();
    CLI::App* sub = app.add_subcommand(
        "delete",
        "Delete entries from an archive (a new archive in its place, the rest as stored)");
    sub->add_flag("-q,--quiet", a->quiet, "no summary");
    sub->add_flag("-v,--verbose", a->verbose, "name each entry deleted");
    sub->add_option("archive", a->archive, "archive to change")->required();
    sub->add_option("names", a->operands,
                    "entries to delete: names or patterns (*, ?, [...]); a folder deletes what "
                    "lies below it")
        ->required();
    sub->callback([a, status] {
      *status = GuardedWrite(a->archive, a->archive, [&] { return RunDelete(*a); });
    });
  }
}

}  // namespace kolt::cli
