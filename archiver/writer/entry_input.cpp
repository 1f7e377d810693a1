/*
 * Gives the bytes of one entry by position, from a host file or from memory, and wraps such an
 * input as a stream. A file's size, time and mode are recorded once at open, and a file no larger
 * than the preload limit is read whole in the constructor. ReadAt reports the end of the data by
 * returning fewer bytes than asked. A caller can then learn from ChangedSinceOpen whether the file
 * differs from what was recorded. The stream adds its own position and a count of delivered bytes.
 */
#include "archiver/writer/entry_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archiver/writer/archive_writer.h"
#include "platform/dos_services.h"

namespace kolt {
namespace {

constexpr std::int64_t kMaxLongint = 2147483647;

// Reads until n bytes are in or the file ends, so a short result means end of file and not an
// interrupted read. pread leaves the descriptor's own offset alone.
std::int64_t PreadAll(int fd, std::int64_t pos, void* buffer, std::int64_t n,
                      const std::string& name) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, p + done, static_cast<std::size_t>(n - done), pos + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw EReadError("Stream read error on \"" + name + "\". " + SystemErrorText(errno));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace

FileEntryInput::FileEntryInput(const std::string& host_path, std::int64_t preload)
    : file_(
          [&]() -> const std::string& {
            // Checked before the open: opening a FIFO for reading would wait.
            struct stat st {};
            if (::stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
              throw EFOpenError("Cannot open file \"" + host_path + "\". Not a regular file");
            }
            return host_path;
          }(),
          TFileStream::Mode::kOpenRead, true) {
  // Tested again on the open handle, since the path may have come to name something else after the
  // first test. Size, time and mode all come from this one fstat.
  if (::fstat(file_.Handle(), &opened_) != 0 || !S_ISREG(opened_.st_mode)) {
    throw EFOpenError("Cannot open file \"" + host_path + "\". Not a regular file");
  }
  size_ = opened_.st_size;
  if (size_ > kMaxLongint) {
    throw WriterError("\"" + host_path + "\" is larger than 2,147,483,647 bytes");
  }
  if (size_ <= preload) {
    data_.resize(static_cast<std::size_t>(size_));
    // May be less than size_ if the file shrank after the fstat; ReadAt then stops at
    // preload_got_.
    preload_got_ = PreadAll(file_.Handle(), 0, data_.data(), size_, host_path);
    preloaded_ = true;
  }
}

std::int64_t FileEntryInput::ReadAt(std::int64_t pos, void* buffer, std::int64_t n) {
  if (!preloaded_) return PreadAll(file_.Handle(), pos, buffer, n, file_.HostPath());
  if (pos >= size_) {
    // Past the recorded size only growth is of interest; the file tells.
    return PreadAll(file_.Handle(), pos, buffer, n, file_.HostPath());
  }
  // With 100 bytes loaded, pos 90 and n 32 give 10. A pos past the loaded bytes makes the
  // difference negative, which the clamp turns into 0.
  std::int64_t take = std::clamp<std::int64_t>(preload_got_ - pos, 0, n);
  if (take > 0) std::memcpy(buffer, data_.data() + pos, static_cast<std::size_t>(take));
  return take;
}

bool FileEntryInput::ChangedSinceOpen() {
  struct stat now {};
  // A file that can no longer be examined counts as changed.
  if (::fstat(file_.Handle(), &now) != 0) return true;
  return now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec;
}

std::uint32_t FileEntryInput::DosDateTime() const {
  return DosDateTimeFromUnix(opened_.st_mtime);
}

std::uint16_t FileEntryInput::Attributes() const {
  std::uint16_t attributes = kAttrArchive;
  // Read-only means that nobody may write: mode 0444 sets it, 0464 does not.
  if ((opened_.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kAttrReadOnly;
  return attributes;
}

std::int64_t MemoryEntryInput::ReadAt(std::int64_t pos, void* buffer, std::int64_t n) {
  std::int64_t take = std::clamp<std::int64_t>(Size() - pos, 0, n);
  if (take > 0) std::memcpy(buffer, bytes_.data() + pos, static_cast<std::size_t>(take));
  return take;
}

std::int64_t EntryInputStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  std::int64_t n = input_.ReadAt(position_, buffer, count);
  position_ += n;
  // Counts bytes handed out, so a part read again after a Seek counts twice.
  delivered_ += n;
  if (n > 0 && on_read_) on_read_(n);
  return n;
}

std::int64_t EntryInputStream::Seek(std::int64_t offset, SeekOrigin origin) {
  std::int64_t base = origin == SeekOrigin::kBeginning ? 0
                      : origin == SeekOrigin::kCurrent ? position_
                                                       : input_.Size();
  // A target before the start is ignored: from position 10, an offset of -20 leaves 10. A target
  // past the end is accepted.
  if (base + offset >= 0) position_ = base + offset;
  return position_;
}

}  // namespace kolt
