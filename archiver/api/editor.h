// SPDX-License-Identifier: MIT
// Editor: an archive changed in its place. New entries are added (coded as
// Writer codes them), entries of a new file's name replaced, entries
// deleted, and every other entry copied as it is stored (header, name,
// coded bytes), never decoded: nothing about it changes, a locked entry
// stays locked under the key it was written with, and no key is needed to
// keep or delete one.
//
// The new archive is written through a temporary beside the old one and
// renamed over it (AtomicOutput), under the archive's one-writer lock
// (OutputLock), taken before the old archive is read: another run's change
// is never undone by this one's rename, and a failed or interrupted edit
// leaves the old archive as it was and no temporary.
//
// A reader takes one key for the whole archive, so new entries of a locked
// archive need that key, proven against one of its locked entries before
// anything is written (prove_key). A damaged archive is not changed:
// copying it would pass its damage on under a new date.
//
// Nothing of the old archive is held: it is walked to check it (and find
// the entry that proves a key), again to match new names or select what
// to delete, and again to copy, so what an edit keeps does not grow with
// the archive's entries. Use: construct, check verdict(), prove_key() when
// adding, add() and remove(), commit(). One editor makes one change; a
// damaged archive raises EReadError from add(), commit() and a remove()
// after the first walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../platform/api_export.h"
#include "archive_walk.h"
#include "name_pattern.h"
#include "write_method.h"
#include "writer.h"

namespace kolt {
// A command's guard of its output from the lock on (platform/output_file.h,
// not installed): for a program that also handles interruptions itself.
class OutputRun;
}  // namespace kolt

namespace kolt::api {

// A host file (UTF-8 path) to add as an entry named name (UTF-8, "/" or
// "\" separators; a name the archive cannot hold raises
// std::invalid_argument from add()).
struct NewFile {
  std::string host_path = {};
  std::string name = {};
};

// What add() does with a file whose name is in the archive already (names
// compare as FoldedName folds them; a file meets the last entry of its
// name, the one extraction leaves). Of several files of one name, the
// first replaces it and the others are left out.
enum class SameName {
  kLeaveOut,      // left out, through EditEvents::named_already
  kReplaceOlder,  // replaces the entry when the file's time stamp is newer
  kReplace,       // replaces the entry
};

// What prove_key() found.
struct KeyProof {
  enum Result {
    kProven,   // the key opens the archive's locked entries (or none is locked)
    kMissing,  // the archive is locked and the key is 0
    kWrong,    // the key does not open entry
  };
  Result result = kProven;
  std::string entry;  // kWrong: the stored name (1252) of the entry it did not open
};

// What an edit reports; every callback runs on the caller's thread.
struct EditEvents {
  // remove(): each entry to be deleted, in archive order.
  std::function<void(const ArchiveEntry&)> deleting = {};
  // add(): a file left out since its name is in the archive already
  // (SameName::kLeaveOut); stored_name is the entry's (1252).
  std::function<void(const NewFile&, const std::string& stored_name)> named_already = {};
  // commit(), coding on the caller's thread alone: a new entry starts (its
  // stored name; its size as the host gives it, 0 when unknown).
  std::function<void(std::string_view stored_name, std::int64_t size)> entry_started = {};
  // Bytes of that entry coded so far (set it only when wanted: it is
  // called for every chunk).
  std::function<void(std::int64_t done, std::int64_t size)> entry_progress = {};
  // commit(): each new entry written, in archive order.
  std::function<void(const WrittenEntry&)> added = {};
  // commit(): a file gone by the time its turn came (no longer a regular
  // file); it is left out, an entry it would replace stays, and the edit
  // goes on.
  std::function<void(const NewFile&, const std::exception&)> vanished = {};
  // A source that changed while it was read (Writer's warning).
  std::function<void(const std::string& subject, std::string_view text)> warning = {};
  // add() with kReplace or kReplaceOlder: a file that meets an entry of its
  // name; replaces is false when kReplaceOlder keeps the entry (it is as
  // new as the file or newer). Not called for the further files of a name
  // that one file replaces already.
  std::function<void(const NewFile&, const std::string& stored_name, bool replaces)> same_name = {};
};

// How commit() codes new entries (the key is the one prove_key() took).
struct EditOptions {
  WriteMethod method = WriteMethod::kAuto;  // also named by the new archive header
  Lh5Level lh5_level = Lh5Level::kExact;    // as WriteOptions::lh5_level
  unsigned threads = 0;                     // as WriteOptions::threads
  std::string spool_folder = {};            // as WriteOptions::spool_folder
};

// What commit() did.
struct EditResult {
  bool changed = false;   // the archive was replaced (false: nothing to change)
  std::size_t added = 0;  // new entries written, replacements among them
  std::size_t replaced = 0;
  std::size_t deleted = 0;
  WriteTotals totals;  // of the new archive, copied entries and new ones
};

class KOLT_API Editor {
 public:
  // Takes the lock of archive (a host path, UTF-8; waits while another run
  // holds it), then opens the archive and reads its header. Raises as
  // open_archive and ArchiveWalk do. The entries are read through once by
  // the first call that needs them; when that is remove(), the same walk
  // selects what to delete.
  Editor(std::string archive, EditEvents events = {});
  // The same under run, whose Lock() it calls and which says what became
  // of the archive when the process is interrupted; run outlives the
  // editor. For kolt's own commands, which link the library statically:
  // OutputRun is not part of the face, and the shared library does not
  // export this one.
  KOLT_HIDDEN Editor(std::string archive, OutputRun& run, EditEvents events = {});
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  const ArchiveInfo& info() const;
  // How the first walk ended: with damage, commit() refuses (EReadError).
  const WalkVerdict& verdict() const;

  // Proves key (0: none) for the new entries, by decoding the archive's
  // smallest locked entry with it; commit() codes them with the key last
  // proven. An archive without locked entries or lock mark takes any.
  KeyProof prove_key(std::int32_t key);

  // Plans files, in order, after the old entries or in the place of the
  // entry of their name (same); once (std::logic_error after). The host
  // files are read by commit().
  void add(std::vector<NewFile> files, SameName same = SameName::kLeaveOut);
  // Plans the deletion of every entry selection selects (recording which
  // of its patterns matched, for selection.unmatched()); returns how many.
  // Once (std::logic_error after); as the first walk it raises nothing
  // for damage, which verdict() then holds.
  std::size_t remove(EntrySelection& selection);

  std::size_t new_entries() const;  // files planned, replacements among them
  std::size_t replacements() const;
  std::size_t deletions() const;
  // The planned files' sizes as the host gives them now, for progress.
  std::int64_t bytes_to_add() const;

  // Writes the new archive and puts it in place of the old one; nothing
  // when nothing is planned. Raises what reading and writing raise (the
  // old archive then stays as it was), EReadError for a damaged archive
  // or one changed since it was read (by something that ignores its
  // lock), WriterError for new entries of a locked archive without a
  // proven key. The old archive is closed before the rename.
  EditResult commit(const EditOptions& options);

 private:
  struct KOLT_HIDDEN state;
  std::unique_ptr<state> s_;
};

}  // namespace kolt::api
