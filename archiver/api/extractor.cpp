// SPDX-License-Identifier: MIT
#include "archiver/api/extractor.h"

#include <algorithm>
#include <filesystem>
#include <optional>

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
  // Set by write():
  bool link_refused = false;  // a link appeared on the way: nothing made
  HostEntry made{};           // the file written, through the open file
  std::exception_ptr error;   // the failure, when there was one
  FileFate fate = FileFate::kNone;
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

// Failures that leave a file shorter than its entry, whatever it holds.
bool CutShort(const std::exception& e) {
  return dynamic_cast<const EWriteError*>(&e) || dynamic_cast<const EReadError*>(&e) ||
         dynamic_cast<const EOutOfMemory*>(&e) || dynamic_cast<const EUnableToCompress*>(&e) ||
         dynamic_cast<const std::bad_alloc*>(&e);
}

std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

ArchiveEntry EntryOf(const TEntryHeader& h, const ShortString& name, std::int64_t data) {
  ArchiveEntry e;
  e.name = AnsiToUtf8(name.view());
  e.stored_name = std::string(name.view());
  e.original_size = h.OriginalSize;
  e.packed_size = h.CompressedSize;
  e.method = static_cast<Method>(h.Method);
  e.dos_date_time = h.DateTime;
  e.date_time = unpack_dos_date_time(h.DateTime);
  e.attributes = h.Attributes;
  e.locked = h.LockMode > 0;
  e.checksum = h.Checksum;
  e.lock_mode = h.LockMode;
  e.header_offset = data - static_cast<std::int64_t>(kEntryHeaderSize + name.size());
  e.data_offset = data;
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
    wanted_ = std::make_unique<TStringList>();
    for (const std::string& n : options_.names) {
      std::string a = ansi(n, "entry name");
      std::replace(a.begin(), a.end(), '/', '\\');
      wanted_->Add(ShortString(a));
    }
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
      if (!wanted_ || ListContains(*wanted_, ShortString(e->stored_name))) {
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

Extractor::Step Extractor::plan(planned& file, const ShortString& name) {
  const ArchiveEntry& entry = file.entry;
  if (wanted_ && !ListContains(*wanted_, name)) return Step::kLeftOut;
  summary_.matched = true;
  if (HasParentSegment(name.view()))
    return refuse(file, Shown(name.view()), Refusal::kParentSegment);
  // Never a drive's file, whoever allows absolute names.
  if (std::optional<std::string> why = NamespaceHazard(name.view())) {
    return refuse(file, Shown(name.view()), Refusal::kNamespaceName, *why);
  }
  file.target = name;
  if (name.empty() || name[0] != '\\') {
    if (prefix_.size() + name.size() > kCapacity) {
      return refuse(file, Shown(name.view()), Refusal::kTooLong);
    }
    file.target = prefix_ + name;
  }
  const std::string_view target = file.target.view();
  // Below the target folder as the host resolves names, however spelled.
  std::optional<std::string> below = RelativeBelow(prefix_.view(), target);
  if (!below) below = folder_->RelativeByIdentity(target);
  file.inside = below.has_value();
  file.relative = below.value_or(std::string());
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
    return refuse(file, file.shown, Refusal::kNameHazard, *hazard);
  }
  file.host = HostPath(target);
  const Step next = decide(file, LookAtHostPath(file.host));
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
Extractor::Step Extractor::decide(planned& file, const HostEntry& at) {
  const ArchiveEntry& entry = file.entry;
  const bool exists = at.kind != HostEntry::Kind::kNone;
  const bool is_folder = at.kind == HostEntry::Kind::kFolder;
  // Nothing is written then, so nothing can go astray through a link.
  if (options_.keep_existing && exists && !is_folder) {
    ++summary_.kept;
    tell({ExtractEvent::Kind::kKept, entry, file.shown});
    return Step::kSkip;
  }
  if (file.inside && PassesThroughLink(prefix_, file.relative)) {
    return refuse(file, file.shown, Refusal::kThroughLink);
  }
  if (is_folder) return refuse(file, file.shown, Refusal::kFolderInPlace);
  if (exists && at.kind != HostEntry::Kind::kRegular) {
    return refuse(file, file.shown, Refusal::kOtherInPlace, KindOf(at.kind));
  }
  if (exists && written_.erase(at.device, at.file_id)) {
    tell({ExtractEvent::Kind::kReplacesEarlier, entry, file.shown});
  }
  switch (tell({ExtractEvent::Kind::kStart, entry, file.shown})) {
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
    current_ = {};
    out.reset();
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
      current_ = {out.get(), &file};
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
// attributes and, when its checksum failed, left as written.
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
  close(!unfinished);
  if (unfinished) {
    remove(file);
    file.fate = FileFate::kRemoved;
  } else if (dynamic_cast<const EBadChecksum*>(&e) || dynamic_cast<const ELZHBadDecodeTable*>(&e)) {
    file.fate = FileFate::kLeft;
  }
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

void Extractor::check_cancelled() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) throw EExtractCancelled();
}

std::string Extractor::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  if (current_.stream == nullptr) return {};
  const planned& file = *current_.file;
  const HostEntry at = LookAtOpenFile(current_.stream->Handle());
  if (at.kind != HostEntry::Kind::kRegular || at.size >= file.entry.original_size) return {};
  // Where an open file cannot be removed by name (Windows), through the
  // descriptor: it goes when the run closes it, or when the process ends.
  return remove(file) || DeleteOpenFile(current_.stream->Handle()) ? file.shown : std::string();
}

}  // namespace kolt::api
