// SPDX-License-Identifier: MIT
#include "tools/kolt/tar_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"

namespace kolt::cli {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;
constexpr std::size_t kUstarName = 100;
constexpr std::size_t kUstarPrefix = 155;
// The largest number ustar's 12-byte fields hold: eleven octal digits.
constexpr std::int64_t kUstarMax = 077777777777;
constexpr std::uint8_t kZeros[TarWriter::kBlock] = {};

bool AsciiSafe(const std::string& name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Where a '/' splits name into ustar's prefix and name fields: 0 for a
// name that fits whole, npos when none does.
std::size_t UstarSplit(const std::string& name) {
  if (name.size() <= kUstarName) return 0;
  const std::size_t last = std::min(name.size() - 1, kUstarPrefix);
  for (std::size_t i = std::max(name.size() - kUstarName - 1, std::size_t{1}); i <= last; ++i) {
    if (name[i] == '/' && i + 1 < name.size()) return i;
  }
  return std::string::npos;
}

// value in octal, width - 1 digits and a NUL; what does not fit is zero
// (a pax record then says it).
void Octal(std::uint8_t* field, std::size_t width, std::int64_t value) {
  if (value < 0 || value > kUstarMax) value = 0;
  field[width - 1] = 0;
  for (std::size_t i = width - 1; i-- > 0;) {
    field[i] = static_cast<std::uint8_t>('0' + (value & 7));
    value >>= 3;
  }
}

// One "length key=value\n" record; the length counts its own digits.
void PaxRecord(std::string& records, const std::string& key, const std::string& value) {
  const std::size_t rest = 1 + key.size() + 1 + value.size() + 1;
  std::size_t length = rest + 1;
  while (std::to_string(length).size() + rest != length) ++length;
  records += std::to_string(length) + ' ' + key + '=' + value + '\n';
}

// What a reader without pax sees instead of a name it cannot hold.
std::string AsciiStandIn(const std::string& name) {
  std::string ascii = name;
  for (char& c : ascii) {
    if (c < 0x20 || c >= 0x7F) c = '_';
  }
  if (UstarSplit(ascii) == std::string::npos) ascii.resize(kUstarName);
  return ascii;
}

}  // namespace

// zlib's deflate in its gzip wrapper.
struct TarWriter::Deflater {
  z_stream z{};
  gz_header header{};  // zlib reads it when the first output goes out
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
};

TarWriter::TarWriter(TStream& out, bool gzip) : out_(out) {
  buffer_.reserve(kBufferSize);
  if (!gzip) return;
  deflater_ = std::make_unique<Deflater>();
  // 16 + 15: a gzip header and trailer around a 32 KiB window, no name or
  // time in the header, so one input gives one output.
  if (deflateInit2(&deflater_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw EOutOfMemory("Out of memory");
  }
  deflater_->ready = true;
  // The gzip header names Unix as the system on every host, as the tar's
  // modes are Unix ones: kolt.exe and kolt write the same bytes.
  deflater_->header.os = 3;
  if (deflateSetHeader(&deflater_->z, &deflater_->header) != Z_OK) {
    throw EWriteError("The compressor failed");
  }
}

TarWriter::~TarWriter() = default;

void TarWriter::Emit(const std::uint8_t* data, std::size_t count, bool finish) {
  if (!deflater_) {
    if (buffer_.size() + count > kBufferSize) {
      out_.WriteBuffer(buffer_.data(), static_cast<std::int64_t>(buffer_.size()));
      buffer_.clear();
    }
    if (count >= kBufferSize) {
      out_.WriteBuffer(data, static_cast<std::int64_t>(count));
    } else {
      buffer_.insert(buffer_.end(), data, data + count);
    }
    if (finish && !buffer_.empty()) {
      out_.WriteBuffer(buffer_.data(), static_cast<std::int64_t>(buffer_.size()));
      buffer_.clear();
    }
    return;
  }
  z_stream& z = deflater_->z;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(count);
  buffer_.resize(kBufferSize);
  for (;;) {
    z.next_out = buffer_.data();
    z.avail_out = static_cast<uInt>(buffer_.size());
    int r = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    if (r == Z_STREAM_ERROR) throw EWriteError("The compressor failed");
    const std::size_t n = buffer_.size() - z.avail_out;
    if (n > 0) out_.WriteBuffer(buffer_.data(), static_cast<std::int64_t>(n));
    if (finish ? r == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) break;
  }
}

void TarWriter::Put(const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  offset_ += count;
  // Through zlib in pieces its 32-bit counts can take.
  while (count > 0) {
    const std::size_t n = std::min<std::size_t>(count, std::size_t{1} << 30);
    Emit(p, n, false);
    p += n;
    count -= n;
  }
}

void TarWriter::PutHeader(const std::string& name, std::int64_t size, std::int64_t unix_time,
                          std::uint32_t mode, char type) {
  std::uint8_t h[kBlock] = {};
  const std::size_t split = UstarSplit(name);
  if (split == 0) {
    std::memcpy(h, name.data(), name.size());
  } else {
    std::memcpy(h + 345, name.data(), split);
    std::memcpy(h, name.data() + split + 1, name.size() - split - 1);
  }
  Octal(h + 100, 8, mode);
  Octal(h + 108, 8, 0);  // uid
  Octal(h + 116, 8, 0);  // gid
  Octal(h + 124, 12, size);
  Octal(h + 136, 12, unix_time);
  h[156] = static_cast<std::uint8_t>(type);
  std::memcpy(h + 257,
              "ustar\0"
              "00",
              8);
  Octal(h + 329, 8, 0);  // device numbers
  Octal(h + 337, 8, 0);
  // The sum is taken with its own field as spaces and ends in NUL, space.
  std::memset(h + 148, ' ', 8);
  std::uint32_t sum = 0;
  for (std::uint8_t b : h) sum += b;
  Octal(h + 148, 7, sum);
  Put(h, sizeof h);
}

void TarWriter::BeginFile(const std::string& utf8_path, std::int64_t size, std::int64_t unix_time,
                          bool read_only) {
  if (utf8_path.empty()) throw EWriteError("A tar file cannot hold an empty name");
  if (size < 0) throw EWriteError("Entry size is negative");
  const bool name_fits = AsciiSafe(utf8_path) && UstarSplit(utf8_path) != std::string::npos;
  const std::string ustar_name = name_fits ? utf8_path : AsciiStandIn(utf8_path);
  std::string records;
  if (!name_fits) PaxRecord(records, "path", utf8_path);
  if (size > kUstarMax) PaxRecord(records, "size", std::to_string(size));
  if (unix_time < 0 || unix_time > kUstarMax)
    PaxRecord(records, "mtime", std::to_string(unix_time));
  if (!records.empty()) {
    // Named after the file, as a reader without pax would unpack it.
    const std::size_t slash = ustar_name.rfind('/');
    std::string tail = ustar_name.substr(slash == std::string::npos ? 0 : slash + 1);
    tail.resize(std::min<std::size_t>(tail.size(), kUstarName - 10));
    PutHeader("PaxHeader/" + tail, static_cast<std::int64_t>(records.size()),
              std::clamp<std::int64_t>(unix_time, 0, kUstarMax), 0644, 'x');
    Put(records.data(), records.size());
    Put(kZeros, (kBlock - records.size() % kBlock) % kBlock);
  }
  PutHeader(ustar_name, size, unix_time, read_only ? 0444u : 0644u, '0');
  size_ = size;
  taken_ = 0;
}

void TarWriter::WriteData(const void* data, std::int64_t count) {
  if (count <= 0) return;
  if (count > size_ - taken_) throw EWriteError("Entry data grew past its size");
  taken_ += count;
  Put(data, static_cast<std::size_t>(count));
}

void TarWriter::FinishFile() {
  if (taken_ != size_) throw EWriteError("Entry data fell short of its size");
  Put(kZeros, (kBlock - offset_ % kBlock) % kBlock);
}

void TarWriter::Close() {
  // Two zero blocks end the archive.
  Put(kZeros, kBlock);
  Put(kZeros, kBlock);
  if (!deflater_) {
    while (offset_ % kRecord != 0) Put(kZeros, kBlock);
  }
  Emit(nullptr, 0, true);
}

}  // namespace kolt::cli
