// Decoding an archive's entries on a pool of threads, for kolt test: the
// headers are walked on the caller's thread (the data skipped), each entry
// is decoded by a worker that reads the archive at its own positions, and
// the results come back in archive order, so the report reads as one
// thread's would. At most a fixed number of entries are in flight.
#pragma once

#include <exception>
#include <functional>

#include "archiver/archiver.h"
#include "archiver/api/archive_walk.h"

namespace kolt::cli {

// Walks stream (an open archive file, fd its descriptor) as WalkArchive
// does and decodes every entry into nothing with settings' Key, calling
// report(entry, error, decoded) for each in archive order on this thread
// (error null when it decoded and checked; decoded the bytes it gave).
// tick() is called now and then while waiting, with the share of the
// archive's bytes decoded so far (0..100). Returns the walk's verdict; a
// failure of the walk itself is raised after every entry before it has
// been reported.
WalkVerdict DecodeEntriesOnPool(
    TArchiver& settings, TStream& stream, int fd, unsigned threads,
    const std::function<void(std::int32_t percent)>& tick,
    const std::function<void(const EntryView&, std::exception_ptr, std::int64_t decoded)>& report);

}  // namespace kolt::cli
