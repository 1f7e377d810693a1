// SPDX-License-Identifier: MIT
#include "archiver/api/editor.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "archiver/api/entry_name.h"
#include "archiver/api/span_stream.h"
#include "platform/host_files.h"
#include "platform/output_file.h"

namespace kolt::api {
namespace {

bool Locked(const ArchiveEntry& e) {
  return e.lock_mode > 0 && static_cast<std::uint8_t>(e.method) != kMethodStored;
}

// The old entry whose decoding proves a key: the smallest locked one.
struct Probe {
  std::string stored_name;
  std::int32_t original_size = 0;
  std::int32_t packed_size = 0;
  std::int32_t checksum = 0;
  std::uint8_t method = 0;
  std::int32_t lock_mode = 0;
  std::int64_t data_offset = 0;  // of its coded bytes in the old archive
};

// The method the old archive header names, for a rewrite that codes
// nothing; an identifier outside the table names the usual one.
WriteMethod HeaderMethod(std::string_view id) {
  if (id == kMethodIdentifiers[kMethodStored]) return WriteMethod::kStored;
  if (id == kMethodIdentifiers[kMethodRle]) return WriteMethod::kRle;
  if (id == kMethodIdentifiers[kMethodLzh]) return WriteMethod::kLzh;
  return WriteMethod::kAuto;
}

// Gone since it was planned: left out, the edit goes on.
bool VanishedFile(const std::exception& e, const std::string& host) {
  if (dynamic_cast<const EFOpenError*>(&e) == nullptr) return false;
  std::optional<HostFileInfo> now = QueryHostFile(host);
  return !now || !now->regular;
}

// The last old entry of a new file's folded name.
struct NameMatch {
  bool found = false;
  std::int64_t index = 0;       // in archive order
  std::string stored_name;      // as stored
  std::uint32_t date_time = 0;  // its time stamp
  bool replaced = false;        // a file replaces it already
};

}  // namespace

struct Editor::state {
  state(std::string a, OutputRun* r, EditEvents e)
      : archive(std::move(a)), run(r), events(std::move(e)) {}

  // Walks the archive again from its first entry, each entry to visit. The
  // plan was made from the first walk: an archive changed in between stops
  // the edit before anything is replaced.
  template <class Visit>
  void rewalk(Visit&& visit) {
    if (!walked) first_walk(nullptr);
    refuse_damaged();
    const int entries = walk->verdict().entries;
    walk->rewind();
    while (const ArchiveEntry* e = walk->next()) visit(*e);
    if (!walk->verdict().damage.empty() || walk->verdict().entries != entries) {
      throw EReadError("\"" + archive + "\" changed while it was copied; it is not changed");
    }
  }
  void open();
  void first_walk(EntrySelection* doomed_now);
  // EReadError for a damaged archive, or once the change is made.
  void refuse_damaged() const {
    if (!file)
      throw WriterError("\"" + archive + "\" is changed already; an editor makes one change");
    const std::string& damage = walk->verdict().damage;
    if (!damage.empty()) {
      throw EReadError("\"" + archive + "\" is damaged (" + damage + "); it is not changed");
    }
  }
  std::vector<NameMatch> match_names(const std::vector<std::string>& folded,
                                     std::vector<std::size_t>& match_of);
  WriteOptions write_options(const EditOptions& o) const;
  void write_on_pool(Writer& writer);
  void write_on_this_thread(Writer& writer);
  void write_file(Writer& writer, std::size_t f, const ArchiveEntry* replaced);
  void hook_events(WriteOptions& w, std::size_t& settled);

  std::string archive;                 // host path as given
  OutputRun* run;                      // the caller's, or none
  EditEvents events;                   // as given
  std::optional<OutputLock> own_lock;  // without a run
  TArchiver archiver;                  // the header readers; decodes the probe
  std::unique_ptr<TFileStream> file;   // the old archive; closed before the rename
  std::optional<ArchiveWalk> walk;     // over file
  bool walked = false;                 // the first walk is done
  std::optional<Probe> probe;          // found by the first walk
  std::int32_t key = 0;                // proven for new entries
  bool key_proven = false;
  std::vector<NewFile> files;                                      // planned, in order
  std::vector<std::pair<std::int64_t, std::size_t>> replacements;  // old index, file; in order
  std::vector<std::size_t> appended;                               // files after the old entries
  std::optional<EntrySelection> doomed;                            // what remove() planned
  std::size_t deletions = 0;
  // commit() on this thread: bytes_done before the current file, its size.
  std::int64_t finished = 0, current = 0;
  std::size_t coding = 0;  // the file being coded on this thread
  bool left_out = false;   // it has gone
  std::size_t added = 0;   // new entries written
};

void Editor::state::open() {
  file = open_archive(archive);
  walk.emplace(archiver, *file);
}

// The first walk: the verdict and the probe, and what doomed_now selects
// (a delete's whole read in one walk).
void Editor::state::first_walk(EntrySelection* doomed_now) {
  walked = true;
  while (const ArchiveEntry* e = walk->next()) {
    if (doomed_now != nullptr && doomed_now->selects(e->name)) {
      ++deletions;
      if (events.deleting) events.deleting(*e);
    }
    // The first of equal ones stays.
    if (Locked(*e) && (!probe || e->packed_size < probe->packed_size)) {
      probe = Probe{e->stored_name,
                    e->original_size,
                    e->packed_size,
                    e->checksum,
                    static_cast<std::uint8_t>(e->method),
                    e->lock_mode,
                    e->data_offset};
    }
  }
}

Editor::Editor(std::string archive, EditEvents events)
    : s_(std::make_unique<state>(std::move(archive), nullptr, std::move(events))) {
  // Before the read: another run's change must not be undone by this one.
  s_->own_lock.emplace(s_->archive);
  s_->open();
}

Editor::Editor(std::string archive, OutputRun& run, EditEvents events)
    : s_(std::make_unique<state>(std::move(archive), &run, std::move(events))) {
  run.Lock();
  s_->open();
}

Editor::~Editor() = default;

const ArchiveInfo& Editor::info() const {
  return s_->walk->info();
}

const WalkVerdict& Editor::verdict() const {
  if (!s_->walked) s_->first_walk(nullptr);
  return s_->walk->verdict();
}

KeyProof Editor::prove_key(std::int32_t key) {
  state& s = *s_;
  if (!s.walked) s.first_walk(nullptr);
  s.key_proven = false;
  if ((s.probe || info().lock_mode > 0) && key == 0) return {KeyProof::kMissing, {}};
  if (s.probe) {
    const Probe& p = *s.probe;
    s.archiver.Key = key;
    s.file->SetPosition(p.data_offset);
    NullSink sink;
    try {
      s.archiver.ExpandEntry(sink, *s.file, p.packed_size, p.original_size, p.checksum, p.method,
                             ShortString(info().stored_method_id), p.lock_mode);
    } catch (const EInvalidKey&) {
      return {KeyProof::kWrong, p.stored_name};
    }
  }
  s.key = key;
  s.key_proven = true;
  return {KeyProof::kProven, {}};
}

// For each file, the match of its name: matches[match_of[f]]. Only the new
// files' names are kept while the archive is walked again.
std::vector<NameMatch> Editor::state::match_names(const std::vector<std::string>& folded,
                                                  std::vector<std::size_t>& match_of) {
  std::unordered_map<std::string, std::size_t> slots;  // folded file name -> match
  for (const std::string& name : folded) {
    match_of.push_back(slots.emplace(name, slots.size()).first->second);
  }
  std::vector<NameMatch> matches(slots.size());
  if (matches.empty()) return matches;
  std::int64_t index = 0;
  std::string folded_name;  // reused from entry to entry
  rewalk([&](const ArchiveEntry& e) {
    FoldedName(e.stored_name, folded_name);
    auto it = slots.find(folded_name);
    // The last entry of a name is the one extraction leaves: replacing an
    // earlier one would bring the old data back.
    if (it != slots.end()) matches[it->second] = {true, index, e.stored_name, e.dos_date_time};
    ++index;
  });
  return matches;
}

void Editor::add(std::vector<NewFile> files, SameName same) {
  state& s = *s_;
  if (!s.files.empty()) throw std::logic_error("Editor::add plans its files once");
  // Every name is checked before anything is planned.
  std::vector<std::string> folded;
  for (const NewFile& f : files) folded.push_back(FoldedName(stored_name_of(f.name)));
  std::vector<std::size_t> match_of;
  std::vector<NameMatch> matches = s.match_names(folded, match_of);
  s.files = std::move(files);
  for (std::size_t f = 0; f < s.files.size(); ++f) {
    NameMatch& m = matches[match_of[f]];
    if (!m.found) {
      s.appended.push_back(f);
      continue;
    }
    if (same == SameName::kLeaveOut) {
      if (s.events.named_already) s.events.named_already(s.files[f], m.stored_name);
      continue;
    }
    bool newer = true;
    if (same == SameName::kReplaceOlder) {
      std::optional<HostFileInfo> info = QueryHostFile(s.files[f].host_path);
      newer = info && info->dos_date_time > m.date_time;
    }
    if (m.replaced) continue;
    if (s.events.same_name) s.events.same_name(s.files[f], m.stored_name, newer);
    if (newer) {
      m.replaced = true;
      s.replacements.emplace_back(m.index, f);
    }
  }
  std::sort(s.replacements.begin(), s.replacements.end());
}

std::size_t Editor::remove(EntrySelection& selection) {
  state& s = *s_;
  if (s.doomed) throw std::logic_error("Editor::remove plans its deletions once");
  s.deletions = 0;
  if (!s.walked) {
    s.first_walk(&selection);
  } else {
    s.rewalk([&](const ArchiveEntry& e) {
      if (!selection.selects(e.name)) return;
      ++s.deletions;
      if (s.events.deleting) s.events.deleting(e);
    });
  }
  s.doomed = selection;
  return s.deletions;
}

std::size_t Editor::new_entries() const {
  return s_->appended.size() + s_->replacements.size();
}

std::size_t Editor::replacements() const {
  return s_->replacements.size();
}

std::size_t Editor::deletions() const {
  return s_->deletions;
}

std::int64_t Editor::bytes_to_add() const {
  std::int64_t bytes = 0;
  auto count = [&](std::size_t f) {
    if (std::optional<HostFileInfo> info = QueryHostFile(s_->files[f].host_path)) {
      bytes += info->size;
    }
  };
  for (const auto& r : s_->replacements) count(r.second);
  for (std::size_t f : s_->appended) count(f);
  return bytes;
}

WriteOptions Editor::state::write_options(const EditOptions& o) const {
  WriteOptions w;
  if (appended.empty() && replacements.empty()) {
    // Nothing is coded: the header keeps what the old one named.
    w.method = HeaderMethod(walk->info().stored_method_id);
    w.locked_header = walk->info().lock_mode > 0;
  } else {
    w.method = o.method;
    w.lh5_level = o.lh5_level;
    w.key = key;
  }
  // The pool settles a failed file after later entries are queued, too
  // late to put the old entry it replaces back in its place.
  w.threads = replacements.empty() ? o.threads : 1;
  w.spool_folder = o.spool_folder;
  w.warning = events.warning;
  return w;
}

// The old entries copied (those not deleted), then the files.
void Editor::state::write_on_pool(Writer& writer) {
  rewalk([&](const ArchiveEntry& e) {
    if (!doomed || !doomed->would_select(e.name)) writer.copy_stored(e, *file);
  });
  for (std::size_t f : appended) writer.add_file(files[f].host_path, files[f].name);
}

// Codes file f in its turn; an old entry it replaces is kept after all when
// the file has gone by then.
void Editor::state::write_file(Writer& writer, std::size_t f, const ArchiveEntry* replaced) {
  const NewFile& n = files[f];
  std::optional<HostFileInfo> info = QueryHostFile(n.host_path);
  coding = f;
  current = info ? info->size : 0;
  if (events.entry_started) events.entry_started(stored_name_of(n.name), current);
  left_out = false;
  writer.add_file(n.host_path, n.name);
  finished += current;
  if (left_out && replaced != nullptr) writer.copy_stored(*replaced, *file);
}

// Each old entry in archive order, copied, deleted or replaced by a file,
// then the files that replace nothing.
void Editor::state::write_on_this_thread(Writer& writer) {
  auto next = replacements.begin();
  std::int64_t index = 0;
  rewalk([&](const ArchiveEntry& e) {
    if (next != replacements.end() && next->first == index) {
      write_file(writer, next++->second, &e);
    } else if (!doomed || !doomed->would_select(e.name)) {
      writer.copy_stored(e, *file);
    }
    ++index;
  });
  for (std::size_t f : appended) write_file(writer, f, nullptr);
}

// The writer's reports as the edit's events; settled counts the files a
// pool has settled, in archive order, so the one a failure is of is known.
void Editor::state::hook_events(WriteOptions& w, std::size_t& settled) {
  const bool pooled = w.threads != 1;
  w.written = [this, &settled](const WrittenEntry& e) {
    ++settled;
    ++added;
    if (events.added) events.added(e);
  };
  w.on_failure = [this, pooled, &settled](const std::exception& e) {
    const NewFile* f = !pooled                     ? &files[coding]
                       : settled < appended.size() ? &files[appended[settled]]
                                                   : nullptr;
    if (f == nullptr || !VanishedFile(e, f->host_path)) return false;
    ++settled;
    left_out = true;
    if (events.vanished) events.vanished(*f, e);
    return true;
  };
  if (!pooled && events.entry_progress) {
    w.bytes_done = [this](std::int64_t done) {
      events.entry_progress(std::min(done - finished, current), current);
    };
  }
}

EditResult Editor::commit(const EditOptions& o) {
  state& s = *s_;
  if (!s.walked) s.first_walk(nullptr);
  s.refuse_damaged();
  EditResult result;
  if (new_entries() == 0 && s.deletions == 0) return result;
  if (new_entries() > 0 && !s.key_proven && (s.probe || info().lock_mode > 0)) {
    throw WriterError("\"" + s.archive + "\" is locked: adding to it needs its key proven");
  }
  WriteOptions w = s.write_options(o);
  const bool pooled = w.threads != 1;
  std::size_t settled = 0;
  s.hook_events(w, settled);
  std::optional<AtomicOutput> out;
  if (s.run != nullptr) {
    out.emplace(s.archive, *s.run);
  } else {
    out.emplace(s.archive, *s.own_lock);
  }
  {
    Writer writer(out->stream(), std::move(w));
    if (pooled) {
      s.write_on_pool(writer);
    } else {
      s.write_on_this_thread(writer);
    }
    writer.finish();
    result.totals = writer.totals();
  }
  // Closed first: Windows replaces no file that is still open.
  s.file.reset();
  out->Commit();
  // The next writer may go: this editor has made its change.
  out.reset();
  s.own_lock.reset();
  result.changed = true;
  result.added = s.added;
  result.replaced = s.replacements.size();
  result.deleted = s.deletions;
  return result;
}

}  // namespace kolt::api
