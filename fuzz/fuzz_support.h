// SPDX-License-Identifier: MIT
// What the fuzz targets share: checks that abort, input fields and a
// scratch folder. The misbehaving streams and the descriptor count are the
// fault tests' (tests/faults/fault_streams.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/streams.h"
#include "tests/faults/fault_streams.h"

namespace kolt::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Prints what failed and where, then aborts: the finding of a fuzz run.
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

#define KOLT_FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::kolt::fuzz::CheckFailed(#condition, __FILE__, __LINE__))

// Little-endian fields from the front of an input; missing bytes read 0.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t Le32();
  std::span<const std::uint8_t> Rest() const {
    return {data_ + std::min(at_, size_), size_ - std::min(at_, size_)};
  }

 private:
  const std::uint8_t* data_;  // the input
  std::size_t size_;          // its length
  std::size_t at_ = 0;        // next byte to take
};

// A folder of this process under the temporary folder (TMPDIR), made on
// first use and removed at exit.
const std::filesystem::path& ProcessScratch();

}  // namespace kolt::fuzz
