// SPDX-License-Identifier: MIT
#include "archiver/api/extractor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archiver/api/entry_name.h"
#include "archiver/api/sound_header.h"
#include "archiver/common/work_pool.h"
#include "archiver/entry_plan.h"
#include "archiver/read/file_source.h"
#include "archiver/read/identity_set.h"
#include "archiver/read/read_ahead.h"
#include "archiver/target_path.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/host_file.h"
#include "platform/host_files.h"
#include "platform/target_folder.h"
#include "platform/windows_names.h"

namespace fs = std::filesystem;

namespace kolt::api {

// Everything of an Extractor but its face.
struct Extractor::Impl {
  Impl(ExtractOptions options, ExtractCallback callback);

  const ExtractPlan& open(TStream& archive);
  void make_target();
  ExtractSummary run();
  std::string cancel();

  // Names in the form they are compared in (FoldedName).
  using NameSet = std::unordered_set<std::string>;
  struct planned;   // one entry on its way to a file
  struct flight;    // a planned entry handed to a worker
  struct worker;    // a component and a source stream for one worker
  class run_state;  // the entries of one run() on their way, and its workers
  // A file being written, as cancel() sees it.
  struct open_file {
    TFileStream* stream = nullptr;
    const planned* file = nullptr;
  };
  // What becomes of an entry once plan() has looked at it.
  enum class Step {
    kWrite,    // write its file
    kLeftOut,  // not in names: counts towards TotalSize
    kSkip,     // refused, kept or skipped by the caller: does not count
    kStop,     // the caller stopped the run
    kWait,     // (ahead) only once every earlier entry has settled
  };

  // ahead: earlier entries are still in flight; anything but a plain new
  // file returns kWait before any event or change.
  Step plan(planned& file, const ShortString& name, bool ahead = false);
  Step decide(planned& file, const TargetFolder::Look& look, bool ahead);
  bool keeps(const planned& file, const HostEntry& at) const;
  std::int32_t free_space_for(const planned& file);
  Decision start(const planned& file);
  bool note_new_folders(planned& file, bool folders_there);
  void forget_folders(const planned& file);
  void landed(const planned& file);
  void discard(const planned& file);
  Decision pending_start(planned& file);
  Step refuse(const planned& file, const std::string& shown, Refusal why,
              std::string_view detail = {});
  // The work a worker could do: makes, decodes and closes one file with
  // coder from source, records the outcome in file, raises nothing.
  void write(planned& file, TArchiver& coder, TStream& source);
  std::unique_ptr<TFileStream> create(const planned& file);
  void dispose(planned& file, const std::function<void(bool)>& close, TFileStream& out,
               const std::exception& e);
  // Events and counts for a written file; true when it counts towards
  // TotalSize. Raises the failure write() recorded, unless past_damage
  // goes past it: headers is where the next header is read, total_left
  // TotalSize less the sizes counted up to and including the file's.
  bool settle(planned& file, TStream& headers, std::int64_t total_left);
  bool goes_past(const planned& file, TStream& headers, std::int64_t total_left, bool& key);
  bool remove(const planned& file);
  Decision tell(const ExtractEvent& event);
  bool is_cancelled();
  void check_cancelled();

  ExtractOptions options_;    // as given
  ExistingFile existing_;     // options_.existing, keep_existing folded in
  ExtractCallback callback_;  // the caller's decisions and progress
  TArchiver archiver_;        // reads headers and decodes, with the key
  std::string root_;          // target folder, host path
  // The target folder as a DOS prefix ending in "\" for the plan of a
  // name; a stand-in no stored name spells when 1252 or 255 characters
  // cannot hold it (files below it are reached through folder_ and root_).
  ShortString prefix_;
  PlanRules rules_;    // the component's plan of a name, for this run
  PlanRules placing_;  // the same, with the open folder's identity look-up
  HostNameRules host_rules_ = ThisHostNameRules();  // how long a name's parts may be here
  std::unique_ptr<NameSet> wanted_;                 // FoldedName of names, null for all
  std::unique_ptr<TargetFolder> folder_;            // held open for the run once open() has run
  TStream* archive_ = nullptr;                      // set by open()
  ExtractPlan plan_;                                // what open() found
  std::int64_t coded_bytes_ = 0;                    // of the entries open() found, coded ones
  TArchiveHeader header_{};                         // as the component read it
  // Identities of the files this run wrote, to tell when a later entry
  // lands on one (8 bytes a file: a run may write millions).
  IdentitySet written_;
  ExtractSummary summary_;  // what run() returns
  // The local time zone, read once at the start of each run() for the
  // time stamps of all its files.
  std::optional<LocalZone> zone_;

  std::mutex mutex_;             // guards open_, flying_ and cancelled_ against cancel()
  std::vector<open_file> open_;  // the files being written
  // The entries handed to workers and not yet settled, by place: what
  // cancel() must leave as one thread would (nothing after the first
  // entry that is not whole).
  std::map<std::uint64_t, const planned*> flying_;
  bool cancelled_ = false;         // cancel() has run
  std::atomic<bool> stop_{false};  // workers read nothing more (a failure, a cancel)
  // FoldedName of the entries being written on workers, with their counts.
  std::unordered_map<std::string, int> in_flight_;
  // FoldedName of the folders entries in flight make, with the place of
  // the entry that makes each.
  std::unordered_map<std::string, std::uint64_t> folders_;
  bool pooled_ = false;  // a run with workers is running
};

// One entry on its way to a file. plan() fills the first part, write() the
// second; settle() reads both. Nothing in it points into the run, so a
// worker could hold it.
struct Extractor::Impl::planned {
  ArchiveEntry entry{};         // as stored
  TEntryHeader header{};        // as read
  bool inside = true;           // the file lies below the target folder
  std::string relative;         // its DOS name below the target folder (inside)
  std::string target;           // its whole DOS path (below the target folder, of any length)
  std::string host;             // its host path
  std::string shown;            // its name in events (UTF-8, "/")
  bool data_cut_short = false;  // the archive ends inside the entry's data
  // Written while earlier entries were unsettled: its start event waits
  // until they are (guarded by mutex_).
  bool start_pending = false;
  std::uint64_t place = 0;  // its place among the entries run() planned
  std::string key;          // FoldedName of its target, to tell entries in flight apart
  // With threads: the folders below the target folder that were missing
  // when it was planned and that no entry before it makes, deepest first.
  std::vector<std::string> new_folders;
  // Set by write():
  bool link_refused = false;  // a link appeared on the way: nothing made
  bool created = false;       // its file was made (it may be gone again)
  bool whole = false;         // its file was closed at its full size (guarded by mutex_)
  HostEntry made{};           // the file written, through the open file
  std::exception_ptr error;   // the failure, when there was one
  FileFate fate = FileFate::kNone;

  // What write() recorded, before it is written again.
  void forget_outcome() {
    link_refused = false;
    created = false;
    made = {};
    error = nullptr;
    fate = FileFate::kNone;
  }
};

namespace {

constexpr std::size_t kCapacity = ShortString::kCapacity;

// Coded data a default run gives each thread: one decodes about that in
// the time the pool's hand-over and the folders' contention cost a tree.
constexpr std::int64_t kCodedBytesPerThread = std::int64_t{32} << 20;

// UTF-8 with "/" separators, for events.
std::string Shown(std::string_view ansi) {
  std::string s(ansi);
  std::replace(s.begin(), s.end(), '\\', '/');
  return AnsiToUtf8(s);
}

std::string KindOf(HostEntry::Kind kind) {
  switch (kind) {
    case HostEntry::Kind::kFifo:
      return "a FIFO";
    case HostEntry::Kind::kSocket:
      return "a socket";
    case HostEntry::Kind::kCharDevice:
      return "a character device";
    case HostEntry::Kind::kBlockDevice:
      return "a block device";
    default:
      return "something other than a regular file";
  }
}

Refusal RefusalOf(EntryRefusal why) {
  switch (why) {
    case EntryRefusal::kParentSegment:
      return Refusal::kParentSegment;
    case EntryRefusal::kNamespaceName:
      return Refusal::kNamespaceName;
    case EntryRefusal::kNotAFileName:
      return Refusal::kNotAFileName;
    case EntryRefusal::kTooLong:
      return Refusal::kTooLong;
    case EntryRefusal::kAbsoluteName:
      return Refusal::kAbsoluteName;
    case EntryRefusal::kCodePage:  // not asked for: every stored name converts
    case EntryRefusal::kNameHazard:
      return Refusal::kNameHazard;
  }
  return Refusal::kNotAFileName;
}

// The caller stopped the run at the start event of an entry written ahead.
struct Stopped {};

// Failures that leave a file shorter than its entry, whatever it holds.
bool CutShort(const std::exception& e) {
  return dynamic_cast<const EWriteError*>(&e) || dynamic_cast<const EReadError*>(&e) ||
         dynamic_cast<const EOutOfMemory*>(&e) || dynamic_cast<const EUnableToCompress*>(&e) ||
         dynamic_cast<const std::bad_alloc*>(&e);
}

ArchiveEntry EntryOf(const TEntryHeader& h, const ShortString& name, std::int64_t data) {
  ArchiveEntry e;
  fill_entry(e, h, name, data - static_cast<std::int64_t>(kEntryHeaderSize + name.size()), data);
  return e;
}

// The target folder as a host path without a trailing separator, the root
// of a drive aside.
std::string TargetRoot(const std::string& folder) {
  std::error_code ec;
  fs::path dir = folder.empty() ? fs::current_path(ec) : fs::absolute(FsPath(folder), ec);
  if (ec) throw EInOutError("Cannot find the current folder. " + ec.message());
  return WithoutTrailingSeparator(FsText(dir.lexically_normal()));
}

}  // namespace

// A planned entry handed to a worker.
struct Extractor::Impl::flight {
  planned file;                           // written by the worker, then settled
  std::string key;                        // FoldedName of its target
  bool done = false;                      // the worker is through; guarded by the run's mutex
  std::atomic<std::int32_t> percent{-1};  // the last progress the worker saw
  // Original sizes of the entries left out by name after it while it was
  // the last in flight, counted towards TotalSize already.
  std::int32_t left_out_after = 0;
};

// What one worker writes with: made once per thread of the pool, lent to
// one task at a time.
struct Extractor::Impl::worker {
  worker(const TFileStream& file, std::int64_t size, const std::atomic<bool>* stop)
      : source(file, 0, size, stop) {}
  TArchiver coder;    // decodes, with the key
  FileSource source;  // the archive at this worker's place
};

Extractor::Impl::Impl(ExtractOptions options, ExtractCallback callback)
    : options_(std::move(options)), callback_(std::move(callback)) {
  existing_ = options_.keep_existing && options_.existing == ExistingFile::kReplace
                  ? ExistingFile::kKeep
                  : options_.existing;
  archiver_.Key = options_.key;
  archiver_.MakeDirectories = options_.make_folders;
  archiver_.CheckSpaceBeforeExpand = options_.check_space;
  root_ = TargetRoot(options_.target_folder);
  // Checked before the folder is made, so a refused one is not left behind.
  if (std::optional<std::string> hazard = TargetFolderNameHazard(root_)) {
    throw EInvalidOptions("target folder \"" + root_ + "\" " + *hazard);
  }
  auto ansi = [](const std::string& utf8, const char* what) {
    std::optional<std::string> a = Utf8ToAnsi(utf8);
    if (!a) {
      throw EInvalidOptions(std::string(what) + " \"" + utf8 +
                            "\" holds a character that the archive's code page (Windows-1252) "
                            "lacks");
    }
    return *a;
  };
  // The folder is held by its host name; a DOS spelling of it only lets an
  // absolute name that spells it land inside by text (else by identity).
  if (std::optional<std::string> dos = Utf8ToAnsi(root_); dos && dos->size() < kCapacity) {
    archiver_.SetTargetPath(ShortString(*dos));
    prefix_ = archiver_.TargetPath();
  }
  if (prefix_.empty() || prefix_.back() != '\\') {
    archiver_.SetTargetPath(ShortString());
    // Relative, so no stored absolute name (rooted) lies below it by text,
    // and a plain name, so the host's hazards are only the entry's.
    prefix_ = ShortString("target-folder\\");
  }
  // Each name is judged alone: the target folder is the caller's, and its
  // files are made through the open folder, whatever their whole length.
  rules_.prefix = prefix_.view();
  rules_.absolute_names = options_.absolute_names;
  rules_.file_names_only = true;
  rules_.length_of = PlanScope::kNameAlone;
  // A stored name always converts (the five bytes 1252 leaves undefined
  // become the C1 controls every host stores), so the code-page check of
  // the name alone would refuse what test accepts and the component writes.
  rules_.cp1252 = false;
  placing_ = rules_;
  placing_.below_by_identity = [this](std::string_view dos_target) {
    return folder_->RelativeByIdentity(dos_target);
  };
  if (!options_.names.empty()) {
    wanted_ = std::make_unique<NameSet>();
    for (const std::string& n : options_.names) wanted_->insert(FoldedName(ansi(n, "entry name")));
  }
}

const ExtractPlan& Extractor::Impl::open(TStream& archive) {
  archive_ = &archive;
  plan_ = {};
  coded_bytes_ = 0;
  folder_.reset();
  const std::int64_t start = archive.Position();
  {
    // A copy, so each open() tells its own unmatched patterns.
    EntrySelection seen = options_.selection;
    // The walk places the stream at each entry's data, which it does not
    // read here: through a window, that costs no call.
    ReadAhead ahead(archive);
    ArchiveWalk walk(archiver_, ahead);
    while (const ArchiveEntry* e = walk.next()) {
      if ((!wanted_ || wanted_->contains(FoldedName(e->stored_name))) && seen.selects(e->name)) {
        ++plan_.entries;
        plan_.bytes += e->original_size;
        if (e->method != Method::kStored) coded_bytes_ += e->original_size;
      }
    }
    plan_.info = walk.info();
    plan_.walk = walk.verdict();
    plan_.unmatched = seen.unmatched();
  }
  archive.SetPosition(start);
  ShortString id;
  archiver_.ReadArchiveHeader(archive, header_, id);
  // A choice that takes nothing leaves no folder behind.
  if (plan_.entries > 0 || (!wanted_ && options_.selection.selects_everything())) make_target();
  return plan_;
}

// Makes the target folder when it is missing, and holds it open.
void Extractor::Impl::make_target() {
  std::error_code ec;
  const fs::path dir = FsLongPath(FsPath(root_));
  if (!fs::is_directory(dir, ec)) {
    // Named as the caller gave it.
    const std::string& given = options_.target_folder.empty() ? root_ : options_.target_folder;
    if (!options_.make_folders) throw EInOutError("No such folder \"" + given + "\"");
    fs::create_directories(dir, ec);
    if (ec) throw EInOutError("Cannot create folder \"" + given + "\". " + ec.message());
  }
  folder_ = std::make_unique<TargetFolder>(TargetFolder::kHostPath, root_);
}

// The state of one run(): where the headers are read, the entries in
// flight in archive order (none on one thread) and the workers writing
// them. One loop for every thread count: on one thread an entry is
// written and settled in its turn, with workers it joins the window.
class Extractor::Impl::run_state {
 public:
  // file: the archive the workers read, or null for one thread.
  run_state(Impl& x, TFileStream* file, unsigned threads);
  ~run_state() { x_.pooled_ = false; }
  run_state(const run_state&) = delete;
  run_state& operator=(const run_state&) = delete;

  ExtractSummary loop();

 private:
  enum class Turn {
    kNext,   // the entry is through; on to the next header
    kAgain,  // an entry was written again: planning resumes after it
    kEnd,    // the run is over
  };
  Turn turn();
  Turn place(const std::shared_ptr<flight>& f, const ShortString& name);
  void launch(std::shared_ptr<flight> f);
  void settle_finished();
  void settle_head();
  void write_again(flight& f, const std::function<void(std::int32_t)>& progress);
  bool drain();
  void abandon();
  void resume_after(const planned& file);
  bool told_start(planned& file);
  void write_ahead(flight& f, TArchiver& coder, TStream& source);
  void work(flight& f);
  bool settle(planned& file, std::int32_t left_out_ahead);
  std::int32_t left_out_in_window() const;

  static constexpr std::uint64_t kEveryone = ~std::uint64_t{0};
  // Entries with less coded data than this are written on this thread.
  static constexpr std::int32_t kInlineBelow = 4096;

  Impl& x_;
  TFileStream* file_;                     // what workers read; null on one thread
  std::int64_t size_ = 0;                 // its size when the run began
  std::optional<FileSource> positioned_;  // the headers, with workers
  std::optional<ReadAhead> ahead_;        // over the archive or positioned_
  TStream* headers_;                      // where the headers are read
  // The window of entries in flight, bounded by count and by bytes to
  // write, so the events never fall far behind the files; an entry holds
  // no data, only its plan.
  std::size_t max_entries_;
  std::int64_t max_bytes_;
  std::deque<std::shared_ptr<flight>> window_;  // in archive order
  std::int64_t bytes_ = 0;                      // original sizes in the window
  std::mutex window_mutex_;                     // guards head_, idle_, workers_ and each done
  std::condition_variable finished_;            // the entry at head_ is done
  std::uint64_t head_ = 0;                      // place of the entry waited for, or kEveryone
  std::vector<std::unique_ptr<worker>> workers_;
  std::vector<worker*> idle_;  // workers no task holds
  std::int32_t counted_ = 0;   // towards TotalSize, over the settled entries
  std::uint64_t next_ = 0;     // place of the next entry to plan
  bool rewound_ = false;       // an entry was written again; planning resumes after it
  // Last, so its threads are joined before what their tasks use goes.
  std::optional<WorkPool> pool_;
};

Extractor::Impl::run_state::run_state(Impl& x, TFileStream* file, unsigned threads)
    : x_(x),
      file_(file),
      headers_(x.archive_),
      max_entries_(std::size_t{256} * threads),
      max_bytes_((std::int64_t{16} << 20) * threads) {
  x_.in_flight_.clear();
  x_.folders_.clear();
  if (file_ != nullptr) {
    size_ = file_->Size();
    // Headers through positioned reads too: on Windows a positioned read
    // moves the position plain reads use.
    positioned_.emplace(*file_, 0, size_, nullptr);
    positioned_->SetPosition(file_->Position());
    headers_ = &*positioned_;
  }
  ahead_.emplace(*headers_);
  headers_ = &*ahead_;
  if (file_ == nullptr) return;
  x_.pooled_ = true;
  pool_.emplace(threads);
}

ExtractSummary Extractor::Impl::run() {
  if (archive_ == nullptr) throw std::logic_error("Extractor::run before open");
  summary_ = {};
  summary_.matched = !wanted_ && options_.selection.takes_all();
  zone_.emplace();
  stop_ = false;
  // Threads pay for decoding only: writing files is the file system's work,
  // which more threads make slower.
  const unsigned threads =
      WorkPool::ThreadsForCoding(options_.threads, coded_bytes_, kCodedBytesPerThread);
  auto* file = dynamic_cast<TFileStream*>(archive_);
  const bool pooled =
      threads > 1 && file != nullptr && !options_.check_space && !archiver_.OnExpand;
  run_state state(*this, pooled ? file : nullptr, pooled ? threads : 1);
  return state.loop();
}

ExtractSummary Extractor::Impl::run_state::loop() {
  try {
    for (;;) {
      x_.check_cancelled();
      settle_finished();
      if (std::exchange(rewound_, false)) continue;
      if (turn() == Turn::kEnd) break;
    }
  } catch (const Stopped&) {
    // told_start has abandoned the window.
  } catch (...) {
    abandon();
    throw;
  }
  return x_.summary_;
}

// Reads the next header and takes its entry through plan.
Extractor::Impl::run_state::Turn Extractor::Impl::run_state::turn() {
  TEntryHeader header;
  ShortString name;
  bool more = false;
  try {
    more = x_.archiver_.ReadEntryHeader(*headers_, header, name);
  } catch (...) {
    // One thread would have settled the earlier entries first.
    if (drain()) return Turn::kAgain;
    throw;
  }
  if (!more) return drain() ? Turn::kAgain : Turn::kEnd;
  const std::int32_t total = x_.header_.TotalSize;
  // Only once the entries in flight settle is it known whether they
  // count; when all of them would not reach the total, none can.
  if (std::int64_t{counted_} + bytes_ >= total) {
    if (drain()) return Turn::kAgain;
    if (counted_ >= total) return Turn::kEnd;
  }
  if (header.OriginalSize < 0 || header.CompressedSize < 0) {
    if (drain()) return Turn::kAgain;
    throw EDamagedEntryHeader("Damaged entry header: negative size for \"" +
                              AnsiToUtf8(name.view()) + "\"");
  }
  while (!window_.empty() && (window_.size() >= max_entries_ ||
                              bytes_ + std::int64_t{header.OriginalSize} > max_bytes_)) {
    settle_head();
  }
  if (std::exchange(rewound_, false)) return Turn::kAgain;
  const std::int64_t data = headers_->Position();
  auto f = std::make_shared<flight>();
  f->file.entry = EntryOf(header, name, data);
  f->file.header = header;
  f->file.place = next_;
  if (const Turn t = place(f, name); t != Turn::kNext) return t;
  headers_->SetPosition(data + header.CompressedSize);
  ++next_;
  return Turn::kNext;
}

// Plans the entry (ahead of the window when it may be) and acts on it.
Extractor::Impl::run_state::Turn Extractor::Impl::run_state::place(const std::shared_ptr<flight>& f,
                                                                   const ShortString& name) {
  planned& file = f->file;
  Step step = Step::kWait;
  if (!window_.empty()) {
    try {
      step = x_.plan(file, name, true);
    } catch (...) {
      // As on one thread, after the earlier entries (whose own failure
      // comes first).
      if (drain()) return Turn::kAgain;
      throw;
    }
  }
  if (step == Step::kWait) {
    if (drain()) return Turn::kAgain;
    step = x_.plan(file, name);
  }
  switch (step) {
    case Step::kStop:
      return drain() ? Turn::kAgain : Turn::kEnd;
    case Step::kLeftOut:
      counted_ = WrappingAdd(counted_, file.header.OriginalSize);
      if (!window_.empty()) {
        std::int32_t& after = window_.back()->left_out_after;
        after = WrappingAdd(after, file.header.OriginalSize);
      }
      break;
    case Step::kSkip:
    case Step::kWait:
      break;
    case Step::kWrite:
      launch(f);
      break;
  }
  return Turn::kNext;
}

// Writes a planned entry: on one thread at once, its progress told as it
// comes, and settled; with workers it joins the window.
void Extractor::Impl::run_state::launch(std::shared_ptr<flight> f) {
  planned& file = f->file;
  if (!pool_) {
    if (x_.callback_) {
      x_.archiver_.OnShowProgress = [this, &file](std::int32_t& percent) {
        ExtractEvent e{ExtractEvent::Kind::kProgress, file.entry, file.shown};
        e.percent = percent;
        x_.tell(e);
      };
    }
    x_.write(file, x_.archiver_, *headers_);
    x_.archiver_.OnShowProgress = nullptr;
    if (settle(file, 0)) counted_ = WrappingAdd(counted_, file.header.OriginalSize);
    return;
  }
  for (const std::string& folder : file.new_folders) {
    x_.folders_.emplace(FoldedName(folder), file.place);
  }
  ++x_.in_flight_[file.key];
  bytes_ += file.header.OriginalSize;
  window_.push_back(f);
  {
    std::lock_guard lock(x_.mutex_);
    x_.flying_.emplace(file.place, &file);
  }
  if (file.header.CompressedSize < kInlineBelow) {
    // Handing a small entry to a worker costs more than writing it, and
    // workers creating small files side by side in one folder mostly wait
    // on each other in the file system.
    try {
      write_ahead(*f, x_.archiver_, *headers_);
    } catch (...) {
      file.error = std::current_exception();
    }
    std::lock_guard lock(window_mutex_);
    f->done = true;
  } else {
    pool_->Submit(file.place, [this, f = std::move(f)] { work(*f); });
  }
}

// A worker's task: f's file, with a component and a source of its own.
void Extractor::Impl::run_state::work(flight& f) {
  worker* w = nullptr;
  try {
    {
      std::lock_guard lock(window_mutex_);
      if (idle_.empty()) {
        workers_.push_back(std::make_unique<worker>(*file_, size_, &x_.stop_));
        workers_.back()->coder.Key = x_.options_.key;
        idle_.push_back(workers_.back().get());
      }
      w = idle_.back();
      idle_.pop_back();
    }
    if (!x_.stop_.load()) write_ahead(f, w->coder, w->source);
  } catch (...) {
    f.file.error = std::current_exception();
  }
  bool wake = false;
  {
    std::lock_guard lock(window_mutex_);
    if (w != nullptr) idle_.push_back(w);
    f.done = true;
    wake = head_ == f.file.place || head_ == kEveryone;
  }
  if (wake) finished_.notify_one();
}

// Writes f's file while earlier entries may be unsettled: its progress is
// kept for settle_head to hand on in turn, never told at once.
void Extractor::Impl::run_state::write_ahead(flight& f, TArchiver& coder, TStream& source) {
  if (x_.callback_) {
    coder.OnShowProgress = [&f](std::int32_t& p) { f.percent.store(p, std::memory_order_relaxed); };
  }
  x_.write(f.file, coder, source);
  coder.OnShowProgress = nullptr;
}

// What the workers finished meanwhile.
void Extractor::Impl::run_state::settle_finished() {
  for (;;) {
    bool done = false;
    if (!window_.empty()) {
      std::lock_guard lock(window_mutex_);
      done = window_.front()->done;
    }
    if (!done) return;
    settle_head();
  }
}

// Waits for the first entry in flight, handing its progress on, and
// settles it (raising its failure).
void Extractor::Impl::run_state::settle_head() {
  // As one thread looks before each entry.
  x_.check_cancelled();
  std::shared_ptr<flight> f = window_.front();
  planned& file = f->file;
  std::int32_t told = -1;
  auto progress = [&](std::int32_t percent) {
    if (!x_.callback_ || percent <= told) return;
    told = percent;
    x_.tell({ExtractEvent::Kind::kProgress, file.entry, file.shown, {}, {}, percent});
  };
  if (!told_start(file)) return;
  for (bool done = false; !done;) {
    {
      std::unique_lock lock(window_mutex_);
      head_ = file.place;
      finished_.wait_for(lock, std::chrono::milliseconds(100), [&] { return f->done; });
      done = f->done;
    }
    progress(f->percent.load(std::memory_order_relaxed));
  }
  window_.pop_front();
  x_.landed(file);
  bytes_ -= file.entry.original_size;
  const bool cancelled = x_.is_cancelled();
  // A cancel stops the workers' reads, and their decoding fails for it.
  if (file.error && cancelled) file.error = std::make_exception_ptr(EExtractCancelled());
  if (file.error && !cancelled) write_again(*f, progress);
  // Summed only for a failure: a run may leave out many entries.
  const std::int32_t ahead = file.error ? WrappingAdd(f->left_out_after, left_out_in_window()) : 0;
  if (settle(file, ahead)) counted_ = WrappingAdd(counted_, file.header.OriginalSize);
}

// Settles an entry whose turn it is: TotalSize is counted over the entries
// before it, less those left out after it that were counted ahead, as one
// thread counts.
bool Extractor::Impl::run_state::settle(planned& file, std::int32_t left_out_ahead) {
  const std::int32_t before = WrappingAdd(counted_, -left_out_ahead);
  const std::int64_t left =
      std::int64_t{x_.header_.TotalSize} - WrappingAdd(before, file.header.OriginalSize);
  return x_.settle(file, *headers_, std::max<std::int64_t>(left, 0));
}

std::int32_t Extractor::Impl::run_state::left_out_in_window() const {
  std::int32_t sum = 0;
  for (const std::shared_ptr<flight>& f : window_) sum = WrappingAdd(sum, f->left_out_after);
  return sum;
}

// A failed entry written again alone, as on one thread: a full disk or
// memory may have run out for the entries written beside it. Those go
// first, so the folder is as one thread has it before this entry; planning
// resumes after it, and the later entries, asked nothing yet, are planned
// anew.
void Extractor::Impl::run_state::write_again(flight& f,
                                             const std::function<void(std::int32_t)>& progress) {
  planned& file = f.file;
  // Entries left out after it are planned, and counted, anew.
  counted_ = WrappingAdd(counted_, -f.left_out_after);
  f.left_out_after = 0;
  abandon();
  x_.stop_ = false;
  // The first try's file is this run's own (new, or in the place of one
  // plan() removed): it goes, or a read-only one it left would refuse the
  // second.
  if (file.created) x_.remove(file);
  file.forget_outcome();
  x_.archiver_.OnShowProgress = [&](std::int32_t& p) { progress(p); };
  x_.write(file, x_.archiver_, *headers_);
  x_.archiver_.OnShowProgress = nullptr;
  resume_after(file);
}

// Settles every entry in flight; true when one was written again, so
// planning resumes after it.
bool Extractor::Impl::run_state::drain() {
  while (!window_.empty()) settle_head();
  return std::exchange(rewound_, false);
}

// After a failure: the workers stop, and the files of the entries after it
// go. Only new files can be among them (see the header).
void Extractor::Impl::run_state::abandon() {
  x_.stop_ = true;
  {
    std::unique_lock lock(window_mutex_);
    head_ = kEveryone;
    finished_.wait(lock, [&] {
      return std::all_of(window_.begin(), window_.end(),
                         [](const std::shared_ptr<flight>& f) { return f->done; });
    });
  }
  // Latest first, so a folder is empty once the entry that made it comes.
  for (auto f = window_.rbegin(); f != window_.rend(); ++f) x_.discard((*f)->file);
  // The entries left out among them are planned, and counted, anew.
  counted_ = WrappingAdd(counted_, -left_out_in_window());
  window_.clear();
  bytes_ = 0;
  x_.in_flight_.clear();
  x_.folders_.clear();
  std::lock_guard lock(x_.mutex_);
  x_.flying_.clear();
}

void Extractor::Impl::run_state::resume_after(const planned& file) {
  x_.stop_ = false;
  headers_->SetPosition(file.entry.data_offset + file.header.CompressedSize);
  next_ = file.place + 1;
  rewound_ = true;
}

// The start event of an entry written ahead, now that every entry before
// it has settled. Unless the caller lets it stand, nothing of it or of the
// entries after it stays, as one thread would not have written them: false
// when the run goes on after it (a skip); a stop or the callback's
// exception passes through.
bool Extractor::Impl::run_state::told_start(planned& file) {
  Decision decision = Decision::kExtract;
  try {
    decision = x_.pending_start(file);
  } catch (...) {
    abandon();
    throw;
  }
  if (decision == Decision::kExtract) return true;
  abandon();
  if (decision == Decision::kStop) throw Stopped{};
  resume_after(file);
  return false;
}

Extractor::Impl::Step Extractor::Impl::plan(planned& file, const ShortString& name, bool ahead) {
  const ArchiveEntry& entry = file.entry;
  if (wanted_ && !wanted_->contains(FoldedName(name.view()))) return Step::kLeftOut;
  if (!options_.selection.would_select(entry.name)) return Step::kLeftOut;
  summary_.matched = true;
  // The walk found none, but the run did.
  if (!folder_) make_target();
  // The component's rules for a name. Ahead, a refusal, an absolute name
  // or a place only the open folder can tell waits for one thread.
  EntryPlan p = PlanName(name.view(), rules_);
  if (!p.ok()) {
    return ahead ? Step::kWait : refuse(file, Shown(name.view()), RefusalOf(*p.refused), p.detail);
  }
  if (ahead && p.absolute) return Step::kWait;
  PlaceTarget(p, ahead ? rules_ : placing_);
  if (ahead && (!p.ok() || !p.inside)) return Step::kWait;
  if (!p.ok()) return refuse(file, Shown(p.target), RefusalOf(*p.refused), p.detail);
  // Outside the target folder a file is made by name, which holds 255
  // characters.
  if (!p.inside && p.target.size() > kCapacity) {
    return refuse(file, Shown(p.target), Refusal::kTooLong);
  }
  CheckHazard(p, rules_);
  file.inside = p.inside;
  file.relative = std::move(p.relative);
  file.target = std::move(p.target);
  const std::string_view target = file.target;
  // Shown as stored where that is the plain form (a NUL in it included).
  file.shown =
      Shown(!file.inside                                         ? target
            : target.substr(0, prefix_.size()) == prefix_.view() ? target.substr(prefix_.size())
                                                                 : std::string_view(file.relative));
  if (!p.ok()) {
    return ahead ? Step::kWait : refuse(file, file.shown, RefusalOf(*p.refused), p.detail);
  }
  // A name the 255-character rule passes can still hold a part longer than
  // the host makes (POSIX counts UTF-8 bytes): refused, not a failed run.
  const std::size_t longest =
      LongestHostSegment(file.inside ? std::string_view(file.relative) : target, host_rules_);
  if (longest > kCapacity) {
    if (ahead) return Step::kWait;
    const std::string detail =
        "has a part of " + std::to_string(longest) + " bytes on this host, which holds 255";
    return refuse(file, file.shown, Refusal::kTooLong, detail);
  }
  file.key = FoldedName(file.inside ? std::string_view(file.relative) : target);
  file.host = file.inside ? HostPathBelow(root_, file.relative) : HostPath(target);
  // Through the open folder: a link on the way, before the file is made,
  // so it can be reported; the TargetFolder refuses the same under a race.
  TargetFolder::Look look;
  if (file.inside) {
    look = folder_->LookBelow(file.relative);
  } else {
    look.at = LookAtHostPath(file.host);
  }
  const Step next = decide(file, look, ahead);
  if (next != Step::kWrite) return next;
  try {
    if (free_space_for(file) < entry.original_size) {
      throw EInsufficientDiskSpace(file.inside ? file.host : AnsiToUtf8(target));
    }
  } catch (const std::exception&) {
    tell({ExtractEvent::Kind::kFailed, entry, file.shown});
    throw;
  }
  file.data_cut_short = entry.data_offset + entry.packed_size > plan_.info.start + plan_.info.size;
  return Step::kWrite;
}

// What lies at the path: kept, refused, or (the caller willing) replaced.
Extractor::Impl::Step Extractor::Impl::decide(planned& file, const TargetFolder::Look& look,
                                              bool ahead) {
  const ArchiveEntry& entry = file.entry;
  const HostEntry& at = look.at;
  const bool exists = at.kind != HostEntry::Kind::kNone;
  const bool is_folder = at.kind == HostEntry::Kind::kFolder;
  if (ahead && exists) return Step::kWait;
  // Nothing is written then, so nothing can go astray through a link.
  if (exists && !is_folder && keeps(file, at)) {
    if (existing_ == ExistingFile::kRefuse) return refuse(file, file.shown, Refusal::kExists);
    ++summary_.kept;
    if (existing_ != ExistingFile::kSkip) tell({ExtractEvent::Kind::kKept, entry, file.shown});
    return Step::kSkip;
  }
  if (file.inside && look.through_link) {
    return ahead ? Step::kWait : refuse(file, file.shown, Refusal::kThroughLink);
  }
  if (ahead) {
    // A "~" may be a short name for a file still in flight under its long
    // one.
    if (file.relative.find('~') != std::string::npos || in_flight_.contains(file.key) ||
        folders_.contains(file.key)) {
      return Step::kWait;
    }
  }
  // Alone, the write finds what is in the way, as on one thread.
  if (pooled_ && file.inside && !note_new_folders(file, look.folders_there) && ahead) {
    return Step::kWait;
  }
  if (is_folder) return refuse(file, file.shown, Refusal::kFolderInPlace);
  if (!exists && file.inside && look.in_the_way != std::string_view::npos) {
    return refuse(file, file.shown, Refusal::kFileOnTheWay,
                  Shown(std::string_view(file.relative).substr(0, look.in_the_way)));
  }
  if (exists && at.kind != HostEntry::Kind::kRegular) {
    return refuse(file, file.shown, Refusal::kOtherInPlace, KindOf(at.kind));
  }
  if (exists && written_.erase(at.device, at.file_id)) {
    tell({ExtractEvent::Kind::kReplacesEarlier, entry, file.shown});
  }
  // Ahead, the caller is asked once the entries before it have settled.
  file.start_pending = ahead;
  switch (ahead ? Decision::kExtract : start(file)) {
    case Decision::kSkip:
      return Step::kSkip;
    case Decision::kStop:
      return Step::kStop;
    case Decision::kExtract:
      break;
  }
  // Should this fail, creating the file reports why.
  if (exists) remove(file);
  return Step::kWrite;
}

// The bytes the file may take, as the component counts them (a file in its
// place gives its own back); below the target folder, on the file system
// that holds it, whatever the length or characters of its path.
std::int32_t Extractor::Impl::free_space_for(const planned& file) {
  if (!file.inside) return archiver_.FreeSpaceFor(ShortString(file.target));
  constexpr std::int32_t kUnlimited = 2147483647;
  if (!options_.check_space) return kUnlimited;
  const std::int32_t free = DiskFree(0, root_);
  if (free < 0 || free == kUnlimited) return kUnlimited;
  const std::optional<HostFileInfo> there = QueryHostFile(file.host);
  const std::int64_t sum = free + (there && there->regular ? there->size : 0);
  return sum > kUnlimited ? kUnlimited : static_cast<std::int32_t>(sum);
}

// Whether the policy leaves what is at the file's place as it is.
bool Extractor::Impl::keeps(const planned& file, const HostEntry& at) const {
  if (existing_ != ExistingFile::kKeepNewer) return existing_ != ExistingFile::kReplace;
  if (at.kind != HostEntry::Kind::kRegular) return false;
  // Both in the DOS grain, as the entry's time was written.
  const std::optional<HostFileInfo> info = QueryHostFile(file.host);
  return info && info->dos_date_time > file.entry.dos_date_time;
}

// The folders this entry's file will make (those an entry in flight makes
// are that one's); false when something in the way must be looked at by
// one thread.
bool Extractor::Impl::note_new_folders(planned& file, bool folders_there) {
  file.new_folders.clear();
  const std::string_view relative = file.relative;
  for (std::size_t cut = relative.find_last_of("\\/"); cut != std::string_view::npos && cut > 0;
       cut = relative.find_last_of("\\/", cut - 1)) {
    const std::string_view folder = relative.substr(0, cut);
    const std::string key = FoldedName(folder);
    if (key.empty() || folders_.contains(key)) break;
    if (in_flight_.contains(key)) return false;
    // The look at the file went through them all.
    if (folders_there) break;
    const HostEntry at = folder_->LookBelow(folder).at;
    if (at.kind == HostEntry::Kind::kFolder) break;
    if (at.kind != HostEntry::Kind::kNone) return false;
    file.new_folders.emplace_back(folder);
  }
  return true;
}

Decision Extractor::Impl::start(const planned& file) {
  return tell({ExtractEvent::Kind::kStart, file.entry, file.shown});
}

Extractor::Impl::Step Extractor::Impl::refuse(const planned& file, const std::string& shown,
                                              Refusal why, std::string_view detail) {
  ++summary_.refused;
  ExtractEvent e{ExtractEvent::Kind::kRefused, file.entry, shown};
  e.why = why;
  e.detail = detail;
  tell(e);
  return Step::kSkip;
}

std::unique_ptr<TFileStream> Extractor::Impl::create(const planned& file) {
  if (file.inside) return folder_->CreateFile(file.relative, options_.make_folders);
  const ShortString target(file.target);  // at most 255 characters outside (plan)
  if (options_.make_folders) MakeFolderPath(FolderPartOf(target));
  return std::make_unique<TFileStream>(target, TFileStream::Mode::kCreate);
}

void Extractor::Impl::write(planned& file, TArchiver& coder, TStream& source) {
  const TEntryHeader& h = file.header;
  std::unique_ptr<TFileStream> out;
  // Closes the file, attributes set through it (the file the data went to,
  // whatever its name now leads to), unless it is to go.
  const std::function<void(bool)> close = [&](bool keep) {
    if (keep) SetFileAttributes(*out, h.Attributes, file.made);
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(open_, [&](const open_file& f) { return f.file == &file; });
    out.reset();
    file.whole = keep;
  };
  try {
    {
      // Under the lock, so cancel() either stops the file being made or
      // sees it.
      std::lock_guard<std::mutex> lock(mutex_);
      if (cancelled_) throw EExtractCancelled();
      try {
        out = create(file);
      } catch (const EPathThroughLink&) {
        file.link_refused = true;
        return;
      }
      file.created = true;
      open_.push_back({out.get(), &file});
    }
    source.SetPosition(file.entry.data_offset);
    try {
      expand_entry(coder, plan_.info, file.entry, source, *out);
    } catch (const EInvalidKey&) {
      // As the component: no file for an entry that could not be unlocked.
      close(false);
      remove(file);
      throw;
    }
    // Cancelled meanwhile: the file may be gone already, so it is no file
    // of this run.
    check_cancelled();
    // What reached the file, through the descriptor that wrote it: never
    // what some other file at its name holds by now.
    file.made = LookAtOpenFile(out->Handle());
    const std::int64_t size =
        file.made.kind == HostEntry::Kind::kNone ? out->Size() : file.made.size;
    if (size != h.OriginalSize) throw EEntrySizeMismatch(size, h.OriginalSize);
    SetFileDateTime(*out, h.DateTime, *zone_);
    close(true);
  } catch (const std::exception& e) {
    file.error = std::current_exception();
    if (out) dispose(file, close, *out, e);
  }
}

// The file of a failed entry: removed when unfinished, else closed with its
// time and attributes and, when its checksum failed, left as written.
void Extractor::Impl::dispose(planned& file, const std::function<void(bool)>& close,
                              TFileStream& out, const std::exception& e) {
  const std::int32_t original = file.header.OriginalSize;
  const HostEntry at = LookAtOpenFile(out.Handle());
  const std::int64_t size = at.kind == HostEntry::Kind::kNone ? out.Size() : at.size;
  // Its length is wrong, so it can never be right; left behind, it would
  // look whole to whatever reads it next.
  const bool unfinished = file.data_cut_short || CutShort(e) || size != original ||
                          dynamic_cast<const EEntrySizeMismatch*>(&e) != nullptr ||
                          dynamic_cast<const EDataUnderrun*>(&e) != nullptr;
  if (!unfinished) {
    // Left as written, with its own time; a time that cannot be set is
    // no reason to hide the failure that is reported.
    try {
      SetFileDateTime(out, file.header.DateTime, *zone_);
    } catch (const std::exception&) {
    }
  }
  close(!unfinished);
  if (unfinished) {
    remove(file);
    file.fate = FileFate::kRemoved;
  } else if (dynamic_cast<const EBadChecksum*>(&e) || dynamic_cast<const ELZHBadDecodeTable*>(&e)) {
    file.fate = FileFate::kLeft;
  }
}

void Extractor::Impl::forget_folders(const planned& file) {
  for (const std::string& folder : file.new_folders) {
    if (auto k = folders_.find(FoldedName(folder));
        k != folders_.end() && k->second == file.place) {
      folders_.erase(k);
    }
  }
}

// An entry in flight is through: no longer in flight for cancel() or for
// the entries planned after it.
void Extractor::Impl::landed(const planned& file) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flying_.erase(file.place);
  }
  forget_folders(file);
  if (auto k = in_flight_.find(file.key); k != in_flight_.end() && --k->second == 0) {
    in_flight_.erase(k);
  }
}

// An abandoned entry in flight: its file goes, and the folders it made.
void Extractor::Impl::discard(const planned& file) {
  if (file.created) remove(file);
  for (const std::string& folder : file.new_folders) {
    if (auto k = folders_.find(FoldedName(folder));
        k != folders_.end() && k->second == file.place) {
      folder_->DeleteEmptyFolder(folder);
    }
  }
}

// The start event of an entry written ahead, once every earlier one has
// settled; kExtract when it was asked already.
Decision Extractor::Impl::pending_start(planned& file) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file.start_pending) return Decision::kExtract;
    file.start_pending = false;
  }
  return start(file);
}

bool Extractor::Impl::settle(planned& file, TStream& headers, std::int64_t total_left) {
  const ArchiveEntry& entry = file.entry;
  if (file.link_refused) {
    refuse(file, file.shown, Refusal::kThroughLink);
    return false;
  }
  if (file.error) {
    bool key = false;
    ExtractEvent e{ExtractEvent::Kind::kFailed, entry, file.shown};
    e.fate = file.fate;
    e.going_on = goes_past(file, headers, total_left, key);
    try {
      std::rethrow_exception(file.error);
    } catch (const std::exception& error) {
      e.error = &error;
      tell(e);
      if (!e.going_on) throw;
    }
    ++summary_.damaged;
    if (key) ++summary_.damaged_by_key;
    // A damaged entry was one the expansion reached: it counts.
    return true;
  }
  if (file.made.file_id != 0) {
    written_.insert(file.made.device, file.made.file_id);
  }
  ++summary_.written;
  tell({ExtractEvent::Kind::kWritten, entry, file.shown});
  return true;
}

// Whether past_damage takes the run past the failure write() recorded: one
// of the entry's data (key says whether the key's), and a sound header or
// nothing after it.
bool Extractor::Impl::goes_past(const planned& file, TStream& headers, std::int64_t total_left,
                                bool& key) {
  if (!options_.past_damage) return false;
  try {
    std::rethrow_exception(file.error);
  } catch (const EInvalidKey&) {
    key = true;
  } catch (const EBadChecksum&) {
    // Overruns, underruns and a wrong decoded size among them.
  } catch (const ELZHBadDecodeTable&) {
  } catch (const EReadError&) {
    if (!file.data_cut_short) return false;
  } catch (...) {
    return false;
  }
  return after_damaged_entry(headers, plan_.info, file.entry, total_left) != PastDamage::kUnsound;
}

bool Extractor::Impl::remove(const planned& file) {
  return file.inside ? folder_->DeleteFile(file.relative) : RemoveHostFile(file.host);
}

Decision Extractor::Impl::tell(const ExtractEvent& event) {
  return callback_ ? callback_(event) : Decision::kExtract;
}

bool Extractor::Impl::is_cancelled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void Extractor::Impl::check_cancelled() {
  if (is_cancelled()) throw EExtractCancelled();
}

std::string Extractor::Impl::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  stop_ = true;
  const planned* first = nullptr;
  // Through the descriptor where an open file cannot be removed by name
  // (Windows): it goes when the run closes it, or when the process ends.
  auto gone = [&](const planned& file, TFileStream* stream) {
    return remove(file) || (stream != nullptr && DeleteOpenFile(stream->Handle()));
  };
  auto open_stream = [&](const planned& file) -> TFileStream* {
    for (const open_file& open : open_) {
      if (open.file == &file) return open.stream;
    }
    return nullptr;
  };
  if (flying_.empty()) {
    for (const open_file& open : open_) {
      const planned& file = *open.file;
      const HostEntry at = LookAtOpenFile(open.stream->Handle());
      if (at.kind != HostEntry::Kind::kRegular || at.size >= file.entry.original_size) continue;
      if (gone(file, open.stream) && first == nullptr) first = &file;
    }
    return first != nullptr ? first->shown : std::string();
  }
  // In archive order: once one entry is not whole, one thread would have
  // written nothing after it, so the later files go too, whole or not
  // (they are all new files: see the header).
  bool past = false;
  for (const auto& [place, f] : flying_) {
    const planned& file = *f;
    TFileStream* stream = open_stream(file);
    if (file.start_pending) {
      // The caller was never asked for it: one thread would not have
      // begun it.
      if (stream != nullptr) {
        gone(file, stream);
      } else if (file.created) {
        remove(file);
      }
      past = true;
    } else if (stream != nullptr) {
      const HostEntry at = LookAtOpenFile(stream->Handle());
      const bool short_of_size =
          at.kind == HostEntry::Kind::kRegular && at.size < file.entry.original_size;
      if (short_of_size || past) {
        if (gone(file, stream) && short_of_size && first == nullptr) first = &file;
      }
      past = past || short_of_size;
    } else if (file.created && file.whole) {
      if (past) remove(file);
    } else if (!file.link_refused) {
      past = true;  // not made yet, or failed: nothing of later entries may stay
    }
  }
  return first != nullptr ? first->shown : std::string();
}

Extractor::Extractor(ExtractOptions options, ExtractCallback callback)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(callback))) {}

Extractor::~Extractor() = default;

TArchiver& Extractor::component() {
  return impl_->archiver_;
}

const std::string& Extractor::target_folder() const {
  return impl_->root_;
}

const ExtractPlan& Extractor::open(TStream& archive) {
  return impl_->open(archive);
}

ExtractSummary Extractor::run() {
  return impl_->run();
}

std::string Extractor::cancel() {
  return impl_->cancel();
}

}  // namespace kolt::api
