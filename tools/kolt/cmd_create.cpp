// SPDX-License-Identifier: MIT
// kolt create: collects the files and hands them to the library's writer.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>

#include "archiver/api/archive_walk.h"
#include "archiver/api/writer.h"
#include "archiver/archiver.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/host_files.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/file_collect.h"
#include "tools/kolt/standard_streams.h"

namespace fs = std::filesystem;

namespace kolt::cli {
namespace {

struct CreateArgs {
  std::string method = "auto";
  std::string level = "exact";
  std::string archive;
  std::vector<std::string> paths;
  std::string key_file;
  FileListOptions files;  // --exclude, -T, --null, -C
  bool quiet = false;
  bool verbose = false;  // -v: each entry named as it is written
  unsigned jobs = 0;     // 0: the cores kolt may use; 1: one thread, no pool
};

// What a run reports as it goes: each entry written (-v) and each file
// left out because it went away after the walk found it.
struct RunReports {
  std::function<void(const WrittenEntry&)> written;
  std::function<void(const std::exception&)> vanished;
};

// A file the walk found that could not be opened when its turn came
// because it is gone (deleted, or replaced by something that is not a
// file): nothing of it has been written, so the run can go on without it,
// as tar does. A file that is there but cannot be opened still ends it.
bool Vanished(const std::exception& e, const std::string& host) {
  if (dynamic_cast<const EFOpenError*>(&e) == nullptr) return false;
  std::optional<HostFileInfo> now = QueryHostFile(host);
  return !now || !now->regular;
}

// "kolt: SUBJECT: text" on standard error, with control characters of the
// host name escaped and its long form dropped, as in error reports.
void WarnBeside(ProgressBar& bar, const std::string& subject, std::string_view text) {
  bar.Done();
  std::string shown;
  for (char ch : ShownHostPath(subject)) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      shown += buf;
    } else {
      shown += ch;
    }
  }
  Print(stderr, "kolt: %s: %.*s\n", shown.c_str(), static_cast<int>(text.size()), text.data());
}

// The files through the library's writer, on -j threads (1: the caller's
// alone). Entries count as done when written, in order (WriteProgress).
std::vector<WrittenEntry> WriteArchive(TStream& out, const CreateArgs& args,
                                       api::WriteOptions options, ProgressBar& bar,
                                       const Files& files, const std::vector<std::int64_t>& sizes,
                                       const RunReports& reports) {
  options.threads = args.jobs;
  // Beside the archive: where the user expects the room for it.
  fs::path folder = FsPath(args.archive).parent_path();
  options.spool_folder = IsStandardStream(args.archive) ? ""
                         : folder.empty()               ? "."
                                                        : FsText(folder);
  std::size_t next = 0;
  std::vector<std::string> labels;
  if (bar.enabled()) {
    for (const auto& file : files) labels.push_back(ShownName(*Utf8ToAnsi(file.second)));
  }
  WriteProgress progress(std::move(labels), sizes, args.jobs == 1);
  // One more entry settled, written or left out (both in archive order).
  auto advance = [&] {
    if (next >= files.size()) return;
    ++next;
    bar.Apply([&](ProgressMeter& m) { progress.Settled(m); });
  };
  options.on_failure = [&](const std::exception& e) {
    if (next >= files.size() || !Vanished(e, files[next].first) || !reports.vanished) return false;
    reports.vanished(e);
    advance();
    return true;
  };
  options.written = [&](const WrittenEntry& entry) {
    advance();
    if (reports.written) reports.written(entry);
  };
  if (bar.enabled()) {
    bar.Apply([&](ProgressMeter& m) { progress.Begin(m); });
    options.bytes_done = [&](std::int64_t done) {
      bar.Apply([&](ProgressMeter& m) { progress.BytesDone(m, done); });
    };
  }
  api::Writer writer(out, std::move(options));
  // The sizes found while collecting let a large file start early.
  for (std::size_t i = 0; i < files.size(); ++i) {
    writer.add_file(files[i].first, files[i].second, sizes[i]);
  }
  writer.finish();
  return writer.entries();
}

// A key scrambles coded data only: a stored entry is readable without it.
void WarnUnprotected(const std::string& archive, const std::vector<WrittenEntry>& written) {
  std::string names;
  int count = 0;
  for (const WrittenEntry& e : written) {
    if (e.header.LockMode > 0) continue;
    if (++count <= 20) names += (count > 1 ? ", \"" : "\"") + ShownName(e.name.view()) + "\"";
  }
  if (count == 0) return;
  if (count > 20) names += " and " + std::to_string(count - 20) + " more";
  Warn(archive, std::to_string(count) + (count == 1 ? " entry is" : " entries are") +
                    " stored unprotected, readable without the key: " + names);
}

int RunCreate(const CreateArgs& args, const CLI::App& sub) {
  std::optional<WriteMethod> method = ParseWriteMethod(args.method);
  if (!method)
    throw UsageError("unknown method \"" + args.method + "\" (non, rle, lzh, lh5, auto)");
  const api::Lh5Level level = Lh5LevelArg(args.level);
  const bool to_stdout = IsStandardStream(args.archive);
  if (to_stdout) CheckArchiveOutput();
  const std::vector<GivenPath> paths = GivenPaths(sub, args.paths, args.files);
  // An empty -T list makes an empty archive, as tar does.
  if (paths.empty() && args.files.lists.empty()) {
    throw UsageError("no files or folders to add (give PATH or -T FILE)");
  }
  api::EntrySelection excludes;
  for (const std::string& x : args.files.excludes) excludes.exclude(x);
  int skipped = 0;
  auto files =
      EntryNames(CollectFiles(paths, to_stdout ? std::string() : args.archive, excludes, skipped),
                 args.archive, skipped);
  ProgressBar bar(args.quiet);
  api::WriteOptions options;
  options.method = *method;
  options.lh5_level = level;
  options.key = LoadKey(args.key_file);
  options.warning = [&bar](const std::string& subject, std::string_view text) {
    WarnBeside(bar, subject, text);
  };
  RunReports reports;
  reports.vanished = [&](const std::exception& e) {
    bar.Done();
    Complain(args.archive, "left out: " + MessageOf(e));
    ++skipped;
  };
  // The names go where the archive does not: standard error when the
  // archive is standard output.
  std::FILE* names_out = to_stdout ? stderr : stdout;
  if (args.verbose) {
    reports.written = [&](const WrittenEntry& e) {
      bar.Done();
      Print(names_out, "%s\n", ShownName(e.name.view()).c_str());
    };
  }

  std::vector<std::int64_t> sizes(files.size(), 0);
  if (bar.enabled()) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::error_code ec;
      std::uintmax_t size = fs::file_size(FsPath(files[i].first), ec);
      if (!ec) sizes[i] = static_cast<std::int64_t>(size);
    }
    bar.SetTotals(static_cast<std::int64_t>(files.size()),
                  std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0}));
  }

  std::unique_ptr<HostFile> spool;
  // Until the listing is out, an interruption says what became of the
  // archive.
  std::optional<OutputRun> run;
  std::optional<AtomicOutput> file;
  if (to_stdout) {
    spool = CreateUnnamedTemporary("");
  } else {
    run.emplace(args.archive);
    file.emplace(args.archive, *run);
  }
  TStream& out = to_stdout ? static_cast<TStream&>(*spool) : file->stream();
  std::vector<WrittenEntry> entries = WriteArchive(out, args, options, bar, files, sizes, reports);
  bar.Done();
  if (to_stdout) {
    CopyToStandardOutput(*spool);
  } else {
    file->Commit();
  }
  if (options.key != 0) WarnUnprotected(args.archive, entries);
  if (!args.quiet) Print(stderr, "%s\n", WrittenSummary(entries).c_str());
  return FinishStandardOutput(skipped > 0 ? kExitFailure : kExitOk);
}

}  // namespace

void AddFileListOptions(CLI::App& sub, FileListOptions& options) {
  sub.add_option("--exclude", options.excludes,
                 "leave out names matching PATTERN, anywhere in the tree (repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  sub.add_option("-T,--files-from", options.lists,
                 "add the paths listed in FILE, one a line (-: standard input)")
      ->type_name("FILE")
      ->allow_extra_args(false);
  sub.add_flag("--null", options.null_lists, "-T lists are separated by NUL bytes, not lines");
  sub.add_option("-C,--directory", options.folders,
                 "read the paths after it from DIR (relative to the -C before it); their "
                 "names stay as given (repeatable)")
      ->type_name("DIR")
      ->allow_extra_args(false);
}

void AddCreateCommand(CLI::App& app, int* status) {
  {
    auto a = std::make_shared<CreateArgs>();
    CLI::App* sub = app.add_subcommand(
        "create",
        "Create an archive. Each path is stored as given, a folder's files below its name");
    sub->add_option("-m,--method", a->method, "non, rle, lzh, lh5 or auto (smallest)")
        ->capture_default_str();
    sub->add_option("--level", a->level, kLevelHelp)->capture_default_str();
    sub->add_option("--key-file", a->key_file, "file whose first line is the key (else KOLT_KEY)");
    sub->add_flag("-q,--quiet", a->quiet, "no progress and no summary");
    sub->add_option("-j,--jobs", a->jobs,
                    "coding threads (default: the cores kolt may use; 1: no threads); the archive "
                    "is the same for every count")
        ->check(CLI::NonNegativeNumber);
    sub->add_flag("-v,--verbose", a->verbose,
                  "name each entry as it is written (on standard error when ARCHIVE is -)");
    AddFileListOptions(*sub, a->files);
    sub->add_option("archive", a->archive, "archive to write (-: standard output)")->required();
    sub->add_option("paths", a->paths, "files and folders to add");
    sub->callback([a, status, sub] {
      *status = GuardedWrite(a->archive, a->archive, [&] { return RunCreate(*a, *sub); });
    });
  }
}

}  // namespace kolt::cli
