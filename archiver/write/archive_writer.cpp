// SPDX-License-Identifier: MIT
// ArchiveWriter: entries stream from their source into the archive; the
// entry header is patched once the coded size and checksum are known.
// The choices it shares with the parallel writer are in writer_rules.
#include "archiver/write/archive_writer.h"

#include <algorithm>

#include "archiver/write/auto_choice.h"
#include "archiver/write/writer_rules.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/host_files.h"

namespace kolt {
namespace {

using writer_rules::kMaxLongint;

// Hands the source's bytes through, counting them (for the shrink check
// and the whole-run progress).
class CountingSource : public TStream {
 public:
  explicit CountingSource(TStream& inner) : inner_(inner) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    std::int64_t n = inner_.Read(buffer, count);
    if (n > 0) {
      delivered += n;
      if (on_read) on_read(n);
    }
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  // Seeking back does not lower delivered: bytes read again count again, so a user of the counter
  // must take the difference over its own run.
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    return inner_.Seek(offset, origin);
  }
  std::int64_t Size() override { return inner_.Size(); }
  std::string Describe() const override { return inner_.Describe(); }

  std::int64_t delivered = 0;                 // bytes handed out so far
  std::function<void(std::int64_t)> on_read;  // progress, when wanted

 private:
  TStream& inner_;  // the entry's source
};

}  // namespace

// The archive header is written here, before any entry; start_ keeps its position for Finish to
// patch.
ArchiveWriter::ArchiveWriter(TStream& out, Options options)
    : out_(out), options_(std::move(options)) {
  coder_.Key = options_.key;
  coder_.OnShowProgress = options_.progress;
  start_ = writer_rules::WriteStartHeader(out_, options_.method, options_.key);
}

// The file is queried before and after its data is read. A different size or time stamp, or a file
// that is gone by then, brings the warning; the entry stays in the archive.
void ArchiveWriter::AddFile(const std::string& host_path, std::string_view entry_name) {
  std::optional<HostFileInfo> st = QueryHostFile(host_path);
  if (!st || !st->regular) {
    throw EFOpenError("Cannot open file \"" + host_path + "\". Not a regular file");
  }
  if (st->size > kMaxLongint) {
    throw WriterError("\"" + host_path + "\" is larger than 2,147,483,647 bytes");
  }
  std::unique_ptr<HostFile> data = writer_rules::OpenSource(host_path);
  bool unchanged = WriteEntry(*data, data->Size(), entry_name, st->dos_date_time, st->attributes);
  // Growth is reported once, whichever check saw it.
  std::optional<HostFileInfo> after = QueryHostFile(host_path);
  if (unchanged &&
      (!after || after->size != st->size || after->dos_date_time != st->dos_date_time)) {
    Warn(host_path);
  }
}

void ArchiveWriter::AddStream(TStream& data, std::string_view entry_name,
                              std::uint32_t dos_date_time, std::uint16_t attributes) {
  // The entry begins at the stream's present position: a stream of 1000 bytes standing at 200
  // gives an entry of 800.
  std::int64_t size = data.Size() - data.Position();
  if (size > kMaxLongint) throw WriterError("Entry data larger than 2,147,483,647 bytes");
  WriteEntry(data, size, entry_name, dos_date_time, attributes);
}

void ArchiveWriter::Warn(const std::string& subject) {
  if (options_.warning) options_.warning(subject, kFileChangedText);
}

// Without a gain, out_ is put back where it stood, but the bytes already written stay there until
// the caller overwrites or cuts them.
std::optional<std::int64_t> ArchiveWriter::TryMethod(TStream& data, std::int64_t data_start,
                                                     std::int64_t size, std::uint8_t method,
                                                     std::uint32_t& checksum) {
  data.SetPosition(data_start);
  // The cast is unchecked: data must be the CountingSource that WriteEntry makes.
  auto& counted = static_cast<CountingSource&>(data);
  const std::int64_t before = counted.delivered;
  std::int64_t out_start = out_.Position();
  try {
    coder_.RunCodec(out_, data, static_cast<std::int32_t>(size), 0, method, checksum, false, false,
                    options_.lh5_level);
  } catch (const EUnableToCompress&) {
    out_.SetPosition(out_start);
    return std::nullopt;
  }
  std::int64_t got = counted.delivered - before;
  // Tested before the coded size is judged: input that ended early codes to fewer bytes and could
  // pass for a gain.
  if (got < size) writer_rules::ThrowShrank(data.Describe(), got, size);
  std::int64_t coded = out_.Position() - out_start;
  // Equal size gains nothing and would cost decoding time.
  if (coded >= size) {
    out_.SetPosition(out_start);
    return std::nullopt;
  }
  return coded;
}

// Reserves room for the header, writes the name, then codes every candidate at the same data
// position, each over the one before. The smallest result is kept or made again, or the data is
// stored plain if none gained; then the header is patched. The totals and entries_ change only
// after that, so an entry that raises is not counted.
bool ArchiveWriter::WriteEntry(TStream& source, std::int64_t size, std::string_view entry_name,
                               std::uint32_t dos_date_time, std::uint16_t attributes) {
  if (finished_) throw WriterError("Archive already finished");
  ShortString name = writer_rules::StoredName(entry_name);
  writer_rules::CheckTotal(total_, size, entry_name);

  const std::int64_t source_start = source.Position();
  const std::vector<std::uint8_t> methods = auto_choice::EntryCandidates(
      options_.method, size, [&](std::int64_t pos, std::uint8_t* buffer, std::int64_t n) {
        // Sampling reads source itself, not the counting wrapper, so it adds nothing to the
        // progress; positions are relative to the entry's start.
        source.SetPosition(source_start + pos);
        return source.Read(buffer, std::min(n, size - pos));
      });
  source.SetPosition(source_start);
  const std::int64_t weight = writer_rules::ProgressWeight(methods.size());

  CountingSource data(source);
  if (options_.bytes_done) {
    data.on_read = [this, weight](std::int64_t n) {
      // units_ holds bytes times weight, so that several runs over the same input share the
      // entry's progress; dividing by kProgressShares turns it back into bytes.
      units_ += n * weight;
      options_.bytes_done(units_ / writer_rules::kProgressShares);
    };
  }
  const std::int64_t units_before = units_;
  std::string subject = source.Describe().empty() ? std::string(entry_name) : source.Describe();

  const std::int64_t header_pos = out_.Position();
  std::uint8_t raw[kEntryHeaderSize] = {};
  out_.WriteBuffer(raw, kEntryHeaderSize);  // patched below
  out_.WriteBuffer(name.data(), static_cast<std::int64_t>(name.size()));
  const std::int64_t data_pos = out_.Position();

  // Stored is the result to beat, at the full size; it wins when there are no candidates or none
  // of them gains.
  std::uint8_t best_method = kMethodStored;
  std::int64_t best_size = size;
  std::uint32_t best_sum = 0;
  std::uint8_t last_written = kMethodStored;
  std::int64_t tried = 0;
  for (std::uint8_t method : methods) {
    out_.SetPosition(data_pos);
    std::uint32_t sum = 0;
    std::optional<std::int64_t> coded = TryMethod(data, source_start, size, method, sum);
    // A candidate stopped by its budget has its whole share done.
    units_ = units_before + ++tried * size * weight;
    // Names the method whose whole output now lies at data_pos; stored means none does. If the
    // first candidate codes 1000 bytes to 400 and the second to 500, or fails, the first is best
    // but overwritten and must be coded again. If the second gives 300, its bytes are already in
    // place.
    last_written = coded ? method : static_cast<std::uint8_t>(kMethodStored);
    if (coded && writer_rules::Beats(*coded, best_size)) {
      best_method = method;
      best_size = *coded;
      best_sum = sum;
    }
  }
  data.on_read = nullptr;  // a second coding of the winner is no new progress

  out_.SetPosition(data_pos);
  if (best_method == kMethodStored) {
    // One pass copies and sums (the stored checksum is not tested, but a
    // correct one is cheap here).
    data.SetPosition(source_start);
    std::uint32_t sum = 0;
    std::vector<std::uint8_t> chunk(65536);
    for (std::int64_t left = size; left > 0;) {
      auto want = std::min<std::int64_t>(left, 65536);
      std::int64_t n = data.Read(chunk.data(), want);
      // With 400 of 1000 bytes still missing, the error reports 600 read.
      if (n <= 0) writer_rules::ThrowShrank(subject, size - left, size);
      out_.WriteBuffer(chunk.data(), n);
      // The checksum is the plain sum of the bytes, modulo 2^32: bytes 200 and 100 give 300.
      for (std::int64_t i = 0; i < n; ++i) sum += chunk[static_cast<std::size_t>(i)];
      left -= n;
    }
    best_sum = sum;
    // With no candidates no run has reported progress, so the whole entry is counted here in one
    // step.
    if (tried == 0 && options_.bytes_done) {
      units_ += size * writer_rules::kProgressShares;
      options_.bytes_done(units_ / writer_rules::kProgressShares);
    }
  } else if (last_written != best_method) {
    // The size and checksum kept from the winner's first run go into the header; this sum is
    // dropped.
    std::uint32_t sum = 0;
    TryMethod(data, source_start, size, best_method, sum);
  } else {
    out_.SetPosition(data_pos + best_size);
  }
  TEntryHeader header = writer_rules::EntryHeader(name, dos_date_time, attributes, size,
                                                  best_method, best_size, best_sum, options_.key);

  // The position returns here after the patch, since the next entry starts where out_ stands.
  // After attempts of 500 and then 300 bytes, 200 stray bytes are cut off; the archive must
  // therefore be the last thing in out_.
  const std::int64_t end = data_pos + best_size;
  out_.SetPosition(header_pos);
  EncodeEntryHeader(header, raw);
  out_.WriteBuffer(raw, kEntryHeaderSize);
  out_.SetPosition(end);
  // An earlier, longer attempt may have left bytes past the end.
  if (out_.Size() > end) out_.SetSize(end);

  total_ += size;
  entries_.push_back({name, header});

  // Data past the recorded size: the source grew while it was read.
  std::uint8_t extra = 0;
  // One byte read past the recorded size tells whether the source grew; false is returned then, so
  // AddFile does not warn a second time.
  data.SetPosition(source_start + size);
  bool grew = data.Read(&extra, 1) > 0;
  if (grew) Warn(subject);
  return !grew;
}

// Nothing is decoded or tried, so options_.method and the key play no part; the original size
// still counts toward the total that CopyRawEntry is given.
void ArchiveWriter::AddRaw(TStream& source, const TEntryHeader& header, const ShortString& name) {
  if (finished_) throw WriterError("Archive already finished");
  writer_rules::CopyRawEntry(out_, source, header, name, total_);
  total_ += header.OriginalSize;
  TEntryHeader h = header;
  h.NameLength = static_cast<std::uint16_t>(name.size());
  entries_.push_back({name, h});
}

// A second call does nothing, while adding an entry after the first raises WriterError.
void ArchiveWriter::Finish() {
  if (finished_) return;
  finished_ = true;
  writer_rules::WriteFinalHeader(out_, start_, options_.method, options_.key, total_, entries_);
}

}  // namespace kolt
