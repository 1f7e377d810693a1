// SPDX-License-Identifier: MIT
// The recovery scan target: scan_archive over the input in memory.
//
// The scan decodes every sound header it meets, inside damaged bytes too,
// so the bound counts every position's, not only the chain's.
#include <optional>
#include <span>

#include "archiver/api/recover.h"
#include "archiver/api/sound_header.h"
#include "archiver/api/span_stream.h"
#include "archiver/common/archive_format.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

namespace kolt::fuzz {
namespace {

constexpr std::int64_t kExpectedCap = 1 << 20;  // most the coded candidates may expect together
constexpr int kCandidateCap = 64;  // a taken entry may be decoded again per header inside it

// Whether the scan's decoding stays cheap: every position's sound header
// counted, as the scan may try each.
bool Acceptable(std::span<const std::uint8_t> input) {
  const api::SoundHeaderLimits limits{.archive_end = static_cast<std::int64_t>(input.size())};
  std::int64_t expected = 0;
  int candidates = 0;
  for (std::size_t at = 0; at + kEntryHeaderSize <= input.size(); ++at) {
    std::optional<api::ArchiveEntry> e =
        api::sound_entry_header(input.subspan(at), static_cast<std::int64_t>(at), limits);
    if (!e) continue;
    if (++candidates > kCandidateCap) return false;
    if (e->method != api::Method::kStored) expected += e->original_size;
    if (expected > kExpectedCap) return false;
  }
  return true;
}

bool Inside(std::int64_t offset, std::size_t size) {
  return offset >= 0 && offset < static_cast<std::int64_t>(size);
}

}  // namespace

void FuzzScan(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (!Acceptable(input)) return;
  api::RecoverOptions options;
  if (size >= kArchiveHeaderSize) options.key = static_cast<std::int32_t>(GetLe32(data + 13));

  api::SpanSource source(input);
  api::RecoverReport report;
  try {
    report = api::scan_archive(source, options);
  } catch (const api::ENotAnArchive&) {
    KOLT_FUZZ_CHECK(size < kArchiveHeaderSize);
    return;
  }

  std::int64_t covered_to = 0;  // end of the last recovered entry's data
  for (const api::ArchiveEntry& e : report.recovered) {
    KOLT_FUZZ_CHECK(Inside(e.header_offset, size));
    KOLT_FUZZ_CHECK(e.header_offset >= covered_to);
    KOLT_FUZZ_CHECK(e.data_offset > e.header_offset && e.packed_size >= 0);
    covered_to = e.data_offset + std::int64_t{e.packed_size};
    KOLT_FUZZ_CHECK(covered_to <= static_cast<std::int64_t>(size));
  }
  for (const api::SkippedCandidate& s : report.skipped) {
    KOLT_FUZZ_CHECK(Inside(s.offset, size));
    KOLT_FUZZ_CHECK(s.result != api::EntryResult::kOk);
  }
  for (const api::LostBytes& b : report.lost) {
    KOLT_FUZZ_CHECK(Inside(b.offset, size) && b.size > 0);
    KOLT_FUZZ_CHECK(b.offset + b.size <= static_cast<std::int64_t>(size));
  }
  if (!report.skipped.empty()) KOLT_FUZZ_CHECK(report.damaged());
}

}  // namespace kolt::fuzz
