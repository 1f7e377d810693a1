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
// the rename remove the temporary and say that nothing was written; once
// the output is in place, up to the output's end, they say that it was
// (the output holds an InterruptGuard, or uses its OutputRun's, so only
// one AtomicOutput may live at a time). The temporary's name is short
// whatever the target's (TemporaryName), so a target name of any legal
// length has a temporary beside it. A target written through a temporary is held under an
// OutputLock: the output's own, from construction until it is committed
// or given up, or one the caller took earlier and passes in. Windows
// replaces no file that is open, so there Commit() tries again for a while
// when a reader has the old one open.
//
// Windows (win32/output_file.cpp): a new name or an existing file on a disk
// is written through a temporary beside it, put in place by MoveFileExW
// (MOVEFILE_REPLACE_EXISTING), and an interruption (Ctrl+C, the console
// closed) removes the temporary. Nothing is written in place there: a
// reserved device name (NUL, CON, COM1, ...; any folder, any extension), a
// pipe or device path, a folder and a link or junction are all refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host_file.h"
#include "interrupt_guard.h"

namespace kolt {

// OutputLock: one kolt run at a time writes a given output, so that a run
// that reads what it replaces (add, delete) never has its change undone by
// another's rename. It waits while another run holds it, saying so once on
// standard error, and gives way when the holder ends however it ends.
//
// The lock is a file beside the output (LockName), removed by its holder;
// not the output itself, which readers lock shared (POSIX) and which
// Windows will not replace while anyone has it open. POSIX: an exclusive
// flock, taken again when the name meanwhile came to lead to another file
// (a holder that removed it); a run killed outright leaves the empty file,
// which the next one takes over and removes. Windows: the file opened
// without sharing and deleted when closed. EFCreateError naming the output
// when the lock cannot be taken. A target that names a folder, or whose
// folder cannot be opened or written, gets none: nothing can be written
// there (AtomicOutput fails alike), and what the caller does first (the
// archive's read) says what there is to say.
class OutputLock {
 public:
  explicit OutputLock(const std::string& target);
  // The same, but without waiting: when another run holds the lock, busy()
  // is true and nothing is held or left behind. For a caller that makes
  // the lock under its interruption guard's lock (OutputRun), so an
  // interruption finds a lock file this run made already held, and only a
  // wait for another run stands outside it.
  enum NoWait { kNoWait };
  OutputLock(const std::string& target, NoWait);
  ~OutputLock();  // Release()
  bool busy() const { return busy_; }
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

  // Removes the lock and lets the next run go; idempotent. For an
  // interruption's clean-up, which ends the process right after.
  void Release();

 private:
  void Take(const std::string& target);

  std::string path_;        // the lock file's host path
  int dir_fd_ = -1;         // folder that holds it (POSIX)
  int fd_ = -1;             // the locked file (POSIX)
  void* handle_ = nullptr;  // the open lock file (Windows)
  bool busy_ = false;       // kNoWait: another run held it, so this one holds nothing
  bool wait_ = true;        // false under kNoWait
};

// OutputRun: what an interruption says of a command that writes one
// output, for the whole of the command's run: while it waits for the
// output's lock, reads what it replaces, writes, and prints what follows
// the commit (a listing held back in standard output's buffer included).
// Nothing was written until an AtomicOutput made with it is committed;
// written in full afterwards. It holds the InterruptGuard for that time (so
// no other guard may live beside it) and, from Lock() until the output is
// in place, the output's OutputLock, which an interruption removes.
class OutputRun {
 public:
  explicit OutputRun(std::string target);
  ~OutputRun();
  OutputRun(const OutputRun&) = delete;
  OutputRun& operator=(const OutputRun&) = delete;

  // Takes the output's lock before the command reads what it replaces;
  // waits while another run holds it (an interruption meanwhile says that
  // nothing was written).
  void Lock();
  // An AtomicOutput made with this run has put the output in place.
  bool committed() const { return committed_; }

 private:
  friend class AtomicOutput;
  // The clean-up while no AtomicOutput has the guard; under its lock.
  void OnInterrupt();
  // Back to this run's clean-up, once its AtomicOutput goes.
  void Resume();

  InterruptGuard guard_;              // first in, last out: covers the whole run
  std::string target_;                // the output's host path as given
  bool committed_ = false;            // guarded by guard_
  std::unique_ptr<OutputLock> lock_;  // from Lock() to the commit; guarded by guard_
};

// Where AtomicOutput stands in Commit(), for a test that interrupts it
// there. kBeforeRename and kAfterRename run under the guard's lock.
enum class CommitStep { kBeforeRename, kAfterRename, kDone };

class AtomicOutput {
 public:
  explicit AtomicOutput(std::string target, bool streams_ok = false);
  // For a caller that took the target's lock before reading what it
  // replaces; held must outlive the output.
  AtomicOutput(std::string target, OutputLock& held);
  // For a command whose run covers more than the output (OutputRun): its
  // guard, and its lock when it took one; run must outlive the output.
  AtomicOutput(std::string target, OutputRun& run);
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
  // Called at each CommitStep of Commit(); tests only.
  void SetCommitHook(std::function<void(CommitStep)> hook) { commit_hook_ = std::move(hook); }

 private:
  AtomicOutput(std::string target, bool streams_ok, OutputLock* held, OutputRun* run);
  // The clean-up an interruption runs; under the guard's lock.
  void OnInterrupt();
  // Windows: makes and opens the temporary; under the guard's lock.
  void MakeTemporary();
  // The destructor's last step, alike on both hosts: the clean-up goes back
  // to the run, or stays with the guard, telling the truth.
  void HandBackCleanup();
  void Step(CommitStep step) {
    if (commit_hook_) commit_hook_(step);
  }

  std::optional<InterruptGuard> own_guard_;  // first in, last out: covers the temporary's life;
                                             // none with an OutputRun
  InterruptGuard* guard_;                    // own_guard_'s or the run's
  OutputRun* run_ = nullptr;                 // told of the commit
  std::string target_;                       // host path as given
  std::string base_;                         // last component of target_
  int dir_fd_ = -1;                          // folder that holds target_, owned (POSIX)
  std::string temp_;                    // temporary's name in dir_fd_ (Windows: its host path);
                                        // empty when in place
  std::unique_ptr<HostFile> file_;      // the temporary, or the target itself
  bool committed_ = false;              // the temporary has become target_; guarded by guard_
  std::optional<OutputLock> own_lock_;  // taken here when the caller holds none
  OutputLock* lock_ = nullptr;          // the one held: own_lock_'s or the caller's
  std::function<void(CommitStep)> commit_hook_;
};

// The name of the lock file beside an output called base: ".kolt-lock-"
// and ten letters or digits drawn from base (ASCII letters folded, as
// Windows names compare), the same length whatever the output is called.
std::string LockName(const std::string& base);

// A temporary's name beside an output: ".kolt-" and ten letters or digits
// drawn from random, the same length whatever the output is called.
std::string TemporaryName(std::uint64_t random);

// Whether name has the shape of a lock or a temporary name above: another
// run's work file, there only while that run lasts (or left by one killed).
bool IsOutputWorkName(std::string_view name);

// What an interruption says of target: that nothing was written, or, once
// the output is in place, that it was.
std::string InterruptedText(const std::string& target, bool committed);

}  // namespace kolt
