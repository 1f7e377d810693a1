// kolt list, test and cat: walk the archive with the component's own header
// readers and ExpandEntry, so they see exactly what an expansion would.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>

#include "archiver/archiver.h"
#include "archiver/writer/work_pool.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "tools/kolt/archive_walk.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/json_listing.h"
#include "tools/kolt/parallel_decode.h"

namespace fs = std::filesystem;

namespace kolt::cli {
namespace {

// The walk's verdict: a warning or a damage report; the status it adds.
int ReportVerdict(const std::string& archive, const WalkVerdict& verdict) {
  if (!verdict.warning.empty()) Warn(archive, verdict.warning);
  if (verdict.damage.empty()) return kExitOk;
  Complain(archive, verdict.damage);
  return kExitData;
}

int RunList(const std::string& archive_name) {
  TArchiver archiver;
  std::unique_ptr<HostFile> archive = OpenArchive(archive_name);
  TStream& stream = *archive;
  Print(stdout, "%-40s %11s %11s %6s %-6s %-19s %-4s %s\n", "Name", "Original", "Packed", "Ratio",
        "Method", "Date       Time", "Attr", "Locked");
  std::int64_t original = 0, packed = 0;
  int count = 0;
  WalkVerdict verdict = WalkArchive(archiver, stream, [&](const EntryView& e, const ShortString&) {
    const TEntryHeader& h = e.header;
    std::string ratio =
        h.OriginalSize > 0 ? std::to_string(h.CompressedSize * 100LL / h.OriginalSize) + "%" : "-";
    Print(stdout, "%s %11d %11d %6s %-6s %-19s %-4s %s\n",
          PadRight(Printable(e.name.view()), 40).c_str(), h.OriginalSize, h.CompressedSize,
          ratio.c_str(), MethodName(h.Method).c_str(), DateTimeText(h.DateTime).c_str(),
          AttributeText(h.Attributes).c_str(), h.LockMode > 0 ? "yes" : "no");
    original += h.OriginalSize;
    packed += h.CompressedSize;
    ++count;
  });
  std::string ratio = original > 0 ? std::to_string(packed * 100 / original) + "%" : "-";
  Print(stdout, "%-40s %11lld %11lld %6s\n", FileCount(static_cast<std::size_t>(count)).c_str(),
        static_cast<long long>(original), static_cast<long long>(packed), ratio.c_str());
  return ReportVerdict(archive_name, verdict);
}

struct ReadArgs {
  std::string archive;
  std::vector<std::string> names;
  std::string key_file;
  bool quiet = false;
  bool json = false;
  unsigned jobs = 0;  // test: decoding threads; 0: the machine's cores
};

int RunTest(const ReadArgs& args) {
  TArchiver archiver;
  archiver.Key = LoadKey(args.key_file);
  ProgressBar bar(args.quiet);
  if (bar.enabled()) archiver.OnShowProgress = [&bar](std::int32_t& p) { bar.Update(p); };
  std::unique_ptr<HostFile> archive = OpenArchive(args.archive);
  TStream& stream = *archive;
  if (bar.enabled()) {
    std::vector<std::int64_t> sizes = EntrySizes(stream, nullptr);
    bar.SetTotals(static_cast<std::int64_t>(sizes.size()),
                  std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0}));
  }
  int failures = 0, worst = kExitOk;
  // decode() runs the entry's decoding, or raises what a worker's raised,
  // and gives the number of bytes it decoded.
  auto check = [&](const EntryView& e, const std::function<std::int64_t()>& decode) {
    std::string name = Printable(e.name.view());
    bar.StartEntry(name, e.header.OriginalSize);
    // With -q standard output stays empty: the failures are on standard error.
    auto failed = [&] {
      bar.EntryDone(e.header.OriginalSize);
      bar.Done();
      if (!args.quiet) Print(stdout, "FAILED  %s\n", name.c_str());
      ++failures;
    };
    std::int64_t decoded = 0;
    try {
      decoded = decode();
    } catch (const Exception& ex) {
      failed();
      worst = std::max(worst, Report(args.archive + ": " + name, ex));
      return;
    }
    // The checksum alone would pass an entry that writes nothing (an
    // unknown method) or more or less than its header promises.
    if (decoded != e.header.OriginalSize) {
      failed();
      Complain(args.archive + ": " + name,
               "damaged entry: it decodes to " + std::to_string(decoded) +
                   " bytes, its header says " + std::to_string(e.header.OriginalSize));
      worst = std::max<int>(worst, kExitData);
      return;
    }
    bar.EntryDone(e.header.OriginalSize);
    bar.Done();
    if (!args.quiet) Print(stdout, "OK      %s\n", name.c_str());
  };
  const bool one_thread = args.jobs == 1;
  WalkVerdict verdict;
  if (one_thread) {
    verdict = WalkArchive(archiver, stream, [&](const EntryView& e, const ShortString& id) {
      check(e, [&] {
        TNullStream sink;
        archiver.ExpandEntry(sink, stream, e.header.CompressedSize, e.header.OriginalSize,
                             e.header.Checksum, e.header.Method, id, e.header.LockMode);
        return sink.size();
      });
    });
  } else {
    verdict = DecodeEntriesOnPool(
        archiver, stream, archive->fd(), args.jobs == 0 ? WorkPool::HardwareThreads() : args.jobs,
        // The run advances as entries are reported, in order.
        [](std::int32_t) {},
        [&](const EntryView& e, std::exception_ptr error, std::int64_t decoded) {
          check(e, [&] {
            if (error) std::rethrow_exception(error);
            return decoded;
          });
        });
  }
  worst = std::max(worst, ReportVerdict(args.archive, verdict));
  if (failures > 0) {
    Complain(args.archive, std::to_string(failures) + " of " + std::to_string(verdict.entries) +
                               " entries failed");
  }
  if (worst == kExitOk && !args.quiet) Print(stdout, "%d entries OK\n", verdict.entries);
  return worst;
}

int RunCat(const ReadArgs& args) {
  TArchiver archiver;
  archiver.Key = LoadKey(args.key_file);
  TStringList wanted;
  for (const auto& n : args.names) wanted.Add(ShortString(ToAnsi(n, "entry name")));
  std::unique_ptr<HostFile> archive = OpenArchive(args.archive);
  TStream& stream = *archive;
  TDescriptorStream out(1);
  std::vector<bool> seen(args.names.size(), false);
  WalkVerdict verdict =
      WalkArchive(archiver, stream, [&](const EntryView& e, const ShortString& id) {
        if (!ListContains(wanted, e.name)) return;
        for (int i = 0; i < wanted.Count(); ++i) {
          TStringList one;
          one.Add(wanted[i]);
          if (ListContains(one, e.name)) seen[static_cast<std::size_t>(i)] = true;
        }
        archiver.ExpandEntry(out, stream, e.header.CompressedSize, e.header.OriginalSize,
                             e.header.Checksum, e.header.Method, id, e.header.LockMode);
      });
  int status = ReportVerdict(args.archive, verdict);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) {
      Print(stderr, "kolt: %s: %s: no such entry\n", args.archive.c_str(), args.names[i].c_str());
      status = std::max<int>(status, kExitFailure);
    }
  }
  return status;
}

}  // namespace

void AddReaderCommands(CLI::App& app, int* status) {
  {
    auto a = std::make_shared<ReadArgs>();
    CLI::App* sub = app.add_subcommand("list", "List the entries of an archive");
    sub->add_flag("--json", a->json, "one JSON document with every field (see the README)");
    sub->add_option("archive", a->archive, "archive to list")->required();
    sub->callback([a, status] {
      *status = Guarded(a->archive, [&] {
        return a->json ? PrintJsonListing(a->archive, false, 0) : RunList(a->archive);
      });
    });
  }
  for (bool is_cat : {false, true}) {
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
      sub->add_flag("--json", a->json, "results as one JSON document (see the README)");
      sub->add_option("-j,--jobs", a->jobs,
                      "decoding threads (default: the machine's cores; 1: no threads)")
          ->check(CLI::NonNegativeNumber);
    }
    sub->callback([a, status, is_cat] {
      *status = Guarded(a->archive, [&] {
        if (a->json) return PrintJsonListing(a->archive, true, LoadKey(a->key_file));
        return is_cat ? RunCat(*a) : RunTest(*a);
      });
    });
  }
}

}  // namespace kolt::cli
