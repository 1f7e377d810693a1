// SPDX-License-Identifier: MIT
// The reading side: archive header, entry loop, one entry's decoding.
//
// Sizes and names in headers are untrusted. A name length above 255 or a
// negative size ends the expansion with EDamagedEntryHeader before anything
// past the header is read; a name with a ".." segment, or one that the
// 255-character cut would move elsewhere, raises EUnsafePath before its file
// is created, as does a name that begins with a path into the Windows object
// namespace ("\\?\", "\\.\", "\??\"), on every host; so does a target
// (after OnCheckFile) that the host would store as another name. Those
// rules are the entry plan's (entry_plan.h), which the Extractor shares;
// the expansion keeps its own settings and messages. After each entry the
// archive is positioned at the end of that entry's data, so a codec or
// handler that consumed less cannot make the next header be read from the
// middle of data.
//
// A file whose target lies below TargetPath (as the host resolves names:
// RelativeBelow in dos_path.h) is created through a
// TargetFolder held open for the whole run: its folders are walked from
// there without following links, and its time stamp and attributes are set
// through the open file. So a folder inside the target swapped for a link
// while the expansion runs cannot carry a write, a deletion or an
// attribute elsewhere. Targets outside TargetPath (an absolute name, or
// one OnCheckFile moved away) are created by name, as the caller chose.
#include <algorithm>
#include <memory>
#include <optional>

#include "archiver/archiver.h"
#include "archiver/common/stored_sizes.h"
#include "archiver/entry_plan.h"
#include "archiver/target_path.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/target_folder.h"

namespace kolt {
namespace {

constexpr std::int32_t kMaxLongint = 2147483647;

// Messages are host text (UTF-8); names inside them arrive as 1252 bytes.
std::string AnsiToHostText(std::string_view ansi) {
  return AnsiToUtf8(ansi);
}

// Reads count bytes, taking short reads in turn. False when the stream
// really ends first; a read that gives nothing while the stream says more
// is there is a failure (EReadError), not the end of the archive.
bool ReadUpToEnd(TStream& stream, void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    std::int64_t n = stream.Read(p + done, count - done);
    if (n <= 0) {
      std::int64_t position = stream.Position();
      if (position >= 0 && position < stream.Size()) throw EReadError("Stream read error");
      return false;
    }
    done += n;
  }
  return true;
}

void SkipData(TStream& stream, std::int32_t size) {
  if (size > 0) stream.Seek(size, SeekOrigin::kCurrent);
}

// TargetPath, opened at the first entry below it and kept for the run.
class HeldTarget {
 public:
  TargetFolder& Open(const ShortString& prefix, bool make_folders, const ShortString& target) {
    std::string why;
    if (TargetFolder* folder = Hold(prefix, make_folders, &why)) return *folder;
    throw EFCreateError("Cannot create file \"" + HostPath(target.view()) + "\". " + why);
  }

  // Where target lies below prefix by identity (TargetFolder::
  // RelativeByIdentity), the folder opened for it when it exists; nothing
  // when it does not: then nothing can lie below it.
  std::optional<std::string> ByIdentity(const ShortString& prefix, const ShortString& target) {
    if (prefix.empty() || prefix.back() != '\\') return std::nullopt;
    TargetFolder* folder = Hold(prefix, false, nullptr);
    if (folder == nullptr) return std::nullopt;
    return folder->RelativeByIdentity(target.view());
  }

 private:
  // The folder held for prefix, opened (its folders made first, when
  // asked) unless it is held already; null when it cannot be opened, why
  // then saying so.
  TargetFolder* Hold(const ShortString& prefix, bool make_folders, std::string* why) {
    if (!folder_ || !(prefix_ == prefix)) {
      folder_.reset();
      if (make_folders) MakeFolderPath(prefix);
      try {
        folder_ = std::make_unique<TargetFolder>(prefix);
      } catch (const EFOpenError& e) {
        if (why != nullptr) *why = e.Message();
        return nullptr;
      }
      prefix_ = prefix;
    }
    return folder_.get();
  }

  std::unique_ptr<TargetFolder> folder_;  // open while prefix_ is TargetPath
  ShortString prefix_;                    // the TargetPath folder_ was opened for
};

// head, then ansi as host text, then tail and rest: the one builder of the
// expansion's messages that name an entry, so no call site concatenates.
std::string HostMessage(std::string_view head, std::string_view ansi, std::string_view tail,
                        std::string_view rest = {}) {
  std::string message(head);
  message += AnsiToHostText(ansi);
  message += tail;
  message += rest;
  return message;
}

[[noreturn]] void ThrowUnsafePath(std::string_view head, std::string_view ansi,
                                  std::string_view tail, std::string_view rest = {}) {
  throw EUnsafePath(HostMessage(head, ansi, tail, rest));
}

[[noreturn]] void ThrowInvalidKey() {
  throw EInvalidKey();
}

// A refusal of the plan as the expansion raises it: each case picks the
// parts of its message, built and raised from one site.
[[noreturn]] void RaiseRefusal(const EntryPlan& plan, const ShortString& name,
                               const ShortString& prefix) {
  std::string_view head = "Refusing entry name \"";
  std::string_view shown = name.view();
  std::string_view tail = "\": it ";
  std::string_view rest;
  switch (*plan.refused) {
    case EntryRefusal::kParentSegment:
      head = "Refusing entry name with a \"..\" segment: \"";
      tail = "\"";
      break;
    case EntryRefusal::kTooLong:
      if (!prefix.empty() && prefix.back() != '\\') {
        head = "Target path is too long to take an entry name: \"";
        shown = prefix.view();
        tail = "\"";
      } else {
        head = "Target path of \"";
        tail = "\" would be longer than 255 characters";
      }
      break;
    case EntryRefusal::kNameHazard:
      head = "Refusing \"";
      shown = plan.target;
      tail = "\": ";
      rest = plan.detail;
      break;
    case EntryRefusal::kNamespaceName:
      rest = plan.detail;
      break;
    default:
      // Not under the expansion's rules; named all the same.
      rest = EntryRefusalText(*plan.refused);
      break;
  }
  ThrowUnsafePath(head, shown, tail, rest);
}

// Creates the file of a planned entry (through the held TargetPath when
// it lies below it), decodes the entry into it and closes it with its time
// and attributes. Returns where the entry's data began in Stream.
std::int64_t WriteEntryFile(TArchiver& archiver, TStream& Stream, const TEntryHeader& entry,
                            const ShortString& id, const EntryPlan& plan, const ShortString& target,
                            HeldTarget& held) {
  TargetFolder* folder = nullptr;
  std::unique_ptr<TFileStream> output;
  if (plan.inside) {
    folder = &held.Open(archiver.TargetPath(), archiver.MakeDirectories, target);
    output = folder->CreateFile(plan.relative, archiver.MakeDirectories);
  } else {
    if (archiver.MakeDirectories) MakeFolderPath(FolderPartOf(target));
    output = std::make_unique<TFileStream>(target, TFileStream::Mode::kCreate);
  }
  const std::int64_t data_start = Stream.Position();
  // Attributes go through the open file just before it is closed: the
  // same file the data went to, whatever its name points at by then.
  auto close_output = [&] {
    SetFileAttributes(*output, entry.Attributes);
    output.reset();
  };
  try {
    try {
      archiver.ExpandEntry(*output, Stream, entry.CompressedSize, entry.OriginalSize,
                           entry.Checksum, entry.Method, id, entry.LockMode);
    } catch (const EInvalidKey&) {
      output.reset();
      if (folder != nullptr) {
        folder->DeleteFile(plan.relative);
      } else {
        DeleteFileByName(target.view());
      }
      throw;
    }
    SetFileDateTime(*output, entry.DateTime);
  } catch (...) {
    if (output) close_output();
    throw;
  }
  close_output();
  return data_start;
}

}  // namespace

void TArchiver::ExpandArchiveFile(const ShortString& FileName, TStringList* List) {
  TFileStream stream(FileName, TFileStream::Mode::kOpenRead);
  ExpandArchiveStream(stream, List);
}

void TArchiver::ExpandArchiveStream(TStream& Stream, TStringList* List) {
  TStringList expanded;
  TArchiveHeader header;
  ShortString id;
  ReadArchiveHeader(Stream, header, id);

  std::int32_t counted = 0;
  HeldTarget held;
  TEntryHeader entry;
  ShortString name;
  while (ReadEntryHeader(Stream, entry, name)) {
    if (counted >= header.TotalSize) break;
    if (entry.OriginalSize < 0 || entry.CompressedSize < 0) {
      throw EDamagedEntryHeader(
          HostMessage("Damaged entry header: negative size for \"", name.view(), "\""));
    }
    if (List != nullptr && !ListContains(*List, name)) {
      SkipData(Stream, entry.CompressedSize);
      counted = WrappingAdd(counted, entry.OriginalSize);
      continue;
    }

    // The expansion's rules: names as the component has always taken them
    // (absolute ones where they say, TargetPath + name cut at 255
    // characters, this host's names), from TargetPath, which a handler may set.
    PlanRules rules;
    rules.prefix = TargetPath().view();
    EntryPlan plan = PlanName(name.view(), rules);
    if (!plan.ok()) RaiseRefusal(plan, name, TargetPath());
    ShortString target(plan.target);
    if (OnCheckFile) {
      OnCheckFile(target, TProcessMode::pmExpand);
      if (target.empty()) {
        SkipData(Stream, entry.CompressedSize);
        continue;
      }
      if (target == "*") break;
    }
    // The handler may have moved the target, or changed TargetPath.
    plan.target = target.view();
    rules.prefix = TargetPath().view();
    CheckHazard(plan, rules);
    if (!plan.ok()) RaiseRefusal(plan, name, TargetPath());

    if (FreeSpaceFor(target) < entry.OriginalSize)
      throw EInsufficientDiskSpace(AnsiToHostText(target.view()));
    // These rules refuse nothing here, so the held folder's look-up by
    // identity follows the plan's text rule directly, as the plan's own
    // below_by_identity step would: a spelling no text rule knows still
    // meets the held folder's rules.
    PlaceTarget(plan, rules);
    if (!plan.inside) {
      if (std::optional<std::string> below = held.ByIdentity(TargetPath(), target)) {
        plan.inside = true;
        plan.relative = std::move(*below);
      }
    }
    const std::int64_t data_start = WriteEntryFile(*this, Stream, entry, id, plan, target, held);
    // Kept only for a caller's List: without one it would grow by 256
    // bytes an entry for nothing.
    if (List != nullptr) expanded.Add(target);

    if (data_start >= 0) Stream.SetPosition(data_start + entry.CompressedSize);
    counted = WrappingAdd(counted, entry.OriginalSize);
  }

  if (List != nullptr) List->Assign(expanded);
}

void TArchiver::ReadArchiveHeader(TStream& Stream, TArchiveHeader& Header, ShortString& ID) {
  ID.SetLength(3);
  if (Stream.Size() - Stream.Position() >= static_cast<std::int64_t>(kArchiveHeaderSize)) {
    std::uint8_t raw[kArchiveHeaderSize] = {};
    ReadUpToEnd(Stream, raw, kArchiveHeaderSize);
    Header = DecodeArchiveHeader(raw);
    if (Header.Magic != kArchiveMagic) throw EInvalidHeader();
    if (Header.ArchiveType != caMulti) throw EInvalidHeaderArchiveType();
    for (std::size_t i = 0; i < 3; ++i) ID[i] = Header.MethodID[i];
    RecognizeMethod(ID);
  } else {
    InitArchiveHeader(Header, ID, caMulti, 0);
  }
}

std::uint8_t TArchiver::RecognizeMethod(const ShortString& ID) {
  for (std::size_t i = 0; i < kMethodIdentifiers.size(); ++i) {
    if (ID == kMethodIdentifiers[i]) return static_cast<std::uint8_t>(i);
  }
  if (OnRecognize) {
    bool recognized = false;
    OnRecognize(ID, recognized);
    if (recognized) return kMethodCustom;
  }
  throw EUnrecognizedCompressionMethod(AnsiToHostText(ID.view()));
}

bool TArchiver::ReadEntryHeader(TStream& Stream, TEntryHeader& Entry, ShortString& name) {
  std::uint8_t raw[kEntryHeaderSize];
  if (!ReadUpToEnd(Stream, raw, kEntryHeaderSize)) return false;
  Entry = DecodeEntryHeader(raw);
  if (Entry.NameLength > ShortString::kCapacity) {
    throw EDamagedEntryHeader("Damaged entry header: name length " +
                              std::to_string(Entry.NameLength) + " is above 255");
  }
  name.SetLength(Entry.NameLength);
  return ReadUpToEnd(Stream, name.data(), Entry.NameLength);
}

std::int32_t TArchiver::FreeSpaceFor(const ShortString& FileName) {
  std::int32_t result = kMaxLongint;
  if (!CheckSpaceBeforeExpand) return result;
  int drive = 0;
  if (FileName.size() > 1 && FileName[1] == ':') {
    char c = FileName[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    drive = static_cast<unsigned char>(c) - 64;
  }
  std::int32_t free = DiskFree(drive, drive == 0 ? HostPath(FileName.view()) : std::string());
  if (free >= 0) result = free;
  if (result == kMaxLongint) return result;
  // The host file system may tell case apart, so the name is looked up as
  // given rather than in upper case.
  if (FileExists(FileName.view())) {
    std::int64_t size;
    try {
      TFileStream existing(HostPath(FileName.view()), TFileStream::Mode::kOpenUpdate, true);
      size = existing.Size();
    } catch (const EFOpenError& e) {
      throw EInOutError(e.Message());
    }
    if (size < 0)
      throw EInOutError("Cannot read the size of \"" + HostPath(FileName.view()) + "\"");
    std::int64_t sum = static_cast<std::int64_t>(result) + size;
    result = sum > kMaxLongint ? kMaxLongint : static_cast<std::int32_t>(sum);
  }
  return result;
}

void TArchiver::ExpandEntry(TStream& Dest, TStream& Source, std::int32_t CompressedSize,
                            std::int32_t OriginalSize, std::int32_t Checksum, std::uint8_t Method,
                            const ShortString& ID, std::int32_t LockMode) {
  if (Method != kMethodStored && LockMode > 0 && Key == 0) ThrowInvalidKey();
  std::int32_t sum = 0;
  ElapsedTime = static_cast<std::int32_t>(GetTickCount());
  switch (Method) {
    case kMethodStored:
      // Stored data has no checksum to give a wrong size away, so a copy
      // longer than the original size stops there, as the frame stops a
      // decoder.
      // (CopyFrom takes a count of 0 for the whole source: never pass one.)
      if (std::int32_t copy = std::min(CompressedSize, OriginalSize); copy > 0) {
        Dest.CopyFrom(Source, copy);
      }
      raise_size_fault(stored_sizes_fault(CompressedSize, OriginalSize));
      break;
    case kMethodRle:
    case kMethodLzh:
    case kMethodLh5: {
      std::uint32_t frame_sum = 0;
      try {
        RunCodec(Dest, Source, CompressedSize, OriginalSize, Method, frame_sum, true,
                 LockMode == 2);
      } catch (const ELZHBadDecodeTable&) {
        if (LockMode > 0) ThrowInvalidKey();
        throw;
      } catch (const EDataOverrun&) {
        // For a locked entry a wrong key is the likely cause, as for a
        // checksum that matches neither way.
        if (LockMode > 0) ThrowInvalidKey();
        throw;
      } catch (const EDataUnderrun&) {
        if (LockMode > 0) ThrowInvalidKey();
        throw;
      }
      sum = static_cast<std::int32_t>(frame_sum);
      break;
    }
    case kMethodCustom:
      if (OnExpand) OnExpand(Dest, Source, CompressedSize, OriginalSize, ID, sum);
      break;
    default:
      break;
  }
  ElapsedTime = static_cast<std::int32_t>(GetTickCount() - static_cast<std::uint32_t>(ElapsedTime));
  if (Method == kMethodStored || sum == Checksum) return;
  if (LockMode > 0) {
    if (WrappingAdd(sum, Key) == Checksum) return;
    ThrowInvalidKey();
  }
  throw EBadChecksum();
}

}  // namespace kolt
