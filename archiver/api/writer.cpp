// SPDX-License-Identifier: MIT
#include "archiver/api/writer.h"

#include "archiver/writer/parallel_writer.h"

namespace kolt::api {

struct Writer::sequential {
  sequential(TStream& out, ArchiveWriter::Options o) : writer(out, std::move(o)) {}
  ArchiveWriter writer;  // codes on the caller's thread
};

struct Writer::pooled {
  pooled(TStream& out, ParallelArchiveWriter::Options o) : writer(out, std::move(o)) {}
  ParallelArchiveWriter writer;  // codes on the pool
};

Writer::Writer(TStream& out, WriteOptions options) : out_(out), options_(std::move(options)) {
  // Any count but 1, 0 included, takes the pool. Just one of pool_ and one_ is set, and the other
  // methods choose their path by testing pool_.
  if (options_.threads != 1) {
    ParallelArchiveWriter::Options o;
    o.method = options_.method;
    o.key = options_.key;
    o.threads = options_.threads;
    o.spool_folder = options_.spool_folder;
    o.bytes_done = options_.bytes_done;
    o.warning = options_.warning;
    o.written = options_.written;
    o.on_failure = options_.on_failure;
    pool_ = std::make_unique<pooled>(out, std::move(o));
    return;
  }
  // The written and on_failure callbacks are not handed over on this path; add_file calls them
  // itself.
  ArchiveWriter::Options o;
  o.method = options_.method;
  o.key = options_.key;
  o.bytes_done = options_.bytes_done;
  o.warning = options_.warning;
  one_ = std::make_unique<sequential>(out, std::move(o));
}

// Defined here because destroying the two nested structs needs their complete types.
Writer::~Writer() = default;

void Writer::add_file(const std::string& host_path, std::string_view entry_name,
                      std::int64_t expected_size) {
  std::string name = stored_name_of(std::string(entry_name));
  if (pool_) {
    pool_->writer.AddFile(host_path, std::move(name), expected_size);
    return;
  }
  // Taken before the entry writes anything, so a failure can be rolled back to it.
  const std::int64_t start = out_.Position();
  try {
    one_->writer.AddFile(host_path, name);
  } catch (const std::exception& e) {
    // Without a handler the exception passes straight on, and out is not rolled back.
    if (!options_.on_failure) throw;
    // Nothing of a failed entry stays, as on the pool.
    out_.SetPosition(start);
    out_.SetSize(start);
    // The handler decides after the rollback: true drops this entry and lets the caller go on,
    // false rethrows the original exception.
    if (!options_.on_failure(e)) throw;
    return;
  }
  // Outside the try block, so an exception from this callback does not undo an entry already
  // written.
  if (options_.written) options_.written(one_->writer.Entries().back());
}

void Writer::finish() {
  if (pool_) {
    pool_->writer.Finish();
    return;
  }
  one_->writer.Finish();
}

const std::vector<WrittenEntry>& Writer::entries() const {
  return pool_ ? pool_->writer.Entries() : one_->writer.Entries();
}

unsigned Writer::threads() const {
  // 0 tells that the entries are coded on the caller's thread.
  return pool_ ? pool_->writer.Threads() : 0;
}

}  // namespace kolt::api
