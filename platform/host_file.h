// SPDX-License-Identifier: MIT
// A TStream over a descriptor the tools opened themselves, for the files
// whose opening they decide (outputs written in place or through a
// temporary, archives opened for reading with a shared lock, unnamed
// temporaries), positioned transfers on any descriptor, and a look at what
// lies at a host path. posix/host_file.cpp and win32/host_file.cpp are the
// two hosts' sides (on Windows the descriptor is a C runtime one over a
// handle).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "streams.h"

namespace kolt {

class HostFile : public TStream {
 public:
  // Takes ownership of fd; name is the host path, for messages.
  HostFile(int fd, std::string name);
  ~HostFile() override;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // Reads and writes retry short and interrupted transfers; the count is
  // short only at the end of the data or on a failure (LastSystemError()).
  // A file on a disk may be read at positions (ReadHostAt) from other
  // threads meanwhile without disturbing these.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // -1 where the descriptor cannot seek (a FIFO, a socket, a terminal).
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;
  std::string Describe() const override { return name_; }

  int fd() const { return fd_; }
  // Gives the descriptor up to the caller (to adopt it into another
  // stream), without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; EWriteError when the system reports a failure
  // of writes it had still to finish.
  void Close();

 private:
  int fd_;            // owned; -1 once closed
  std::string name_;  // host path, for messages
  // Where the next Read or Write goes when the host's transfers on this
  // descriptor are positioned (Windows, a file on a disk); -1 when the
  // descriptor's own offset serves.
  std::int64_t position_ = -1;
};

// Up to count bytes at position of a descriptor (a HostFile's fd(), a
// TFileStream's Handle()), retrying short and interrupted transfers: short
// only at the end of the data, -1 when a failure came before any byte
// (LastSystemError()). Safe from several threads on one descriptor. The
// descriptor's own offset is not used; it may move (Windows), so a file read
// so is read only so, or through a HostFile, which does not rely on it.
std::int64_t ReadHostAt(int fd, std::int64_t position, void* buffer, std::int64_t count);
std::int64_t WriteHostAt(int fd, std::int64_t position, const void* buffer, std::int64_t count);

// A new unnamed file in folder ("" for the host's temporary folder: TMPDIR
// or /tmp, the user's temporary folder on Windows), readable and writable
// by its creator only. It has no name others can open, or none after the
// call, and goes with its last descriptor however the process ends.
// EFCreateError when it cannot be made.
std::unique_ptr<HostFile> CreateUnnamedTemporary(const std::string& folder);

// What lies at a host path, looked at without following a link.
struct HostEntry {
  enum class Kind { kNone, kRegular, kFolder, kLink, kFifo, kSocket, kCharDevice, kBlockDevice };
  Kind kind = Kind::kNone;
  std::int64_t size = 0;  // of a regular file
  // The file's identity: two paths with the same pair are one file; 0 and 0
  // when the host would not tell (a Windows file that would not open).
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
  // POSIX permission bits (07777); 0 on Windows, whose attributes differ.
  std::uint32_t permissions = 0;
};
HostEntry LookAtHostPath(const std::string& host_path);
// The same through an open descriptor (TFileStream::Handle()): what was
// written there, whatever its name now leads to. kNone when the system
// will not say.
HostEntry LookAtOpenFile(int fd);
// Removes an open file through its descriptor, for when its name cannot be
// removed while it is open (Windows: the file goes when its last handle
// closes; the handle must have been opened with DELETE access, as
// TargetFolder's files are). POSIX removes open files by name: false.
bool DeleteOpenFile(int fd);

// How OpenHostForReading takes what it finds.
enum class HostReadMode {
  // An archive, or a file whose data goes into one: shared with other
  // readers, never written meanwhile where the host can say so (POSIX: a
  // shared flock, EBUSY while someone holds it exclusively; Windows:
  // FILE_SHARE_READ). A FIFO is not waited on.
  kSharedFile,
  // An input that may be a stream: a FIFO waits for its writer.
  kFileOrStream,
};
struct HostInput {
  enum class Kind { kFile, kStream, kFolder };
  Kind kind = Kind::kFile;  // kFile: a file on a disk, which can seek
  // The open input; null for a folder. A kSharedFile open that finds a
  // stream still gives it, for the caller to refuse.
  std::unique_ptr<HostFile> file;
};
// Opens a host path for reading; EFOpenError when it cannot be opened.
HostInput OpenHostForReading(const std::string& host_path, HostReadMode mode);

}  // namespace kolt
