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

namespace fs = std::filesystem;

namespace kolt::cli {
namespace {

struct CreateArgs {
  std::string method = "auto";
  std::string archive;
  std::vector<std::string> paths;
  std::string key_file;
  bool quiet = false;
  unsigned jobs = 0;  // 0: the machine's cores; 1: one thread, no pool
};

// "kolt: SUBJECT: text" on standard error, with control characters of the
// host name escaped as in error reports.
void WarnBeside(ProgressBar& bar, const std::string& subject, std::string_view text) {
  bar.Done();
  std::string shown;
  for (char ch : subject) {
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

using Files = std::vector<std::pair<std::string, std::string>>;

// done of total as a percentage, for the bar.
std::int32_t Percent(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 100;
  return static_cast<std::int32_t>(std::min<std::int64_t>(done, total) * 100 / total);
}

// The files through the library's writer, on -j threads (1: the caller's
// alone). Entries count as done when written, in order; the bytes coded so
// far of all entries in flight show as the share done of one "current
// entry" that spans everything not yet written, named after the next.
std::vector<WrittenEntry> WriteArchive(TStream& out, const CreateArgs& args,
                                       api::WriteOptions options, ProgressBar& bar,
                                       const Files& files, const std::vector<std::int64_t>& sizes) {
  options.threads = args.jobs;
  // Beside the archive: where the user expects the room for it.
  fs::path folder = FsPath(args.archive).parent_path();
  options.spool_folder = folder.empty() ? "." : FsText(folder);
  std::size_t next = 0;
  std::int64_t written = 0, total = std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0});
  auto start_rest = [&] {
    if (next < files.size())
      bar.StartEntry(Printable(*Utf8ToAnsi(files[next].second)), total - written);
  };
  if (bar.enabled()) {
    start_rest();
    options.written = [&](const WrittenEntry&) {
      bar.EntryDone(sizes[next]);
      written += sizes[next++];
      start_rest();
    };
    options.bytes_done = [&](std::int64_t done) {
      bar.Update(Percent(done - written, total - written));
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

// (host path, entry name in UTF-8) pairs: a file under its own name, a
// folder's files under their names relative to that folder, sorted.
std::vector<std::pair<std::string, std::string>> CollectFiles(const std::vector<std::string>& paths,
                                                              const fs::path& archive) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  fs::path archive_abs = fs::weakly_canonical(archive, ec);
  for (const std::string& p : paths) {
    fs::path root = FsPath(p);
    fs::file_status st = fs::status(root, ec);
    if (ec || !fs::exists(st)) {
      throw EFOpenError("Cannot open \"" + p + "\". No such file or folder");
    }
    if (fs::is_directory(st)) {
      std::vector<std::pair<std::string, std::string>> found;
      for (auto it = fs::recursive_directory_iterator(root, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec)) continue;
        if (fs::weakly_canonical(it->path(), ec) == archive_abs) continue;
        // "/" on both hosts, so both sort a tree alike and write the same archive.
        std::string name = FsGenericText(it->path().lexically_relative(root));
        found.emplace_back(FsText(it->path()), name);
      }
      if (ec) throw EFOpenError("Cannot read folder \"" + p + "\". " + ec.message());
      std::sort(found.begin(), found.end(),
                [](const auto& a, const auto& b) { return a.second < b.second; });
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.emplace_back(FsText(root), FsText(root.filename()));
    }
  }
  return files;
}

// Names 1252 cannot hold are reported by their host path and left out;
// names the same but for ASCII case (one file on the DOS side, where an
// archive is expanded) are warned about.
std::vector<std::pair<std::string, std::string>> EntryNames(
    const std::vector<std::pair<std::string, std::string>>& files, const std::string& archive,
    int& skipped) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::map<std::string, std::string> seen;  // folded name -> host path
  for (const auto& [host, name] : files) {
    std::optional<std::string> ansi = Utf8ToAnsi(name);
    if (!ansi) {
      Complain(host,
               "left out: its name holds a character that the archive's code page "
               "(Windows-1252) lacks");
      ++skipped;
      continue;
    }
    std::string folded = *ansi;
    for (char& c : folded) c = c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? c - 32 : c;
    auto [it, fresh] = seen.emplace(folded, host);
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

// A key scrambles coded data only: a stored entry is readable without it.
void WarnUnprotected(const std::string& archive, const std::vector<WrittenEntry>& written) {
  std::string names;
  int count = 0;
  for (const WrittenEntry& e : written) {
    if (e.header.LockMode > 0) continue;
    if (++count <= 20) names += (count > 1 ? ", \"" : "\"") + Printable(e.name.view()) + "\"";
  }
  if (count == 0) return;
  if (count > 20) names += " and " + std::to_string(count - 20) + " more";
  Warn(archive, std::to_string(count) + (count == 1 ? " entry is" : " entries are") +
                    " stored unprotected, readable without the key: " + names);
}

int RunCreate(const CreateArgs& args) {
  std::optional<WriteMethod> method = ParseWriteMethod(args.method);
  if (!method)
    throw UsageError("unknown method \"" + args.method + "\" (non, rle, lzh, lh5, auto)");
  int skipped = 0;
  auto files = EntryNames(CollectFiles(args.paths, FsPath(args.archive)), args.archive, skipped);
  ProgressBar bar(args.quiet);
  api::WriteOptions options;
  options.method = *method;
  options.key = LoadKey(args.key_file);
  options.warning = [&bar](const std::string& subject, std::string_view text) {
    WarnBeside(bar, subject, text);
  };

  std::vector<std::int64_t> sizes(files.size(), 0);
  if (bar.enabled()) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::error_code ec;
      std::uintmax_t size = fs::file_size(files[i].first, ec);
      if (!ec) sizes[i] = static_cast<std::int64_t>(size);
    }
    bar.SetTotals(static_cast<std::int64_t>(files.size()),
                  std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0}));
  }

  AtomicOutput out(args.archive);
  std::vector<WrittenEntry> entries = WriteArchive(out.stream(), args, options, bar, files, sizes);
  bar.Done();
  out.Commit();
  if (options.key != 0) WarnUnprotected(args.archive, entries);
  if (!args.quiet) Print(stderr, "%s\n", WrittenSummary(entries).c_str());
  return skipped > 0 ? kExitFailure : kExitOk;
}

}  // namespace

void AddCreateCommand(CLI::App& app, int* status) {
  {
    auto a = std::make_shared<CreateArgs>();
    CLI::App* sub = app.add_subcommand(
        "create",
        "Create an archive. A folder adds its files, named relative to it; a file its own name");
    sub->add_option("-m,--method", a->method, "non, rle, lzh, lh5 or auto (smallest)")
        ->capture_default_str();
    sub->add_option("--key-file", a->key_file, "file whose first line is the key (else KOLT_KEY)");
    sub->add_flag("-q,--quiet", a->quiet, "no progress and no summary");
    sub->add_option("-j,--jobs", a->jobs,
                    "coding threads (default: the machine's cores; 1: no threads); the archive "
                    "is the same for every count")
        ->check(CLI::NonNegativeNumber);
    sub->add_option("archive", a->archive, "archive to write")->required();
    sub->add_option("paths", a->paths, "files and folders to add")->required();
    sub->callback([a, status] { *status = Guarded(a->archive, [&] { return RunCreate(*a); }); });
  }
}

}  // namespace kolt::cli
