// SPDX-License-Identifier: MIT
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
// Commit() remove the temporary and say that nothing was written; after
// it they say that the output was written (the output holds an
// InterruptGuard, so only one AtomicOutput may live at a time). The
// temporary's name is short whatever the target's (TemporaryName), so a
// target name of any legal length has a temporary beside it.
//
// Windows (win32/output_file.cpp): a new name or an existing file on a disk
// is written through a temporary beside it, put in place by MoveFileExW
// (MOVEFILE_REPLACE_EXISTING), and an interruption (Ctrl+C, the console
// closed) removes the temporary. Nothing is written in place there: a
// reserved device name (NUL, CON, COM1, ...; any folder, any extension), a
// pipe or device path, a folder and a link or junction are all refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host_file.h"
#include "interrupt_guard.h"

namespace kolt {

class AtomicOutput {
 public:
  explicit AtomicOutput(std::string target, bool streams_ok = false);
  ~AtomicOutput();  // removes the temporary file unless committed
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  TStream& stream() { return *file_; }
  // True when the target is written where it is (no temporary, no rename).
  bool in_place() const { return temp_.empty(); }
  // The finished file gets the permissions of the file at host_path plus
  // the owner's read, write and execute (a launcher written from another
  // stays runnable); set on the temporary before the rename, never by name
  // afterwards. Nothing on Windows, where a name makes a program, and
  // nothing when written in place.
  void TakePermissionsOf(const std::string& host_path);
  // Finishes the output: renames the temporary over the target, or closes
  // the device. Refuses (EFCreateError) when the target has meanwhile
  // become something other than a regular file or nothing.
  void Commit();
  // Commit() has put the output in place.
  bool committed() const { return committed_; }

 private:
  // The clean-up an interruption runs; under the guard's lock.
  void OnInterrupt();

  InterruptGuard guard_;            // first in, last out: covers the temporary's life
  std::string target_;              // host path as given
  std::string base_;                // last component of target_
  int dir_fd_ = -1;                 // folder that holds target_, owned (POSIX)
  std::string temp_;                // temporary's name in dir_fd_ (Windows: its host path);
                                    // empty when in place
  std::unique_ptr<HostFile> file_;  // the temporary, or the target itself
  bool committed_ = false;          // the temporary has become target_; guarded by guard_
};

// A temporary's name beside an output: ".kolt-" and ten letters or digits
// drawn from random, the same length whatever the output is called.
std::string TemporaryName(std::uint64_t random);

// What an interruption says of target: that nothing was written, or, once
// the output is in place, that it was.
std::string InterruptedText(const std::string& target, bool committed);

}  // namespace kolt
