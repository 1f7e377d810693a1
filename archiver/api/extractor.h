// SPDX-License-Identifier: MIT
// Extractor: a whole archive into a folder, with the policy an application
// wants from an untrusted archive.
//
// The component's expansion (TArchiver::ExpandArchiveStream) writes every
// entry it can and raises at the first one it refuses. An Extractor first
// walks the headers (ArchiveWalk: how the archive ends, before anything is
// written), then goes through the entries with the component's own readers
// and stopping rule (ReadEntryHeader, ListContains, TotalSize counted over
// the entries it writes or leaves out by name, as the expansion counts),
// decodes each with expand_entry (the component's ExpandEntry plus the
// decoded-size check of kolt test), and adds:
// - Refusals that end only the entry (the run goes on, each one reported):
//   the component's plan of the name (archiver/entry_plan.h, judged once,
//   the name alone: a ".." segment, a name that is not a file name (empty,
//   a NUL in it, a folder's or the target folder's own name; as kolt test
//   and convert refuse it), over 255 characters, a byte code page 1252
//   does not define, a name that begins with a backslash (unless
//   absolute_names), one this host would store as another or as a device
//   (platform/windows_names.h)); below the target folder a whole path may
//   pass 255 characters, as its files are made through the open folder;
//   then a path that passes through a symbolic link below the target folder
//   (also one that appears while the run goes on), and a folder or anything
//   else that is not a regular file in the file's place (never replaced).
//   A refused entry counts towards TotalSize as one left out by the caller
//   does: not at all.
// - Replace or keep: an existing regular file is removed and made anew,
//   read-only or not, so a link in its place never carries the write
//   elsewhere; ExtractOptions::existing may keep anything in the way that
//   is not a folder, or refuse the entry for it, instead.
// - Files are created below the target folder through a TargetFolder held
//   open for the run (platform/target_folder.h), so a race cannot move a
//   write out of it; sizes and identities are read through the open file,
//   not by name. The folder is held by its host name, so only the entry
//   names must fit code page 1252 and 255 characters: the folder's own
//   path may hold any character and be of any length the host takes.
// - A file whose extraction did not finish is removed: its data is cut
//   short by the end of the archive, the output is shorter than the size
//   its header gives, or the run failed while writing it (a full disk, a
//   read error, memory). Its length is wrong, so it can never be right. A
//   file written whole whose checksum fails stays, closed and with its
//   attributes, and is named. A locked entry without the right key leaves
//   no file, as in the component.
//
// The work of one entry is split in three: plan (the policy and the
// caller's decisions, on the caller's thread), write (one file from the
// entry's data, given a component and a source stream of its own; its
// outcome, failure included, is recorded rather than raised), settle
// (bookkeeping, events, the failure raised, in archive order).
//
// With threads above one, write runs on workers while the caller's thread
// plans and settles, and the run leaves what one thread leaves: the same
// files, times and attributes, the same events in the same order, the same
// failure. To keep that provable, an entry is planned while earlier ones
// are still being written only when its plan can end in nothing but its
// start event and a new file in a folder that exists: no refusal, nothing
// in its place, no folder to make, no other entry in flight with its name
// (compared with case ignored, on every host). Any other entry waits until
// every earlier one has settled, and is then planned as on one thread. So
// when entry k fails, only new files of later entries can be in flight;
// they are removed, and nothing else of them exists. An entry planned so
// is written before the caller is asked: its start event comes only once
// every earlier entry has settled, so the events are one thread's, no
// start event for an entry one thread would not begin; should the caller
// then skip or stop it, or raise, its file and those of the entries after
// it are removed and the run goes on (or ends) as on one thread. Progress
// events are coarser, never going back. One thread is used when
// check_space is on (free space must be measured after the earlier files
// are whole), when the archive stream is not a TFileStream (workers read
// it at their own positions), or when the component has an OnExpand
// handler (it was not promised to run on several threads at once). An
// entry with under 4 KiB of coded data is written on the caller's thread,
// by the same rules.
//
// Names the caller sees and gives are UTF-8; the archive's are code page
// 1252 and convert without loss. Archives are untrusted; the target folder
// and the options are the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../../platform/api_export.h"
#include "../archiver.h"
#include "archive_check.h"
#include "archive_walk.h"
#include "name_pattern.h"

namespace kolt::api {

// What becomes of anything but a folder where an entry's file goes (a
// folder there is always refused). Decided before the entry is written,
// on the caller's thread, so it is the same for every thread count.
enum class ExistingFile {
  kReplace,    // removed and made anew
  kKeep,       // kept, the entry left out (a kept event)
  kRefuse,     // kept, the entry refused (Refusal::kExists): the run goes on
  kSkip,       // kept, the entry left out with no event
  kKeepNewer,  // a regular file whose modification time is newer than the
               // entry's is kept (a kept event); anything else as kReplace
};

struct KOLT_API ExtractOptions {
  // UTF-8 host path of the target folder, of any length and in any
  // characters the host names (not only 1252's); "" for the current
  // folder. Made, with its parents, by open() when missing, unless
  // make_folders is false.
  std::string target_folder = {};
  std::int32_t key = 0;      // for locked entries; 0: none
  bool make_folders = true;  // create missing folders of the target and of entries
  bool check_space = false;  // free space before each file (TArchiver::CheckSpaceBeforeExpand)
  // With existing at kReplace, keep_existing makes it kKeep (the option
  // before the policy had more than two values); any other existing wins.
  bool keep_existing = false;
  ExistingFile existing = ExistingFile::kReplace;
  bool absolute_names = false;  // write names that begin with a backslash where they say
  // Entries to write by name, UTF-8, "/" or "\" separators, compared as
  // names of one file on a host that ignores case (FoldedName: the letters
  // of code page 1252 in either case); empty for all.
  std::vector<std::string> names = {};
  // Entries to write by pattern, as kolt's command line gives them
  // (name_pattern.h: includes, excludes); empty for all. With names too,
  // an entry must be in both.
  EntrySelection selection = {};
  // Writing threads: 1 writes on the caller's thread, 0 takes a thread
  // for each 32 MiB of coded data begun, up to the cores this process may
  // use (stored data is written on one: file system work does not gain
  // from threads). The result is the same for every count.
  unsigned threads = 1;
  // An entry whose data fails (a bad checksum or code table, data that
  // runs out or overruns, the archive ending inside it, a wrong key) ends
  // only that entry when what follows it is a sound entry header
  // (after_damaged_entry, sound_header.h) or nothing: its failed event
  // says the run goes on, its file is left or removed as when the run
  // stops, and run() returns with the count in ExtractSummary. Off: the
  // run stops at the first such entry, as the component's expansion does.
  bool past_damage = false;
};

// The options cannot be used: the target folder's name holds a backslash
// (POSIX: archives take it as a separator), or a name in names holds a
// character 1252 lacks. Nothing has been made. A caller's mistake, not the
// archive's.
class KOLT_API EInvalidOptions : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The run was cancelled (Extractor::cancel) and wrote nothing more.
class KOLT_API EExtractCancelled : public Exception {
 public:
  EExtractCancelled() : Exception("extraction cancelled") {}
};

// Why an entry was refused.
enum class Refusal {
  kParentSegment,  // a ".." segment
  kTooLong,        // over 255 characters (a name outside the target folder: its whole path),
                   // or a part longer than the host holds (detail: how long)
  kNamespaceName,  // would leave the drives for the object namespace (detail: "begins with ...")
  kAbsoluteName,   // begins with a backslash, and absolute_names is off
  kNameHazard,     // this host would store it as another name or a device (detail: why)
  kThroughLink,    // its path passes through a symbolic link
  kFolderInPlace,  // a folder is where the file would go
  kOtherInPlace,   // something else that is not a regular file (detail: "a FIFO", ...)
  kNotAFileName,   // empty, a NUL in it, ends in a separator, or names the target folder
                   // itself (detail: why, from NotAFileName)
  kFileOnTheWay,   // a file (or anything but a folder) stands where one of its folders
                   // must be (detail: that folder's name)
  kExists,         // something is in its place, and existing is kRefuse
};

// What happened to the file of the entry a run failed at.
enum class FileFate {
  kNone,     // no file was made, or it was complete
  kRemoved,  // unfinished, so removed
  kLeft,     // written whole, fails its checksum: left as written
};

struct KOLT_API ExtractEvent {
  enum class Kind {
    kRefused,          // why, detail; the run goes on
    kKept,             // existing (kKeep, kKeepNewer) left the entry out; the run goes on
    kReplacesEarlier,  // the file names one this run wrote before, which it replaces
    kStart,            // about to write; the callback decides
    kProgress,         // percent of the entry's data read
    kWritten,          // the file is complete
    kFailed,           // the entry failed; fate, error, going_on (else run() raises next)
  };
  Kind what;
  const ArchiveEntry& entry;  // as stored
  // UTF-8, "/" separators: the path below the target folder, or the whole
  // path for a name outside it.
  std::string_view target;
  Refusal why = Refusal::kParentSegment;  // refused
  std::string_view detail = {};           // refused: name_hazard, other_in_place, not_a_file_name
  std::int32_t percent = 0;               // progress
  FileFate fate = FileFate::kNone;        // failed
  const std::exception* error = nullptr;  // failed: why (valid during the callback)
  bool going_on = false;                  // failed: past_damage takes the run past it
};

// The caller's answer to a start event (other events ignore it).
enum class Decision { kExtract, kSkip, kStop };
using ExtractCallback = std::function<Decision(const ExtractEvent&)>;

struct KOLT_API ExtractSummary {
  int written = 0;         // files complete
  int refused = 0;         // refused entries
  int kept = 0;            // entries existing left out for what is in their place
  bool matched = false;    // some entry matched names and the include patterns (true without)
  int damaged = 0;         // entries past_damage went past
  int damaged_by_key = 0;  // of them, those that failed for the key
};

// What open() found before anything is written.
struct KOLT_API ExtractPlan {
  ArchiveInfo info;          // the archive header
  WalkVerdict walk;          // how the archive ends; damage there is no entry's
  std::int64_t entries = 0;  // entries the walk gives that names and selection take
  std::int64_t bytes = 0;    // their original sizes
  // The include patterns of selection no such entry matched, as given.
  std::vector<std::string> unmatched;
};

class KOLT_API Extractor {
 public:
  // Checks the options (EInvalidOptions); makes nothing yet.
  // callback may be empty; it runs on the caller's thread.
  explicit Extractor(ExtractOptions options, ExtractCallback callback = {});
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // The component used to read and decode, for its handlers (OnExpand,
  // OnRecognize); Key, CheckSpaceBeforeExpand and OnShowProgress are the
  // extractor's. Its TargetPath is the target folder as a DOS path, or
  // empty when 1252 or 255 characters cannot hold that folder's name.
  TArchiver& component();
  // The target folder as the host names it (UTF-8, no trailing separator).
  const std::string& target_folder() const;

  // Walks the headers of archive (which must be seekable and outlive the
  // run) from its position with ArchiveWalk, then makes the target folder
  // when it is missing (EInOutError, also with make_folders off), unless
  // names or selection were given and take no entry. Raises the
  // component's archive header exceptions; nothing is made then.
  const ExtractPlan& open(TStream& archive);
  // Writes the entries; returns what it did. Raises the first failure
  // that is not a refusal (a damaged header, a bad checksum, a wrong key,
  // a file that cannot be created, a full disk), after a failed event;
  // with past_damage, not a damaged entry's that the run goes past.
  ExtractSummary run();

  // From any thread: removes every file being written that is shorter
  // than its entry's size, and stops the run before it writes anything
  // more (it raises EExtractCancelled). Returns the target (as in events)
  // of the first removed file in archive order, or "" when none was
  // removed.
  std::string cancel();

 private:
  struct KOLT_HIDDEN Impl;  // the run's state, in extractor.cpp
  std::unique_ptr<Impl> impl_;
};

}  // namespace kolt::api
