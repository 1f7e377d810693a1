// SPDX-License-Identifier: MIT
// writer: an archive from host files, named in UTF-8, on one thread or on
// a pool; the same bytes either way.
//
// Over ArchiveWriter (one thread) and ParallelArchiveWriter (a pool; see
// their headers for the method choice, keys, sources that change while
// they are read, and the bounds on memory). Entry names are UTF-8 with "/"
// or "\" separators and are stored in code page 1252; a name 1252 cannot
// hold, or one over 255 bytes there, raises std::invalid_argument
// (stored_name_of, archive_walk.h) before anything of its entry is written. Every
// callback runs on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../writer/archive_writer.h"
#include "archive_walk.h"

namespace kolt::api {

struct WriteOptions {
  WriteMethod method = WriteMethod::kAuto;
  std::int32_t key = 0;  // scrambles and locks coded entries; 0: none
  // Coding threads: 0 for the machine's hardware threads, 1 for the
  // caller's thread alone (no pool).
  unsigned threads = 0;
  // Where a pool spools the candidates of large entries ("" for TMPDIR or
  // /tmp); put it beside the archive, where the room for it is expected.
  std::string spool_folder;
  // Input bytes of all entries the writer has finished with so far.
  std::function<void(std::int64_t bytes_done)> bytes_done = {};
  // After each entry is written, in archive order.
  std::function<void(const WrittenEntry&)> written = {};
  // A file that failed (it could not be opened, it shrank, ...): true
  // leaves it out, nothing of it written, and goes on; false (or unset)
  // raises the failure. In archive order, on the caller's thread.
  std::function<bool(const std::exception& error)> on_failure = {};
  // A source that changed while it was read (subject: its host path; text:
  // kFileChangedText).
  std::function<void(const std::string& subject, std::string_view text)> warning = {};
};

class Writer {
 public:
  // Writes the archive header at out's position (patched by finish()).
  // out must be seekable and resizable, and outlive the writer.
  Writer(TStream& out, WriteOptions options);
  // Stops work still running; what was written stays (an unfinished
  // archive: write to a temporary and rename it once finish() returns).
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Adds the host file host_path (UTF-8) as entry_name (UTF-8). On a pool
  // the file is read later and its failure raised from a later call;
  // expected_size (-1: unknown) only lets a large file start early there.
  void add_file(const std::string& host_path, std::string_view entry_name,
                std::int64_t expected_size = -1);
  // Writes what is queued, then patches the archive header.
  void finish();

  // What has been written, in order.
  const std::vector<WrittenEntry>& entries() const;
  // Threads coding (0 on the caller's thread alone).
  unsigned threads() const;

 private:
  struct sequential;
  struct pooled;
  std::unique_ptr<sequential> one_;  // threads == 1
  std::unique_ptr<pooled> pool_;     // otherwise
  TStream& out_;                     // the archive being written
  WriteOptions options_;             // as given
};

}  // namespace kolt::api
