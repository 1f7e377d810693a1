// The reader's walk follows the expansion's loop step for step: the same
// header readers, the same end (a short header or the archive's total
// size reached) and the same refusal of negative sizes.
#include "archiver/api/archive_reader.h"

#include "platform/cp1252.h"

namespace kolt::api {

// The high word holds the date (7 bits of years since 1980, 4 of month, 5 of day), the low word
// the time (5 bits of hour, 6 of minute, 5 of two-second steps). 0x5A2F6B5D gives 2025-01-15
// 13:26:58. Fields are not range-checked: a zero stamp yields month 0 and day 0.
DosDateTime UnpackDosDateTime(std::uint32_t packed) {
  unsigned date = packed >> 16, time = packed & 0xFFFF;
  DosDateTime t;
  t.year = 1980 + static_cast<int>(date >> 9);
  t.month = static_cast<int>((date >> 5) & 0x0F);
  t.day = static_cast<int>(date & 0x1F);
  t.hour = static_cast<int>(time >> 11);
  t.minute = static_cast<int>((time >> 5) & 0x3F);
  t.second = static_cast<int>(time & 0x1F) * 2;
  return t;
}

static_assert(std::input_iterator<ArchiveReader::Iterator>);
static_assert(std::sentinel_for<std::default_sentinel_t, ArchiveReader::Iterator>);

namespace {

// Host paths are UTF-8 inside the platform layer, on every host.
std::string HostPathText(const std::filesystem::path& file) {
  std::u8string text = file.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace

ArchiveReader::ArchiveReader(const std::filesystem::path& file)
    : owned_(std::make_unique<TFileStream>(HostPathText(file), TFileStream::Mode::kOpenRead, true)),
      stream_(*owned_) {
  Open();
}

ArchiveReader::ArchiveReader(TStream& stream) : stream_(stream) {
  Open();
}

// Leaves the stream just past the archive header and keeps that position, where the first entry
// header is expected.
void ArchiveReader::Open() {
  archiver_.ReadArchiveHeader(stream_, header_, id_);
  first_entry_ = stream_.Position();
}

// Reads the first entry header at once, so construction can already throw or reach the end.
ArchiveReader::Iterator::Iterator(ArchiveReader* reader, std::int64_t first)
    : reader_(reader), next_(first) {
  ++*this;
}

ArchiveReader::Iterator& ArchiveReader::Iterator::operator++() {
  if (reader_ == nullptr) return *this;
  TStream& stream = reader_->stream_;
  // Expand moves the same stream, so each step seeks to its own header position first.
  stream.SetPosition(next_);
  TEntryHeader h;
  ShortString name;
  // counted_ holds the sizes of the entries already given: with TotalSize 100 and sizes 60, 60 and
  // 10, the first two are given and the third ends the walk at 120.
  if (!reader_->archiver_.ReadEntryHeader(stream, h, name) ||
      counted_ >= reader_->header_.TotalSize) {
    reader_ = nullptr;
    return *this;
  }
  // A negative packed size would move next_ backwards. The reader is dropped before the throw, so
  // a further increment does nothing.
  if (h.OriginalSize < 0 || h.CompressedSize < 0) {
    std::string text = AnsiToUtf8(name.view());
    reader_ = nullptr;
    throw EDamagedEntryHeader("Damaged entry header: negative size for \"" + text + "\"");
  }
  entry_.stored_name = name.str();
  entry_.name = AnsiToUtf8(name.view());
  entry_.original_size = h.OriginalSize;
  entry_.compressed_size = h.CompressedSize;
  entry_.method = static_cast<Method>(h.Method);
  entry_.dos_date_time = h.DateTime;
  entry_.attributes = h.Attributes;
  entry_.locked = h.LockMode > 0;
  entry_.checksum = h.Checksum;
  entry_.lock_mode = h.LockMode;
  entry_.data_position = stream.Position();
  next_ = entry_.data_position + h.CompressedSize;
  // Added as unsigned because signed overflow is undefined; 2147483647 plus 1 wraps to
  // -2147483648.
  counted_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(counted_) +
                                       static_cast<std::uint32_t>(h.OriginalSize));
  return *this;
}

std::vector<ArchiveEntry> ArchiveReader::Entries() {
  std::vector<ArchiveEntry> all;
  for (const ArchiveEntry& e : *this) all.push_back(e);
  return all;
}

void ArchiveReader::Expand(const ArchiveEntry& entry, TStream& dest) {
  stream_.SetPosition(entry.data_position);
  archiver_.ExpandEntry(dest, stream_, entry.compressed_size, entry.original_size, entry.checksum,
                        static_cast<std::uint8_t>(entry.method), id_, entry.lock_mode);
}

// If Expand throws, the partly filled buffer is discarded with dest.
std::vector<std::uint8_t> ArchiveReader::Read(const ArchiveEntry& entry) {
  TMemoryStream dest;
  Expand(entry, dest);
  return std::move(dest.Bytes());
}

}  // namespace kolt::api
