// SPDX-License-Identifier: MIT
#include "archiver/api/recover.h"

#include <algorithm>
#include <optional>
#include <span>

#include "archiver/api/sound_header.h"
#include "archiver/api/span_stream.h"
#include "archiver/api/writer.h"
#include "archiver/common/archive_format.h"
#include "archiver/write/writer_rules.h"
#include "platform/cp1252.h"
#include "platform/host_files.h"
#include "platform/output_file.h"

namespace kolt::api {
namespace {

constexpr std::int64_t kHeaderMax = kEntryHeaderSize + ShortString::kCapacity;

// The input seen through a window for the byte-by-byte look for headers:
// a read per MiB, not one per position.
class ScanWindow {
 public:
  ScanWindow(TStream& source, std::int64_t end) : source_(source), end_(end), bytes_(kSize) {}

  // The bytes from pos on, as many as a header and its name can take.
  std::span<const std::uint8_t> at(std::int64_t pos) {
    const std::int64_t want = std::min(kHeaderMax, end_ - pos);
    if (pos < start_ || pos + want > start_ + filled_) fill(pos);
    const std::int64_t have = std::min(want, start_ + filled_ - pos);
    return {bytes_.data() + (pos - start_),
            static_cast<std::size_t>(std::max<std::int64_t>(have, 0))};
  }

 private:
  static constexpr std::int64_t kSize = 1 << 20;

  void fill(std::int64_t pos) {
    source_.SetPosition(pos);
    start_ = pos;
    filled_ = 0;
    while (filled_ < kSize) {
      const std::int64_t n = source_.Read(bytes_.data() + filled_, kSize - filled_);
      if (n <= 0) break;
      filled_ += n;
    }
  }

  TStream& source_;
  std::int64_t end_;                 // the input's end
  std::vector<std::uint8_t> bytes_;  // the window
  std::int64_t start_ = 0;           // stream position of bytes_[0]
  std::int64_t filled_ = 0;          // bytes of the window read
};

// TotalSize as the writer makes it over entries copied in this order.
std::int32_t TotalOf(std::int64_t sum, const std::vector<ArchiveEntry>& entries) {
  std::vector<WrittenEntry> last;
  if (!entries.empty()) {
    last.push_back(WrittenEntry{});
    last.back().header.OriginalSize = entries.back().original_size;
  }
  return writer_rules::FinalTotal(std::min<std::int64_t>(sum, writer_rules::kMaxLongint), last);
}

// Takes what a decoding writes and keeps its byte sum: a stored entry's
// checksum is never tested by its expansion, but a recovery must know it
// whole before it takes it.
class SummingSink : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    for (std::int64_t i = 0; i < count; ++i) sum_ += b[i];
    return count;
  }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return 0; }
  std::string Describe() const override { return "checksum"; }
  std::uint32_t sum() const { return sum_; }

 private:
  std::uint32_t sum_ = 0;
};

class Scan {
 public:
  Scan(TStream& source, const RecoverOptions& options)
      : source_(source), start_(source.Position()), end_(source.Size()), window_(source, end_) {
    archiver_.Key = options.key;
  }

  RecoverReport run() {
    read_header();
    std::int64_t pos = report_.header_sound ? start_ + std::int64_t{kArchiveHeaderSize} : start_;
    chain_ = pos;
    while (pos < end_) pos = step(pos);
    close_lost(end_);
    std::int64_t sum = 0;
    for (const ArchiveEntry& e : report_.recovered) sum += e.original_size;
    report_.total_size = TotalOf(sum, report_.recovered);
    settle_key_failures();
    report_.damaged_entries = report_.skipped.size();
    for (const LostBytes& b : report_.lost) {
      // A damaged archive header alone loses no entry.
      if (b.offset == start_ && b.size <= std::int64_t{kArchiveHeaderSize}) continue;
      auto at = [&b](const SkippedCandidate& s) { return s.offset == b.offset; };
      if (std::none_of(report_.skipped.begin(), report_.skipped.end(), at)) {
        ++report_.damaged_entries;
      }
    }
    return std::move(report_);
  }

 private:
  // A locked entry whose data is damaged fails as a wrong key does; once
  // another locked entry decoded under the key, the key is right.
  void settle_key_failures() {
    const auto& got = report_.recovered;
    if (std::none_of(got.begin(), got.end(), [](const ArchiveEntry& e) { return e.locked; })) {
      return;
    }
    report_.worst = EntryResult::kOk;
    for (SkippedCandidate& s : report_.skipped) {
      if (s.result == EntryResult::kKey) s.result = EntryResult::kDamaged;
      report_.worst = std::max(report_.worst, s.result);
    }
  }

  void read_header() {
    report_.info.start = start_;
    report_.info.size = end_ - start_;
    try {
      ArchiveWalk walk(archiver_, source_);
      report_.info = walk.info();
      report_.header_sound = true;
    } catch (const ENotAnArchive&) {
      throw;
    } catch (const Exception& e) {
      report_.header_damage = WellFormedUtf8(e.Message());
    }
  }

  std::optional<ArchiveEntry> sound_at(std::int64_t pos) {
    return sound_entry_header(window_.at(pos), pos, SoundHeaderLimits{.archive_end = end_});
  }

  // Looks at pos; returns where to look next.
  std::int64_t step(std::int64_t pos) {
    std::optional<ArchiveEntry> e = sound_at(pos);
    if (!e) {
      open_lost(pos);
      return pos + 1;
    }
    std::int64_t next = e->data_offset + std::int64_t{e->packed_size};
    std::string why;
    const EntryResult result = decode(*e, pos == chain_ && (next >= end_ || sound_at(next)), why);
    if (result == EntryResult::kOk) {
      if (next < end_ && !sound_at(next)) trim(*e);
      next = e->data_offset + std::int64_t{e->packed_size};
      close_lost(pos);
      report_.recovered.push_back(std::move(*e));
      chain_ = next;
      return next;
    }
    open_lost(pos);
    report_.worst = std::max(report_.worst, result);
    report_.skipped.push_back(SkippedCandidate{pos, e->stored_name, result, std::move(why)});
    // A sound header right after its data vouches for the sizes: the
    // damage is in the data alone, and nothing inside it is looked at.
    if (pos == chain_ && (next >= end_ || sound_at(next))) {
      chain_ = next;
      return next;
    }
    return pos + 1;
  }

  // A decoder stops at the original size and a wrong packed size too large
  // goes unseen; when no sound header follows the data, the first sound
  // header inside it where the data still decodes whole ends the entry.
  void trim(ArchiveEntry& e) {
    for (std::int64_t q = e.data_offset + 1; q < e.data_offset + e.packed_size; ++q) {
      if (!sound_at(q)) continue;
      ArchiveEntry shorter = e;
      shorter.packed_size = static_cast<std::int32_t>(q - e.data_offset);
      std::string why;
      if (decode(shorter, false, why) == EntryResult::kOk) {
        report_.resized.push_back(
            ResizedEntry{e.header_offset, e.packed_size, shorter.packed_size});
        e = std::move(shorter);
        return;
      }
    }
  }

  // expand_entry tests a stored entry's sum by the readers' rule. chained:
  // the entry stands where the chain leads and a sound header or the end
  // follows it, so it is taken as the readers take it; a candidate found by
  // scanning must earn its place by its sum even where the rule leaves it
  // untested (0, or locked).
  EntryResult decode(const ArchiveEntry& e, bool chained, std::string& why) {
    SummingSink sink;
    try {
      source_.SetPosition(e.data_offset);
      expand_entry(archiver_, report_.info, e, source_, sink);
      if (e.method != Method::kStored || chained ||
          sink.sum() == static_cast<std::uint32_t>(e.checksum)) {
        return EntryResult::kOk;
      }
      why = "Bad checksum of stored data";
      return EntryResult::kDamaged;
    } catch (const Exception& x) {
      why = WellFormedUtf8(x.Message());
      return result_of(x);
    } catch (const std::exception& x) {
      why = x.what();
      return result_of(x);
    }
  }

  void open_lost(std::int64_t pos) {
    if (lost_from_ < 0) lost_from_ = pos;
  }
  void close_lost(std::int64_t pos) {
    if (lost_from_ >= 0) report_.lost.push_back(LostBytes{lost_from_, pos - lost_from_});
    lost_from_ = -1;
  }

  TStream& source_;
  std::int64_t start_;  // the archive header's position
  std::int64_t end_;    // the input's end
  TArchiver archiver_;  // the header reader and the decoder, under the key
  ScanWindow window_;
  RecoverReport report_;
  std::int64_t lost_from_ = -1;  // start of bytes no entry covers so far; -1: none
  std::int64_t chain_ = -1;      // where the chain of entries leads next
};

bool SameFile(const TFileStream& input, const std::string& output) {
  std::optional<HostFileInfo> in = QueryOpenHostFile(input.Handle());
  std::optional<HostFileInfo> out = QueryHostFile(output);
  return in && out && in->device == out->device && in->file_id == out->file_id;
}

// The input's own archive header over out's, with the TotalSize made right.
void KeepInputHeader(TStream& input, const RecoverReport& report, TStream& out) {
  std::uint8_t raw[kArchiveHeaderSize];
  input.SetPosition(report.info.start);
  input.ReadBuffer(raw, kArchiveHeaderSize);
  TArchiveHeader header = DecodeArchiveHeader(raw);
  header.TotalSize = report.total_size;
  EncodeArchiveHeader(header, raw);
  const std::int64_t end = out.Position();
  out.SetPosition(0);
  out.WriteBuffer(raw, kArchiveHeaderSize);
  out.SetPosition(end);
}

}  // namespace

RecoverReport scan_archive(TStream& source, const RecoverOptions& options) {
  return Scan(source, options).run();
}

RecoverReport recover_archive(const std::string& source_path, const std::string& output_path,
                              const RecoverOptions& options) {
  std::unique_ptr<TFileStream> input = open_archive(source_path);
  if (SameFile(*input, output_path)) {
    throw EFCreateError("\"" + output_path +
                        "\" is the archive being recovered; write the recovery elsewhere");
  }
  RecoverReport report = scan_archive(*input, options);
  AtomicOutput out(output_path);
  {
    WriteOptions w;
    w.threads = 1;
    w.locked_header = std::any_of(report.recovered.begin(), report.recovered.end(),
                                  [](const ArchiveEntry& e) { return e.lock_mode > 0; });
    Writer writer(out.stream(), std::move(w));
    for (const ArchiveEntry& e : report.recovered) writer.copy_stored(e, *input);
    writer.finish();
  }
  if (report.header_sound) KeepInputHeader(*input, report, out.stream());
  // Closed first: Windows replaces no file that is still open.
  input.reset();
  out.Commit();
  return report;
}

}  // namespace kolt::api
