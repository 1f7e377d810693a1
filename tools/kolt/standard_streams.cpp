#include "tools/kolt/standard_streams.h"

#include <vector>

#include "platform/exceptions.h"
#include "platform/host_files.h"
#include "tools/kolt/archive_walk.h"
#include "tools/kolt/cli_support.h"

namespace kolt::cli {

std::unique_ptr<HostFile> OpenArchiveOrInput(const std::string& name) {
  if (!IsStandardStream(name)) return OpenArchive(name);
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
    if (total > kMaxStreamedArchive) {
      throw EReadError("standard input passes 3 GiB, more than any archive holds");
    }
    copy->WriteBuffer(chunk.data(), n);
  }
  copy->SetPosition(0);
  return copy;
}

void CheckArchiveOutput() {
  if (IsHostTerminal(1)) {
    throw UsageError("refusing to write an archive to a terminal (\"-\" is standard output)");
  }
}

void CopyToStandardOutput(TStream& from) {
  std::fflush(stdout);
  TDescriptorStream out(1);
  from.SetPosition(0);
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    std::int64_t n = from.Read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
    if (n <= 0) break;
    out.WriteBuffer(chunk.data(), n);
  }
}

}  // namespace kolt::cli
