// ArchiveWriter: entries stream from their source into the archive; the
// entry header is patched once the coded size and checksum are known.
//
// Empty entries and TotalSize: the expansion stops before an entry once the
// original sizes it has counted reach TotalSize. If the last entry is empty
// (or all are), the count before it already equals the plain sum, and it
// would be lost. Finish() therefore writes the sum plus one in that case:
// the count never reaches the total before any entry, and after the last
// one the stream simply ends.
#include "archiver/archive_writer.h"

#include <algorithm>
#include <cctype>

#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/host_files.h"

namespace kolt {
namespace {

constexpr std::int64_t kMaxLongint = 2147483647;

std::uint32_t AddChecksumKey(std::uint32_t sum, std::int32_t key) {
  return sum + static_cast<std::uint32_t>(key);
}

}  // namespace

std::optional<WriteMethod> ParseWriteMethod(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "non" || lower == "stored" || lower == "store") return WriteMethod::kStored;
  if (lower == "rle") return WriteMethod::kRle;
  if (lower == "lzh") return WriteMethod::kLzh;
  if (lower == "lh5") return WriteMethod::kLh5;
  if (lower == "auto") return WriteMethod::kAuto;
  return std::nullopt;
}

ArchiveWriter::ArchiveWriter(TStream& out, Options options)
    : out_(out), options_(std::move(options)) {
  coder_.Key = options_.key;
  coder_.OnShowProgress = options_.progress;
  start_ = out_.Position();
  TArchiveHeader header;
  coder_.InitArchiveHeader(header, ShortString(kMethodIdentifiers[MethodIdOf()]), caMulti, 0);
  std::uint8_t raw[kArchiveHeaderSize];
  EncodeArchiveHeader(header, raw);
  out_.WriteBuffer(raw, kArchiveHeaderSize);
}

std::size_t ArchiveWriter::MethodIdOf() const {
  switch (options_.method) {
    case WriteMethod::kStored:
      return kMethodStored;
    case WriteMethod::kRle:
      return kMethodRle;
    case WriteMethod::kLzh:
      return kMethodLzh;
    case WriteMethod::kLh5:
    case WriteMethod::kAuto:
      return kMethodLh5;
  }
  return kMethodStored;
}

void ArchiveWriter::AddFile(const std::string& host_path, std::string_view entry_name) {
  std::optional<HostFileInfo> st = QueryHostFile(host_path);
  if (!st || !st->regular) {
    throw EFOpenError("Cannot open file \"" + host_path + "\". Not a regular file");
  }
  if (st->size > kMaxLongint) {
    throw WriterError("\"" + host_path + "\" is larger than 2,147,483,647 bytes");
  }
  TFileStream data(host_path, TFileStream::Mode::kOpenRead, true);
  WriteEntry(data, data.Size(), entry_name, st->dos_date_time, st->attributes);
}

void ArchiveWriter::AddStream(TStream& data, std::string_view entry_name,
                              std::uint32_t dos_date_time, std::uint16_t attributes) {
  std::int64_t size = data.Size() - data.Position();
  if (size > kMaxLongint) throw WriterError("Entry data larger than 2,147,483,647 bytes");
  WriteEntry(data, size, entry_name, dos_date_time, attributes);
}

std::optional<std::int64_t> ArchiveWriter::TryMethod(TStream& data, std::int64_t data_start,
                                                     std::int64_t size, std::uint8_t method,
                                                     std::uint32_t& checksum) {
  data.SetPosition(data_start);
  std::int64_t out_start = out_.Position();
  try {
    coder_.RunCodec(out_, data, static_cast<std::int32_t>(size), 0, method, checksum, false, false);
  } catch (const EUnableToCompress&) {
    out_.SetPosition(out_start);
    return std::nullopt;
  }
  std::int64_t coded = out_.Position() - out_start;
  // Equal size gains nothing and would cost decoding time.
  if (coded >= size) {
    out_.SetPosition(out_start);
    return std::nullopt;
  }
  return coded;
}

void ArchiveWriter::WriteEntry(TStream& data, std::int64_t size, std::string_view entry_name,
                               std::uint32_t dos_date_time, std::uint16_t attributes) {
  if (finished_) throw WriterError("Archive already finished");
  if (entry_name.size() > ShortString::kCapacity) {
    throw WriterError("Entry name longer than 255 bytes: \"" + std::string(entry_name) + "\"");
  }
  // One below the largest Longint, so Finish() can always add one.
  if (total_ + size > kMaxLongint - 1) {
    throw WriterError("Archive total would exceed 2,147,483,647 bytes at \"" +
                      std::string(entry_name) + "\"");
  }
  ShortString name(entry_name);
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '/') name[i] = '\\';
  }

  TEntryHeader header;
  header.NameLength = static_cast<std::uint16_t>(name.size());
  header.DateTime = dos_date_time;
  header.Attributes = attributes;
  header.OriginalSize = static_cast<std::int32_t>(size);

  const std::int64_t header_pos = out_.Position();
  std::uint8_t raw[kEntryHeaderSize] = {};
  out_.WriteBuffer(raw, kEntryHeaderSize);  // patched below
  out_.WriteBuffer(name.data(), static_cast<std::int64_t>(name.size()));
  const std::int64_t data_pos = out_.Position();
  const std::int64_t source_start = data.Position();

  std::vector<std::uint8_t> candidates;
  switch (options_.method) {
    case WriteMethod::kStored:
      break;
    case WriteMethod::kRle:
      candidates = {kMethodRle};
      break;
    case WriteMethod::kLzh:
      candidates = {kMethodLzh};
      break;
    case WriteMethod::kLh5:
      candidates = {kMethodLh5};
      break;
    case WriteMethod::kAuto:
      // The usual winner goes last, so it rarely has to be coded twice.
      candidates = {kMethodRle, kMethodLzh, kMethodLh5};
      break;
  }

  std::uint8_t best_method = kMethodStored;
  std::int64_t best_size = size;
  std::uint32_t best_sum = 0;
  std::uint8_t last_written = kMethodStored;
  for (std::uint8_t method : candidates) {
    out_.SetPosition(data_pos);
    std::uint32_t sum = 0;
    std::optional<std::int64_t> coded = TryMethod(data, source_start, size, method, sum);
    last_written = coded ? method : static_cast<std::uint8_t>(kMethodStored);
    if (coded && *coded < best_size) {
      best_method = method;
      best_size = *coded;
      best_sum = sum;
    }
  }

  out_.SetPosition(data_pos);
  if (best_method == kMethodStored) {
    data.SetPosition(source_start);
    if (size > 0) out_.CopyFrom(data, size);
    std::uint32_t sum = 0;
    // The stored checksum is not tested, but a correct one costs one pass.
    data.SetPosition(source_start);
    std::vector<std::uint8_t> chunk(65536);
    for (std::int64_t left = size; left > 0;) {
      auto n = static_cast<std::int64_t>(std::min<std::int64_t>(left, 65536));
      data.ReadBuffer(chunk.data(), n);
      for (std::int64_t i = 0; i < n; ++i) sum += chunk[static_cast<std::size_t>(i)];
      left -= n;
    }
    best_sum = sum;
    header.LockMode = 0;
  } else {
    if (last_written != best_method) {
      std::uint32_t sum = 0;
      TryMethod(data, source_start, size, best_method, sum);
    } else {
      out_.SetPosition(data_pos + best_size);
    }
    header.LockMode = options_.key != 0 ? 2 : 0;
    if (options_.key != 0) best_sum = AddChecksumKey(best_sum, options_.key);
  }
  header.Method = best_method;
  header.CompressedSize = static_cast<std::int32_t>(best_size);
  header.Checksum = static_cast<std::int32_t>(best_sum);

  const std::int64_t end = data_pos + best_size;
  out_.SetPosition(header_pos);
  EncodeEntryHeader(header, raw);
  out_.WriteBuffer(raw, kEntryHeaderSize);
  out_.SetPosition(end);
  // An earlier, longer attempt may have left bytes past the end.
  if (out_.Size() > end) out_.SetSize(end);

  total_ += size;
  entries_.push_back({name, header});
}

void ArchiveWriter::Finish() {
  if (finished_) return;
  finished_ = true;
  std::int64_t total = total_;
  if (entries_.empty() || entries_.back().header.OriginalSize == 0) {
    total = std::min<std::int64_t>(total + 1, kMaxLongint);
  }
  std::int64_t end = out_.Position();
  TArchiveHeader header;
  coder_.InitArchiveHeader(header, ShortString(kMethodIdentifiers[MethodIdOf()]), caMulti,
                           static_cast<std::int32_t>(total));
  std::uint8_t raw[kArchiveHeaderSize];
  EncodeArchiveHeader(header, raw);
  out_.SetPosition(start_);
  out_.WriteBuffer(raw, kArchiveHeaderSize);
  out_.SetPosition(end);
}

}  // namespace kolt
