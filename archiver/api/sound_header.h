// SPDX-License-Identifier: MIT
// Whether bytes in an archive can be an entry header the writer made: the
// one rule that decides where a run may go on after a damaged entry, and
// where a scan for entries may take one up. It reads the header and its
// name alone; a sound header still proves nothing about its data, which is
// decoded whole, with its checksum, before anything is called good.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "../../platform/api_export.h"
#include "archive_walk.h"

namespace kolt::api {

struct SoundHeaderLimits {
  std::int64_t archive_end = 0;  // stream position where the archive's bytes end
  std::int64_t total_left =
      -1;  // TotalSize minus the original sizes of the entries before; -1 when unknown
};

// The entry that the bytes at stream position `position` describe (the
// 25-byte entry header, then its name), when they pass the rule; nullopt
// otherwise. The rule: a method of the four codecs; a name of 1 to 255
// bytes that a stored name can hold (a file's name, no control byte or
// byte code page 1252 leaves undefined, no empty segment, no separator
// first); sizes >= 0, a stored entry's two agreeing, the data ending at or
// before archive_end; a lock mode the writer writes (0 or 2); a valid DOS
// stamp or zero; DOS attribute bits only; the original size within
// total_left where that is known.
KOLT_API std::optional<ArchiveEntry> sound_entry_header(std::span<const std::uint8_t> bytes,
                                                        std::int64_t position,
                                                        const SoundHeaderLimits& limits);

// What follows an entry whose data failed, for a run that goes on past it.
enum class PastDamage {
  kEnd,      // nothing: the archive's bytes or its TotalSize end there, so the run ends as it would
  kSound,    // a sound entry header: the run may go on
  kUnsound,  // bytes that are no sound header: the run stops at the damaged entry
};

// Judges the bytes after failed's data in archive (whose position is kept);
// total_left: TotalSize less the original sizes up to and including
// failed's, -1 when unknown.
KOLT_API PastDamage after_damaged_entry(TStream& archive, const ArchiveInfo& info,
                                        const ArchiveEntry& failed, std::int64_t total_left);
// What a reader says where it stops for kUnsound after failed.
KOLT_API std::string past_damage_text(const ArchiveEntry& failed);

}  // namespace kolt::api
