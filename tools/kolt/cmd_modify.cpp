// SPDX-License-Identifier: MIT
// kolt add and kolt delete: a new archive from an old one, written through
// the same temporary and rename as create, so a failed run leaves the old
// archive as it was.
//
// Entries that stay are copied as they are stored (header, name, coded
// bytes), never decoded: nothing about them changes, a locked entry stays
// locked under the key it was written with, and no key is needed to keep
// or delete one. New entries are coded as create codes them (-m, -j, the
// key). Since a reader takes one key for the whole archive, adding to an
// archive with locked entries needs that key, checked against one of them
// before anything is written. A damaged archive is not changed: copying it
// would pass its damage on under a new date.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <optional>

#include "archiver/api/archive_check.h"
#include "archiver/api/archive_walk.h"
#include "archiver/api/name_pattern.h"
#include "archiver/api/span_stream.h"
#include "archiver/archiver.h"
#include "archiver/writer/archive_writer.h"
#include "archiver/writer/parallel_writer.h"
#include "platform/cp1252.h"
#include "platform/host_files.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/file_collect.h"
#include "tools/kolt/standard_streams.h"

namespace fs = std::filesystem;

namespace kolt::cli {
namespace {

struct ModifyArgs {
  std::string archive;
  std::vector<std::string> operands;  // add: paths; delete: names and patterns
  std::string method = "auto";
  std::string key_file;
  std::vector<std::string> excludes;  // add: --exclude patterns
  std::vector<std::string> lists;     // add: -T files of paths
  bool null_lists = false;            // -T lists are NUL-separated
  bool update = false;                // add: replace older entries of the same name
  bool quiet = false;
  bool verbose = false;  // name each entry added, replaced or deleted
  unsigned jobs = 0;     // add: coding threads; 0: the machine's cores
};

struct OldEntry {
  TEntryHeader header;
  ShortString name;            // as stored
  std::int64_t data_position;  // of its coded bytes in the old archive
};

// An entry name as entries are told apart: ASCII letters in upper case,
// one separator, as the expansion's own list compares them.
std::string Folded(std::string_view ansi) {
  std::string folded(ansi);
  for (char& c : folded) c = c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? c - 32 : c;
  return folded;
}

// 1252 name for messages and patterns: UTF-8, "/" separators.
std::string Shown(std::string_view ansi) {
  std::string s(ansi);
  std::replace(s.begin(), s.end(), '\\', '/');
  return Printable(s);
}

// The old archive's entries, in order; none, with the damage reported,
// for a damaged archive.
std::optional<std::vector<OldEntry>> ReadEntries(TArchiver& archiver, TStream& file,
                                                 const std::string& archive,
                                                 TArchiveHeader& header) {
  std::vector<OldEntry> entries;
  api::ArchiveWalk walk(archiver, file);
  while (const api::ArchiveEntry* e = walk.next()) {
    TEntryHeader h;
    h.NameLength = static_cast<std::uint16_t>(e->stored_name.size());
    h.DateTime = e->dos_date_time;
    h.Attributes = e->attributes;
    h.OriginalSize = e->original_size;
    h.CompressedSize = e->packed_size;
    h.Method = static_cast<std::uint8_t>(e->method);
    h.Checksum = e->checksum;
    h.LockMode = e->lock_mode;
    entries.push_back({h, ShortString(e->stored_name), e->data_offset});
  }
  const api::WalkVerdict& verdict = walk.verdict();
  if (!verdict.damage.empty()) {
    Complain(archive, verdict.damage + "; the archive is not changed");
    return std::nullopt;
  }
  if (!verdict.warning.empty()) Warn(archive, verdict.warning);
  const api::ArchiveInfo& info = walk.info();
  std::copy_n(info.stored_method_id.begin(),
              std::min<std::size_t>(info.stored_method_id.size(), header.MethodID.size()),
              header.MethodID.begin());
  header.TotalSize = info.total_size;
  header.LockMode = info.lock_mode;
  return entries;
}

bool Locked(const TEntryHeader& h) {
  return h.LockMode > 0 && h.Method != kMethodStored;
}

// The key new entries are written with: the archive's own, proven by
// decoding its smallest locked entry, when it has any. None, with the
// reason reported, when the key is missing or wrong.
std::optional<std::int32_t> KeyForAdding(TArchiver& archiver, TStream& file,
                                         const std::vector<OldEntry>& old,
                                         const TArchiveHeader& header, const std::string& key_file,
                                         const std::string& archive) {
  std::int32_t key = LoadKey(key_file);
  const OldEntry* probe = nullptr;
  for (const OldEntry& e : old) {
    if (Locked(e.header) &&
        (probe == nullptr || e.header.CompressedSize < probe->header.CompressedSize)) {
      probe = &e;
    }
  }
  if ((probe != nullptr || header.LockMode > 0) && key == 0) {
    Complain(archive,
             "the archive is locked with a key; adding to it needs that key (KOLT_KEY or "
             "--key-file)");
    return std::nullopt;
  }
  if (probe == nullptr) return key;
  archiver.Key = key;
  file.SetPosition(probe->data_position);
  api::NullSink sink;
  try {
    archiver.ExpandEntry(sink, file, probe->header.CompressedSize, probe->header.OriginalSize,
                         probe->header.Checksum, probe->header.Method,
                         ShortString(std::string(header.MethodID.data(), header.MethodID.size())),
                         probe->header.LockMode);
  } catch (const EInvalidKey&) {
    Complain(archive, "the key does not open \"" + Shown(probe->name.view()) +
                          "\"; entries added with it could not be read beside the others");
    return std::nullopt;
  }
  return key;
}

// The method the archive header names, for a rewrite that codes nothing.
WriteMethod HeaderMethod(const TArchiveHeader& header) {
  std::string_view id(header.MethodID.data(), header.MethodID.size());
  if (id == "NON") return WriteMethod::kStored;
  if (id == "RLE") return WriteMethod::kRle;
  if (id == "LZH") return WriteMethod::kLzh;
  return WriteMethod::kAuto;
}

// What the new archive is made of, in order: an old entry kept, or a file.
struct Step {
  const OldEntry* old = nullptr;  // copied as stored
  std::size_t file = 0;           // else: index into the new files
  // The entry a file replaces: kept after all when the file has gone by
  // the time its turn comes.
  const OldEntry* fallback = nullptr;
};

// Writes the steps into out with the one-thread writer or the pool;
// returns the entries written. vanished(e) is told of a file that could
// not be opened when its turn came (then left out); added(name) of each
// new entry written.
std::vector<WrittenEntry> WriteSteps(TStream& out, TStream& old_file, ArchiveWriter::Options base,
                                     unsigned jobs, const std::vector<Step>& steps,
                                     const Files& files, ProgressBar& bar,
                                     const std::function<void(const std::exception&)>& vanished,
                                     const std::function<void(const WrittenEntry&)>& added) {
  // Gone since the walk (as create decides): left out, the run goes on.
  auto vanished_file = [](const std::exception& e, const std::string& host) {
    if (dynamic_cast<const EFOpenError*>(&e) == nullptr) return false;
    std::optional<HostFileInfo> now = QueryHostFile(host);
    return !now || !now->regular;
  };
  // The pool settles a failed file after later entries are queued, too
  // late to put the old entry back in its place: replacements are coded on
  // this thread.
  const bool replacing =
      std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.fallback != nullptr; });
  if (jobs != 1 && !replacing) {
    ParallelArchiveWriter::Options options;
    options.method = base.method;
    options.key = base.key;
    options.threads = jobs;
    options.warning = base.warning;
    // Files settle in archive order, so the next one settled is known.
    std::vector<std::size_t> order;
    for (const Step& s : steps) {
      if (s.old == nullptr) order.push_back(s.file);
    }
    std::size_t settled = 0;
    options.written = [&](const WrittenEntry& e) {
      ++settled;
      bar.EntryDone(e.header.OriginalSize);
      added(e);
    };
    options.on_failure = [&](const std::exception& e) {
      if (settled >= order.size() || !vanished_file(e, files[order[settled]].first)) return false;
      ++settled;
      vanished(e);
      return true;
    };
    ParallelArchiveWriter writer(out, std::move(options));
    for (const Step& s : steps) {
      if (s.old != nullptr) {
        old_file.SetPosition(s.old->data_position);
        writer.AddRaw(old_file, s.old->header, s.old->name);
      } else {
        writer.AddFile(files[s.file].first, files[s.file].second);
      }
    }
    writer.Finish();
    return writer.Entries();
  }
  std::int64_t finished = 0, current = 0;  // bytes_done before this file; its size
  if (bar.enabled()) {
    base.bytes_done = [&](std::int64_t done) {
      bar.Update(current > 0 ? static_cast<std::int32_t>(
                                   std::min<std::int64_t>(done - finished, current) * 100 / current)
                             : 100);
    };
  }
  ArchiveWriter writer(out, std::move(base));
  for (const Step& s : steps) {
    if (s.old != nullptr) {
      old_file.SetPosition(s.old->data_position);
      writer.AddRaw(old_file, s.old->header, s.old->name);
      continue;
    }
    const auto& [host, name] = files[s.file];
    std::optional<HostFileInfo> info = QueryHostFile(host);
    current = info ? info->size : 0;
    bar.StartEntry(Printable(name), current);
    bool took = true;
    try {
      writer.AddFile(host, name);
    } catch (const std::exception& e) {
      if (!vanished_file(e, host)) throw;
      vanished(e);
      took = false;
      if (s.fallback != nullptr) {
        old_file.SetPosition(s.fallback->data_position);
        writer.AddRaw(old_file, s.fallback->header, s.fallback->name);
      }
    }
    bar.EntryDone(current);
    finished += current;
    if (took) added(writer.Entries().back());
  }
  writer.Finish();
  return writer.Entries();
}

void RefuseStandardStream(const std::string& archive, const char* command) {
  if (IsStandardStream(archive)) {
    throw UsageError(std::string(command) +
                     " changes an archive file in place; it cannot take \"-\" (name the file)");
  }
}

int RunAdd(const ModifyArgs& args) {
  RefuseStandardStream(args.archive, "add");
  std::optional<WriteMethod> method = ParseWriteMethod(args.method);
  if (!method)
    throw UsageError("unknown method \"" + args.method + "\" (non, rle, lzh, lh5, auto)");
  std::vector<std::string> paths = args.operands;
  for (const std::string& list : args.lists) {
    std::vector<std::string> listed = ReadPathList(list, args.null_lists);
    paths.insert(paths.end(), listed.begin(), listed.end());
  }
  // An empty -T list makes an empty archive, as tar does.
  if (paths.empty() && args.lists.empty()) {
    throw UsageError("no files or folders to add (give PATH or -T FILE)");
  }

  // Before the read: another run's change must not be undone by this one.
  OutputLock lock(args.archive);
  TArchiver archiver;
  std::unique_ptr<TFileStream> old_file = api::open_archive(args.archive);
  TArchiveHeader header{};
  std::optional<std::vector<OldEntry>> read =
      ReadEntries(archiver, *old_file, args.archive, header);
  if (!read) return kExitData;
  const std::vector<OldEntry>& old = *read;
  std::optional<std::int32_t> proven =
      KeyForAdding(archiver, *old_file, old, header, args.key_file, args.archive);
  if (!proven) return kExitKey;
  const std::int32_t key = *proven;

  api::EntrySelection excludes;
  for (const std::string& x : args.excludes) excludes.exclude(x);
  int skipped = 0;
  Files files =
      EntryNames(CollectFiles(paths, args.archive, excludes, skipped), args.archive, skipped);

  // Each new file replaces the entry of its name (with --update, when
  // newer), or follows the old entries.
  std::map<std::string, std::size_t> by_name;  // folded old name -> index
  for (std::size_t i = 0; i < old.size(); ++i) by_name.emplace(Folded(old[i].name.view()), i);
  std::vector<std::optional<std::size_t>> replaced_by(old.size());
  std::vector<std::size_t> appended;
  int replaced = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    auto it = by_name.find(Folded(files[f].second));
    if (it == by_name.end()) {
      appended.push_back(f);
      continue;
    }
    const OldEntry& e = old[it->second];
    if (!args.update) {
      Complain(files[f].first, "left out: \"" + Shown(e.name.view()) +
                                   "\" is in the archive already (--update replaces older "
                                   "entries)");
      ++skipped;
      continue;
    }
    std::optional<HostFileInfo> info = QueryHostFile(files[f].first);
    if (info && info->dos_date_time > e.header.DateTime && !replaced_by[it->second]) {
      replaced_by[it->second] = f;
      ++replaced;
    }
  }
  std::vector<Step> steps;
  for (std::size_t i = 0; i < old.size(); ++i) {
    steps.push_back(replaced_by[i] ? Step{nullptr, *replaced_by[i], &old[i]} : Step{&old[i], 0});
  }
  for (std::size_t f : appended) steps.push_back(Step{nullptr, f});
  const std::size_t fresh = appended.size() + static_cast<std::size_t>(replaced);

  ProgressBar bar(args.quiet);
  if (bar.enabled()) {
    std::int64_t bytes = 0;
    for (const Step& s : steps) {
      if (s.old != nullptr) continue;
      if (std::optional<HostFileInfo> info = QueryHostFile(files[s.file].first))
        bytes += info->size;
    }
    bar.SetTotals(static_cast<std::int64_t>(fresh), bytes);
  }
  ArchiveWriter::Options options;
  options.method = *method;
  options.key = key;
  options.warning = [&bar](const std::string& subject, std::string_view text) {
    bar.Done();
    Complain(subject, std::string(text));
  };
  auto vanished = [&](const std::exception& e) {
    bar.Done();
    Complain(args.archive, "left out: " + MessageOf(e));
    ++skipped;
  };
  std::size_t written_new = 0;  // new entries written
  auto added = [&](const WrittenEntry& e) {
    ++written_new;
    if (!args.verbose) return;
    bar.Done();
    Print(stdout, "%s\n", Shown(e.name.view()).c_str());
  };
  if (fresh == 0) {
    if (!args.quiet) Print(stderr, "nothing to add; \"%s\" is unchanged\n", args.archive.c_str());
    return skipped > 0 ? kExitFailure : kExitOk;
  }
  AtomicOutput out(args.archive, lock);
  std::vector<WrittenEntry> entries =
      WriteSteps(out.stream(), *old_file, options, args.jobs, steps, files, bar, vanished, added);
  bar.Done();
  // Closed first: Windows replaces no file that is still open.
  old_file.reset();
  out.Commit();
  if (!args.quiet) {
    Print(stderr, "%zu added (%d replacing older entries); %s\n", written_new, replaced,
          WrittenSummary(entries).c_str());
  }
  return skipped > 0 ? kExitFailure : kExitOk;
}

int RunDelete(const ModifyArgs& args) {
  RefuseStandardStream(args.archive, "delete");
  OutputLock lock(args.archive);
  TArchiver archiver;
  std::unique_ptr<TFileStream> old_file = api::open_archive(args.archive);
  TArchiveHeader header{};
  std::optional<std::vector<OldEntry>> read =
      ReadEntries(archiver, *old_file, args.archive, header);
  if (!read) return kExitData;
  const std::vector<OldEntry>& old = *read;
  api::EntrySelection doomed;
  for (const std::string& p : args.operands) doomed.include(p);
  std::vector<Step> steps;
  std::vector<const OldEntry*> deleted;
  for (const OldEntry& e : old) {
    if (doomed.selects(AnsiToUtf8(e.name.view()))) {
      deleted.push_back(&e);
    } else {
      steps.push_back(Step{&e, 0});
    }
  }
  int status = kExitOk;
  for (const std::string& p : doomed.unmatched()) {
    Complain(args.archive, Printable(p) + ": no such entry");
    status = kExitFailure;
  }
  if (deleted.empty()) return status;

  ArchiveWriter::Options options;
  options.method = HeaderMethod(header);
  // Nothing is coded: the key only decides the header's LockMode (set for
  // a positive key), which stays what it was.
  options.key = header.LockMode > 0 ? 1 : 0;
  AtomicOutput out(args.archive, lock);
  ProgressBar bar(true);
  std::vector<WrittenEntry> entries =
      WriteSteps(out.stream(), *old_file, options, 1, steps, {}, bar, {}, {});
  old_file.reset();
  out.Commit();
  if (args.verbose) {
    for (const OldEntry* e : deleted) Print(stdout, "%s\n", Shown(e->name.view()).c_str());
  }
  if (!args.quiet) {
    Print(stderr, "%zu deleted; %s\n", deleted.size(), WrittenSummary(entries).c_str());
  }
  return status;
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
    sub->add_option("--key-file", a->key_file, "file whose first line is the key (else KOLT_KEY)");
    sub->add_flag("-u,--update", a->update,
                  "replace entries of the same name whose time stamp is older than the file's");
    sub->add_flag("-q,--quiet", a->quiet, "no progress and no summary");
    sub->add_flag("-v,--verbose", a->verbose, "name each entry added or replaced");
    sub->add_option("-j,--jobs", a->jobs,
                    "coding threads (default: the machine's cores; 1: no threads)")
        ->check(CLI::NonNegativeNumber);
    sub->add_option("--exclude", a->excludes,
                    "leave out names matching PATTERN, anywhere in the tree (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    sub->add_option("-T,--files-from", a->lists,
                    "add the paths listed in FILE, one a line (-: standard input)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    sub->add_flag("--null", a->null_lists, "-T lists are separated by NUL bytes, not lines");
    sub->add_option("archive", a->archive, "archive to change")->required();
    sub->add_option("paths", a->operands, "files and folders to add");
    sub->callback([a, status] { *status = Guarded(a->archive, [&] { return RunAdd(*a); }); });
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
    sub->callback([a, status] { *status = Guarded(a->archive, [&] { return RunDelete(*a); }); });
  }
}

}  // namespace kolt::cli
