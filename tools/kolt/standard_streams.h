// SPDX-License-Identifier: MIT
// "-" as an archive: standard input for the commands that read one,
// standard output for create. Never a file named "-".
//
// The readers size and seek their archive, which a pipe cannot answer, so
// standard input is first copied into an unnamed temporary file (bounded:
// no archive of this format reaches kMaxStreamedArchive). create patches
// its archive header after the data, so it writes into such a file and
// copies the finished archive to standard output. A terminal is refused
// either way: an archive is not typed, and not shown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host_file.h"
#include "platform/streams.h"

namespace kolt::cli {

// Entries of at most 2,147,483,647 bytes in all, plus their headers and
// names: 3 GiB holds every archive the format can describe in practice.
inline constexpr std::int64_t kMaxStreamedArchive = std::int64_t{3} << 30;

inline bool IsStandardStream(const std::string& name) {
  return name == "-";
}

// The archive a reader opens: standard input for "-" (copied into a
// temporary, positioned at its start), else api::open_archive(name).
// UsageError for a terminal; EReadError when standard input fails or
// passes kMaxStreamedArchive.
std::unique_ptr<TFileStream> OpenArchiveOrInput(const std::string& name);

// Standard output as a stream, named in a failed write's message: the
// subject of that report is the archive or input being read.
class StandardOutput : public TDescriptorStream {
 public:
  StandardOutput() : TDescriptorStream(1) {}
  std::string Describe() const override { return "standard output"; }
};

// UsageError unless standard output can take an archive (not a terminal).
void CheckArchiveOutput();
// Copies all of from, from its start, to standard output (EWriteError).
void CopyToStandardOutput(TStream& from);

}  // namespace kolt::cli
