// SPDX-License-Identifier: MIT
// TArchiver: the archive component.
//
// An application sets TargetPath and the switches, assigns the handlers it
// wants and calls ExpandArchiveFile or ExpandArchiveStream. Everything runs
// on the caller's thread; handlers are called synchronously from inside the
// expansion and must not start another expansion on the same instance.
// Every failure is an exception (archiver_errors.h or the platform's own);
// no operation returns an error code. Input archives are untrusted: sizes
// and names from headers are checked before they are used.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "../platform/api_export.h"
#include "../platform/component.h"
#include "../platform/short_string.h"
#include "../platform/streams.h"
#include "../platform/string_list.h"
#include "archiver_errors.h"
#include "common/archive_format.h"
#include "common/lh5_level.h"

namespace kolt {

class DecoderWorkspace;

enum class TProcessMode : std::uint8_t { pmNone = 0, pmExpand = 1 };

// Handlers. In-out parameters are references; by-value strings are copies.
using TCustomCompressEvent =
    std::function<void(TStream& dest, TStream& source, ShortString& CompressID,
                       std::int32_t& Outputsize, std::int32_t& checksum)>;
using TExpandEvent =
    std::function<void(TStream& dest, TStream& source, std::int32_t Sourcesize,
                       std::int32_t Destsize, ShortString CompressID, std::int32_t& checksum)>;
using TFilenameCheckEvent = std::function<void(ShortString& filepath, TProcessMode mode)>;
using TRecognizeEvent = std::function<void(ShortString CompressID, bool& recognized)>;
using TShowProgressEvent = std::function<void(std::int32_t& PercentageDone)>;

// One published property: its name and its type, in publishing order.
struct TPublishedProperty {
  std::string_view Name;
  std::string_view Type;
};

class KOLT_API TArchiver : public TComponent {
 public:
  explicit TArchiver(TComponent* owner = nullptr);
  ~TArchiver() override;

  // --- Fields, in declaration order --------------------------------------
  // Milliseconds ExpandEntry spent on the data of the last entry.
  std::int32_t ElapsedTime = 0;
  TCustomCompressEvent OnCompress;    // custom compression; never called here
  TExpandEvent OnExpand;              // decodes method 3 ("CUS")
  TRecognizeEvent OnRecognize;        // accepts identifiers outside the table
  TFilenameCheckEvent OnCheckFile;    // may change, skip ("") or stop ("*")
  TShowProgressEvent OnShowProgress;  // once per input chunk of the frame
  // TargetPath: see TargetPath()/SetTargetPath().
  bool MakeDirectories = false;         // create missing folders of a target
  std::int32_t Key = 0;                 // key for locked entries; 0 = none
  bool ExceptionOnFileError = false;    // stored only; creation errors always raise
  bool CheckSpaceBeforeExpand = false;  // compare free space with each entry
  std::int32_t OutputMargin = 0;        // compress only: output <= input - margin

  // Empty, or ending in a backslash (unless cut at 255 characters).
  const ShortString& TargetPath() const { return target_path_; }
  void SetTargetPath(const ShortString& Value);

  // The published properties, in order, after the base's Name and Tag.
  static const std::array<TPublishedProperty, 10>& PublishedProperties();

  // --- Operations ---------------------------------------------------------
  // Opens FileName read-only with exclusive sharing (EFOpenError) and
  // expands it. List: names wanted (null = all); replaced by the output
  // paths written when the expansion ends normally.
  void ExpandArchiveFile(const ShortString& FileName, TStringList* List);
  // Expands the archive that begins at Stream's position.
  void ExpandArchiveStream(TStream& Stream, TStringList* List);
  // Reads and checks the archive header, or builds the default header when
  // fewer than 21 bytes remain. Raises EInvalidHeader,
  // EInvalidHeaderArchiveType, EUnrecognizedCompressionMethod.
  void ReadArchiveHeader(TStream& Stream, TArchiveHeader& Header, ShortString& ID);
  void InitArchiveHeader(TArchiveHeader& Header, const ShortString& ID, std::uint8_t ArchiveType,
                         std::int32_t TotalSize) const;
  // Method number of an identifier (3 for one OnRecognize accepts).
  std::uint8_t RecognizeMethod(const ShortString& ID);
  // False when the header or the name is cut short by the end of the stream.
  // Raises EDamagedEntryHeader for a name length above 255 (nothing past the
  // header is read then); negative sizes are the caller's to refuse (the
  // expansion and the walk do, once TotalSize is not yet reached).
  bool ReadEntryHeader(TStream& Stream, TEntryHeader& Entry, ShortString& Name);
  // Bytes available for writing FileName; 2,147,483,647 when not checked.
  std::int32_t FreeSpaceFor(const ShortString& FileName);
  // Decodes one entry from Source into Dest and verifies checksum and key.
  void ExpandEntry(TStream& Dest, TStream& Source, std::int32_t CompressedSize,
                   std::int32_t OriginalSize, std::int32_t Checksum, std::uint8_t Method,
                   const ShortString& ID, std::int32_t LockMode);
  // Runs one codec over InputCount bytes of Source into Dest (the codec frame).
  // Decoders run in working blocks this object keeps from one entry to the
  // next, so one instance per thread allocates them once. Lh5: the LH5
  // encoder's level when compressing.
  void RunCodec(TStream& Dest, TStream& Source, std::int32_t InputCount, std::int32_t OutputSize,
                std::uint8_t Method, std::uint32_t& Checksum, bool Expanding, bool Locked,
                Lh5Level Lh5 = Lh5Level::kExact);

 private:
  ShortString target_path_;  // folder prefix of relative entry names
  // Decoder blocks kept between the entries this object decodes; made on the
  // first decode. Behind a pointer so this header needs no codec frame.
  std::unique_ptr<DecoderWorkspace> workspace_;
};

// --- Module-level functions -----------------------------------------------
// Case-insensitive for ASCII letters only; whole strings, no wildcards.
KOLT_API bool ListContains(const TStringList& List, const ShortString& Name);
KOLT_API bool FolderExists(const ShortString& Path);
// Creates every missing folder of Path from the top down (EInOutError).
KOLT_API void MakeFolderPath(ShortString Path);

}  // namespace kolt
