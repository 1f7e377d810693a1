// SPDX-License-Identifier: MIT
// kolt convert: the entries of an archive written straight into a tar,
// tar.gz or zip file by kolt's own writers, decoded in memory, never expanded
// to disk on the way.
//
// A tar or zip header carries the entry's size before its data, and a coded
// entry is only known to be sound (checksum, key, decoded size) once it has
// been decoded.
// So a coded entry is decoded once into a spool that keeps up to
// kSpoolLimit bytes: a small entry is then written from memory, a larger
// one is decoded a second time straight into the writer, its size and
// soundness already known. Memory stays bounded, a damaged entry never
// reaches the output, and nothing needs a temporary file. Stored entries
// have no checksum: their two sizes must agree and their data be all there,
// and they are copied once. A zip stores a member deflate does not shrink,
// which its header must say: for an entry too large to hold, the first pass
// also feeds a DeflateProbe (a stored entry then gets a first pass of its
// own).
//
// Names follow extract's rules and more, since the output will be unpacked
// by tools that do not know this format's conventions: no "..", no absolute
// names, no drive letters, no control characters. A refused or failed entry
// is reported by name and left out; the rest are written, and the status
// says that something was missing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "archiver/api/archive_check.h"
#include "archiver/api/archive_walk.h"
#include "archiver/api/output_name.h"
#include "archiver/api/sound_header.h"
#include "archiver/api/stored_size.h"
#include "archiver/archiver.h"
#include "archiver/archiver_errors.h"
#include "platform/cp1252.h"
#include "platform/dos_services.h"
#include "platform/host_file.h"
#include "platform/output_file.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/standard_streams.h"
#include "tools/kolt/tar_writer.h"
#include "tools/kolt/zip_writer.h"

namespace fs = std::filesystem;

namespace kolt::cli {
namespace {

constexpr std::int64_t kSpoolLimit = 4 << 20;

enum class OutputFormat { kTar, kTarGz, kZip };

bool EndsWith(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = text[text.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

std::optional<OutputFormat> FormatOf(const std::string& path) {
  if (EndsWith(path, ".tar.gz") || EndsWith(path, ".tgz")) return OutputFormat::kTarGz;
  if (EndsWith(path, ".tar")) return OutputFormat::kTar;
  if (EndsWith(path, ".zip")) return OutputFormat::kZip;
  return std::nullopt;
}

// The output archive: a TarWriter for tar and tar.gz, a ZipWriter for zip.
// Any failure of either leaves its output unusable.
class StandardArchiveWriter {
 public:
  StandardArchiveWriter(TStream& out, OutputFormat format, const std::string& name) {
    if (format == OutputFormat::kZip) {
      zip_ = std::make_unique<ZipWriter>(out, name);
    } else {
      tar_ = std::make_unique<TarWriter>(out, format == OutputFormat::kTarGz);
    }
  }

  // A zip stores a file too large to hold when deflate does not shrink
  // it, which a DeflateProbe over its bytes must tell before its header.
  bool probes(std::int64_t size) const {
    return zip_ && size > static_cast<std::int64_t>(ZipWriter::kHeldInMemory);
  }

  void BeginFile(const std::string& utf8_path, std::int64_t size, std::uint32_t dos_date_time,
                 std::int64_t mtime, bool read_only, const DeflateProbe* probe = nullptr) {
    Step([&] {
      if (zip_) {
        zip_->BeginFile(utf8_path, size, dos_date_time, mtime, read_only, probe);
      } else {
        tar_->BeginFile(utf8_path, size, mtime, read_only);
      }
    });
    ++begun_;
  }
  void WriteData(const void* data, std::int64_t count) {
    Step([&] { zip_ ? zip_->WriteData(data, count) : tar_->WriteData(data, count); });
  }
  void FinishFile() {
    Step([&] { zip_ ? zip_->FinishFile() : tar_->FinishFile(); });
    ++finished_;
  }
  // A file's header has gone out and the file is not finished.
  bool in_file() const { return begun_ != finished_; }
  void Close() {
    Step([&] { zip_ ? zip_->Close() : tar_->Close(); });
  }
  // The output itself failed; nothing more can be written.
  bool broken() const { return broken_; }

 private:
  template <class F>
  void Step(F&& step) {
    try {
      step();
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  std::unique_ptr<TarWriter> tar_;  // for a tar or tar.gz file
  std::unique_ptr<ZipWriter> zip_;  // for a zip file
  bool broken_ = false;             // no more can be written
  std::int64_t begun_ = 0;          // files whose header went out
  std::int64_t finished_ = 0;       // files finished
};

// What the decoder writes, into the current file of the writer; at most
// the size its header announced.
class WriterSink : public TStream {
 public:
  WriterSink(StandardArchiveWriter& writer, std::int64_t size) : writer_(writer), left_(size) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    if (count > left_) throw EWriteError("Entry data grew past its size on the second decoding");
    writer_.WriteData(buffer, count);
    left_ -= count;
    position_ += count;
    return count;
  }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return position_; }

 private:
  StandardArchiveWriter& writer_;  // takes the bytes
  std::int64_t left_;              // bytes the header still allows
  std::int64_t position_ = 0;      // bytes written
};

// Decoded bytes, kept while they fit in limit bytes and only counted after;
// passed on to a probe too when there is one.
class SpoolStream : public TStream {
 public:
  SpoolStream(std::int64_t limit, DeflateProbe* probe) : limit_(limit), probe_(probe) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    if (probe_ != nullptr) probe_->Write(buffer, count);
    size_ += count;
    if (kept_ && size_ <= limit_) {
      auto* p = static_cast<const std::uint8_t*>(buffer);
      bytes_.insert(bytes_.end(), p, p + count);
    } else if (kept_) {
      kept_ = false;
      std::vector<std::uint8_t>().swap(bytes_);
    }
    return count;
  }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return size_; }

  std::int64_t size() const { return size_; }
  bool kept() const { return kept_; }  // bytes() holds all size() bytes
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::int64_t limit_;               // most bytes kept
  DeflateProbe* probe_;              // takes every byte too, or null
  std::int64_t size_ = 0;            // bytes written
  bool kept_ = true;                 // nothing has been dropped
  std::vector<std::uint8_t> bytes_;  // the bytes while kept_
};

struct ConvertArgs {
  std::string archive;
  std::string output;                 // a file, or "-": standard output
  std::string format;                 // --format: tar, tgz or zip; "" for OUT's ending
  std::vector<std::string> patterns;  // entries to convert (all without)
  std::vector<std::string> excludes;  // --exclude patterns
  std::string key_file;
  bool quiet = false;
};

// One entry into the output. Every check an entry can fail is made before
// its tar or zip header goes out: a header announces a size, so a failure
// after it would leave a damaged file behind.
struct EntryConverter {
  TArchiver& archiver;
  TStream& in;
  const api::ArchiveInfo& info;
  StandardArchiveWriter& writer;
  int& pass;  // 0: the only one, 1 and 2: verifying and writing a large entry
  std::int64_t written_bytes = 0;

  void Convert(const api::ArchiveEntry& e, const std::string& path) {
    std::uint32_t dos = e.dos_date_time;
    std::int64_t mtime = UnixFromDosDateTime(dos);
    if (mtime < 0) {
      dos = 0x00210000;  // no real time: 1980-01-01
      mtime = UnixFromDosDateTime(dos);
    }
    const bool read_only = e.read_only();
    pass = 0;
    auto expand = [&](TStream& dest) { api::expand_entry(archiver, info, e, in, dest); };
    // A stored entry whose sum is untested has nothing to verify but its
    // sizes and that its data is all there; one with a sum is verified
    // before its header goes out, as a coded one is.
    api::raise_size_fault(api::size_fault(e, info));
    std::optional<DeflateProbe> probe;
    if (writer.probes(e.original_size)) probe.emplace(e.original_size);
    DeflateProbe* probing = probe ? &*probe : nullptr;
    if (e.method == api::Method::kStored && !api::stored_sum_tested(e.checksum, e.lock_mode)) {
      if (probing != nullptr) {
        pass = 1;
        expand(*probing);
        probing->Finish();
        in.SetPosition(e.data_offset);
        pass = 2;
      }
      writer.BeginFile(path, e.packed_size, dos, mtime, read_only, probing);
      WriterSink sink(writer, e.packed_size);
      expand(sink);
      written_bytes += e.packed_size;
    } else {
      SpoolStream spool(kSpoolLimit, probing);
      pass = e.original_size > kSpoolLimit ? 1 : 0;
      expand(spool);
      if (probing != nullptr) probing->Finish();
      writer.BeginFile(path, spool.size(), dos, mtime, read_only, probing);
      if (spool.kept()) {
        writer.WriteData(spool.bytes().data(), spool.size());
      } else {
        in.SetPosition(e.data_offset);
        WriterSink sink(writer, spool.size());
        pass = 2;
        expand(sink);
      }
      written_bytes += spool.size();
    }
    writer.FinishFile();
  }
};

// Whether the failure of e's data ends the conversion: the bytes after it
// are no sound entry header, so what follows would be garbage.
bool StopsAfter(TStream& archive, const api::ArchiveInfo& info, const api::ArchiveEntry& e,
                const Exception& ex, std::int64_t counted) {
  const api::EntryResult r = api::result_of(ex);
  if (r != api::EntryResult::kDamaged && r != api::EntryResult::kKey &&
      r != api::EntryResult::kIo) {
    return false;
  }
  const std::int64_t left = std::max<std::int64_t>(std::int64_t{info.total_size} - counted, 0);
  return api::after_damaged_entry(archive, info, e, left) == api::PastDamage::kUnsound;
}

// The bar's totals from the headers alone, then the walk from its start;
// a large entry is read twice, each pass half of it.
void ShowTotals(ProgressBar& bar, api::ArchiveWalk& walk, const api::EntrySelection& selection,
                TArchiver& archiver, const int& pass) {
  std::int64_t entries = 0, bytes = 0;
  while (const api::ArchiveEntry* e = walk.next()) {
    if (!selection.would_select(e->name)) continue;
    ++entries;
    bytes += e->original_size;
  }
  walk.rewind();
  bar.SetTotals(entries, bytes);
  archiver.OnShowProgress = [&bar, &pass](std::int32_t& p) {
    bar.Update(pass == 0 ? p : pass == 1 ? p / 2 : 50 + p / 2);
  };
}

// The output's format: --format, else the output's ending.
OutputFormat FormatFor(const ConvertArgs& args) {
  if (args.format == "tar") return OutputFormat::kTar;
  if (args.format == "tgz") return OutputFormat::kTarGz;
  if (args.format == "zip") return OutputFormat::kZip;
  if (!args.format.empty()) {
    throw UsageError("unknown format \"" + Printable(args.format) + "\" (tar, tgz, zip)");
  }
  if (IsStandardStream(args.output)) {
    throw UsageError("standard output has no name to tell the format by: give --format");
  }
  std::optional<OutputFormat> format = FormatOf(args.output);
  if (!format) {
    throw UsageError("cannot tell the format of \"" + args.output +
                     "\": name it .tar, .tar.gz, .tgz or .zip, or give --format");
  }
  return *format;
}

// Where the new archive goes: a file put in place once whole, or standard
// output, copied there from an unnamed spool once whole, so that a run
// that fails before the end writes nothing there either.
class ConvertOutput {
 public:
  explicit ConvertOutput(const std::string& path) {
    if (IsStandardStream(path)) {
      spool_ = CreateUnnamedTemporary("");
    } else {
      // Until the summary is out, an interruption says what became of it.
      run_.emplace(path);
      file_.emplace(path, *run_);
    }
  }
  TStream& stream() { return spool_ ? static_cast<TStream&>(*spool_) : file_->stream(); }
  void Commit() {
    if (spool_) {
      CopyToStandardOutput(*spool_);
    } else {
      file_->Commit();
    }
  }

 private:
  std::optional<OutputRun> run_;
  std::optional<AtomicOutput> file_;
  std::unique_ptr<HostFile> spool_;
};

int RunConvert(const ConvertArgs& args) {
  const OutputFormat format = FormatFor(args);
  const bool to_stdout = IsStandardStream(args.output);
  if (to_stdout) CheckArchiveOutput();
  std::error_code ec;
  if (!to_stdout && fs::equivalent(args.archive, args.output, ec)) {
    throw UsageError("\"" + args.output + "\" is the archive being converted");
  }
  TArchiver archiver;
  archiver.Key = LoadKey(args.key_file);
  api::EntrySelection selection = SelectionOf(args.patterns, args.excludes);
  std::unique_ptr<TFileStream> archive_file = OpenArchiveOrInput(args.archive);
  // An archive that is not one writes no output at all.
  api::ArchiveWalk walk(archiver, *archive_file);
  const api::ArchiveInfo info = walk.info();
  ProgressBar bar(args.quiet);
  int pass = 0;  // of the entry being converted, for the bar
  if (bar.enabled()) ShowTotals(bar, walk, selection, archiver, pass);
  ConvertOutput out(args.output);
  StandardArchiveWriter writer(out.stream(), format, args.output);
  EntryConverter converter{archiver, *archive_file, info, writer, pass};
  int worst = kExitOk, failed = 0, count = 0;
  std::int64_t counted = 0;  // original sizes walked, for the sound-header rule
  bool stopped = false;      // at a damaged entry no sound header follows
  try {
    while (const api::ArchiveEntry* e = walk.next()) {
      counted += e->original_size;
      if (!selection.selects(e->name)) continue;
      ++count;
      std::string shown = ShownName(e->stored_name);
      api::OutputName name = api::output_name(e->stored_name);
      if (name.path.empty()) {
        bar.Done();
        std::fprintf(stderr, "kolt: %s: refusing \"%s\": %s\n", args.archive.c_str(), shown.c_str(),
                     name.refusal.c_str());
        worst = std::max<int>(worst, kExitFailure);
        ++failed;
      } else {
        bar.StartEntry(shown, e->original_size);
        try {
          converter.Convert(*e, name.path);
        } catch (const Exception& ex) {
          // Once an entry's header is out the output cannot be made whole:
          // the archive changed between two decodings of one entry.
          if (writer.broken() || writer.in_file()) throw;
          bar.Done();
          worst = std::max(worst, Report(args.archive + ": " + shown, ex));
          ++failed;
          stopped = StopsAfter(*archive_file, info, *e, ex, counted);
        }
      }
      bar.EntryDone(e->original_size);
      if (stopped) {
        bar.Done();
        Complain(args.archive, api::past_damage_text(*e));
        worst = std::max<int>(worst, kExitData);
        break;
      }
    }
    bar.Done();
    if (!stopped) worst = std::max(worst, ReportVerdict(args.archive, walk.verdict()));
  } catch (const Exception& ex) {
    if (writer.broken() || writer.in_file()) throw;
    bar.Done();
    worst = std::max(worst, Report(args.archive, ex));
  }
  writer.Close();
  bar.Done();
  out.Commit();
  worst = std::max(worst, ReportUnmatched(args.archive, selection));
  if (failed > 0) {
    std::fprintf(stderr, "kolt: %s: %d of %d entries not converted\n", args.archive.c_str(), failed,
                 count);
  } else if (!args.quiet) {
    std::fprintf(stderr, "%s, %lld bytes -> %s\n",
                 FileCount(static_cast<std::size_t>(count - failed)).c_str(),
                 static_cast<long long>(converter.written_bytes),
                 to_stdout ? "standard output" : args.output.c_str());
  }
  return worst;
}

}  // namespace

void AddConvertCommand(CLI::App& app, int* status) {
  auto a = std::make_shared<ConvertArgs>();
  CLI::App* sub = app.add_subcommand(
      "convert",
      "Write the entries into a tar, tar.gz or zip file (or standard output), the format chosen "
      "by --format or by the file's name");
  sub->add_option("--key-file", a->key_file, "file whose first line is the key (else KOLT_KEY)");
  sub->add_flag("-q,--quiet", a->quiet, "no progress and no summary");
  sub->add_option("--exclude", a->excludes, "leave out entries matching PATTERN (repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  sub->add_option("archive", a->archive, "archive to convert (-: standard input)")->required();
  sub->add_option("--format", a->format,
                  "tar, tgz or zip (needed for - and for a name not ending in .tar, .tar.gz, "
                  ".tgz or .zip)")
      ->type_name("FORMAT");
  sub->add_option("output", a->output,
                  "file to write (-: standard output): .tar, .tar.gz, .tgz or .zip unless "
                  "--format says")
      ->required();
  sub->add_option("patterns", a->patterns, "entries to convert: names or patterns (default: all)");
  sub->callback([a, status] {
    *status = GuardedWrite(a->archive, a->output, [&] { return RunConvert(*a); });
  });
}

}  // namespace kolt::cli
