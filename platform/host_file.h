// A TStream over a descriptor kolt opened itself, for the files whose
// opening kolt decides (outputs written in place or through a temporary,
// archives opened for reading with a shared lock), and a look at what lies
// at a host path. host_file.cpp is the POSIX side, win32_host_file.cpp the
// Windows one (there the descriptor is a C runtime one over a handle).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "streams.h"

namespace kolt::cli {

class HostFile : public TStream {
 public:
  // Takes ownership of fd; name is the host path, for messages.
  HostFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~HostFile() override;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // Reads and writes retry short and interrupted transfers; the count is
  // short only at the end of the data or on a failure (errno set).
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // -1 where the descriptor cannot seek (a FIFO, a socket, a terminal).
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;
  std::string Describe() const override { return name_; }

  int fd() const { return fd_; }
  // Closes the descriptor; EWriteError when the system reports a failure
  // of writes it had still to finish.
  void Close();

 private:
  int fd_;            // owned; -1 once closed
  std::string name_;  // host path, for messages
};

// What lies at a host path, looked at without following a link.
struct HostEntry {
  enum class Kind { kNone, kRegular, kFolder, kLink, kFifo, kSocket, kCharDevice, kBlockDevice };
  Kind kind = Kind::kNone;
  std::int64_t size = 0;  // of a regular file
  // The file's identity: two paths with the same pair are one file.
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
};
HostEntry LookAtHostPath(const std::string& host_path);

// A new temporary file without a name (POSIX: unlinked at once in TMPDIR
// or /tmp; Windows: deleted when closed, in the user's temporary folder),
// open for reading and writing: gone whatever ends the process.
// EFCreateError when it cannot be made.
std::unique_ptr<HostFile> UnnamedTemporaryFile();

#ifdef _WIN32
// Opens a host file for reading, shared with other readers only
// (FILE_SHARE_READ): kolt's readers do not lock each other out, and nothing
// writes the file meanwhile. EFOpenError when it cannot be opened, or is a
// folder (folder set first, so the caller can say so). disk tells whether
// it is a file on a disk (GetFileType FILE_TYPE_DISK), rather than a pipe
// or a device.
std::unique_ptr<HostFile> OpenHostForReading(const std::string& host_path, bool& disk,
                                             bool& folder);
#endif

}  // namespace kolt::cli
