// AtomicOutput: where kolt writes a named output (-o, an archive, a
// launcher), without ever putting a regular file in place of something
// that is not one.
//
// - A new name or an existing regular file is written through a temporary
//   file beside it, renamed over it by Commit(); a failed or interrupted run
//   leaves the old file as it was. The new file keeps the old one's
//   permissions (or gets 0666 less the umask when there was none).
// - An existing character device, FIFO or socket is written where it is
//   (opened, or connected to), never replaced: renaming over it would swap
//   a device node or a pipe for a regular file. Only callers whose output
//   need not seek accept these (streams_ok); the others refuse them.
// - A symbolic link is refused: following it would write wherever it
//   points, replacing it would destroy it. Folders, block devices and any
//   other kind of file are refused too.
// Refusals and failures are EFCreateError naming the target; write errors
// surface from stream() as EWriteError. SIGINT, SIGTERM and SIGHUP before
// Commit() remove the temporary (the output holds an InterruptGuard, so
// only one AtomicOutput may live at a time).
//
// Windows (win32_output_file.cpp): a new name or an existing file on a disk
// is written through a temporary beside it, put in place by MoveFileExW
// (MOVEFILE_REPLACE_EXISTING), and an interruption (Ctrl+C, the console
// closed) removes the temporary. Nothing is written in place there: a
// reserved device name (NUL, CON, COM1, ...; any folder, any extension), a
// pipe or device path, a folder and a link or junction are all refused.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <memory>
#include <string>

#include "host_file.h"
#include "interrupt_guard.h"

namespace kolt::cli {

class AtomicOutput {
 public:
  explicit AtomicOutput(std::string target, bool streams_ok = false);
  ~AtomicOutput();  // removes the temporary file unless committed
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  TStream& stream() { return *file_; }
  // True when the target is written where it is (no temporary, no rename).
  bool in_place() const { return temp_.empty(); }
#ifndef _WIN32
  // Permission bits for the finished file; ignored when written in place.
  void SetMode(mode_t mode);
#endif
  // Finishes the output: renames the temporary over the target, or closes
  // the device. Refuses (EFCreateError) when the target has meanwhile
  // become something other than a regular file or nothing.
  void Commit();

 private:
#ifndef _WIN32
  void OpenInPlace(mode_t kind);
  void CreateTemporary(const struct stat* existing);
#endif

  InterruptGuard guard_;            // first in, last out: covers the temporary's life
  std::string target_;              // host path as given
  std::string base_;                // last component of target_
  int dir_fd_ = -1;                 // folder that holds target_, owned (POSIX)
  std::string temp_;                // temporary's name in dir_fd_ (Windows: its host path);
                                    // empty when in place
  std::unique_ptr<HostFile> file_;  // the temporary, or the target itself
  bool committed_ = false;          // the temporary has become target_
};

}  // namespace kolt::cli
