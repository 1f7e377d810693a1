// SPDX-License-Identifier: MIT
// kolt list, test and cat: the library's walk and check, so they see
// exactly what an expansion would and judge it as every reader does.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "archiver/api/archive_check.h"
#include "archiver/api/archive_walk.h"
#include "archiver/archiver.h"
#include "platform/cp1252.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/json_listing.h"
#include "tools/kolt/listing_text.h"
#include "tools/kolt/standard_streams.h"

namespace kolt::cli {
namespace {

// Reads an archive entry by entry to list it, to check it or to write its contents to standard
// output. The three commands share one pattern: build a selection from the names and excludes,
// open the archive or standard input, go through the entries, then report the verdict and the
// patterns that matched nothing. Exit statuses are merged with std::max, so a later good result
// can't hide an earlier bad one. Option conflicts are checked in the callbacks, inside Guarded,
// before an archive is opened.
struct ListArgs {
  std::string archive;
  std::vector<std::string> patterns;
  std::vector<std::string> excludes;
  bool json = false;
  bool verbose = false;  // the table (the default)
  bool names = false;    // -1: names alone
  bool null = false;     // names end in NUL
};

// Works from the entry headers and decodes no data, so it takes no key. A damaged header is
// reported but doesn't stop the listing: its entry is still printed and counted in the totals.
int RunList(const ListArgs& args) {
  const std::string& archive_name = args.archive;
  TArchiver archiver;
  std::unique_ptr<TFileStream> archive = OpenArchiveOrInput(archive_name);
  api::ArchiveWalk walk(archiver, *archive);
  api::EntrySelection selection = SelectionOf(args.patterns, args.excludes);
  constexpr std::size_t kNameColumn = 40;
  if (!args.names) {
    Print(stdout, "%-40s %11s %11s %6s %-6s %-19s %-4s %s\n", "Name", "Original", "Packed", "Ratio",
          "Method", "Date       Time", "Attr", "Locked");
  }
  // Sums are 64-bit because many entries of int size can pass the int range together.
  std::int64_t original = 0, packed = 0;
  int count = 0, status = kExitOk;
  while (const api::ArchiveEntry* e = walk.next()) {
    if (!selection.selects(e->name)) continue;
    std::string name = ShownName(e->stored_name);
    if (args.names) {
      Print(stdout, "%s", name.c_str());
      // The terminator is written by itself, since a NUL inside a format string would end the
      // format.
      std::fputc(args.null ? '\0' : '\n', stdout);
    } else {
      // 100LL makes the product 64-bit: a packed size of 50,000,000 times 100 is 5,000,000,000,
      // too much for an int. The division rounds down, so 333 of 1000 shows 33%. An original size
      // of 0 gives "-" instead of a division by zero.
      std::string ratio = e->original_size > 0
                              ? std::to_string(e->packed_size * 100LL / e->original_size) + "%"
                              : "-";
      // A long name has a line of its own, so the columns stay in line.
      std::string first = name;
      std::size_t columns = 0;
      // Counts characters, not bytes, by passing over UTF-8 continuation bytes (10xxxxxx). An e
      // with acute accent is C3 A9: C3 counts, A9 doesn't. A name of exactly 40 characters still
      // fits its column; one of 41 goes on its own line above a row with a blank name.
      for (unsigned char c : name) columns += (c & 0xC0) != 0x80;
      if (columns > kNameColumn) {
        Print(stdout, "%s\n", name.c_str());
        first.clear();
      }
      Print(stdout, "%s %11d %11d %6s %-6s %-19s %-4s %s\n", PadRight(first, kNameColumn).c_str(),
            e->original_size, e->packed_size, ratio.c_str(), MethodName(e->method).c_str(),
            e->date_time.text().c_str(), AttributeText(e->attributes).c_str(),
            e->locked ? "yes" : "no");
    }
    if (std::string damage = HeaderDamage(*e); !damage.empty()) {
      Complain(archive_name + ": " + name, damage);
      status = kExitData;
    }
    original += e->original_size;
    packed += e->packed_size;
    ++count;
  }
  if (!args.names) {
    std::string ratio = original > 0 ? std::to_string(packed * 100 / original) + "%" : "-";
    Print(stdout, "%-40s %11lld %11lld %6s\n", FileCount(static_cast<std::size_t>(count)).c_str(),
          static_cast<long long>(original), static_cast<long long>(packed), ratio.c_str());
  }
  // Asked for only after the loop, when the walk has gone as far as it can.
  status = std::max(status, ReportVerdict(archive_name, walk.verdict()));
  return std::max(status, ReportUnmatched(archive_name, selection));
}

// Shared by test and cat. The fields whose options cat doesn't register (quiet, json, scan, jobs)
// keep these defaults there.
struct ReadArgs {
  std::string archive;
  std::vector<std::string> names;
  std::vector<std::string> excludes;
  std::string key_file;
  bool quiet = false;
  bool json = false;
  bool scan = false;  // test: look for entries past damage, as recover does
  unsigned jobs = 0;  // test: decoding threads; 0: the cores kolt may use
};

// Makes up to two passes over one stream: a count of entries and bytes when the progress bar is
// on, then the check that decodes. The count affects the bar alone, not the result.
int RunTest(const ReadArgs& args) {
  api::CheckOptions options;
  options.key = LoadKey(args.key_file);
  options.threads = args.jobs;
  api::EntrySelection selection = SelectionOf(args.names, args.excludes);
  // The options hold a pointer, so the selection must outlive the check; ReportUnmatched then
  // reads the same object.
  options.selection = &selection;
  std::unique_ptr<TFileStream> archive = OpenArchiveOrInput(args.archive);
  ProgressBar bar(args.quiet);
  if (bar.enabled()) {
    // The totals first, from the headers alone.
    TArchiver archiver;
    std::int64_t count = 0, bytes = 0;
    try {
      api::ArchiveWalk walk(archiver, *archive);
      while (const api::ArchiveEntry* e = walk.next()) {
        // Asks would_select rather than selects, because this is only a rehearsal: the same
        // selection still has to serve the check and the report on unmatched patterns.
        if (!selection.would_select(e->name)) continue;
        ++count;
        bytes += e->original_size;
      }
    } catch (const std::exception&) {
      // The check proper reports it.
    }
    bar.SetTotals(count, bytes);
    // The counting walk has moved the stream, perhaps only partway if it threw; the check needs it
    // back at the start.
    archive->SetPosition(0);
    options.on_start = [&bar](const api::ArchiveEntry& e) {
      bar.StartEntry(ShownName(e.stored_name), e.original_size);
    };
    options.on_progress = [&bar](std::int32_t p) { bar.Update(p); };
  }
  int worst = kExitOk;
  int tested = 0;
  api::CheckReport report = api::check_archive(*archive, options, [&](const api::EntryCheck& c) {
    ++tested;
    std::string name = ShownName(c.entry.stored_name);
    bar.EntryDone(c.entry.original_size);
    // The bar is finished before a result line or a complaint is printed.
    bar.Done();
    // With -q standard output stays empty: the failures are on standard error.
    if (c.result != api::EntryResult::kOk) {
      if (!args.quiet) Print(stdout, "FAILED  %s\n", name.c_str());
      worst = std::max(worst, ReportEntry(args.archive + ": " + name, c));
    } else if (!args.quiet) {
      Print(stdout, "OK      %s\n", name.c_str());
    }
  });
  worst = std::max(worst, ReportVerdict(args.archive, report.walk));
  // Failures are set against the entries tested, not those in the archive: with a pattern that
  // selects 5 entries, the line may read "2 of 5 entries failed".
  if (report.failed > 0) {
    Complain(args.archive,
             std::to_string(report.failed) + " of " + std::to_string(tested) + " entries failed");
  }
  worst = std::max(worst, ReportUnmatched(args.archive, selection));
  // Depends on the merged status, so an unmatched name or a bad verdict also withholds this line
  // even when each tested entry decoded.
  if (worst == kExitOk && !args.quiet) Print(stdout, "%d entries OK\n", tested);
  return worst;
}

// Decodes the selected entries straight to standard output, one after another in archive order,
// with nothing between them. An exception from expand_entry leaves the loop for Guarded, so no
// later entry is tried and the closing reports are skipped.
int RunCat(const ReadArgs& args) {
  TArchiver archiver;
  archiver.Key = LoadKey(args.key_file);
  api::EntrySelection selection = SelectionOf(args.names, args.excludes);
  std::unique_ptr<TFileStream> archive = OpenArchiveOrInput(args.archive);
  api::ArchiveWalk walk(archiver, *archive);
  StandardOutput out;
  while (const api::ArchiveEntry* e = walk.next()) {
    if (!selection.selects(e->name)) continue;
    api::expand_entry(archiver, walk.info(), *e, *archive, out);
  }
  int status = ReportVerdict(args.archive, walk.verdict());
  return std::max(status, ReportUnmatched(args.archive, selection));
}

}  // namespace

void AddReaderCommands(CLI::App& app, int* status) {
  {
    auto a = std::make_shared<ListArgs>();
    CLI::App* sub = app.add_subcommand("list", "List the entries of an archive");
    sub->add_flag("--json", a->json,
                  "one JSON document with every field (described in docs/reference.md)");
    sub->add_flag("-v,--verbose", a->verbose, "the table of entries (the default)");
    sub->add_flag("-1,--names", a->names, "names only, one a line");
    sub->add_flag("--null", a->null, "with -1: each name ends in a NUL byte, not a newline");
    // An option bound to a vector would otherwise go on taking arguments: in "list --exclude *.txt
    // a.arc" it would swallow the archive name. Each --exclude takes one pattern and is repeated
    // for more.
    sub->add_option("--exclude", a->excludes, "leave out entries matching PATTERN (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    sub->add_option("archive", a->archive, "archive to list (-: standard input)")->required();
    sub->add_option("patterns", a->patterns, "entries to list: names or patterns (*, ?, [...])");
    sub->callback([a, status] {
      *status = Guarded(a->archive, [&] {
        if (a->json) {
          if (a->names || a->verbose) throw UsageError("--json takes no -1 or -v");
          if (IsStandardStream(a->archive)) {
            throw UsageError("--json reads an archive file; \"-\" is not one");
          }
          // Listing passes false, no key and one job, where test --json below passes true with the
          // loaded key and the thread count.
          return PrintJsonListing(a->archive, {a->patterns, a->excludes}, false, 0, 1);
        }
        if (a->names && a->verbose) throw UsageError("-1 and -v do not go together");
        if (a->null && !a->names) throw UsageError("--null goes with -1");
        return RunList(*a);
      });
    });
  }
  // Both commands are built by one loop, each turn with its own ReadArgs. The callback copies
  // is_cat, since the loop variable is gone by the time it runs.
  for (bool is_cat : {false, true}) {
    auto a = std::make_shared<ReadArgs>();
    CLI::App* sub = app.add_subcommand(
        is_cat ? "cat" : "test",
        is_cat ? "Write entries (default: all) to standard output"
               : "Decode every entry without writing files; check checksums and keys");
    sub->add_option("--key-file", a->key_file, "file whose first line is the key (else KOLT_KEY)");
    sub->add_option("--exclude", a->excludes, "leave out entries matching PATTERN (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    sub->add_option("archive", a->archive, "archive to read (-: standard input)")->required();
    if (is_cat) {
      sub->add_option("names", a->names,
                      "entries to write: names or patterns (*, ?, [...]; ASCII letters match "
                      "either case; default: all, in archive order)");
    } else {
      sub->add_flag("-q,--quiet", a->quiet, "report failures only");
      sub->add_flag("--json", a->json,
                    "results as one JSON document (described in docs/reference.md)");
      sub->add_flag("--scan", a->scan,
                    "find the entries past damage as recover would, writing nothing");
      sub->add_option("-j,--jobs", a->jobs,
                      "decoding threads (default: the cores kolt may use; 1: no threads)")
          ->check(CLI::NonNegativeNumber);
      sub->add_option("names", a->names, "entries to test: names or patterns (default: all)");
    }
    sub->callback([a, status, is_cat] {
      *status = Guarded(a->archive, [&] {
        // Tested before --json, so that the two together are refused. Cat registers neither flag
        // and falls through to the last line.
        if (a->scan) {
          if (a->json || !a->names.empty() || !a->excludes.empty()) {
            throw UsageError("--scan takes no --json, names or --exclude");
          }
          return RunScan(a->archive, a->key_file, a->quiet);
        }
        if (a->json) {
          if (IsStandardStream(a->archive)) {
            throw UsageError("--json reads an archive file; \"-\" is not one");
          }
          return PrintJsonListing(a->archive, {a->names, a->excludes}, true, LoadKey(a->key_file),
                                  a->jobs);
        }
        return is_cat ? RunCat(*a) : RunTest(*a);
      });
    });
  }
}

}  // namespace kolt::cli
