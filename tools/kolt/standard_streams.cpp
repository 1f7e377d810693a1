// SPDX-License-Identifier: MIT
#include "tools/kolt/standard_streams.h"

#include <vector>

#include "archiver/api/archive_walk.h"
#include "platform/exceptions.h"
#include "platform/host_files.h"
#include "tools/kolt/cli_support.h"

namespace kolt::cli {

// Carries whole archives over the process's standard streams. Reading pulls descriptor 0 in 1 MiB
// chunks into an unnamed temporary file, whose handle then passes to the returned stream; writing
// rewinds a finished stream and copies it to descriptor 1. The terminal check for output stands
// apart from the copy, so a caller has to run it itself, before CopyToStandardOutput.
std::unique_ptr<TFileStream> OpenArchiveOrInput(const std::string& name) {
  if (!IsStandardStream(name)) return api::open_archive(name);
  if (IsHostTerminal(0)) {
    throw UsageError("refusing to read an archive from a terminal (\"-\" is standard input)");
  }
  std::unique_ptr<HostFile> copy = CreateUnnamedTemporary("");
  TDescriptorStream in(0);
  std::vector<std::uint8_t> chunk(1 << 20);
  std::int64_t total = 0;
  for (;;) {
    std::int64_t n = in.Read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
    if (n < 0) throw EReadError("Stream read error on standard input");
    if (n == 0) break;
    total += n;
    // Checked before the write, so the temporary never passes the limit; exactly 3 GiB is still
    // accepted.
    if (total > kMaxStreamedArchive) {
      throw EReadError("standard input passes 3 GiB, more than any archive holds");
    }
    copy->WriteBuffer(chunk.data(), n);
  }
  // A file stream, so that a pool can read it at positions as any archive.
  auto archive = std::make_unique<TFileStream>(copy->Release(), "standard input");
  archive->SetPosition(0);
  return archive;
}

void CheckArchiveOutput() {
  if (IsHostTerminal(1)) {
    throw UsageError("refusing to write an archive to a terminal (\"-\" is standard output)");
  }
}

void CopyToStandardOutput(TStream& from) {
  // Text printed earlier may still sit in stdio's buffer, which the descriptor writes below
  // bypass; flushed first, it keeps its place ahead of the archive.
  std::fflush(stdout);
  StandardOutput out;
  from.SetPosition(0);
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    std::int64_t n = from.Read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
    if (n <= 0) break;
    out.WriteBuffer(chunk.data(), n);
  }
}

}  // namespace kolt::cli
