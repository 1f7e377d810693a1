// kolt extract: ExpandArchiveStream itself, with kolt's safety checks in
// OnCheckFile.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>

#include "archiver/archiver.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/host_files.h"
#include "platform/windows_names.h"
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

int RunExtract(const ExtractArgs& args) {
  TArchiver archiver;
  archiver.Key = LoadKey(args.key_file);
  archiver.MakeDirectories = !args.no_make_dirs;
  archiver.CheckSpaceBeforeExpand = args.check_space;

  std::error_code ec;
  fs::path dir =
      args.directory.empty() ? fs::current_path(ec) : fs::absolute(FsPath(args.directory), ec);
  if (ec) throw EInOutError("Cannot find the current folder. " + ec.message());
  if (!args.directory.empty() && !fs::is_directory(dir, ec)) {
    if (args.no_make_dirs) throw EInOutError("No such folder \"" + args.directory + "\"");
    fs::create_directories(dir, ec);
    if (ec) throw EInOutError("Cannot create folder \"" + args.directory + "\". " + ec.message());
  }
  std::string root = FsText(dir.lexically_normal());
#ifdef _WIN32
  // Here the backslash is the separator: "C:\\" keeps its own, a folder loses it.
  if (root.size() > 3 && root.back() == '\\') root.pop_back();
#else
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  // Inside the component a backslash separates folders, so a folder named
  // "a\\b" would be taken for a/b and the files written there.
  if (root.find('\\') != std::string::npos) {
    throw UsageError("target folder \"" + root +
                     "\" has a backslash in its name, which archives take as a separator");
  }
#endif
  std::string root_ansi = ToAnsi(root, "target folder");
  archiver.SetTargetPath(ShortString(root_ansi));
  const ShortString prefix = archiver.TargetPath();
  std::string host_root = HostPath(prefix.view());

  ProgressBar bar(args.quiet);
  // The expansion asks about the entries in archive order, so the k-th
  // question is about the k-th of these.
  std::vector<std::int64_t> sizes;
  std::size_t asked = 0;
  auto entry_done = [&] {
    if (asked > 0) bar.EntryDone(asked <= sizes.size() ? sizes[asked - 1] : 0);
  };
  int refused = 0;
  archiver.OnCheckFile = [&](ShortString& path, TProcessMode) {
    entry_done();
    const std::int64_t size = asked < sizes.size() ? sizes[asked] : -1;
    ++asked;
    std::string shown = Printable(path.view());
    bool inside = path.view().substr(0, prefix.size()) == prefix.view();
    if (!inside && !args.absolute_names) {
      bar.Done();
      Print(stderr, "kolt: %s: refusing absolute name \"%s\" (use --absolute-names)\n",
            args.archive.c_str(), shown.c_str());
      ++refused;
      path = "";
      return;
    }
    // Names this host would store as something else, or as a device.
    if (std::optional<std::string> hazard = HostTargetHazard(prefix.view(), path.view())) {
      bar.Done();
      Print(stderr, "kolt: %s: refusing %s\n", args.archive.c_str(), hazard->c_str());
      ++refused;
      path = "";
      return;
    }
    std::string host = HostPath(path.view());
    if (inside && PassesThroughLink(host_root, host)) {
      bar.Done();
      Print(stderr, "kolt: %s: refusing \"%s\": it passes through a symbolic link\n",
            args.archive.c_str(), shown.c_str());
      ++refused;
      path = "";
      return;
    }
    if (args.keep_existing && FileExists(path.view())) {
      bar.Done();
      if (!args.quiet) Print(stderr, "kolt: skipping existing \"%s\"\n", shown.c_str());
      path = "";
      return;
    }
    bar.StartEntry(shown.substr(std::min(shown.size(), inside ? root.size() + 1 : 0)), size);
  };
  if (bar.enabled()) archiver.OnShowProgress = [&bar](std::int32_t& p) { bar.Update(p); };

  std::unique_ptr<TStringList> list;
  if (!args.names.empty()) {
    list = std::make_unique<TStringList>();
    for (const auto& n : args.names) {
      std::string a = ToAnsi(n, "entry name");
      std::replace(a.begin(), a.end(), '/', '\\');
      list->Add(ShortString(a));
    }
  }
  // Opened by its host name (as ExpandArchiveFile would, read-only and
  // exclusive), so a name with a colon or a backslash, or one longer than
  // 255 bytes, still names the file the user gave.
  TFileStream archive(args.archive, TFileStream::Mode::kOpenRead, true);
  if (bar.enabled()) {
    sizes = EntrySizes(archive, list.get());
    bar.SetTotals(static_cast<std::int64_t>(sizes.size()),
                  std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0}));
  }
  archiver.ExpandArchiveStream(archive, list.get());
  entry_done();
  bar.Done();
  if (list && list->Count() == 0) {
    Print(stderr, "kolt: %s: no entry matched\n", args.archive.c_str());
    return kExitFailure;
  }
  return refused > 0 ? kExitFailure : kExitOk;
}

}  // namespace

void AddExtractCommand(CLI::App& app, int* status) {
  {
    auto a = std::make_shared<ExtractArgs>();
    CLI::App* sub = app.add_subcommand("extract", "Expand an archive into a folder");
    sub->add_option("-C,--directory", a->directory, "target folder (default: the current one)");
    sub->add_flag("--no-make-dirs", a->no_make_dirs, "do not create missing folders");
    sub->add_flag("--check-space", a->check_space, "check free space before each file");
    sub->add_flag("--keep-existing", a->keep_existing, "skip files that exist already");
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
