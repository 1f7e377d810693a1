// kolt create / list / test / extract / cat.
//
// list, test and cat walk the archive with the component's own header
// readers and ExpandEntry, so they see exactly what an expansion would;
// extract is ExpandArchiveFile itself with kolt's safety checks in
// OnCheckFile.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "archiver/archive_writer.h"
#include "archiver/archiver.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"

namespace fs = std::filesystem;

namespace kolt::cli {
namespace {

// Implements the create, list, test, cat and extract subcommands and hooks them into the
// command-line parser. AddArchiveCommands binds the options to argument structs; a callback then
// runs the matching Run function under Guarded and stores the exit status. RunCreate collects its
// files first and commits the output once the writer has finished. RunList, RunTest and RunCat
// hand WalkArchive a visitor that gets one entry at a time, while RunExtract sets a target path
// and a check callback on a TArchiver and lets it expand the stream. MethodName shows a number
// beyond the table as "#" and that number.
std::string MethodName(std::uint8_t method) {
  return method < kMethodIdentifiers.size() ? std::string(kMethodIdentifiers[method])
                                            : "#" + std::to_string(method);
}

std::string DateTimeText(std::uint32_t dos) {
  // The high word is the date, with years counted from 1980, and the low word the time, with
  // seconds stored halved. 0x5821600F gives 2024-01-01 12:00:30. Fields are printed as stored, so
  // 0 shows as 1980-00-00 00:00:00.
  unsigned date = dos >> 16, time = dos & 0xFFFF;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9),
                (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
  return buf;
}

// Pads UTF-8 text to a column width counted in characters, not bytes.
std::string PadRight(const std::string& text, std::size_t width) {
  std::size_t chars = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é" takes one
  // column. A printf width would count it as two and shift the columns behind it.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars >= width ? text : text + std::string(width - chars, ' ');
}

// Each attribute keeps its place, so read-only plus archive gives "R--A".
std::string AttributeText(std::uint16_t a) {
  std::string s;
  s += (a & kAttrReadOnly) ? 'R' : '-';
  s += (a & kAttrHidden) ? 'H' : '-';
  s += (a & kAttrSystem) ? 'S' : '-';
  s += (a & kAttrArchive) ? 'A' : '-';
  return s;
}

// --- Walking an archive with the component's readers -----------------------

struct EntryView {
  TEntryHeader header;
  ShortString name;
  // Start of the packed data, right behind the entry's header; the next header lies CompressedSize
  // bytes further on.
  std::int64_t data_position;
};

// Calls visit for every entry the expansion would consider, in order; visit
// may read the data; the walk moves to the next header itself.
void WalkArchive(TArchiver& archiver, TStream& stream,
                 const std::function<void(const EntryView&, const ShortString& id)>& visit) {
  TArchiveHeader header;
  ShortString id;
  // Has to come first: it brings the stream to the first entry and yields the id that visitors
  // pass on to ExpandEntry.
  archiver.ReadArchiveHeader(stream, header, id);
  std::int32_t counted = 0;
  EntryView e;
  while (archiver.ReadEntryHeader(stream, e.header, e.name)) {
    // TotalSize limits the walk by original bytes, not by a number of entries. With a TotalSize of
    // 0 nothing is visited, and a header read once the total is reached is dropped.
    if (counted >= header.TotalSize) break;
    // A negative CompressedSize would move the stream backwards below, where the walk could meet
    // the same header again; a negative OriginalSize would lower the count that ends the walk.
    if (e.header.OriginalSize < 0 || e.header.CompressedSize < 0) {
      throw EDamagedEntryHeader("Damaged entry header: negative size for \"" +
                                AnsiToUtf8(e.name.view()) + "\"");
    }
    e.data_position = stream.Position();
    visit(e, id);
    // Goes by the recorded position, so it does not matter whether visit read nothing, as in
    // RunList, or stopped part way through a damaged entry, as RunTest may.
    stream.SetPosition(e.data_position + e.header.CompressedSize);
    // Added as unsigned so that a sum past 2147483647 wraps; overflow of a signed type would be
    // undefined.
    counted = static_cast<std::int32_t>(static_cast<std::uint32_t>(counted) +
                                        static_cast<std::uint32_t>(e.header.OriginalSize));
  }
}

// --- create ---------------------------------------------------------------

struct CreateArgs {
  std::string method = "auto";
  std::string archive;
  std::vector<std::string> paths;
  std::string key_file;
  bool quiet = false;
};

// (host path, entry name in UTF-8) pairs: a file under its own name, a
// folder's files under their names relative to that folder, sorted.
std::vector<std::pair<std::string, std::string>> CollectFiles(const std::vector<std::string>& paths,
                                                              const fs::path& archive) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  // Resolved so that the archive is recognised however its path is spelled. weakly_canonical also
  // accepts a path whose last parts do not exist yet, as for a new archive.
  fs::path archive_abs = fs::weakly_canonical(archive, ec);
  for (const std::string& p : paths) {
    fs::path root(p);
    // status follows links, so a link that leads nowhere counts as missing.
    fs::file_status st = fs::status(root, ec);
    if (ec || !fs::exists(st)) {
      throw EFOpenError("Cannot open \"" + p + "\". No such file or folder");
    }
    if (fs::is_directory(st)) {
      std::vector<std::pair<std::string, std::string>> found;
      for (auto it = fs::recursive_directory_iterator(root, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Folders are walked but get no entry of their own, so an empty one leaves no trace in the
        // archive.
        if (!it->is_regular_file(ec)) continue;
        // Keeps an archive from an earlier run, written inside the folder, from being added to its
        // successor.
        if (fs::weakly_canonical(it->path(), ec) == archive_abs) continue;
        found.emplace_back(it->path().string(), it->path().lexically_relative(root).string());
      }
      // A failed open or increment leaves the iterator at its end with ec set. Without this test
      // an unreadable folder would just yield a shorter list.
      if (ec) throw EFOpenError("Cannot read folder \"" + p + "\". " + ec.message());
      // The file system returns names in no fixed order; sorting makes the entry order repeatable.
      // It covers one folder at a time, so the order of the arguments stays.
      std::sort(found.begin(), found.end(),
                [](const auto& a, const auto& b) { return a.second < b.second; });
      files.insert(files.end(), found.begin(), found.end());
    } else {
      // The folders in front are dropped: docs/a.txt is stored as a.txt.
      files.emplace_back(root.string(), root.filename().string());
    }
  }
  return files;
}

int RunCreate(const CreateArgs& args) {
  // Checked before the files are collected, so a mistyped method fails before any folder is
  // walked.
  std::optional<WriteMethod> method = ParseWriteMethod(args.method);
  if (!method)
    throw UsageError("unknown method \"" + args.method + "\" (non, rle, lzh, lh5, auto)");
  // Runs before the output is opened, so nothing the output puts on disk can turn up in the list.
  auto files = CollectFiles(args.paths, args.archive);
  ProgressBar bar(args.quiet);
  ArchiveWriter::Options options;
  options.method = *method;
  options.key = LoadKey(args.key_file);
  // The callback holds bar by reference. bar is declared before writer and so outlives it; keep
  // that order.
  if (bar.enabled()) options.progress = [&bar](std::int32_t& p) { bar.Update(p); };

  AtomicOutput out(args.archive);
  ArchiveWriter writer(out.stream(), options);
  for (const auto& [host, name] : files) {
    bar.SetLabel(name);
    // The host path is what gets read, the converted name what gets stored. A name that 1252
    // cannot hold throws here and ends the whole run before Commit.
    writer.AddFile(host, ToAnsi(name, "file name"));
  }
  writer.Finish();
  bar.Done();
  // Reached only when every file was added and Finish succeeded; an exception on the way leaves
  // the output uncommitted.
  out.Commit();
  if (!args.quiet) std::fprintf(stderr, "%s\n", WrittenSummary(writer.Entries()).c_str());
  return kExitOk;
}

// --- list -------------------------------------------------------------------

int RunList(const std::string& archive_name) {
  // Works from the headers alone, so no key is loaded and the packed data is skipped.
  TArchiver archiver;
  TFileStream stream(archive_name, TFileStream::Mode::kOpenRead, true);
  std::printf("%-40s %11s %11s %6s %-6s %-19s %-4s %s\n", "Name", "Original", "Packed", "Ratio",
              "Method", "Date       Time", "Attr", "Locked");
  std::int64_t original = 0, packed = 0;
  int count = 0;
  WalkArchive(archiver, stream, [&](const EntryView& e, const ShortString&) {
    const TEntryHeader& h = e.header;
    // 100LL widens the product, which would pass 32 bits from about 21 MB on. The division rounds
    // down, so 2 bytes out of 3 show as 66%, and an empty entry shows "-" instead of dividing by
    // zero.
    std::string ratio =
        h.OriginalSize > 0 ? std::to_string(h.CompressedSize * 100LL / h.OriginalSize) + "%" : "-";
    std::printf("%s %11d %11d %6s %-6s %-19s %-4s %s\n",
                PadRight(Printable(e.name.view()), 40).c_str(), h.OriginalSize, h.CompressedSize,
                ratio.c_str(), MethodName(h.Method).c_str(), DateTimeText(h.DateTime).c_str(),
                AttributeText(h.Attributes).c_str(), h.LockMode > 0 ? "yes" : "no");
    original += h.OriginalSize;
    packed += h.CompressedSize;
    ++count;
  });
  std::string ratio = original > 0 ? std::to_string(packed * 100 / original) + "%" : "-";
  std::printf("%-40s %11lld %11lld %6s\n", (std::to_string(count) + " files").c_str(),
              static_cast<long long>(original), static_cast<long long>(packed), ratio.c_str());
  return kExitOk;
}

// --- test and cat -----------------------------------------------------------

struct ReadArgs {
  std::string archive;
  std::vector<std::string> names;
  std::string key_file;
  bool quiet = false;
};

int RunTest(const ReadArgs& args) {
  TArchiver archiver;
  archiver.Key = LoadKey(args.key_file);
  ProgressBar bar(args.quiet);
  if (bar.enabled()) archiver.OnShowProgress = [&bar](std::int32_t& p) { bar.Update(p); };
  TFileStream stream(args.archive, TFileStream::Mode::kOpenRead, true);
  int failures = 0, worst = kExitOk, count = 0;
  WalkArchive(archiver, stream, [&](const EntryView& e, const ShortString& id) {
    std::string name = Printable(e.name.view());
    bar.SetLabel(name);
    TNullStream sink;
    try {
      archiver.ExpandEntry(sink, stream, e.header.CompressedSize, e.header.OriginalSize,
                           e.header.Checksum, e.header.Method, id, e.header.LockMode);
      bar.Done();
      if (!args.quiet) std::printf("OK      %s\n", name.c_str());
    } catch (const Exception& ex) {
      // A failed entry is reported and the walk goes on with the next one. Only ExpandEntry is
      // covered: a damaged header throws from WalkArchive itself and ends the test through
      // Guarded.
      bar.Done();
      std::printf("FAILED  %s\n", name.c_str());
      int s = Report(args.archive + ": " + name, ex);
      // Statuses are compared as numbers, so with several kinds of failure the command returns the
      // highest one.
      worst = std::max(worst, s);
      ++failures;
    }
    ++count;
  });
  if (failures > 0) {
    std::fprintf(stderr, "kolt: %s: %d of %d entries failed\n", args.archive.c_str(), failures,
                 count);
    return worst;
  }
  if (!args.quiet) std::printf("%d entries OK\n", count);
  return kExitOk;
}

int RunCat(const ReadArgs& args) {
  TArchiver archiver;
  archiver.Key = LoadKey(args.key_file);
  TStringList wanted;
  // The code below relies on wanted keeping the order and number of args.names: an index into one
  // is used for the other and for seen.
  for (const auto& n : args.names) wanted.Add(ShortString(ToAnsi(n, "entry name")));
  TFileStream stream(args.archive, TFileStream::Mode::kOpenRead, true);
  TDescriptorStream out(1);
  std::vector<bool> seen(args.names.size(), false);
  WalkArchive(archiver, stream, [&](const EntryView& e, const ShortString& id) {
    if (!ListContains(wanted, e.name)) return;
    for (int i = 0; i < wanted.Count(); ++i) {
      // ListContains tells only that some name in a list matches, not which. Testing each name in
      // a list of its own marks every one that fits this entry, so none is wrongly reported as
      // missing.
      TStringList one;
      one.Add(wanted[i]);
      if (ListContains(one, e.name)) seen[static_cast<std::size_t>(i)] = true;
    }
    // Not caught here, unlike in RunTest: a failure ends the walk, later entries are not written,
    // and Guarded reports it.
    archiver.ExpandEntry(out, stream, e.header.CompressedSize, e.header.OriginalSize,
                         e.header.Checksum, e.header.Method, id, e.header.LockMode);
  });
  int status = kExitOk;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) {
      std::fprintf(stderr, "kolt: %s: %s: no such entry\n", args.archive.c_str(),
                   args.names[i].c_str());
      status = kExitFailure;
    }
  }
  return status;
}

// --- extract ----------------------------------------------------------------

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
  // Only targets below root are walked; RunExtract calls this just for paths that it found inside
  // the target.
  if (host_target.compare(0, root.size(), root) != 0) return false;
  // The walk starts behind root, so a link within root's own path is accepted and only the parts
  // an entry name adds are examined.
  std::string path = root;
  std::size_t i = root.size();
  while (i < host_target.size()) {
    std::size_t next = host_target.find('/', i);
    if (next == std::string::npos) next = host_target.size();
    if (next > i) {
      if (!path.empty() && path.back() != '/') path += '/';
      path += host_target.substr(i, next - i);
      struct stat st {};
      // lstat looks at the link itself, where stat would follow it. For root /t and target /t/a/b
      // it examines /t/a, then /t/a/b. A part that does not exist yet fails lstat and counts as no
      // link.
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
    }
    i = next + 1;
  }
  return false;
}

// Prepares the folder and the callbacks, then leaves the work to ExpandArchiveStream. The target
// path must be set before prefix and host_root are taken from it, and OnCheckFile before the
// expansion starts.
int RunExtract(const ExtractArgs& args) {
  TArchiver archiver;
  archiver.Key = LoadKey(args.key_file);
  archiver.MakeDirectories = !args.no_make_dirs;
  archiver.CheckSpaceBeforeExpand = args.check_space;

  std::error_code ec;
  fs::path dir = args.directory.empty() ? fs::current_path(ec) : fs::absolute(args.directory, ec);
  if (ec) throw EInOutError("Cannot find the current folder. " + ec.message());
  if (!args.directory.empty() && !fs::is_directory(dir, ec)) {
    if (args.no_make_dirs) throw EInOutError("No such folder \"" + args.directory + "\"");
    fs::create_directories(dir, ec);
    if (ec) throw EInOutError("Cannot create folder \"" + args.directory + "\". " + ec.message());
  }
  std::string root = dir.lexically_normal().string();
  // Normalising /x/out/. leaves /x/out/, so the last slash goes. A lone / stays, or root would be
  // empty.
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  // Inside the component a backslash separates folders, so a folder named
  // "a\\b" would be taken for a/b and the files written there.
  if (root.find('\\') != std::string::npos) {
    throw UsageError("target folder \"" + root +
                     "\" has a backslash in its name, which archives take as a separator");
  }
  std::string root_ansi = ToAnsi(root, "target folder");
  archiver.SetTargetPath(ShortString(root_ansi));
  // Read back instead of reusing root_ansi, because OnCheckFile compares it with paths in the form
  // the component gives them.
  const ShortString prefix = archiver.TargetPath();
  std::string host_root = HostPath(prefix.view());

  ProgressBar bar(args.quiet);
  int refused = 0;
  // Decides on each path the component is about to use. Emptying path is how the callback has a
  // file left out; returning with it unchanged lets the file through.
  archiver.OnCheckFile = [&](ShortString& path, TProcessMode) {
    std::string shown = Printable(path.view());
    // substr stops at the end of a path shorter than prefix, which then compares unequal and
    // counts as outside.
    bool inside = path.view().substr(0, prefix.size()) == prefix.view();
    if (!inside && !args.absolute_names) {
      std::fprintf(stderr, "kolt: %s: refusing absolute name \"%s\" (use --absolute-names)\n",
                   args.archive.c_str(), shown.c_str());
      // A refusal makes the command end with kExitFailure although the other files are expanded. A
      // file skipped for --keep-existing is not counted.
      ++refused;
      path = "";
      return;
    }
    std::string host = HostPath(path.view());
    if (inside && PassesThroughLink(host_root, host)) {
      std::fprintf(stderr, "kolt: %s: refusing \"%s\": it passes through a symbolic link\n",
                   args.archive.c_str(), shown.c_str());
      ++refused;
      path = "";
      return;
    }
    if (args.keep_existing && FileExists(path.view())) {
      if (!args.quiet) std::fprintf(stderr, "kolt: skipping existing \"%s\"\n", shown.c_str());
      path = "";
      return;
    }
    // Takes root and the separator behind it off the label: three characters for /t. A path
    // outside the target is shown whole, and min keeps substr from throwing on a short one.
    bar.SetLabel(shown.substr(std::min(shown.size(), inside ? root.size() + 1 : 0)));
  };
  if (bar.enabled()) archiver.OnShowProgress = [&bar](std::int32_t& p) { bar.Update(p); };

  // Stays null when no names were given, and the null pointer passed below then stands for all
  // entries.
  std::unique_ptr<TStringList> list;
  if (!args.names.empty()) {
    list = std::make_unique<TStringList>();
    for (const auto& n : args.names) {
      std::string a = ToAnsi(n, "entry name");
      // Folders in entry names are separated by backslashes, so docs/a.txt from the command line
      // has to become docs\a.txt to match.
      std::replace(a.begin(), a.end(), '/', '\\');
      list->Add(ShortString(a));
    }
  }
  // Opened by its host name (as ExpandArchiveFile would, read-only and
  // exclusive), so a name with a colon or a backslash, or one longer than
  // 255 bytes, still names the file the user gave.
  TFileStream archive(args.archive, TFileStream::Mode::kOpenRead, true);
  archiver.ExpandArchiveStream(archive, list.get());
  bar.Done();
  // The list began with at least one name, so a count of 0 comes from the expansion and is taken
  // to mean that nothing matched.
  if (list && list->Count() == 0) {
    std::fprintf(stderr, "kolt: %s: no entry matched\n", args.archive.c_str());
    return kExitFailure;
  }
  return refused > 0 ? kExitFailure : kExitOk;
}

}  // namespace

// The parser fills the bound fields and runs the callbacks after this function has returned. The
// argument structs therefore live in shared pointers that the callbacks capture by value, and
// status must stay valid until parsing is over.
void AddArchiveCommands(CLI::App& app, int* status) {
  {
    auto a = std::make_shared<CreateArgs>();
    CLI::App* sub = app.add_subcommand(
        "create",
        "Create an archive. A folder adds its files, named relative to it; a file its own name");
    sub->add_option("-m,--method", a->method, "non, rle, lzh, lh5 or auto (smallest)")
        ->capture_default_str();
    sub->add_option("--key-file", a->key_file, "file whose first line is the key (else KOLT_KEY)");
    sub->add_flag("-q,--quiet", a->quiet, "no progress and no summary");
    sub->add_option("archive", a->archive, "archive to write")->required();
    sub->add_option("paths", a->paths, "files and folders to add")->required();
    // Guarded turns a std::exception into a report about the archive and a status, so it does not
    // travel up through the parser.
    sub->callback([a, status] { *status = Guarded(a->archive, [&] { return RunCreate(*a); }); });
  }
  {
    auto name = std::make_shared<std::string>();
    CLI::App* sub = app.add_subcommand("list", "List the entries of an archive");
    sub->add_option("archive", *name, "archive to list")->required();
    sub->callback([name, status] { *status = Guarded(*name, [&] { return RunList(*name); }); });
  }
  for (bool is_cat : {false, true}) {
    // Made anew in each pass, so test and cat share the type but no values. names stays empty for
    // test and quiet stays false for cat.
    auto a = std::make_shared<ReadArgs>();
    CLI::App* sub = app.add_subcommand(
        is_cat ? "cat" : "test",
        is_cat ? "Write entries to standard output"
               : "Decode every entry without writing files; check checksums and keys");
    sub->add_option("--key-file", a->key_file, "file whose first line is the key (else KOLT_KEY)");
    sub->add_option("archive", a->archive, "archive to read")->required();
    if (is_cat) {
      sub->add_option("names", a->names, "entries to write (ASCII letters match either case)")
          ->required();
    } else {
      sub->add_flag("-q,--quiet", a->quiet, "report failures only");
    }
    sub->callback([a, status, is_cat] {
      *status = Guarded(a->archive, [&] { return is_cat ? RunCat(*a) : RunTest(*a); });
    });
  }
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
