// SPDX-License-Identifier: MIT
#include "archiver/api/extractor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "archiver/api/entry_name.h"
#include "archiver/api/file_source.h"
#include "archiver/target_path.h"
#include "archiver/writer/work_pool.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/host_file.h"
#include "platform/host_files.h"
#include "platform/target_folder.h"
#include "platform/windows_names.h"

namespace fs = std::filesystem;

namespace kolt::api {

// One entry on its way to a file. plan() fills the first part, write() the
// second; settle() reads both. Nothing in it points into the run, so a
// worker could hold it.
struct Extractor::planned {
  ArchiveEntry entry{};         // as stored
  TEntryHeader header{};        // as read
  bool inside = true;           // the file lies below the target folder
  std::string relative;         // its DOS name below the target folder (inside)
  ShortString target;           // its whole DOS path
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

// A path below the target folder that passes through a symbolic link (on
// Windows a junction too) could land outside it; so could a target that is
// itself a link. relative is the DOS path below prefix (RelativeBelow), so
// every spelling of a name is looked at alike. Looked at before the file
// is made, so it can be reported; the TargetFolder refuses the same under
// a race.
bool PassesThroughLink(const ShortString& prefix, const std::string& relative) {
  std::string path(prefix.view());
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && relative[i] != '\\') continue;
    if (i > start) {
      if (start > 0) path += '\\';
      path += relative.substr(start, i - start);
      if (IsHostLink(HostPath(path))) return true;
    }
    start = i + 1;
  }
  return false;
}

// The first folder of relative (a DOS path below prefix) that stands on the
// host as something other than a folder, as the name relative to prefix;
// empty when there is none. Creating the file would fail there, so it is
// refused, and the run goes on, as for any entry that cannot be made.
std::string FileOnTheWay(const ShortString& prefix, const std::string& relative) {
  std::string path(prefix.view());
  for (std::size_t cut = relative.find_first_of("\\/"); cut != std::string::npos;
       cut = relative.find_first_of("\\/", cut + 1)) {
    if (cut == 0) continue;
    const HostEntry at = LookAtHostPath(HostPath(path + relative.substr(0, cut)));
    if (at.kind == HostEntry::Kind::kNone) return {};
    if (at.kind != HostEntry::Kind::kFolder) return relative.substr(0, cut);
  }
  return {};
}

// The caller stopped the run at the start event of an entry written ahead.
struct Stopped {};

// Failures that leave a file shorter than its entry, whatever it holds.
bool CutShort(const std::exception& e) {
  return dynamic_cast<const EWriteError*>(&e) || dynamic_cast<const EReadError*>(&e) ||
         dynamic_cast<const EOutOfMemory*>(&e) || dynamic_cast<const EUnableToCompress*>(&e) ||
         dynamic_cast<const std::bad_alloc*>(&e);
}

// A name as the caller's names select it: ASCII letters in upper case and
// either separator as a backslash, since a stored name may hold "/" and
// the caller's patterns take both alike.
std::string WantedKey(std::string_view ansi) {
  std::string key(ansi);
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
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
struct Extractor::flight {
  planned file;                           // written by the worker, then settled
  std::string key;                        // FoldedName of its target
  bool done = false;                      // the worker is through; guarded by the run's mutex
  std::atomic<std::int32_t> percent{-1};  // the last progress the worker saw
};

// What one worker writes with: made once per thread of the pool, lent to
// one task at a time.
struct Extractor::worker {
  worker(const TFileStream& file, std::int64_t size, const std::atomic<bool>* stop)
      : source(file, 0, size, stop) {}
  TArchiver coder;    // decodes, with the key
  FileSource source;  // the archive at this worker's place
};

Extractor::Extractor(ExtractOptions options, ExtractCallback callback)
    : options_(std::move(options)), callback_(std::move(callback)) {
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
  archiver_.SetTargetPath(ShortString(ansi(root_, "target folder")));
  prefix_ = archiver_.TargetPath();
  if (!prefix_.empty() && prefix_.back() != '\\') {
    throw EInvalidOptions("target folder \"" + root_ + "\" is too long: 254 characters at most");
  }
  if (!options_.names.empty()) {
    wanted_ = std::make_unique<NameSet>();
    for (const std::string& n : options_.names) wanted_->insert(WantedKey(ansi(n, "entry name")));
  }
}

Extractor::~Extractor() = default;

const ExtractPlan& Extractor::open(TStream& archive) {
  archive_ = &archive;
  plan_ = {};
  const std::int64_t start = archive.Position();
  {
    ArchiveWalk walk(archiver_, archive);
    while (const ArchiveEntry* e = walk.next()) {
      if (!wanted_ || wanted_->contains(WantedKey(e->stored_name))) {
        ++plan_.entries;
        plan_.bytes += e->original_size;
      }
    }
    plan_.info = walk.info();
    plan_.walk = walk.verdict();
  }
  archive.SetPosition(start);
  ShortString id;
  archiver_.ReadArchiveHeader(archive, header_, id);
  std::error_code ec;
  const fs::path dir = FsPath(root_);
  if (!fs::is_directory(dir, ec)) {
    // Named as the caller gave it.
    const std::string& given = options_.target_folder.empty() ? root_ : options_.target_folder;
    if (!options_.make_folders) throw EInOutError("No such folder \"" + given + "\"");
    fs::create_directories(dir, ec);
    if (ec) throw EInOutError("Cannot create folder \"" + given + "\". " + ec.message());
  }
  folder_ = std::make_unique<TargetFolder>(prefix_);
  return plan_;
}

ExtractSummary Extractor::run() {
  if (archive_ == nullptr) throw std::logic_error("Extractor::run before open");
  summary_ = {};
  summary_.matched = !wanted_;
  stop_ = false;
  const unsigned threads = WorkPool::ThreadsFor(options_.threads);
  auto* archive_file = dynamic_cast<TFileStream*>(archive_);
  if (threads > 1 && archive_file != nullptr && !options_.check_space && !archiver_.OnExpand) {
    return run_on_pool(*archive_file, threads);
  }
  std::int32_t counted = 0;
  TEntryHeader header;
  ShortString name;
  for (;;) {
    check_cancelled();
    if (!archiver_.ReadEntryHeader(*archive_, header, name)) break;
    if (counted >= header_.TotalSize) break;
    if (header.OriginalSize < 0 || header.CompressedSize < 0) {
      throw EDamagedEntryHeader("Damaged entry header: negative size for \"" +
                                AnsiToUtf8(name.view()) + "\"");
    }
    const std::int64_t data = archive_->Position();
    planned file;
    file.entry = EntryOf(header, name, data);
    file.header = header;
    switch (plan(file, name)) {
      case Step::kStop:
        return summary_;
      case Step::kLeftOut:
        counted = WrappingAdd(counted, header.OriginalSize);
        break;
      case Step::kSkip:
      case Step::kWait:
        break;
      case Step::kWrite:
        if (callback_) {
          archiver_.OnShowProgress = [this, &file](std::int32_t& percent) {
            ExtractEvent e{ExtractEvent::Kind::kProgress, file.entry, file.shown};
            e.percent = percent;
            tell(e);
          };
        }
        write(file, archiver_, *archive_);
        archiver_.OnShowProgress = nullptr;
        if (settle(file)) counted = WrappingAdd(counted, header.OriginalSize);
        break;
    }
    archive_->SetPosition(data + header.CompressedSize);
  }
  return summary_;
}

ExtractSummary Extractor::run_on_pool(TFileStream& archive, unsigned threads) {
  const std::int64_t size = archive.Size();
  // Headers through positioned reads too: on Windows a positioned read
  // moves the position plain reads use.
  FileSource headers(archive, 0, size, nullptr);
  headers.SetPosition(archive.Position());
  // The window of entries in flight, bounded by count and by bytes to
  // write, so the events never fall far behind the files; an entry holds
  // no data, only its plan.
  // Entries with less coded data than this are written on this thread.
  constexpr std::int32_t kInlineBelow = 4096;
  const std::size_t max_entries = std::size_t{256} * threads;
  const std::int64_t max_bytes = (std::int64_t{16} << 20) * threads;
  constexpr std::uint64_t kEveryone = ~std::uint64_t{0};
  std::deque<std::shared_ptr<flight>> window;  // in archive order
  std::int64_t bytes = 0;                      // original sizes in the window
  std::mutex mutex;                            // guards head, idle, workers and each done
  std::condition_variable finished;            // the entry at head is done
  std::uint64_t head = 0;                      // place of the entry waited for, or kEveryone
  std::vector<std::unique_ptr<worker>> workers;
  std::vector<worker*> idle;  // workers no task holds
  std::int32_t counted = 0;   // as on one thread, over the settled entries
  std::uint64_t next = 0;     // place of the next entry to plan
  bool rewound = false;       // an entry was written again; planning resumes after it
  in_flight_.clear();
  folders_.clear();
  pooled_ = true;
  struct Alone {
    bool& pooled;
    ~Alone() { pooled = false; }
  } alone{pooled_};

  // After a failure: the workers stop, and the files of the entries after
  // it go. Only new files can be among them (see the header).
  auto abandon = [&] {
    stop_ = true;
    {
      std::unique_lock lock(mutex);
      head = kEveryone;
      finished.wait(lock, [&] {
        return std::all_of(window.begin(), window.end(),
                           [](const std::shared_ptr<flight>& f) { return f->done; });
      });
    }
    // Latest first, so a folder is empty once the entry that made it comes.
    for (auto f = window.rbegin(); f != window.rend(); ++f) discard((*f)->file);
    window.clear();
    bytes = 0;
    in_flight_.clear();
    folders_.clear();
    std::lock_guard lock(mutex_);
    flying_.clear();
  };
  // The start event of an entry written ahead, now that every entry before
  // it has settled. Unless the caller lets it stand, nothing of it or of
  // the entries after it stays, as one thread would not have written them:
  // false when the run goes on after it (a skip); a stop or the callback's
  // exception passes through.
  auto resume_after = [&](const planned& file) {
    stop_ = false;
    headers.SetPosition(file.entry.data_offset + file.header.CompressedSize);
    next = file.place + 1;
    rewound = true;
  };
  auto told_start = [&](planned& file) {
    Decision decision = Decision::kExtract;
    try {
      decision = pending_start(file);
    } catch (...) {
      abandon();
      throw;
    }
    if (decision == Decision::kExtract) return true;
    abandon();
    if (decision == Decision::kStop) throw Stopped{};
    resume_after(file);
    return false;
  };
  // Waits for the first entry in flight, handing its progress on, and
  // settles it (raising its failure).
  auto settle_head = [&] {
    // As one thread looks before each entry.
    check_cancelled();
    std::shared_ptr<flight> f = window.front();
    planned& file = f->file;
    std::int32_t told = -1;
    auto progress = [&](std::int32_t percent) {
      if (!callback_ || percent <= told) return;
      told = percent;
      tell({ExtractEvent::Kind::kProgress, file.entry, file.shown, {}, {}, percent});
    };
    if (!told_start(file)) return;
    for (bool done = false; !done;) {
      {
        std::unique_lock lock(mutex);
        head = file.place;
        finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return f->done; });
        done = f->done;
      }
      progress(f->percent.load(std::memory_order_relaxed));
    }
    window.pop_front();
    landed(file);
    bytes -= file.entry.original_size;
    const bool cancelled = is_cancelled();
    // A cancel stops the workers' reads, and their decoding fails for it.
    if (file.error && cancelled) file.error = std::make_exception_ptr(EExtractCancelled());
    if (file.error && !cancelled) {
      // Written again alone, as on one thread: a full disk or memory may
      // have run out for the entries written beside it. Those go first, so
      // the folder is as one thread has it before this entry; planning
      // resumes after it, and the later entries, asked nothing yet, are
      // planned anew.
      abandon();
      stop_ = false;
      // The first try's file is this run's own (new, or in the place of
      // one plan() removed): it goes, or a read-only one it left would
      // refuse the second.
      if (file.created) remove(file);
      file.forget_outcome();
      archiver_.OnShowProgress = [&](std::int32_t& p) { progress(p); };
      write(file, archiver_, headers);
      archiver_.OnShowProgress = nullptr;
      resume_after(file);
    }
    if (settle(file)) counted = WrappingAdd(counted, file.header.OriginalSize);
  };
  auto drain = [&] {
    while (!window.empty()) settle_head();
    return std::exchange(rewound, false);
  };
  // Writes f's file while earlier entries may be unsettled: its progress
  // is kept for settle_head to hand on in turn, never told at once.
  auto write_ahead = [this](flight& f, TArchiver& coder, TStream& source) {
    if (callback_) {
      coder.OnShowProgress = [&f](std::int32_t& p) {
        f.percent.store(p, std::memory_order_relaxed);
      };
    }
    write(f.file, coder, source);
    coder.OnShowProgress = nullptr;
  };
  auto hand_out = [&](WorkPool& pool, std::shared_ptr<flight> f) {
    pool.Submit(f->file.place,
                [this, f, &write_ahead, &mutex, &finished, &head, &workers, &idle, &archive, size] {
                  worker* w = nullptr;
                  try {
                    {
                      std::lock_guard lock(mutex);
                      if (idle.empty()) {
                        workers.push_back(std::make_unique<worker>(archive, size, &stop_));
                        workers.back()->coder.Key = options_.key;
                        idle.push_back(workers.back().get());
                      }
                      w = idle.back();
                      idle.pop_back();
                    }
                    if (!stop_.load()) write_ahead(*f, w->coder, w->source);
                  } catch (...) {
                    f->file.error = std::current_exception();
                  }
                  bool wake = false;
                  {
                    std::lock_guard lock(mutex);
                    if (w != nullptr) idle.push_back(w);
                    f->done = true;
                    wake = head == f->file.place || head == kEveryone;
                  }
                  if (wake) finished.notify_one();
                });
  };

  // Last, so its threads are joined before what their tasks use goes.
  WorkPool pool(threads);
  try {
    for (;;) {
      check_cancelled();
      // What the workers finished meanwhile.
      for (;;) {
        bool done = false;
        if (!window.empty()) {
          std::lock_guard lock(mutex);
          done = window.front()->done;
        }
        if (!done) break;
        settle_head();
      }
      if (std::exchange(rewound, false)) continue;
      TEntryHeader header;
      ShortString name;
      bool more = false;
      try {
        more = archiver_.ReadEntryHeader(headers, header, name);
      } catch (...) {
        // One thread would have settled the earlier entries first.
        if (drain()) continue;
        throw;
      }
      if (!more) {
        if (drain()) continue;
        break;
      }
      // Only once the entries in flight settle is it known whether they
      // count; when all of them would not reach the total, none can.
      if (std::int64_t{counted} + bytes >= header_.TotalSize) {
        if (drain()) continue;
        if (counted >= header_.TotalSize) break;
      }
      if (header.OriginalSize < 0 || header.CompressedSize < 0) {
        if (drain()) continue;
        throw EDamagedEntryHeader("Damaged entry header: negative size for \"" +
                                  AnsiToUtf8(name.view()) + "\"");
      }
      while (!window.empty() && (window.size() >= max_entries ||
                                 bytes + std::int64_t{header.OriginalSize} > max_bytes)) {
        settle_head();
      }
      if (std::exchange(rewound, false)) continue;
      const std::int64_t data = headers.Position();
      auto f = std::make_shared<flight>();
      planned& file = f->file;
      file.entry = EntryOf(header, name, data);
      file.header = header;
      file.place = next;
      Step step = Step::kWait;
      if (!window.empty()) {
        try {
          step = plan(file, name, true);
        } catch (...) {
          // As on one thread, after the earlier entries (whose own
          // failure comes first).
          if (drain()) continue;
          throw;
        }
      }
      if (step == Step::kWait) {
        if (drain()) continue;
        step = plan(file, name);
      }
      switch (step) {
        case Step::kStop:
          if (drain()) continue;
          return summary_;
        case Step::kLeftOut:
          counted = WrappingAdd(counted, header.OriginalSize);
          break;
        case Step::kSkip:
        case Step::kWait:
          break;
        case Step::kWrite:
          for (const std::string& folder : file.new_folders)
            folders_.emplace(FoldedName(folder), file.place);
          ++in_flight_[file.key];
          bytes += header.OriginalSize;
          window.push_back(f);
          {
            std::lock_guard lock(mutex_);
            flying_.emplace(file.place, &file);
          }
          if (header.CompressedSize < kInlineBelow) {
            // Handing a small entry to a worker costs more than writing
            // it, and workers creating small files side by side in one
            // folder mostly wait on each other in the file system.
            try {
              write_ahead(*f, archiver_, headers);
            } catch (...) {
              file.error = std::current_exception();
            }
            std::lock_guard lock(mutex);
            f->done = true;
          } else {
            hand_out(pool, std::move(f));
          }
          break;
      }
      headers.SetPosition(data + header.CompressedSize);
      ++next;
    }
  } catch (const Stopped&) {
    return summary_;
  } catch (...) {
    abandon();
    throw;
  }
  return summary_;
}

Extractor::Step Extractor::plan(planned& file, const ShortString& name, bool ahead) {
  const ArchiveEntry& entry = file.entry;
  if (wanted_ && !wanted_->contains(WantedKey(name.view()))) return Step::kLeftOut;
  summary_.matched = true;
  if (HasParentSegment(name.view())) {
    return ahead ? Step::kWait : refuse(file, Shown(name.view()), Refusal::kParentSegment);
  }
  // Never a drive's file, whoever allows absolute names.
  if (std::optional<std::string> why = NamespaceHazard(name.view())) {
    return ahead ? Step::kWait : refuse(file, Shown(name.view()), Refusal::kNamespaceName, *why);
  }
  if (std::optional<std::string> why = NotAFileName(name.view())) {
    return ahead ? Step::kWait : refuse(file, Shown(name.view()), Refusal::kNotAFileName, *why);
  }
  file.target = name;
  if (name.empty() || name[0] != '\\') {
    if (prefix_.size() + name.size() > kCapacity) {
      return ahead ? Step::kWait : refuse(file, Shown(name.view()), Refusal::kTooLong);
    }
    file.target = prefix_ + name;
  } else if (ahead) {
    return Step::kWait;
  }
  const std::string_view target = file.target.view();
  // Below the target folder as the host resolves names, however spelled.
  std::optional<std::string> below = RelativeBelow(prefix_.view(), target);
  if (!below && ahead) return Step::kWait;
  if (!below) below = folder_->RelativeByIdentity(target);
  file.inside = below.has_value();
  file.relative = below.value_or(std::string());
  // Another spelling of the target folder (an absolute name of it).
  if (file.inside && FoldedName(file.relative).empty()) {
    return ahead ? Step::kWait
                 : refuse(file, Shown(target), Refusal::kNotAFileName,
                          "it names the folder itself, not a file in it");
  }
  // Shown as stored where that is the plain form (a NUL in it included).
  file.shown =
      Shown(!file.inside                                         ? target
            : target.substr(0, prefix_.size()) == prefix_.view() ? target.substr(prefix_.size())
                                                                 : std::string_view(file.relative));
  // An absolute name stays one wherever it leads.
  if ((!file.inside || (!name.empty() && name[0] == '\\')) && !options_.absolute_names) {
    return refuse(file, Shown(target), Refusal::kAbsoluteName);
  }
  if (std::optional<std::string> hazard = HostTargetHazard(prefix_.view(), target)) {
    return ahead ? Step::kWait : refuse(file, file.shown, Refusal::kNameHazard, *hazard);
  }
  file.key = FoldedName(file.inside ? std::string_view(file.relative) : target);
  file.host = HostPath(target);
  const Step next = decide(file, LookAtHostPath(file.host), ahead);
  if (next != Step::kWrite) return next;
  try {
    if (archiver_.FreeSpaceFor(file.target) < entry.original_size) {
      throw EInsufficientDiskSpace(AnsiToUtf8(target));
    }
  } catch (const std::exception&) {
    tell({ExtractEvent::Kind::kFailed, entry, file.shown});
    throw;
  }
  file.data_cut_short = entry.data_offset + entry.packed_size > plan_.info.start + plan_.info.size;
  return Step::kWrite;
}

// What lies at the path: kept, refused, or (the caller willing) replaced.
Extractor::Step Extractor::decide(planned& file, const HostEntry& at, bool ahead) {
  const ArchiveEntry& entry = file.entry;
  const bool exists = at.kind != HostEntry::Kind::kNone;
  const bool is_folder = at.kind == HostEntry::Kind::kFolder;
  if (ahead && exists) return Step::kWait;
  // Nothing is written then, so nothing can go astray through a link.
  if (options_.keep_existing && exists && !is_folder) {
    ++summary_.kept;
    tell({ExtractEvent::Kind::kKept, entry, file.shown});
    return Step::kSkip;
  }
  if (file.inside && PassesThroughLink(prefix_, file.relative)) {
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
  if (pooled_ && file.inside && !note_new_folders(file) && ahead) return Step::kWait;
  if (is_folder) return refuse(file, file.shown, Refusal::kFolderInPlace);
  if (!exists && file.inside) {
    if (std::string folder = FileOnTheWay(prefix_, file.relative); !folder.empty()) {
      return refuse(file, file.shown, Refusal::kFileOnTheWay, Shown(folder));
    }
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

// The folders this entry's file will make (those an entry in flight makes
// are that one's); false when something in the way must be looked at by
// one thread.
bool Extractor::note_new_folders(planned& file) {
  file.new_folders.clear();
  const std::string_view relative = file.relative;
  for (std::size_t cut = relative.find_last_of("\\/"); cut != std::string_view::npos && cut > 0;
       cut = relative.find_last_of("\\/", cut - 1)) {
    const std::string_view folder = relative.substr(0, cut);
    const std::string key = FoldedName(folder);
    if (key.empty() || folders_.contains(key)) break;
    if (in_flight_.contains(key)) return false;
    const HostEntry at =
        LookAtHostPath(HostPath(std::string(prefix_.view()) + std::string(folder)));
    if (at.kind == HostEntry::Kind::kFolder) break;
    if (at.kind != HostEntry::Kind::kNone) return false;
    file.new_folders.emplace_back(folder);
  }
  return true;
}

Decision Extractor::start(const planned& file) {
  return tell({ExtractEvent::Kind::kStart, file.entry, file.shown});
}

Extractor::Step Extractor::refuse(const planned& file, const std::string& shown, Refusal why,
                                  std::string_view detail) {
  ++summary_.refused;
  ExtractEvent e{ExtractEvent::Kind::kRefused, file.entry, shown};
  e.why = why;
  e.detail = detail;
  tell(e);
  return Step::kSkip;
}

std::unique_ptr<TFileStream> Extractor::create(const planned& file) {
  if (file.inside) return folder_->CreateFile(file.relative, options_.make_folders);
  if (options_.make_folders) MakeFolderPath(FolderPartOf(file.target));
  return std::make_unique<TFileStream>(file.target, TFileStream::Mode::kCreate);
}

void Extractor::write(planned& file, TArchiver& coder, TStream& source) {
  const TEntryHeader& h = file.header;
  std::unique_ptr<TFileStream> out;
  // Closes the file, attributes set through it (the file the data went to,
  // whatever its name now leads to), unless it is to go.
  const std::function<void(bool)> close = [&](bool keep) {
    if (keep) SetFileAttributes(*out, h.Attributes);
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
    SetFileDateTime(*out, h.DateTime);
    close(true);
  } catch (const std::exception& e) {
    file.error = std::current_exception();
    if (out) dispose(file, close, *out, e);
  }
}

// The file of a failed entry: removed when unfinished, else closed with its
// time and attributes and, when its checksum failed, left as written.
void Extractor::dispose(planned& file, const std::function<void(bool)>& close, TFileStream& out,
                        const std::exception& e) {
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
      SetFileDateTime(out, file.header.DateTime);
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

void Extractor::forget_folders(const planned& file) {
  for (const std::string& folder : file.new_folders) {
    if (auto k = folders_.find(FoldedName(folder));
        k != folders_.end() && k->second == file.place) {
      folders_.erase(k);
    }
  }
}

// An entry in flight is through: no longer in flight for cancel() or for
// the entries planned after it.
void Extractor::landed(const planned& file) {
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
void Extractor::discard(const planned& file) {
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
Decision Extractor::pending_start(planned& file) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file.start_pending) return Decision::kExtract;
    file.start_pending = false;
  }
  return start(file);
}

bool Extractor::settle(planned& file) {
  const ArchiveEntry& entry = file.entry;
  if (file.link_refused) {
    refuse(file, file.shown, Refusal::kThroughLink);
    return false;
  }
  if (file.error) {
    ExtractEvent e{ExtractEvent::Kind::kFailed, entry, file.shown};
    e.fate = file.fate;
    tell(e);
    std::rethrow_exception(file.error);
  }
  if (file.made.file_id != 0) {
    written_.insert(file.made.device, file.made.file_id);
  }
  ++summary_.written;
  tell({ExtractEvent::Kind::kWritten, entry, file.shown});
  return true;
}

bool Extractor::remove(const planned& file) {
  return file.inside ? folder_->DeleteFile(file.relative) : RemoveHostFile(file.host);
}

Decision Extractor::tell(const ExtractEvent& event) {
  return callback_ ? callback_(event) : Decision::kExtract;
}

bool Extractor::is_cancelled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void Extractor::check_cancelled() {
  if (is_cancelled()) throw EExtractCancelled();
}

std::string Extractor::cancel() {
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

}  // namespace kolt::api
