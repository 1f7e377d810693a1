// SPDX-License-Identifier: MIT
// kolt mkdisk: lays out an installation medium.
//
// OUT_DIR gets the launcher under its own file name (setup, or setup.exe
// for Windows) with the message table of the texts file; OUT_DIR/zep.dat holds the plain files of
// SOURCE_DIR under their own names. The launcher expands into one folder and creates none, so a
// source with subfolders is refused rather than made into a medium that
// fails at the user's. No key is used: the launcher has none.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "archiver/api/writer.h"
#include "launcher/media/media_names.h"
#include "launcher/media/message_table_writer.h"
#include "platform/console.h"
#include "platform/exceptions.h"
#include "platform/host_files.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/launcher_files.h"

namespace fs = std::filesystem;

namespace kolt::cli {

namespace {

struct MkdiskArgs {
  std::string method = "auto";
  std::string setup;
  std::string texts;
  std::string out_dir;
  std::string source_dir;
  bool quiet = false;
};

// The plain files of the source folder, sorted by name.
std::vector<fs::path> SourceFiles(const std::string& source_dir) {
  std::error_code ec;
  if (!fs::is_directory(FsPath(source_dir), ec)) {
    throw EFOpenError("Cannot open folder \"" + source_dir + "\". No such folder");
  }
  std::vector<fs::path> files;
  for (auto it = fs::directory_iterator(FsPath(source_dir), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) {
      throw UsageError("\"" + FsText(it->path()) +
                       "\" is a folder; the launcher expands into one folder and creates none");
    }
    if (!it->is_regular_file(ec)) {
      throw UsageError("\"" + FsText(it->path()) + "\" is not a plain file");
    }
    // A POSIX name may hold one; the launcher would take it for a folder.
    if (FsText(it->path().filename()).find('\\') != std::string::npos) {
      throw UsageError("\"" + FsText(it->path()) +
                       "\": its name holds a backslash, which the archive takes for a folder "
                       "separator");
    }
    files.push_back(it->path());
  }
  if (ec) throw EFOpenError("Cannot read folder \"" + source_dir + "\". " + ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

// The medium keeps the launcher's own file name, so a Windows launcher stays
// setup.exe. A name that would not be a file of its own beside zep.dat is
// refused.
fs::path LauncherNameOnMedium(const std::string& setup) {
  fs::path name = FsPath(setup).filename();
  std::string lower = FsText(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.empty() || lower == "." || lower == ".." || lower == kArchiveName) {
    throw UsageError("--setup \"" + setup + "\": no launcher file name to put on the medium");
  }
  return name;
}

// The launcher installed with this kolt: KOLT_LAUNCHER_FROM_BIN from kolt's
// own folder (libexec/kolt/setup in the packages), else the setup beside
// kolt (a build tree; the Windows zip, which has no libexec).
std::string InstalledLauncher() {
  fs::path self = FsPath(HostProgramPath());
  if (!self.empty()) {
    fs::path dir = self.parent_path();
    std::string setup = std::string("setup") + KOLT_EXE_SUFFIX;
    std::error_code ec;
    for (const fs::path& candidate : {dir / KOLT_LAUNCHER_FROM_BIN / setup, dir / setup}) {
      if (fs::is_regular_file(candidate, ec)) return FsText(candidate.lexically_normal());
    }
  }
  throw UsageError("no launcher installed with kolt was found; name one with --setup");
}

// zep.dat of the files under their names (UTF-8); the summary of what
// was written.
std::string WriteMedium(const std::string& archive_out, const std::vector<fs::path>& files,
                        const std::vector<std::string>& names, WriteMethod method, bool quiet) {
  ProgressBar bar(quiet);
  api::WriteOptions options;
  options.method = method;
  options.threads = 1;  // a medium is small; one thread writes the same bytes
  // Input bytes done in all, at the current file's start, and its size.
  std::int64_t done_so_far = 0, entry_start = 0, entry_size = 0;
  if (bar.enabled()) {
    options.bytes_done = [&](std::int64_t done) {
      done_so_far = done;
      const std::int64_t part = std::clamp<std::int64_t>(done - entry_start, 0, entry_size);
      bar.Update(entry_size > 0 ? static_cast<std::int32_t>(part * 100 / entry_size) : 100);
    };
  }
  // Until the summary is out, an interruption says what became of it.
  OutputRun run(archive_out);
  AtomicOutput out(archive_out, run);
  api::Writer writer(out.stream(), std::move(options));
  for (std::size_t i = 0; i < files.size(); ++i) {
    bar.SetLabel(names[i]);
    std::error_code ec;
    entry_start = done_so_far;
    entry_size = static_cast<std::int64_t>(fs::file_size(files[i], ec));
    if (ec) entry_size = 0;
    writer.add_file(FsText(files[i]), names[i]);
  }
  writer.finish();
  bar.Done();
  out.Commit();
  return WrittenSummary(writer.entries());
}

int RunMkdisk(MkdiskArgs args) {
  std::optional<WriteMethod> method = ParseWriteMethod(args.method);
  if (!method)
    throw UsageError("unknown method \"" + args.method + "\" (non, rle, lzh, lh5, auto)");
  if (args.setup.empty()) args.setup = InstalledLauncher();
  fs::path launcher_name = LauncherNameOnMedium(args.setup);
  std::error_code ec;
  if (fs::exists(FsPath(args.out_dir), ec) &&
      fs::equivalent(FsPath(args.out_dir), FsPath(args.source_dir), ec)) {
    throw UsageError("OUT_DIR and SOURCE_DIR must be different folders");
  }
  MessageTexts texts = LoadTextsFile(args.texts);
  std::vector<fs::path> files = SourceFiles(args.source_dir);
  std::vector<std::string> names;  // UTF-8, each one 1252 can hold
  bool has_setup_program = false;
  for (const fs::path& f : files) {
    std::string name = FsText(f.filename());
    has_setup_program |= name == kSetup32Name || name == kSetup16Name;
    ToAnsi(name, "file name");  // refused before anything is written
    names.push_back(std::move(name));
  }
  if (!has_setup_program) {
    Print(stderr,
          "kolt: warning: %s has neither %.*s nor %.*s; setup will find no setup program to "
          "start\n",
          args.source_dir.c_str(), static_cast<int>(kSetup32Name.size()), kSetup32Name.data(),
          static_cast<int>(kSetup16Name.size()), kSetup16Name.data());
  }

  fs::create_directories(FsPath(args.out_dir), ec);
  if (ec) throw EInOutError("Cannot create folder \"" + args.out_dir + "\". " + ec.message());
  std::string setup_out = FsText(FsPath(args.out_dir) / launcher_name);
  std::string archive_out = FsText(FsPath(args.out_dir) / std::string(kArchiveName));

  WriteLauncherWithTable(args.setup, texts, setup_out);

  std::string summary = WriteMedium(archive_out, files, names, *method, args.quiet);
  if (!args.quiet) {
    Print(stderr, "%s: launcher with message table\n%s: %s\n", setup_out.c_str(),
          archive_out.c_str(), summary.c_str());
  }
  return kExitOk;
}

}  // namespace

void AddMkdiskCommand(CLI::App& app, int* status) {
  auto a = std::make_shared<MkdiskArgs>();
  CLI::App* sub = app.add_subcommand("mkdisk", "Lay out an installation medium: the launcher and " +
                                                   std::string(kArchiveName) + " in OUT_DIR");
  sub->add_option("-m,--method", a->method, "non, rle, lzh, lh5 or auto (smallest)")
      ->capture_default_str();
  sub->add_option("--setup", a->setup,
                  "the setup launcher to put on the medium, under its own name (default: the "
                  "one installed with kolt)");
  sub->add_option("--texts", a->texts, "texts file: UTF-8, line N is entry N (1 to 8)")->required();
  sub->add_flag("-q,--quiet", a->quiet, "no progress and no summary");
  sub->add_option("out_dir", a->out_dir, "folder of the medium (created)")->required();
  sub->add_option("source_dir", a->source_dir,
                  "folder whose files go into " + std::string(kArchiveName))
      ->required();
  sub->callback([a, status] { *status = Guarded(a->out_dir, [&] { return RunMkdisk(*a); }); });
}

}  // namespace kolt::cli
