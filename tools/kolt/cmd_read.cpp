// kolt list, test and cat: the library's walk and check, so they see
// exactly what an expansion would and judge it as every reader does.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "archiver/api/archive_check.h"
#include "archiver/api/archive_walk.h"
#include "archiver/archiver.h"
#include "archiver/writer/work_pool.h"
#include "platform/cp1252.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/json_listing.h"
#include "tools/kolt/listing_text.h"

namespace kolt::cli {
namespace {

// The walk's verdict: a warning or a damage report; the status it adds.
int ReportVerdict(const std::string& archive, const api::WalkVerdict& verdict) {
  if (!verdict.warning.empty()) Warn(archive, verdict.warning);
  if (verdict.damage.empty()) return kExitOk;
  Complain(archive, verdict.damage);
  return kExitData;
}

int RunList(const std::string& archive_name) {
  TArchiver archiver;
  std::unique_ptr<TFileStream> archive = api::open_archive(archive_name);
  api::ArchiveWalk walk(archiver, *archive);
  Print(stdout, "%-40s %11s %11s %6s %-6s %-19s %-4s %s\n", "Name", "Original", "Packed", "Ratio",
        "Method", "Date       Time", "Attr", "Locked");
  std::int64_t original = 0, packed = 0;
  int count = 0, status = kExitOk;
  while (const api::ArchiveEntry* e = walk.next()) {
    std::string ratio = e->original_size > 0
                            ? std::to_string(e->packed_size * 100LL / e->original_size) + "%"
                            : "-";
    std::string name = Printable(e->stored_name);
    Print(stdout, "%s %11d %11d %6s %-6s %-19s %-4s %s\n", PadRight(name, 40).c_str(),
          e->original_size, e->packed_size, ratio.c_str(), MethodName(e->method).c_str(),
          e->date_time.text().c_str(), AttributeText(e->attributes).c_str(),
          e->locked ? "yes" : "no");
    if (std::string damage = HeaderDamage(*e); !damage.empty()) {
      Complain(archive_name + ": " + name, damage);
      status = kExitData;
    }
    original += e->original_size;
    packed += e->packed_size;
    ++count;
  }
  std::string ratio = original > 0 ? std::to_string(packed * 100 / original) + "%" : "-";
  Print(stdout, "%-40s %11lld %11lld %6s\n", FileCount(static_cast<std::size_t>(count)).c_str(),
        static_cast<long long>(original), static_cast<long long>(packed), ratio.c_str());
  return std::max(status, ReportVerdict(archive_name, walk.verdict()));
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
  api::CheckOptions options;
  options.key = LoadKey(args.key_file);
  options.threads = args.jobs;
  ProgressBar bar(args.quiet);
  if (bar.enabled()) {
    // The totals first, from the headers alone.
    TArchiver archiver;
    std::unique_ptr<TFileStream> archive = api::open_archive(args.archive);
    std::int64_t count = 0, bytes = 0;
    try {
      api::ArchiveWalk walk(archiver, *archive);
      while (const api::ArchiveEntry* e = walk.next()) {
        ++count;
        bytes += e->original_size;
      }
    } catch (const std::exception&) {
      // The check proper reports it.
    }
    bar.SetTotals(count, bytes);
    options.on_start = [&bar](const api::ArchiveEntry& e) {
      bar.StartEntry(Printable(e.stored_name), e.original_size);
    };
    options.on_progress = [&bar](std::int32_t p) { bar.Update(p); };
  }
  int worst = kExitOk;
  api::CheckReport report =
      api::check_archive(args.archive, options, [&](const api::EntryCheck& c) {
        std::string name = Printable(c.entry.stored_name);
        bar.EntryDone(c.entry.original_size);
        bar.Done();
        // With -q standard output stays empty: the failures are on standard error.
        if (c.result != api::EntryResult::kOk) {
          if (!args.quiet) Print(stdout, "FAILED  %s\n", name.c_str());
          try {
            std::rethrow_exception(c.error);
          } catch (const std::exception& ex) {
            worst = std::max(worst, Report(args.archive + ": " + name, ex));
          }
        } else if (!args.quiet) {
          Print(stdout, "OK      %s\n", name.c_str());
        }
      });
  worst = std::max(worst, ReportVerdict(args.archive, report.walk));
  if (report.failed > 0) {
    Complain(args.archive, std::to_string(report.failed) + " of " +
                               std::to_string(report.walk.entries) + " entries failed");
  }
  if (worst == kExitOk && !args.quiet) Print(stdout, "%d entries OK\n", report.walk.entries);
  return worst;
}

int RunCat(const ReadArgs& args) {
  TArchiver archiver;
  archiver.Key = LoadKey(args.key_file);
  TStringList wanted;
  for (const auto& n : args.names) wanted.Add(ShortString(ToAnsi(n, "entry name")));
  std::unique_ptr<TFileStream> archive = api::open_archive(args.archive);
  api::ArchiveWalk walk(archiver, *archive);
  TDescriptorStream out(1);
  std::vector<bool> seen(args.names.size(), false);
  while (const api::ArchiveEntry* e = walk.next()) {
    ShortString name(e->stored_name);
    if (!ListContains(wanted, name)) continue;
    for (int i = 0; i < wanted.Count(); ++i) {
      TStringList one;
      one.Add(wanted[i]);
      if (ListContains(one, name)) seen[static_cast<std::size_t>(i)] = true;
    }
    api::expand_entry(archiver, walk.info(), *e, *archive, out);
  }
  int status = ReportVerdict(args.archive, walk.verdict());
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
        return a->json ? PrintJsonListing(a->archive, false, 0, 1) : RunList(a->archive);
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
        if (a->json) return PrintJsonListing(a->archive, true, LoadKey(a->key_file), a->jobs);
        return is_cat ? RunCat(*a) : RunTest(*a);
      });
    });
  }
}

}  // namespace kolt::cli
