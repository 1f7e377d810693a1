// What the fuzz targets share: checks that abort, a source stream that
// splits its reads, a scratch folder and the count of open descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/streams.h"

namespace kolt::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Prints what failed and where, then aborts: the finding of a fuzz run.
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

#define KOLT_FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::kolt::fuzz::CheckFailed(#condition, __FILE__, __LINE__))

// A read-only stream over a copy of some bytes whose reads deliver at most
// max_read bytes each (0: as many as asked), as a pipe or a socket may.
class ChunkedSource : public TStream {
 public:
  ChunkedSource(std::span<const std::uint8_t> bytes, std::size_t max_read)
      : bytes_(bytes.begin(), bytes.end()), max_read_(max_read) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  Bytes bytes_;               // the whole content
  std::size_t max_read_;      // longest delivery of one Read; 0 for no limit
  std::size_t position_ = 0;  // next byte to deliver; may lie past the end
};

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

// Byte sum modulo 2^32, as the frame forms it.
std::uint32_t ByteSum(std::span<const std::uint8_t> bytes);

// A folder of this process under the temporary folder (TMPDIR), made on
// first use and removed at exit.
const std::filesystem::path& ProcessScratch();

// Number of open file descriptors of this process.
std::size_t OpenDescriptorCount();

}  // namespace kolt::fuzz
