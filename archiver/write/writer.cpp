// SPDX-License-Identifier: MIT
#include "archiver/api/writer.h"

#include <mutex>
#include <optional>

#include "archiver/write/archive_copy.h"
#include "archiver/write/archive_writer.h"
#include "archiver/write/parallel_writer.h"

namespace kolt::api {
namespace {

// A caller's stream as a pool's entry input: the candidates of one entry
// read it one at a time, each at its own positions.
class StreamEntryInput : public EntryInput {
 public:
  StreamEntryInput(TStream& data, std::int64_t start, std::int64_t size)
      : data_(data), start_(start), size_(size) {}
  std::int64_t Size() const override { return size_; }
  std::int64_t ReadAt(std::int64_t pos, void* buffer, std::int64_t n) override {
    // Held over the seek and the read together, or another candidate could move data_ between
    // them. pos counts from the entry's first byte: with start_ at 100, pos 20 reads from 120.
    std::lock_guard lock(mutex_);
    data_.SetPosition(start_ + pos);
    return data_.Read(buffer, n);
  }
  std::string Describe() const override { return data_.Describe(); }

 private:
  TStream& data_;           // the caller's
  std::int64_t start_ = 0;  // where the entry's bytes begin
  std::int64_t size_ = 0;   // how many it records
  std::mutex mutex_;        // one reader at a time moves data_
};

TEntryHeader StoredHeader(const ArchiveEntry& e) {
  TEntryHeader h;
  h.NameLength = static_cast<std::uint16_t>(e.stored_name.size());
  h.DateTime = e.dos_date_time;
  h.Attributes = e.attributes;
  h.OriginalSize = e.original_size;
  h.CompressedSize = e.packed_size;
  h.Method = static_cast<std::uint8_t>(e.method);
  h.Checksum = e.checksum;
  h.LockMode = e.lock_mode;
  return h;
}

}  // namespace

struct Writer::impl {
  impl(TStream& o, WriteOptions opts) : out(o), options(std::move(opts)), copy(o) {}

  TStream& out;                               // the archive being written
  WriteOptions options;                       // as given
  ArchiveCopy copy;                           // copies, and the totals over every entry
  std::int64_t start = 0;                     // position of the archive header
  std::optional<ArchiveWriter> one;           // threads == 1
  // After the Writer constructor exactly one of `one` and `pool` is set, so the methods test pool
  // and otherwise use `one` unchecked. Declared last, pool is destroyed first, while the copy and
  // options its callbacks use still exist.
  std::optional<ParallelArchiveWriter> pool;  // otherwise
};

Writer::Writer(TStream& out, WriteOptions options)
    : impl_(std::make_unique<impl>(out, std::move(options))) {
  impl& w = *impl_;
  // Taken before either coding writer is made, as the pool's writes its header at once and moves
  // out on; finish() needs the header's position.
  w.start = out.Position();
  if (w.options.threads != 1) {
    ParallelArchiveWriter::Options o;
    o.method = w.options.method;
    o.lh5_level = w.options.lh5_level;
    o.key = w.options.key;
    o.threads = w.options.threads;
    o.spool_folder = w.options.spool_folder;
    o.bytes_done = w.options.bytes_done;
    o.warning = w.options.warning;
    // Coded entries are added to the totals here, as each is written, so totals() lags behind what
    // has been queued on the pool.
    o.written = [&w](const WrittenEntry& e) {
      w.copy.Count(e.header, e.name.view());
      if (w.options.written) w.options.written(e);
    };
    o.on_failure = w.options.on_failure;
    w.pool.emplace(out, std::move(o));
    return;
  }
  // written and on_failure are not handed on here: AddOnThisThread calls them itself, around each
  // entry.
  ArchiveWriter::Options o;
  o.method = w.options.method;
  o.lh5_level = w.options.lh5_level;
  o.key = w.options.key;
  o.bytes_done = w.options.bytes_done;
  o.warning = w.options.warning;
  w.one.emplace(out, std::move(o));
}

Writer::~Writer() = default;

namespace {

// Runs add (one entry on the caller's thread); a failure the caller's
// on_failure takes leaves nothing of the entry, as on the pool.
template <class Add>
void AddOnThisThread(TStream& out, const WriteOptions& options, ArchiveWriter& writer,
                     ArchiveCopy& copy, Add&& add) {
  const std::int64_t start = out.Position();
  try {
    add();
  } catch (const std::exception& e) {
    if (!options.on_failure) throw;
    // The partial entry is cut off before on_failure is asked, so the archive ends at the previous
    // entry whether the answer is to skip or to stop. Without on_failure the exception leaves
    // earlier, and nothing is cut.
    out.SetPosition(start);
    out.SetSize(start);
    if (!options.on_failure(e)) throw;
    return;
  }
  const WrittenEntry& e = writer.Entries().back();
  copy.Count(e.header, e.name.view());
  if (options.written) options.written(e);
}

}  // namespace

void Writer::add_file(const std::string& host_path, std::string_view entry_name,
                      std::int64_t expected_size) {
  std::string name = stored_name_of(std::string(entry_name));
  impl& w = *impl_;
  // Comes before the coding writer next touches out, the stream that w.copy writes to as well.
  w.copy.Flush();
  if (w.pool) {
    w.pool->AddFile(host_path, std::move(name), expected_size);
    return;
  }
  AddOnThisThread(w.out, w.options, *w.one, w.copy, [&] { w.one->AddFile(host_path, name); });
}

void Writer::add_stream(TStream& data, std::string_view entry_name, std::uint32_t dos_date_time,
                        std::uint16_t attributes) {
  std::string name = stored_name_of(std::string(entry_name));
  impl& w = *impl_;
  w.copy.Flush();
  if (w.pool) {
    // Only what lies past the current position becomes the entry: size 1000 at position 200 gives
    // 800 bytes. Both values are read now, on the caller's thread, because the opener runs later
    // on a worker.
    const std::int64_t size = data.Size() - data.Position();
    // Thrown straight to the caller before anything is queued, so on_failure is not asked about
    // it.
    if (size > writer_rules::kMaxLongint) {
      throw WriterError("Entry data larger than 2,147,483,647 bytes");
    }
    const std::int64_t start = data.Position();
    // The opener holds data by reference, so the stream must outlive the entry's time in flight,
    // and the caller must not move it meanwhile. The lock belongs to one entry's input, so two
    // queued entries must not share a stream.
    w.pool->Add(
        [&data, start, size, dos_date_time, attributes] {
          ParallelArchiveWriter::OpenedEntry opened;
          opened.input = std::make_unique<StreamEntryInput>(data, start, size);
          opened.dos_date_time = dos_date_time;
          opened.attributes = attributes;
          return opened;
        },
        std::move(name), size);
    return;
  }
  AddOnThisThread(w.out, w.options, *w.one, w.copy,
                  [&] { w.one->AddStream(data, name, dos_date_time, attributes); });
}

void Writer::copy_stored(const ArchiveEntry& entry, TStream& source) {
  impl& w = *impl_;
  // Entries still queued on the pool were added earlier and must reach out first, or the copy
  // would land ahead of them.
  if (w.pool) w.pool->WriteQueued();
  w.copy.Copy(source, StoredHeader(entry), entry.stored_name, entry.data_offset);
}

void Writer::finish() {
  impl& w = *impl_;
  w.copy.Flush();
  if (w.pool) {
    w.pool->Finish();
  } else {
    w.one->Finish();
  }
  // The coding writer's header counts only what it coded.
  if (w.copy.copied() > 0 || w.options.locked_header) {
    // Runs after the coding writer's own Finish, so that this header is the one that stays. With 3
    // entries coded and 2 copied, w.copy knows all 5, since the coded ones were reported to it
    // through Count. With no copies and no locked_header, the coding writer's header stands.
    w.copy.Finish(w.start, w.options.method, w.options.locked_header || w.options.key > 0);
  }
}

// Lists coded entries only; those taken by copy_stored go through w.copy and show up in totals()
// instead.
const std::vector<WrittenEntry>& Writer::entries() const {
  return impl_->pool ? impl_->pool->Entries() : impl_->one->Entries();
}

WriteTotals Writer::totals() const {
  const ArchiveCopy& c = impl_->copy;
  return {c.entries(), c.copied(), c.original_size(), c.packed_size()};
}

unsigned Writer::threads() const {
  // 0 means entries are coded on the caller's thread.
  return impl_->pool ? impl_->pool->Threads() : 0;
}

}  // namespace kolt::api
