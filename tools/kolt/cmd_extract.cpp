// SPDX-License-Identifier: MIT
// kolt extract: the library's extractor (archiver/api/extractor.h), which
// carries the policy (refusals that go on, replace or keep, removal of
// unfinished files), with kolt's options, messages, progress and statuses.
//
// What kolt adds: the report of the extractor's walk before the run, so a
// damaged archive is reported (status 4) whatever the extraction makes of
// it; the removal of the file being written when a signal ends the run;
// going past damaged entries (the extractor's past_damage) unless
// --stop-at-first-damage, with a last line that counts them; and a status
// that sums up refusals (1), damage (4, 5 for a key) and failures (their own).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "archiver/api/archive_walk.h"
#include "archiver/api/extractor.h"
#include "platform/cp1252.h"
#include "platform/interrupt_guard.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/standard_streams.h"

namespace kolt::cli {
namespace {

using api::ExtractEvent;

struct ExtractArgs {
  std::string archive;
  std::vector<std::string> names;     // patterns
  std::vector<std::string> excludes;  // --exclude patterns
  bool verbose = false;               // -v: each file named as it is written
  std::string directory;
  std::string key_file;
  bool no_make_dirs = false;
  bool check_space = false;
  // What is done with a file in an entry's place; at most one given.
  bool overwrite = false;
  bool keep_existing = false;
  bool keep_old_files = false;
  bool skip_old_files = false;
  bool keep_newer_files = false;
  bool absolute_names = false;
  bool quiet = false;
  bool stop_at_first_damage = false;  // a damaged entry ends the run, as in the component
  unsigned jobs = 0;                  // writing threads; 0: the cores kolt may use
};

// A name from an event (UTF-8 from 1252, "/" separators) for messages,
// with the host's separators and control characters escaped.
std::string Shown(std::string_view utf8) {
  std::optional<std::string> ansi = Utf8ToAnsi(utf8);
  return ansi ? ShownName(*ansi) : WithHostSeparators(std::string(utf8));
}

std::string RefusalText(const ExtractEvent& e) {
  const std::string quoted = "\"" + Shown(e.target) + "\"";
  switch (e.why) {
    case api::Refusal::kParentSegment:
      return quoted + ": it has a \"..\" segment";
    case api::Refusal::kTooLong:
      if (!e.detail.empty()) return quoted + ": it " + std::string(e.detail);
      return quoted + ": it is longer than 255 characters";
    case api::Refusal::kAbsoluteName:
      return "absolute name " + quoted + " (use --absolute-names)";
    case api::Refusal::kNamespaceName:
      return quoted + ": it " + std::string(e.detail);
    case api::Refusal::kNameHazard:
      // The entry named first, then the part that offends.
      return quoted + ": " + std::string(e.detail);
    case api::Refusal::kThroughLink:
      return quoted + ": it passes through a symbolic link";
    case api::Refusal::kFolderInPlace:
      return quoted + ": a folder is in its place";
    case api::Refusal::kNotAFileName:
      return quoted + ": " + std::string(e.detail);
    case api::Refusal::kFileOnTheWay:
      return quoted + ": \"" + Shown(e.detail) + "\", where its folder must be, is no folder";
    case api::Refusal::kExists:
      return quoted + ": it exists already (--keep-old-files)";
    case api::Refusal::kOtherInPlace:
      return quoted + ": " + std::string(e.detail) +
             " is in its place, which kolt does not replace";
  }
  return quoted;
}

// The one policy for existing files the options give (a usage error for
// more than one).
api::ExistingFile ExistingOf(const ExtractArgs& args) {
  using api::ExistingFile;
  const std::pair<bool, ExistingFile> given[] = {
      {args.overwrite, ExistingFile::kReplace},          {args.keep_existing, ExistingFile::kKeep},
      {args.keep_old_files, ExistingFile::kRefuse},      {args.skip_old_files, ExistingFile::kSkip},
      {args.keep_newer_files, ExistingFile::kKeepNewer},
  };
  std::optional<ExistingFile> chosen;
  for (const auto& [on, policy] : given) {
    if (!on) continue;
    if (chosen) {
      throw UsageError(
          "--overwrite, --keep-existing, --keep-old-files, --skip-old-files and "
          "--keep-newer-files do not go together");
    }
    chosen = policy;
  }
  return chosen.value_or(ExistingFile::kReplace);
}

// One run of kolt extract.
class ExtractRun {
 public:
  explicit ExtractRun(const ExtractArgs& args)
      : args_(args),
        bar_(args.quiet),
        extractor_(Options(args), [this](const ExtractEvent& e) { return OnEvent(e); }) {}

  // archive was opened by its host name, so a name with a colon or a
  // backslash, or one longer than 255 bytes, still names the file the
  // user gave.
  int Run(TFileStream& archive) {
    const api::ExtractPlan& plan = extractor_.open(archive);
    verdict_ = plan.walk;
    const int unmatched = ReportUnmatched(args_.archive, plan.unmatched);
    const bool choosing = !args_.names.empty() || !args_.excludes.empty();
    if (choosing && plan.entries == 0) return std::max(unmatched, NothingTaken());
    return std::max(Extract(plan), unmatched);
  }

 private:
  // The patterns take no entry: nothing is extracted, and the walk's
  // report stands alone.
  int NothingTaken() const {
    // --exclude alone leaving nothing is no failure, as in list and test.
    int status = args_.names.empty() ? kExitOk : kExitFailure;
    if (!verdict_.warning.empty()) Warn(args_.archive, verdict_.warning);
    if (!verdict_.damage.empty()) {
      Complain(args_.archive, verdict_.damage);
      status = std::max<int>(status, kExitData);
    }
    return status;
  }

  int Extract(const api::ExtractPlan& plan) {
    if (!verdict_.warning.empty()) Warn(args_.archive, verdict_.warning);
    bar_.SetTotals(plan.entries, plan.bytes);
    guard_.SetCleanup([this](int) { Interrupted(); });
    api::ExtractSummary summary;
    try {
      summary = extractor_.run();
    } catch (const std::exception& e) {
      return Fail(e);
    }
    bar_.Done();
    guard_.SetCleanup({});
    return Status(summary);
  }

  static api::ExtractOptions Options(const ExtractArgs& args) {
    api::ExtractOptions o;
    o.target_folder = args.directory;
    o.key = LoadKey(args.key_file);
    o.make_folders = !args.no_make_dirs;
    o.check_space = args.check_space;
    o.existing = ExistingOf(args);
    o.absolute_names = args.absolute_names;
    o.selection = SelectionOf(args.names, args.excludes);
    o.threads = args.jobs;
    o.past_damage = !args.stop_at_first_damage;
    return o;
  }

  // Makes e's entry the bar's current one, unless it is already.
  void Show(const ExtractEvent& e) {
    if (shown_ == e.entry.header_offset) return;
    shown_ = e.entry.header_offset;
    bar_.StartEntry(Shown(e.target), e.entry.original_size);
  }

  api::Decision OnEvent(const ExtractEvent& e) {
    const std::int32_t size = e.entry.original_size;
    switch (e.what) {
      case ExtractEvent::Kind::kRefused:
        bar_.Done();
        Complain(args_.archive, "refusing " + RefusalText(e));
        bar_.EntryDone(size);
        break;
      case ExtractEvent::Kind::kKept:
        bar_.Done();
        if (args_.keep_newer_files) {
          if (args_.verbose) {
            Print(stderr, "kolt: keeping \"%s\": it is newer than the entry\n",
                  Shown(e.target).c_str());
          }
        } else if (!args_.quiet) {
          Print(stderr, "kolt: skipping existing \"%s\"\n", Shown(e.target).c_str());
        }
        bar_.EntryDone(size);
        break;
      case ExtractEvent::Kind::kReplacesEarlier:
        Warn(args_.archive, "\"" + Shown(e.target) +
                                "\" names the same file as an earlier entry; the earlier one is "
                                "replaced");
        break;
      case ExtractEvent::Kind::kStart:
        Show(e);
        break;
      case ExtractEvent::Kind::kProgress:
        Show(e);
        bar_.Update(e.percent);
        break;
      case ExtractEvent::Kind::kWritten:
        Show(e);
        bar_.EntryDone(size);
        if (args_.verbose) {
          bar_.Done();
          Print(stdout, "%s\n", Shown(e.target).c_str());
        }
        break;
      case ExtractEvent::Kind::kFailed:
        if (e.going_on && e.error != nullptr) {
          bar_.Done();
          Complain(args_.archive + ": " + Shown(e.target), FailureText(*e.error, e.fate));
          bar_.EntryDone(size);
          break;
        }
        failed_ = Shown(e.target);
        fate_ = e.fate;
        break;
    }
    return api::Decision::kExtract;
  }

  // Runs on the interrupt guard's thread; the process ends right after.
  void Interrupted() {
    std::string text = "kolt: " + args_.archive + ": interrupted";
    std::string removed = extractor_.cancel();
    if (!removed.empty()) {
      text += "; removed \"" + Shown(removed) + "\", whose extraction had not finished";
    }
    WriteToStandardError(text + '\n');
  }

  // A failed entry's message, with what became of its file; a cut-short
  // archive is said as the walk says it, once.
  std::string FailureText(const std::exception& e, api::FileFate fate) {
    std::string message = MessageOf(e);
    if (CutShortArchive(e)) {
      message = verdict_.damage;
      verdict_told_ = true;
    }
    if (fate == api::FileFate::kRemoved) message += "; the incomplete file was removed";
    if (fate == api::FileFate::kLeft) message += "; the file is left as written";
    return message;
  }

  bool CutShortArchive(const std::exception& e) const {
    return dynamic_cast<const EReadError*>(&e) && verdict_.kind == api::WalkDamage::kCutShort;
  }

  int Fail(const std::exception& e) {
    // A signal is ending the run: it says what there is to say.
    if (dynamic_cast<const api::EExtractCancelled*>(&e)) guard_.Locked([] {});
    bar_.Done();
    guard_.SetCleanup({});
    const bool at_entry = failed_.has_value();
    std::string subject = args_.archive + (at_entry ? ": " + *failed_ : std::string());
    int status = CutShortArchive(e) ? static_cast<int>(kExitData) : StatusOf(e);
    std::string message = FailureText(e, fate_);
    if (dynamic_cast<const EInsufficientDiskSpace*>(&e) && at_entry) {
      message = "Not enough disk space to expand \"" + *failed_ + "\"";
    }
    Complain(subject, message);
    if (!verdict_.damage.empty() && !verdict_told_) {
      Complain(args_.archive, verdict_.damage);
      status = std::max<int>(status, kExitData);
    }
    return status;
  }

  int Status(const api::ExtractSummary& summary) const {
    int status = kExitOk;
    if (!verdict_.damage.empty()) {
      if (!verdict_told_) Complain(args_.archive, verdict_.damage);
      status = kExitData;
    }
    if (!summary.matched) {
      Complain(args_.archive, "no entry matched");
      status = std::max<int>(status, kExitFailure);
    }
    if (summary.refused > 0) status = std::max<int>(status, kExitFailure);
    if (summary.damaged > 0) {
      Complain(args_.archive, Count(summary.damaged, "entry", "entries") + " damaged, " +
                                  std::to_string(summary.written) + " written");
      status = std::max<int>(status, summary.damaged_by_key > 0 ? kExitKey : kExitData);
    }
    return status;
  }

  static std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  }

  const ExtractArgs& args_;
  ProgressBar bar_;                            // progress on standard error, unless quiet
  std::int64_t shown_ = -1;                    // header offset of the bar's entry; -1: none
  api::WalkVerdict verdict_;                   // what the walk before the extraction found
  std::optional<std::string> failed_;          // the entry the run failed at, as shown
  api::FileFate fate_ = api::FileFate::kNone;  // what became of its file
  bool verdict_told_ = false;                  // an entry's failure said the walk's damage
  api::Extractor extractor_;                   // the policy and the work
  InterruptGuard guard_;                       // last: stops before the extractor goes
};

int RunExtract(const ExtractArgs& args) {
  ExistingOf(args);  // a usage error before the archive is read
  try {
    // Opened before the target folder is made, so an archive that cannot
    // be read leaves none.
    std::unique_ptr<TFileStream> archive = OpenArchiveOrInput(args.archive);
    ExtractRun run(args);
    return run.Run(*archive);
  } catch (const api::EInvalidOptions& e) {
    throw UsageError(e.what());
  }
}

}  // namespace

void AddExtractCommand(CLI::App& app, int* status) {
  {
    auto a = std::make_shared<ExtractArgs>();
    CLI::App* sub = app.add_subcommand("extract", "Expand an archive into a folder");
    sub->add_option("-C,--directory", a->directory, "target folder (default: the current one)");
    sub->add_flag("--no-make-dirs", a->no_make_dirs, "do not create missing folders");
    sub->add_flag("--check-space", a->check_space, "check free space before each file");
    sub->add_flag("--overwrite", a->overwrite,
                  "replace existing files (the default; a folder is never replaced)");
    sub->add_flag("--keep-existing", a->keep_existing,
                  "keep existing files (anything but a folder), naming each one");
    sub->add_flag("-k,--keep-old-files", a->keep_old_files,
                  "an existing file is an error for its entry (the run goes on; status 1)");
    sub->add_flag("--skip-old-files", a->skip_old_files, "keep existing files silently");
    sub->add_flag("--keep-newer-files", a->keep_newer_files,
                  "keep existing files newer than their entry (named with -v); replace others");
    sub->add_flag("--absolute-names", a->absolute_names,
                  "allow names that begin with a backslash (written outside the target folder)");
    sub->add_option("--key-file", a->key_file, "file whose first line is the key (else KOLT_KEY)");
    sub->add_flag("-q,--quiet", a->quiet, "no progress");
    sub->add_flag("--stop-at-first-damage", a->stop_at_first_damage,
                  "stop at the first entry whose data is damaged (default: name it and go on "
                  "with the next entry when its header is sound)");
    sub->add_option("-j,--jobs", a->jobs,
                    "writing threads (default: one per 32 MiB of coded data, up to the cores kolt "
                    "may use; 1: no threads); the files and reports are the same for every count")
        ->check(CLI::NonNegativeNumber);
    sub->add_flag("-v,--verbose", a->verbose, "name each file as it is written");
    sub->add_option("--exclude", a->excludes, "leave out entries matching PATTERN (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    sub->add_option("archive", a->archive, "archive to expand (-: standard input)")->required();
    sub->add_option("names", a->names,
                    "entries to expand: names or patterns (*, ?, [...]; default: all)");
    sub->callback([a, status] { *status = Guarded(a->archive, [&] { return RunExtract(*a); }); });
  }
}

}  // namespace kolt::cli
