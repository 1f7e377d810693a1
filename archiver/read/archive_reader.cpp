// SPDX-License-Identifier: MIT
#include "archiver/api/archive_reader.h"

#include <algorithm>

#include "platform/host_files.h"

namespace kolt::api {

// Gives entry-by-entry access to an archive over one stream, either opened here or supplied by the
// caller. Construction reads the archive header; iteration, lookup and checking then each go back
// to its recorded start, while expansion seeks straight to an entry's data. All of them share one
// stream position and one component.
static_assert(std::input_iterator<ArchiveReader::Iterator>);
static_assert(std::sentinel_for<std::default_sentinel_t, ArchiveReader::Iterator>);

// stream_ refers into owned_, so owned_ must be declared, and thus initialized, first.
ArchiveReader::ArchiveReader(const std::filesystem::path& file)
    : owned_(open_archive(FsText(file))), stream_(*owned_) {
  info_ = ArchiveWalk(archiver_, stream_).info();
}

ArchiveReader::ArchiveReader(TStream& stream) : stream_(stream) {
  info_ = ArchiveWalk(archiver_, stream_).info();
}

ArchiveReader::Iterator::Iterator(ArchiveReader* reader) : reader_(reader) {
  reader_->stream_.SetPosition(reader_->info_.start);
  walk_ = std::make_unique<ArchiveWalk>(reader_->archiver_, reader_->stream_);
  // Loads the first entry, so a damaged first header already throws here.
  ++*this;
}

ArchiveReader::Iterator& ArchiveReader::Iterator::operator++() {
  if (walk_ == nullptr) return *this;
  entry_ = walk_->next();
  if (entry_ == nullptr) {
    // The verdict is saved before the walk is destroyed; with walk_ null, a further increment does
    // nothing, even after the throw below.
    WalkVerdict verdict = walk_->verdict();
    reader_->verdict_ = verdict;
    walk_.reset();
    // A damaged header is met while iterating, as the expansion meets it;
    // the other ends are the verdict's.
    if (verdict.header_damaged) throw EDamagedEntryHeader(verdict.damage);
  }
  return *this;
}

std::vector<ArchiveEntry> ArchiveReader::entries() {
  std::vector<ArchiveEntry> all;
  for (const ArchiveEntry& e : *this) all.push_back(e);
  return all;
}

namespace {

// '/' and '\' are one separator here, as in patterns; both are ASCII, so
// the stored bytes can be changed in place.
std::string WithBackslashes(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

}  // namespace

std::optional<ArchiveEntry> ArchiveReader::find(const std::string& utf8_name) {
  TStringList wanted;
  wanted.Add(ShortString(WithBackslashes(stored_name_of(utf8_name))));
  for (const ArchiveEntry& e : *this) {
    // A match ends the walk early, leaving verdict_ as it was.
    if (ListContains(wanted, ShortString(WithBackslashes(e.stored_name)))) return e;
  }
  return std::nullopt;
}

std::int64_t ArchiveReader::expand(const ArchiveEntry& entry, TStream& dest) {
  stream_.SetPosition(entry.data_offset);
  return expand_entry(archiver_, info_, entry, stream_, dest);
}

std::vector<std::uint8_t> ArchiveReader::read(const ArchiveEntry& entry) {
  TMemoryStream dest;
  expand(entry, dest);
  return std::move(dest.Bytes());
}

CheckReport ArchiveReader::check(const CheckOptions& options, const EntryReport& on_entry) {
  // check_archive takes the stream's current position as the archive's start.
  stream_.SetPosition(info_.start);
  CheckOptions with_key = options;
  // A key of 0 in the options means the reader's own key.
  if (with_key.key == 0) with_key.key = archiver_.Key;
  CheckReport report = check_archive(stream_, with_key, on_entry);
  verdict_ = report.walk;
  return report;
}

}  // namespace kolt::api
