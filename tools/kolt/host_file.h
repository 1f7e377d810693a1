// A TStream over a descriptor kolt opened itself, for the files whose
// opening kolt decides (outputs written in place or through a temporary,
// archives opened for reading with a shared lock).
#pragma once

#include <cstdint>
#include <string>

#include "platform/streams.h"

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

}  // namespace kolt::cli
