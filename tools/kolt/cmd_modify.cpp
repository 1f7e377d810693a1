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
//
// Nothing of the old archive is held: it is walked to check it (and find
// the entry that proves a key), again to match the new files' names, and
// again to copy, so the memory a run takes does not grow with its entries.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archiver/api/archive_check.h"
#include "archiver/api/archive_walk.h"
#include "archiver/api/name_pattern.h"
#include "archiver/api/span_stream.h"
#include "archiver/archiver.h"
#include "archiver/writer/archive_writer.h"
#include "archiver/writer/parallel_writer.h"
#include "platform/cp1252.h"
#include "platform/host_files.h"
#include "tools/kolt/archive_copy.h"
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

// An entry name as entries are told apart: ASCII letters in upper case,
// one separator, as the expansion's own list compares them. Into folded,
// whose room is reused from name to name.
void Fold(std::string_view ansi, std::string& folded) {
  folded.assign(ansi);
  for (char& c : folded) c = c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? c - 32 : c;
}

// 1252 name for messages and patterns: UTF-8, "/" separators.
std::string Shown(std::string_view ansi) {
  std::string s(ansi);
  std::replace(s.begin(), s.end(), '\\', '/');
  return Printable(s);
}

// The first walk over the old archive: each entry to visit, then the
// archive header into header. False, with the damage reported, for a
// damaged archive. The old archive is walked again for the copy (Rewalk)
// instead of being held: nothing kept grows with its entries.
template <class Visit>
bool ReadArchive(api::ArchiveWalk& walk, const std::string& archive, TArchiveHeader& header,
                 Visit&& visit) {
  while (const api::ArchiveEntry* e = walk.next()) visit(*e);
  const api::WalkVerdict& verdict = walk.verdict();
  if (!verdict.damage.empty()) {
    Complain(archive, verdict.damage + "; the archive is not changed");
    return false;
  }
  if (!verdict.warning.empty()) Warn(archive, verdict.warning);
  const api::ArchiveInfo& info = walk.info();
  std::copy_n(info.stored_method_id.begin(),
              std::min<std::size_t>(info.stored_method_id.size(), header.MethodID.size()),
              header.MethodID.begin());
  header.TotalSize = info.total_size;
  header.LockMode = info.lock_mode;
  return true;
}

// The old archive: its walk, its file and its name (host path).
struct OldArchive {
  api::ArchiveWalk& walk;
  TStream& file;
  const std::string& name;
};

// Walks the archive again from its first entry, each entry to visit. The
// plan was made from the first walk: an archive changed in between (by
// something that ignores its lock) stops the run before anything is
// replaced.
template <class Visit>
void Rewalk(const OldArchive& old, Visit&& visit) {
  const int entries = old.walk.verdict().entries;
  old.walk.rewind();
  while (const api::ArchiveEntry* e = old.walk.next()) visit(*e);
  if (!old.walk.verdict().damage.empty() || old.walk.verdict().entries != entries) {
    throw EReadError("\"" + old.name + "\" changed while it was copied; it is not changed");
  }
}

bool Locked(const TEntryHeader& h) {
  return h.LockMode > 0 && h.Method != kMethodStored;
}

// The old entry whose decoding proves a key: the smallest locked one.
struct Probe {
  TEntryHeader header;
  ShortString name;            // as stored
  std::int64_t data_position;  // of its coded bytes in the old archive
};

// Keeps e in probe when it is locked and smaller than the one kept (the
// first of equal ones stays).
void ConsiderProbe(const api::ArchiveEntry& e, std::optional<Probe>& probe) {
  const TEntryHeader h = StoredHeader(e);
  if (Locked(h) && (!probe || h.CompressedSize < probe->header.CompressedSize)) {
    probe = Probe{h, ShortString(e.stored_name), e.data_offset};
  }
}

// The key new entries are written with: the archive's own, proven by
// decoding its smallest locked entry, when it has any. None, with the
// reason reported, when the key is missing or wrong.
std::optional<std::int32_t> KeyForAdding(TArchiver& archiver, TStream& file,
                                         const std::optional<Probe>& probe,
                                         const TArchiveHeader& header, const std::string& key_file,
                                         const std::string& archive) {
  std::int32_t key = LoadKey(key_file);
  if ((probe || header.LockMode > 0) && key == 0) {
    Complain(archive,
             "the archive is locked with a key; adding to it needs that key (KOLT_KEY or "
             "--key-file)");
    return std::nullopt;
  }
  if (!probe) return key;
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

// The last old entry of a new file's folded name.
struct NameMatch {
  bool found = false;
  std::int64_t index = 0;       // in archive order
  std::string name;             // as stored
  std::uint32_t date_time = 0;  // its time stamp
  bool replaced = false;        // a file replaces it already
};

// For each file, the match of its name: matches[match_of[f]]. Only the new
// files' names are kept while the archive is walked again, whatever it holds.
std::vector<NameMatch> MatchNames(const OldArchive& old, const Files& files,
                                  std::vector<std::size_t>& match_of) {
  std::unordered_map<std::string, std::size_t> slots;  // folded file name -> match
  std::string folded;
  for (const auto& file : files) {
    Fold(file.second, folded);
    match_of.push_back(slots.emplace(folded, slots.size()).first->second);
  }
  std::vector<NameMatch> matches(slots.size());
  if (matches.empty()) return matches;
  std::int64_t index = 0;
  Rewalk(old, [&](const api::ArchiveEntry& e) {
    Fold(e.stored_name, folded);
    auto it = slots.find(folded);
    // The last entry of a name is the one extraction leaves: replacing an
    // earlier one would bring the old data back.
    if (it != slots.end()) matches[it->second] = {true, index, e.stored_name, e.dos_date_time};
    ++index;
  });
  return matches;
}

// What add writes: each old entry in archive order, copied or replaced by
// a file, then the files that replace nothing.
struct AddPlan {
  std::vector<std::pair<std::int64_t, std::size_t>> replacements;  // old index, file; in order
  std::vector<std::size_t> appended;                               // files
};

// What the writing of new entries reports: vanished(e) of a file that
// could not be opened when its turn came (then left out), added(entry) of
// each new entry written.
struct AddEvents {
  std::function<void(const std::exception&)> vanished;
  std::function<void(const WrittenEntry&)> added;
};

// Gone since the walk (as create decides): left out, the run goes on.
bool VanishedFile(const std::exception& e, const std::string& host) {
  if (dynamic_cast<const EFOpenError*>(&e) == nullptr) return false;
  std::optional<HostFileInfo> now = QueryHostFile(host);
  return !now || !now->regular;
}

// The new archive on the pool: the old entries copied, then the files (a
// plan that replaces nothing).
void WriteOnPool(TStream& out, const OldArchive& old, const ArchiveWriter::Options& base,
                 unsigned jobs, const AddPlan& plan, const Files& files, ProgressBar& bar,
                 const AddEvents& events, ArchiveCopy& copy) {
  ParallelArchiveWriter::Options options;
  options.method = base.method;
  options.key = base.key;
  options.threads = jobs;
  options.warning = base.warning;
  // Files settle in archive order, so the next one settled is known.
  std::size_t settled = 0;
  options.written = [&](const WrittenEntry& e) {
    copy.Count(e.header, files[plan.appended[settled]].second);
    ++settled;
    bar.EntryDone(e.header.OriginalSize);
    events.added(e);
  };
  options.on_failure = [&](const std::exception& e) {
    if (settled >= plan.appended.size() || !VanishedFile(e, files[plan.appended[settled]].first)) {
      return false;
    }
    ++settled;
    events.vanished(e);
    return true;
  };
  ParallelArchiveWriter writer(out, std::move(options));
  Rewalk(old, [&](const api::ArchiveEntry& e) { copy.Copy(old.file, e); });
  copy.Flush();
  for (std::size_t f : plan.appended) writer.AddFile(files[f].first, files[f].second);
  writer.Finish();
}

// The new archive on this thread: the pool settles a failed file after
// later entries are queued, too late to put the old entry it replaces back
// in its place.
void WriteOnThisThread(TStream& out, const OldArchive& old, ArchiveWriter::Options base,
                       const AddPlan& plan, const Files& files, ProgressBar& bar,
                       const AddEvents& events, ArchiveCopy& copy) {
  std::int64_t finished = 0, current = 0;  // bytes_done before this file; its size
  if (bar.enabled()) {
    base.bytes_done = [&](std::int64_t done) {
      bar.Update(current > 0 ? static_cast<std::int32_t>(
                                   std::min<std::int64_t>(done - finished, current) * 100 / current)
                             : 100);
    };
  }
  ArchiveWriter writer(out, std::move(base));
  // The old entry a file replaces is kept after all when the file has gone
  // by the time its turn comes.
  auto write_file = [&](std::size_t f, const api::ArchiveEntry* replaced) {
    const auto& [host, name] = files[f];
    std::optional<HostFileInfo> info = QueryHostFile(host);
    current = info ? info->size : 0;
    bar.StartEntry(Printable(name), current);
    copy.Flush();
    try {
      writer.AddFile(host, name);
    } catch (const std::exception& e) {
      if (!VanishedFile(e, host)) throw;
      events.vanished(e);
      if (replaced != nullptr) copy.Copy(old.file, *replaced);
      bar.EntryDone(current);
      finished += current;
      return;
    }
    copy.Count(writer.Entries().back().header, name);
    bar.EntryDone(current);
    finished += current;
    events.added(writer.Entries().back());
  };
  auto next = plan.replacements.begin();
  std::int64_t index = 0;
  Rewalk(old, [&](const api::ArchiveEntry& e) {
    if (next != plan.replacements.end() && next->first == index) {
      write_file(next++->second, &e);
    } else {
      copy.Copy(old.file, e);
    }
    ++index;
  });
  for (std::size_t f : plan.appended) write_file(f, nullptr);
  copy.Flush();
  writer.Finish();
}

void RefuseStandardStream(const std::string& archive, const char* command) {
  if (IsStandardStream(archive)) {
    throw UsageError(std::string(command) +
                     " changes an archive file in place; it cannot take \"-\" (name the file)");
  }
}

// Which files replace old entries and which follow them: each new file
// replaces the last entry of its name (with --update, when newer), or
// follows the old entries. replaced counts the replacements, skipped the
// files left out.
AddPlan PlanAdd(const OldArchive& old, const Files& files, bool update, int& replaced,
                int& skipped) {
  std::vector<std::size_t> match_of;
  std::vector<NameMatch> matches = MatchNames(old, files, match_of);
  AddPlan plan;
  for (std::size_t f = 0; f < files.size(); ++f) {
    NameMatch& m = matches[match_of[f]];
    if (!m.found) {
      plan.appended.push_back(f);
      continue;
    }
    if (!update) {
      Complain(files[f].first, "left out: \"" + Shown(m.name) +
                                   "\" is in the archive already (--update replaces older "
                                   "entries)");
      ++skipped;
      continue;
    }
    std::optional<HostFileInfo> info = QueryHostFile(files[f].first);
    if (info && info->dos_date_time > m.date_time && !m.replaced) {
      m.replaced = true;
      plan.replacements.emplace_back(m.index, f);
      ++replaced;
    }
  }
  std::sort(plan.replacements.begin(), plan.replacements.end());
  return plan;
}

// The sizes of the files the plan writes, for the progress bar.
std::int64_t BytesToAdd(const AddPlan& plan, const Files& files) {
  std::int64_t bytes = 0;
  auto count = [&](std::size_t f) {
    if (std::optional<HostFileInfo> info = QueryHostFile(files[f].first)) bytes += info->size;
  };
  for (const auto& r : plan.replacements) count(r.second);
  for (std::size_t f : plan.appended) count(f);
  return bytes;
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

  // From here an interruption says what became of the archive, until the
  // listing is out.
  OutputRun run(args.archive);
  // Before the read: another run's change must not be undone by this one.
  run.Lock();
  TArchiver archiver;
  std::unique_ptr<TFileStream> old_file = api::open_archive(args.archive);
  api::ArchiveWalk walk(archiver, *old_file);
  const OldArchive old{walk, *old_file, args.archive};
  TArchiveHeader header{};
  std::optional<Probe> probe;
  if (!ReadArchive(walk, args.archive, header,
                   [&](const api::ArchiveEntry& e) { ConsiderProbe(e, probe); })) {
    return kExitData;
  }
  std::optional<std::int32_t> proven =
      KeyForAdding(archiver, *old_file, probe, header, args.key_file, args.archive);
  if (!proven) return kExitKey;
  const std::int32_t key = *proven;

  api::EntrySelection excludes;
  for (const std::string& x : args.excludes) excludes.exclude(x);
  int skipped = 0;
  Files files =
      EntryNames(CollectFiles(paths, args.archive, excludes, skipped), args.archive, skipped);
  // The writer and the matching take stored (1252) names; EntryNames left
  // out every name 1252 cannot hold.
  for (auto& file : files) file.second = *Utf8ToAnsi(file.second);
  int replaced = 0;
  const AddPlan plan = PlanAdd(old, files, args.update, replaced, skipped);
  const std::size_t fresh = plan.appended.size() + static_cast<std::size_t>(replaced);

  ProgressBar bar(args.quiet);
  if (bar.enabled()) bar.SetTotals(static_cast<std::int64_t>(fresh), BytesToAdd(plan, files));
  ArchiveWriter::Options options;
  options.method = *method;
  options.key = key;
  options.warning = [&bar](const std::string& subject, std::string_view text) {
    bar.Done();
    Complain(subject, std::string(text));
  };
  std::size_t written_new = 0;  // new entries written
  AddEvents events;
  events.vanished = [&](const std::exception& e) {
    bar.Done();
    Complain(args.archive, "left out: " + MessageOf(e));
    ++skipped;
  };
  events.added = [&](const WrittenEntry& e) {
    ++written_new;
    if (!args.verbose) return;
    bar.Done();
    Print(stdout, "%s\n", Shown(e.name.view()).c_str());
  };
  if (fresh == 0) {
    if (!args.quiet) Print(stderr, "nothing to add; \"%s\" is unchanged\n", args.archive.c_str());
    return skipped > 0 ? kExitFailure : kExitOk;
  }
  AtomicOutput out(args.archive, run);
  const std::int64_t start = out.stream().Position();
  ArchiveCopy copy(out.stream());
  if (args.jobs != 1 && plan.replacements.empty()) {
    WriteOnPool(out.stream(), old, options, args.jobs, plan, files, bar, events, copy);
  } else {
    WriteOnThisThread(out.stream(), old, options, plan, files, bar, events, copy);
  }
  // The writer's header counts only the entries it coded.
  copy.Finish(start, *method, key);
  bar.Done();
  // Closed first: Windows replaces no file that is still open.
  old_file.reset();
  out.Commit();
  if (!args.quiet) {
    Print(stderr, "%zu added (%d replacing older entries); %s\n", written_new, replaced,
          copy.Summary().c_str());
  }
  // While the run still says what became of the archive.
  return FinishStandardOutput(skipped > 0 ? kExitFailure : kExitOk);
}

int RunDelete(const ModifyArgs& args) {
  RefuseStandardStream(args.archive, "delete");
  // From here an interruption says what became of the archive, until the
  // listing is out.
  OutputRun run(args.archive);
  run.Lock();
  TArchiver archiver;
  std::unique_ptr<TFileStream> old_file = api::open_archive(args.archive);
  api::ArchiveWalk walk(archiver, *old_file);
  const OldArchive old{walk, *old_file, args.archive};
  TArchiveHeader header{};
  api::EntrySelection doomed;
  for (const std::string& p : args.operands) doomed.include(p);
  std::size_t deleted = 0;
  std::string deleted_names;  // shown, one a line, for --verbose once the archive is replaced
  if (!ReadArchive(walk, args.archive, header, [&](const api::ArchiveEntry& e) {
        if (!doomed.selects(e.name)) return;
        ++deleted;
        if (args.verbose) deleted_names += Shown(e.stored_name) + "\n";
      })) {
    return kExitData;
  }
  int status = kExitOk;
  for (const std::string& p : doomed.unmatched()) {
    Complain(args.archive, Printable(p) + ": no such entry");
    status = kExitFailure;
  }
  if (deleted == 0) return status;

  const WriteMethod method = HeaderMethod(header);
  // Nothing is coded: the key only decides the header's LockMode (set for
  // a positive key), which stays what it was.
  const std::int32_t key = header.LockMode > 0 ? 1 : 0;
  AtomicOutput out(args.archive, run);
  const std::int64_t start = writer_rules::WriteStartHeader(out.stream(), method, key);
  ArchiveCopy copy(out.stream());
  Rewalk(old, [&](const api::ArchiveEntry& e) {
    if (!doomed.would_select(e.name)) copy.Copy(*old_file, e);
  });
  copy.Finish(start, method, key);
  old_file.reset();
  out.Commit();
  for (std::size_t at = 0; at < deleted_names.size();) {
    const std::size_t end = deleted_names.find('\n', at);
    Print(stdout, "%s\n", deleted_names.substr(at, end - at).c_str());
    at = end + 1;
  }
  if (!args.quiet) Print(stderr, "%zu deleted; %s\n", deleted, copy.Summary().c_str());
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
