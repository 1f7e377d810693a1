/*
 * Keeps bytes written in sequence, in memory or in a temporary file as the constructor is told,
 * until CopyTo sends them all to another stream. Write appends at size_, which is also the file
 * position, so the descriptor's own offset plays no part. Release gives up the storage before
 * destruction, and a spool on a file cannot be written after it.
 */
#include "archiver/writer/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/exceptions.h"

namespace kolt {
namespace {

int OpenTemporary(std::string folder) {
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  // The file has no name, so its space is freed when the descriptor closes, even if the process
  // dies.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without unnamed files: a named one, unlinked at once.
  std::string pattern = folder + "/.kolt-spool-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    throw EFCreateError("Cannot create a temporary file in \"" + folder + "\". " +
                        SystemErrorText(errno));
  }
  ::unlink(name.data());
  return fd;
}

}  // namespace

Spool::Spool(bool in_memory, std::int64_t expected, const std::string& folder,
             std::function<void(std::int64_t)> on_write)
    : in_memory_(in_memory), on_write_(std::move(on_write)) {
  if (in_memory_) {
    memory_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(expected, 0)));
  } else {
    fd_ = OpenTemporary(folder);
  }
}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t Spool::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Called before anything is stored, with the size the spool is about to reach: 1,000 bytes held
  // and 200 coming give 1,200. If it throws, the spool is unchanged.
  if (on_write_) on_write_(size_ + count);
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  if (in_memory_) {
    memory_.insert(memory_.end(), p, p + count);
  } else {
    std::int64_t done = 0;
    while (done < count) {
      ssize_t n = ::pwrite(fd_, p + done, static_cast<std::size_t>(count - done), size_ + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        size_ += done;
        return done;  // the frame's whole-block write turns this into EWriteError
      }
      done += n;
    }
  }
  size_ += count;
  return count;
}

void Spool::CopyTo(TStream& out) {
  if (in_memory_) {
    out.WriteBuffer(memory_.data(), size_);
    return;
  }
  constexpr std::int64_t kChunk = 1 << 20;
  auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  for (std::int64_t pos = 0; pos < size_;) {
    std::int64_t want = std::min(kChunk, size_ - pos);
    ssize_t n = ::pread(fd_, buffer.get(), static_cast<std::size_t>(want), pos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw EReadError("Stream read error on a temporary file. " + SystemErrorText(errno));
    out.WriteBuffer(buffer.get(), n);
    // Advances by what pread gave, so a short read just leads to another.
    pos += n;
  }
}

void Spool::Release() {
  // Swapping with an empty vector frees the memory; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(memory_);
  if (fd_ >= 0) {
    ::close(fd_);
    // Keeps the destructor from closing the number again, when it might belong to another file.
    fd_ = -1;
  }
  size_ = 0;
}

}  // namespace kolt
