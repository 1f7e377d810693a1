// SPDX-License-Identifier: MIT
// Entry functions of the fuzz targets, shared by the libFuzzer mains
// (fuzz_main.cpp), the replay program (fuzz_replay_main.cpp) and the replay
// test (tests/fuzz_replay).
//
// Each function takes one untrusted input of any size and content, runs it
// through one entry point of the component and checks what must hold for
// every input. A broken check aborts with a message on standard error; an
// exception of a type the entry point does not document escapes and ends the
// process. Both count as findings. Functions are independent of each other
// and of earlier inputs: the same input always does the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kolt::fuzz {

using TargetFunction = void (*)(const std::uint8_t* data, std::size_t size);

struct Target {
  std::string_view name;  // also the folder of its seed corpus under fuzz/corpus
  TargetFunction run;     // the entry function
};

// An archive expanded by TArchiver::ExpandArchiveStream into a per-process
// scratch folder. Header fields the reader never consults pick the reader's
// options: Reserved (bytes 13..16) is the Key, bits of LockMode (byte 17)
// switch CheckSpaceBeforeExpand (1), a List of every other entry name (2)
// and MakeDirectories off (4). Inputs whose LZH and LH5 entries expect more
// than 1 MiB together are skipped, so a small input cannot demand gigabytes.
void FuzzArchive(const std::uint8_t* data, std::size_t size);

// One decoder through a CodecFrame: bytes 0..3 the expected size (signed,
// little-endian; values above 64 KiB taken modulo 64 KiB + 1), byte 4 the
// mode (bits 0..4: longest read the source delivers, 0 = any; bit 5: the
// stream is scrambled with a key; bit 6: the progress handler stops the
// input at its first call), then the coded stream. The output must not
// depend on how the source splits its reads or on the scrambling.
void FuzzRleDecode(const std::uint8_t* data, std::size_t size);
void FuzzLzhDecode(const std::uint8_t* data, std::size_t size);
void FuzzLh5Decode(const std::uint8_t* data, std::size_t size);

// One encoder and its decoder: byte 0 the mode (bits 0..4 as above, bit 5:
// encode under a key as well, bit 6: encode under the writer's budget as
// well; bit 7, LH5 only: the fast and best encoders must keep the same
// rules), byte 1 a repeat count (the plain data is the rest of the input
// repeated 1 + (count mod 32) times, at most 16 KiB), then the data.
// Decoding the code must give the data back, the code must not depend on
// the source's reads, and the budget must fail exactly when the code is
// longer than the data.
void FuzzRleRoundTrip(const std::uint8_t* data, std::size_t size);
void FuzzLzhRoundTrip(const std::uint8_t* data, std::size_t size);
void FuzzLh5RoundTrip(const std::uint8_t* data, std::size_t size);

// An archive scanned by api::scan_archive in memory, under the key in
// Reserved (bytes 13..16). Every offset reported lies inside the input,
// recovered entries do not overlap, and only an input shorter than an
// archive header raises (ENotAnArchive). Inputs whose sound headers, at
// any position, expect more than 1 MiB of coded data together or number
// more than 64 are skipped.
void FuzzScan(const std::uint8_t* data, std::size_t size);

// Entries written by ArchiveWriter and by ParallelArchiveWriter: byte 0
// the setup (bits 0..2: threads - 1; bits 3..6: method, modulo 5; bit 7:
// a key), byte 1 the spool (bits 0..1: in-memory limit 0, 64, 4096 or
// 1 MiB; the rest: the window, modulo 6, 0 for the default), then entries,
// each a length byte (times 16), a repeat count and the bytes. The two
// archives must be identical and every entry must expand to its data.
void FuzzWriterRoundTrip(const std::uint8_t* data, std::size_t size);

// An executable image read by ReadMessageTable: the entries must be what
// the bytes of the file say, never anything from outside it.
void FuzzMessageTable(const std::uint8_t* data, std::size_t size);

// Every target of this build, in a fixed order.
std::span<const Target> AllTargets();
// The target of that name, or null.
const Target* FindTarget(std::string_view name);

}  // namespace kolt::fuzz
