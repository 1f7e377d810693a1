// SPDX-License-Identifier: MIT
#include "tools/kolt/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/host_file.h"
#include "platform/host_files.h"

namespace kolt::cli {
namespace {

// Writes a zip front to back, entry by entry, without returning to bytes already written. Each
// file goes through BeginFile, WriteData and FinishFile in that order, and one Close ends the zip.
// Small files are collected in memory and written at their end; larger ones are deflated as they
// arrive, or stored when a finished DeflateProbe of the same data found no gain. FinishFile also
// adds the entry's record to the central directory, which moves to a temporary file when it grows
// large and is appended by Close. All output passes through Put, whose running offset supplies the
// positions the directory needs.
constexpr std::uint32_t kLocalHeader = 0x04034B50;
constexpr std::uint32_t kDataDescriptor = 0x08074B50;
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::uint32_t kEnd64 = 0x06064B50;
constexpr std::uint32_t kEnd64Locator = 0x07064B50;
constexpr std::uint32_t kEnd = 0x06054B50;
constexpr std::uint16_t kDescriptor = 0x0008;  // sizes and CRC follow the data
constexpr std::uint16_t kUtf8Name = 0x0800;
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersion = 20;    // deflate, data descriptors
constexpr std::uint16_t kVersion64 = 45;  // zip64 records
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint16_t kExtendedTime = 0x5455;  // "UT": Unix modification time
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::size_t kBufferSize = 1 << 16;

void Le16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low half goes first whatever the host's byte order: kLocalHeader, 0x04034B50, comes out as
// 50 4B 03 04.
void Le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Le16(out, v & 0xFFFF);
  Le16(out, v >> 16);
}
void Le64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  Le32(out, static_cast<std::uint32_t>(v));
  Le32(out, static_cast<std::uint32_t>(v >> 32));
}

// The "UT" field with its flags byte and one 32-bit time, header included.
constexpr std::uint32_t kExtendedTimeSize = 9;

}  // namespace

// zlib's raw deflate, set up once and reset per file.
struct ZipWriter::Deflater {
  z_stream z{};
  // Set once deflateInit2 has succeeded, so that deflateEnd does not run on a stream that was
  // never set up.
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
};

ZipWriter::ZipWriter(TStream& out, std::string spool_beside)
    : out_(out), spool_beside_(std::move(spool_beside)), deflater_(std::make_unique<Deflater>()) {
  buffer_.reserve(kBufferSize);
  // Negative window bits ask for bare deflate data over a 32 KiB window, without zlib's header and
  // checksum: a zip entry carries its own CRC.
  if (deflateInit2(&deflater_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw EOutOfMemory("Out of memory");
  }
  deflater_->ready = true;
}

// Defaulted here, where Deflater is a complete type that unique_ptr can delete. It writes nothing:
// output still in buffer_ reaches out_ through Close alone.
ZipWriter::~ZipWriter() = default;

// Measures a file of size bytes by deflating it with the same settings as ZipWriter and keeping
// only the byte count and the CRC.
DeflateProbe::DeflateProbe(std::int64_t size)
    : deflater_(std::make_unique<ZipWriter::Deflater>()), size_(size) {
  if (deflateInit2(&deflater_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw EOutOfMemory("Out of memory");
  }
  deflater_->ready = true;
  crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
}

DeflateProbe::~DeflateProbe() = default;

std::int64_t DeflateProbe::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  for (std::int64_t left = count; left > 0;) {
    // Up to the next check, so one comes at every kCheckEvery bytes.
    const std::int64_t to_check = kCheckEvery - taken_ % kCheckEvery;
    // With taken_ 10 bytes past a check, at most kCheckEvery - 10 go in this round, so taken_
    // lands exactly on the next multiple and the test below sees it.
    auto n = static_cast<uInt>(std::min(left, to_check));
    // The CRC covers all the data, even after shrinks_ has ended the deflating.
    crc_ = static_cast<std::uint32_t>(crc32(crc_, p, n));
    if (!shrinks_) Run(p, n, Z_NO_FLUSH);
    taken_ += n;
    p += n;
    left -= n;
    if (!shrinks_ && taken_ % kCheckEvery == 0) Check();
  }
  return count;
}

// Flushed, every byte taken is counted; when even the rest stored in
// deflate's blocks would leave the whole smaller, deflate shrinks the file
// and the rest need not be deflated to tell.
void DeflateProbe::Check() {
  Run(nullptr, 0, Z_SYNC_FLUSH);
  // More data than announced would make the difference negative, and a huge number once unsigned;
  // it counts as no rest.
  const auto rest = static_cast<uLong>(std::max<std::int64_t>(size_ - taken_, 0));
  // For a size of 1000 with 300 bytes out so far and a bound of 600 for the rest, 900 < 1000
  // settles it. A bound of 700 would leave the question open until a later check or Finish.
  shrinks_ = packed_ + deflateBound(&deflater_->z, rest) < static_cast<std::uint64_t>(size_);
}

// Feeds data to deflate and counts the output, which is overwritten on each round and kept
// nowhere.
void DeflateProbe::Run(const std::uint8_t* data, unsigned count, int flush) {
  z_stream& z = deflater_->z;
  std::uint8_t out[1 << 14];
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = count;
  for (;;) {
    z.next_out = out;
    z.avail_out = sizeof out;
    const int r = deflate(&z, flush);
    if (r == Z_STREAM_ERROR) throw EWriteError("The compressor failed");
    packed_ += sizeof out - z.avail_out;
    // A full output buffer may mean that more is waiting inside zlib, so without Z_FINISH the loop
    // ends only when the input is used up and room is left over. A round with nothing to do
    // returns Z_BUF_ERROR, which is harmless here and ends the loop the same way.
    if (flush == Z_FINISH ? r == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) break;
  }
}

void DeflateProbe::Finish() {
  // A second call must not finish the stream and count again.
  if (finished_) return;
  finished_ = true;
  if (shrinks_) return;
  Run(nullptr, 0, Z_FINISH);
  // Equal sizes do not count as shrinking.
  shrinks_ = packed_ < static_cast<std::uint64_t>(taken_);
}

// offset_ counts buffered bytes too, so it is the position in the zip, not in out_. With 65,000
// bytes waiting, another 1,000 would pass 65,536, so the buffer goes out first; that also keeps a
// large block, written directly, behind the bytes put before it.
void ZipWriter::Put(const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  offset_ += count;
  if (buffer_.size() + count > kBufferSize) Flush();
  if (count >= kBufferSize) {
    out_.WriteBuffer(p, static_cast<std::int64_t>(count));
    return;
  }
  buffer_.insert(buffer_.end(), p, p + count);
}

void ZipWriter::Flush() {
  if (buffer_.empty()) return;
  out_.WriteBuffer(buffer_.data(), static_cast<std::int64_t>(buffer_.size()));
  buffer_.clear();
}

// Chooses how the entry is written. A held file produces no output yet; for the others the local
// header goes out here, so the choice between stored and deflated must already be made.
void ZipWriter::BeginFile(const std::string& utf8_path, std::int64_t size,
                          std::uint32_t dos_date_time, std::int64_t unix_time, bool read_only,
                          const DeflateProbe* probe) {
  // Both headers give the name's length 16 bits, so 65,535 bytes is the longest that passes.
  if (utf8_path.size() > 0xFFFF) throw EWriteError("The name is too long for a zip file");
  name_ = utf8_path;
  // Still right for a held file, whose header comes later, as nothing else is put in between.
  header_offset_ = offset_;
  dos_ = dos_date_time;
  unix_time_ = unix_time;
  // Readers take the stamp's 32 bits as unsigned: a later time (a DOS date
  // past 2106-02-07) would wrap to the 1970s, so the DOS date speaks alone.
  has_unix_time_ = unix_time >= 0 && unix_time <= 0xFFFFFFFF;
  // 0100000 marks a regular file in a Unix mode.
  mode_ = 0100000u | (read_only ? 0444u : 0644u);
  size_ = size;
  taken_ = 0;
  crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  packed_ = 0;
  // A file held whole is stored or deflated, whichever is smaller, with
  // its sizes in its header; a larger one is deflated as it arrives.
  held_ = size <= static_cast<std::int64_t>(kHeldInMemory);
  stored_ = false;
  if (held_) {
    // clear keeps the allocation, so one held file after another reuses it.
    held_data_.clear();
    held_data_.reserve(static_cast<std::size_t>(size));
    return;
  }
  // A larger file its probe found no smaller deflated is stored, its CRC
  // known before its data.
  if (probe != nullptr && probe->finished() && probe->taken() == size && !probe->smaller()) {
    // Reached only if the probe was finished and saw exactly size bytes; otherwise the file is
    // deflated.
    stored_ = true;
    probe_crc_ = probe->crc();
    packed_ = static_cast<std::uint64_t>(size);
  } else if (deflateReset(&deflater_->z) != Z_OK) {
    throw EWriteError("The compressor failed");
  }
  PutLocalHeader();
}

// Called once stored_ and the fields it writes are settled: from BeginFile for a larger file, from
// PutHeld for a held one.
void ZipWriter::PutLocalHeader() {
  std::vector<std::uint8_t> h;
  Le32(h, kLocalHeader);
  Le16(h, VersionNeeded());
  Le16(h, Flags());
  Le16(h, stored_ ? 0 : 8);
  Le32(h, dos_);
  // Known before the data only for a file held whole; else in the data
  // descriptor.
  const bool sized = held_ || stored_;
  // For a stored file crc_ is still that of no data at this point, so the probe's value stands in.
  Le32(h, held_ ? crc_ : stored_ ? probe_crc_ : 0);
  Le32(h, sized ? static_cast<std::uint32_t>(packed_) : 0);
  Le32(h, sized ? static_cast<std::uint32_t>(size_) : 0);
  Le16(h, static_cast<std::uint32_t>(name_.size()));
  Le16(h, has_unix_time_ ? kExtendedTimeSize : 0);
  h.insert(h.end(), name_.begin(), name_.end());
  if (has_unix_time_) PutExtendedTime(h);
  Put(h.data(), h.size());
}

// Used for the local header and the directory record alike, so the two agree.
std::uint16_t ZipWriter::Flags() const {
  return held_ || stored_ ? kUtf8Name : kUtf8Name | kDescriptor;
}
std::uint16_t ZipWriter::VersionNeeded() const {
  if (header_offset_ >= 0xFFFFFFFFu) return kVersion64;
  return stored_ ? kVersionStored : kVersion;
}

// The held file deflated; its stored bytes when that is no smaller.
void ZipWriter::PutHeld() {
  z_stream& z = deflater_->z;
  if (deflateReset(&z) != Z_OK) throw EWriteError("The compressor failed");
  std::vector<std::uint8_t>& packed = held_packed_;
  // With deflateBound bytes of room a single Z_FINISH call completes the stream, so any result but
  // Z_STREAM_END is an error.
  packed.resize(deflateBound(&z, static_cast<uLong>(held_data_.size())));
  z.next_in = held_data_.data();
  z.avail_in = static_cast<uInt>(held_data_.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw EWriteError("The compressor failed");
  packed.resize(packed.size() - z.avail_out);
  // A tie is stored. So is an empty file: deflate makes 2 bytes of it, and 2 >= 0.
  stored_ = packed.size() >= held_data_.size();
  const std::vector<std::uint8_t>& data = stored_ ? held_data_ : packed;
  packed_ = data.size();
  PutLocalHeader();
  Put(data.data(), data.size());
}

void ZipWriter::PutExtendedTime(std::vector<std::uint8_t>& out) const {
  Le16(out, kExtendedTime);
  // The field's length leaves out its own 4 bytes of id and length: 9 - 4 = 5, one flags byte and
  // a 32-bit time.
  Le16(out, kExtendedTimeSize - 4);
  out.push_back(1);  // the modification time follows
  Le32(out, static_cast<std::uint32_t>(unix_time_));
}

void ZipWriter::Deflate(const std::uint8_t* data, std::size_t count, bool finish) {
  z_stream& z = deflater_->z;
  std::uint8_t out[kBufferSize];
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(count);
  for (;;) {
    z.next_out = out;
    z.avail_out = sizeof out;
    int r = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    if (r == Z_STREAM_ERROR) throw EWriteError("The compressor failed");
    std::size_t n = sizeof out - z.avail_out;
    Put(out, n);
    // Summed here because FinishFile needs the deflated size for the descriptor and the directory.
    packed_ += n;
    if (finish ? r == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) break;
  }
}

void ZipWriter::WriteData(const void* data, std::int64_t count) {
  if (count <= 0) return;
  // Compared with the room left, as taken_ + count could overflow.
  if (count > size_ - taken_) throw EWriteError("Entry data grew past its size");
  const auto* p = static_cast<const std::uint8_t*>(data);
  taken_ += count;
  // Through zlib in pieces its 32-bit counts can take.
  while (count > 0) {
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 30));
    crc_ = static_cast<std::uint32_t>(crc32(crc_, p, static_cast<uInt>(n)));
    if (held_) {
      held_data_.insert(held_data_.end(), p, p + n);
    } else if (stored_) {
      Put(p, n);
    } else {
      Deflate(p, n, false);
    }
    p += n;
    count -= static_cast<std::int64_t>(n);
  }
}

void ZipWriter::FinishFile() {
  if (taken_ != size_) throw EWriteError("Entry data fell short of its size");
  // Sizes of one entry stay below 4 GiB: an entry holds less than 2 GiB.
  if (held_) {
    PutHeld();
  } else if (stored_) {
    // The header with the probe's CRC is already out and cannot be corrected, so different data
    // has to fail.
    if (crc_ != probe_crc_) throw EWriteError("Entry data changed after it was probed");
  } else {
    // Must come before the descriptor is built: finishing puts out deflate's last bytes and adds
    // them to packed_.
    Deflate(nullptr, 0, true);
    std::vector<std::uint8_t> d;
    Le32(d, kDataDescriptor);
    Le32(d, crc_);
    Le32(d, static_cast<std::uint32_t>(packed_));
    Le32(d, static_cast<std::uint32_t>(size_));
    Put(d.data(), d.size());
  }

  // 0xFFFFFFFF in the 32-bit offset field sends a reader to the zip64 extra, so an offset of
  // exactly that value needs the extra as well.
  const bool far = header_offset_ >= 0xFFFFFFFFu;
  std::vector<std::uint8_t>& c = directory_;
  const std::size_t before = c.size();
  Le32(c, kCentralHeader);
  // The high byte, 3 for Unix, tells readers to take the upper half of the external attributes as
  // a Unix mode.
  Le16(c, kMadeByUnix | kVersion64);
  Le16(c, VersionNeeded());
  Le16(c, Flags());
  Le16(c, stored_ ? 0 : 8);
  Le32(c, dos_);
  Le32(c, crc_);
  Le32(c, static_cast<std::uint32_t>(packed_));
  Le32(c, static_cast<std::uint32_t>(size_));
  Le16(c, static_cast<std::uint32_t>(name_.size()));
  // The zip64 extra takes 12 bytes, 4 of id and length and 8 of offset; with the time field the
  // total is 9 + 12 = 21.
  Le16(c, (has_unix_time_ ? kExtendedTimeSize : 0) + (far ? 12 : 0));
  Le16(c, 0);  // comment
  Le16(c, 0);  // disk
  Le16(c, 0);  // internal attributes
  // A writable file's 0100644 is 0x81A4, which gives 0x81A40000.
  Le32(c, mode_ << 16);
  Le32(c, far ? 0xFFFFFFFFu : static_cast<std::uint32_t>(header_offset_));
  c.insert(c.end(), name_.begin(), name_.end());
  if (has_unix_time_) PutExtendedTime(c);
  if (far) {
    Le16(c, kZip64Extra);
    // Only the offset is listed, since the extra holds just the values whose ordinary fields are
    // set to the marker.
    Le16(c, 8);
    Le64(c, header_offset_);
  }
  // Counted apart from directory_, which is emptied at each spill.
  directory_size_ += c.size() - before;
  ++entries_;
  if (directory_.size() >= kDirectoryInMemory) SpillDirectory();
}

void ZipWriter::SpillDirectory() {
  if (!spool_) {
    // In the output's folder: its disk is the one that takes the zip.
    std::string folder = FsText(FsPath(spool_beside_).parent_path());
    // A bare name such as out.zip has no parent folder and means the current one.
    spool_ = CreateUnnamedTemporary(folder.empty() ? "." : folder);
  }
  spool_->WriteBuffer(directory_.data(), static_cast<std::int64_t>(directory_.size()));
  directory_.clear();
}

void ZipWriter::Close() {
  // Taken before the directory is put, which moves offset_ on.
  const std::uint64_t directory_offset = offset_;
  if (spool_) {
    // The records still in memory are the newest; added to the spool, they complete it in entry
    // order.
    SpillDirectory();
    spool_->SetPosition(0);
    std::vector<std::uint8_t> chunk(kBufferSize);
    for (std::uint64_t left = directory_size_; left > 0;) {
      auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(left, chunk.size()));
      spool_->ReadBuffer(chunk.data(), n);
      Put(chunk.data(), static_cast<std::size_t>(n));
      left -= static_cast<std::uint64_t>(n);
    }
  } else {
    Put(directory_.data(), directory_.size());
  }
  // The swap frees the memory, which clear would keep.
  std::vector<std::uint8_t>().swap(directory_);
  const bool zip64 =
      entries_ >= 0xFFFF || directory_offset >= 0xFFFFFFFFu || directory_size_ >= 0xFFFFFFFFu;
  std::vector<std::uint8_t> e;
  if (zip64) {
    // The locator must point at this record, which is the first thing in e and so starts at the
    // present offset_.
    const std::uint64_t end64_offset = offset_;
    Le32(e, kEnd64);
    // 2 + 2 for the versions, 4 + 4 for the disk numbers and 4 * 8 for the counts, size and offset
    // make 44.
    Le64(e, 44);  // the record's size after this field
    Le16(e, kMadeByUnix | kVersion64);
    Le16(e, kVersion64);
    Le32(e, 0);
    Le32(e, 0);
    Le64(e, entries_);
    Le64(e, entries_);
    Le64(e, directory_size_);
    Le64(e, directory_offset);
    Le32(e, kEnd64Locator);
    Le32(e, 0);
    Le64(e, end64_offset);
    Le32(e, 1);
  }
  Le32(e, kEnd);
  Le16(e, 0);
  Le16(e, 0);
  // Capped at the field's marker: 70,000 entries are written as 0xFFFF, and the zip64 record above
  // holds the true count. The size and offset below work the same way.
  Le16(e, static_cast<std::uint32_t>(std::min<std::uint64_t>(entries_, 0xFFFF)));
  Le16(e, static_cast<std::uint32_t>(std::min<std::uint64_t>(entries_, 0xFFFF)));
  Le32(e, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_size_, 0xFFFFFFFFu)));
  Le32(e, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_offset, 0xFFFFFFFFu)));
  Le16(e, 0);  // comment
  Put(e.data(), e.size());
  // The end records are still in buffer_ until this, and without them the zip cannot be opened.
  Flush();
}

}  // namespace kolt::cli
