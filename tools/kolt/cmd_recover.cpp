// SPDX-License-Identifier: MIT
// kolt recover and kolt test --scan: the library's recovery
// (archiver/api/recover.h), with kolt's messages and statuses.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "archiver/api/recover.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/standard_streams.h"

namespace kolt::cli {
namespace {

// Finds the entries of a damaged archive that still decode, and either copies them into a new
// archive or only reports them. The library does the search and returns a report; both commands
// hand it to the same function, which turns it into messages and an exit status. Found entries go
// to standard output and damage to standard error, so quiet can drop the first and keep the
// second. Standard streams are refused up front in both commands, because the library is given
// named files.
struct RecoverArgs {
  std::string archive;
  std::string output;
  std::string key_file;
  bool quiet = false;
};

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the scan found, each entry on standard output (unless quiet), the
// damage on standard error; the status it makes.
int ReportRecovery(const std::string& archive, const api::RecoverReport& report, bool quiet,
                   const char* done) {
  if (!quiet) {
    for (const api::ArchiveEntry& e : report.recovered) {
      Print(stdout, "OK      %s (offset %lld)\n", Printable(e.stored_name).c_str(),
            static_cast<long long>(e.header_offset));
    }
  }
  // The recorded TotalSize is compared only when the header is sound; with a damaged header the
  // first message already says that a new one is made.
  if (!report.header_sound) {
    Complain(archive, "archive header damaged (" + report.header_damage + "); a new one is made");
  } else if (report.info.total_size != report.total_size) {
    Complain(archive, "TotalSize " + std::to_string(report.info.total_size) +
                          " disagrees with the entries found; made " +
                          std::to_string(report.total_size));
  }
  // The three loops cover different losses: candidates that looked like entries but were rejected,
  // entries kept with a shortened packed size, and stretches of bytes that belong to no entry.
  // Each message starts from the offset in the archive, as names may repeat.
  for (const api::SkippedCandidate& s : report.skipped) {
    Complain(archive, "offset " + std::to_string(s.offset) + ": \"" + Printable(s.stored_name) +
                          "\" skipped: " + s.why);
  }
  for (const api::ResizedEntry& r : report.resized) {
    Complain(archive, "offset " + std::to_string(r.offset) + ": packed size " +
                          std::to_string(r.stored) + " overruns the next entry; taken as " +
                          std::to_string(r.size));
  }
  for (const api::LostBytes& b : report.lost) {
    Complain(archive, "offset " + std::to_string(b.offset) + ": " + Count(b.size, "byte", "bytes") +
                          " hold no entry");
  }
  // Returns kExitOk even if nothing was recovered, as long as the report counts no damage: an
  // empty archive gives "0 entries, none damaged".
  if (!report.damaged()) {
    if (!quiet)
      Print(stdout, "%s, none damaged\n",
            Count(report.recovered.size(), "entry", "entries").c_str());
    return kExitOk;
  }
  // The caller's word ends the line: "2 entries damaged, 7 written" after recover, "7 whole" after
  // a scan.
  Complain(archive, Count(report.damaged_entries, "entry", "entries") + " damaged, " +
                        std::to_string(report.recovered.size()) + " " + done);
  // A key problem gets its own status, so a script can tell it from data damage; any other worst
  // result counts as damage.
  return report.worst == api::EntryResult::kKey ? kExitKey : kExitData;
}

// The report is printed after recover_archive has returned, so "written" speaks of finished work.
// An exception from it goes up to GuardedWrite and no report appears.
int RunRecover(const RecoverArgs& args) {
  if (IsStandardStream(args.archive) || IsStandardStream(args.output)) {
    throw UsageError("recover reads and writes archive files; \"-\" is not one");
  }
  api::RecoverOptions options;
  options.key = LoadKey(args.key_file);
  const api::RecoverReport report = api::recover_archive(args.archive, args.output, options);
  return ReportRecovery(args.archive, report, args.quiet, "written");
}

}  // namespace

// Called from the test command's callback, which already runs inside Guarded, so exceptions are
// left to pass through. It names no output path and calls scan_archive on an open stream, sharing
// only the report with recover.
int RunScan(const std::string& archive, const std::string& key_file, bool quiet) {
  if (IsStandardStream(archive)) throw UsageError("--scan reads an archive file; \"-\" is not one");
  api::RecoverOptions options;
  options.key = LoadKey(key_file);
  std::unique_ptr<TFileStream> file = api::open_archive(archive);
  return ReportRecovery(archive, api::scan_archive(*file, options), quiet, "whole");
}

void AddRecoverCommand(CLI::App& app, int* status) {
  auto a = std::make_shared<RecoverArgs>();
  CLI::App* sub = app.add_subcommand(
      "recover", "Copy every entry of a damaged archive that decodes whole into a new archive");
  sub->add_option("--key-file", a->key_file, "file whose first line is the key (else KOLT_KEY)");
  sub->add_flag("-q,--quiet", a->quiet, "report damage only");
  sub->add_option("archive", a->archive, "damaged archive to read (never changed)")->required();
  sub->add_option("output", a->output, "archive to write")->required();
  // Takes both paths, unlike add and delete, which pass the archive twice because they write to
  // the file they read.
  sub->callback([a, status] {
    *status = GuardedWrite(a->archive, a->output, [&] { return RunRecover(*a); });
  });
}

}  // namespace kolt::cli
