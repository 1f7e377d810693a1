// SPDX-License-Identifier: MIT
// TArchiver: properties, the codec run and the small module functions.
#include "archiver/archiver.h"

#include <cerrno>
#include <new>

#include "archiver/codecs/codecs.h"
#include "archiver/target_path.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"

namespace kolt {

TArchiver::TArchiver(TComponent* owner) : TComponent(owner) {}

TArchiver::~TArchiver() = default;

void TArchiver::SetTargetPath(const ShortString& Value) {
  target_path_ = Value;
  if (!Value.empty() && Value.back() != '\\') target_path_ += '\\';
}

const std::array<TPublishedProperty, 10>& TArchiver::PublishedProperties() {
  static constexpr std::array<TPublishedProperty, 10> kProperties = {{
      {"OnCompress", "TCustomCompressEvent"},
      {"OnExpand", "TExpandEvent"},
      {"OnCheckFile", "TFilenameCheckEvent"},
      {"OnRecognize", "TRecognizeEvent"},
      {"OnShowProgress", "TShowProgressEvent"},
      {"TargetPath", "ShortString[255]"},
      {"MakeDirectories", "Boolean"},
      {"ExceptionOnFileError", "Boolean"},
      {"Key", "Longint"},
      {"CheckSpaceBeforeExpand", "Boolean"},
  }};
  return kProperties;
}

void TArchiver::InitArchiveHeader(TArchiveHeader& Header, const ShortString& ID,
                                  std::uint8_t ArchiveType, std::int32_t TotalSize) const {
  Header.Magic = kArchiveMagic;
  // A shorter ID leaves blanks rather than undefined bytes.
  for (std::size_t i = 0; i < 3; ++i) Header.MethodID[i] = i < ID.size() ? ID[i] : ' ';
  Header.TotalSize = TotalSize;
  Header.ArchiveType = ArchiveType;
  Header.Reserved = 0;
  Header.LockMode = Key > 0 ? 2 : 0;
}

void TArchiver::RunCodec(TStream& Dest, TStream& Source, std::int32_t InputCount,
                         std::int32_t OutputSize, std::uint8_t Method, std::uint32_t& Checksum,
                         bool Expanding, bool Locked, Lh5Level Lh5) {
  CodecFrame::Options options;
  options.expanding = Expanding;
  options.locked = Locked;
  options.key = Key;
  options.output_margin = OutputMargin;
  // Whatever the method, a decoder writes no more than the size expected.
  if (Expanding) options.output_limit = OutputSize;
  options.progress = OnShowProgress;
  CodecFrame frame(Source, Dest, InputCount, std::move(options));
  // Without room for the workspace the decoder runs in blocks of its own,
  // as it does when the workspace is in use.
  if (Expanding && !workspace_) workspace_.reset(new (std::nothrow) DecoderWorkspace());
  bool ran = Expanding ? RunDecoder(frame, Method, OutputSize, workspace_.get())
                       : RunEncoder(frame, Method, Lh5);
  frame.Flush();
  Checksum = ran ? frame.Checksum() : 0;
}

bool ListContains(const TStringList& List, const ShortString& Name) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  for (const ShortString& item : List) {
    if (item.size() != Name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < item.size() && same; ++i) same = upper(item[i]) == upper(Name[i]);
    if (same) return true;
  }
  return false;
}

bool FolderExists(const ShortString& Path) {
  ShortString p = Path;
  if (!p.empty() && p.back() == '\\') p.SetLength(p.size() - 1);
  return DirectoryExists(p.view());
}

namespace {

// Up to and including the last backslash or colon; empty without either.
// A forward slash counts as a separator too, as it does on the host.
ShortString FolderPart(const ShortString& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '\\' || c == ':' || c == '/') return ShortString(path.view().substr(0, i));
  }
  return {};
}

}  // namespace

void MakeFolderPath(ShortString Path) {
  if (Path.empty()) return;
  if (Path.back() == '\\' || Path.back() == '/') Path.SetLength(Path.size() - 1);
  if (Path.size() < 3) return;
  if (FolderExists(Path)) return;
  ShortString parent = FolderPart(Path);
  // A last segment ending in a colon ("x\\a:") is its own folder part; its
  // parent is what comes before that segment, or the recursion never ends.
  if (parent.size() == Path.size()) {
    parent = FolderPart(ShortString(Path.view().substr(0, Path.size() - 1)));
  }
  MakeFolderPath(parent);
  if (!CreateFolder(Path.view())) {
    int e = LastSystemError();
    if (DirectoryExists(Path.view())) return;  // made meanwhile: what we wanted
    throw EInOutError("Cannot create folder \"" + HostPath(Path.view()) + "\". " +
                      SystemErrorText(e));
  }
}

ShortString FolderPartOf(const ShortString& path) {
  return FolderPart(path);
}

bool HasParentSegment(std::string_view name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (name.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace kolt
