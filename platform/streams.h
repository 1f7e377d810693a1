// SPDX-License-Identifier: MIT
// Byte streams: the class library's TStream with a file and a memory form.
//
// Read() returns the count it delivered (0 at the end or on failure) and
// never raises; ReadBuffer()/WriteBuffer() raise EReadError/EWriteError
// when the count falls short. Sizes and positions are 64-bit on the host;
// the archive format itself never goes past 2^31 - 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api_export.h"
#include "short_string.h"

namespace kolt {

enum class SeekOrigin { kBeginning, kCurrent, kEnd };

class KOLT_API TStream {
 public:
  virtual ~TStream() = default;

  // Up to count bytes into buffer; returns how many were delivered.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Up to count bytes from buffer; returns how many were taken.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position; returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, SeekOrigin::kCurrent); }
  void SetPosition(std::int64_t p) { Seek(p, SeekOrigin::kBeginning); }
  virtual std::int64_t Size();
  // Cuts or extends the stream to size bytes; streams that cannot raise
  // EWriteError.
  virtual void SetSize(std::int64_t size);

  // What the stream is, for messages ("" when it has no name).
  virtual std::string Describe() const { return {}; }

  // Copy-free forms for streams over memory; a stream without them returns
  // nullptr and is read and written as usual. Lend stands for a Read, so a
  // derived stream that overrides Read must override Lend as well.
  // Lend: the same as Read of up to count bytes, except that the bytes are
  // not copied: *got of them start at the result, valid until the stream is
  // next called.
  virtual const std::uint8_t* Lend(std::int64_t count, std::int64_t& got) {
    (void)count;
    got = 0;
    return nullptr;
  }
  // Room: where a Write of count bytes would put them, or nullptr. Has no
  // effect of its own: bytes stored there become part of the stream only
  // through a Write of that very buffer (which then copies nothing), and may
  // be overwritten by any other call.
  virtual std::uint8_t* Room(std::int64_t count) {
    (void)count;
    return nullptr;
  }

  // Whole-buffer forms; raise when short.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from source (count 0 copies the whole source from
  // its start, as the class library does). Raises EReadError/EWriteError.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A file opened or created by name.
class KOLT_API TFileStream : public TStream {
 public:
  enum class Mode {
    // Read only, exclusive sharing; EFOpenError on failure. Only a regular
    // file opens: a FIFO, device or socket is refused without waiting for
    // a writer, as a DOS file open never gives one.
    kOpenRead,
    // The same, shared with other readers: several may read the file at
    // once, and nothing may write it meanwhile (a shared lock on POSIX,
    // FILE_SHARE_READ on Windows).
    kOpenReadShared,
    kOpenUpdate,  // read and write an existing file; EFOpenError on failure
    kCreate,      // new empty file (an existing one is truncated); EFCreateError
  };
  // name is a DOS path in the ANSI code page; see dos_path.h for the mapping.
  TFileStream(const ShortString& name, Mode mode);
  // The same with a host path (UTF-8), for tools.
  TFileStream(const std::string& host_path, Mode mode, bool host);
  // Takes over a descriptor that is already open for reading and writing
  // (TargetFolder creates files so); host_path names it in messages.
  TFileStream(int adopted_fd, std::string host_path);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;

  std::string Describe() const override { return host_path_; }

  // Up to count bytes from the file at position; safe from several threads
  // at once. Returns the count delivered (short only at the end of the file
  // or on a failure, LastSystemError() then set). On Windows it moves the
  // position that Read and Seek use, so a caller mixing the two seeks
  // before each Read, or reads only through ReadAt.
  std::int64_t ReadAt(std::int64_t position, void* buffer, std::int64_t count) const;

  // The open descriptor; on Windows a C runtime descriptor over the file's
  // handle (_get_osfhandle gives the handle).
  int Handle() const { return fd_; }
  const std::string& HostPath() const { return host_path_; }

 private:
  KOLT_HIDDEN void Open(Mode mode);
  int fd_ = -1;            // open descriptor, owned
  std::string host_path_;  // path on the host file system (UTF-8)
};

// A growable block of memory.
class KOLT_API TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
  void SetSize(std::int64_t size) override;

  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;  // the whole content
  std::size_t position_ = 0;         // next byte to read or write; may lie past the end
};

// Reads a whole sequence of a host file descriptor (a pipe, standard input)
// and writes to one; no seeking. Used by tools for standard input/output.
class KOLT_API TDescriptorStream : public TStream {
 public:
  explicit TDescriptorStream(int fd) : fd_(fd) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;

 private:
  int fd_;                     // not owned
  std::int64_t position_ = 0;  // bytes moved so far, the only position it knows
};

}  // namespace kolt
