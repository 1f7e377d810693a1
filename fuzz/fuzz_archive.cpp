// SPDX-License-Identifier: MIT
// The archive reader target: ExpandArchiveStream into a scratch folder that
// is emptied after every input.
//
// The harness's OnCheckFile keeps every file inside the scratch folder (a
// name that begins with a backslash would otherwise be written where it
// says), and checks what the expansion promises about the files it leaves:
// a listed file exists, a file whose entry failed its key is gone, one whose
// data failed is there. The descriptor count before and after must agree.
#include <filesystem>
#include <optional>
#include <string>

#include "archiver/archiver.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "platform/dos_services.h"

namespace kolt::fuzz {
namespace {

constexpr std::int64_t kExpectedCap = 1 << 20;  // most the LZH/LH5 entries may expect together
constexpr std::uint8_t kOptionCheckSpace = 0x01;
constexpr std::uint8_t kOptionList = 0x02;
constexpr std::uint8_t kOptionNoFolders = 0x04;

struct Scan {
  bool acceptable = true;          // no entry asks the decoders for too much
  std::vector<ShortString> names;  // entry names in archive order
};

// Walks the entries as the expansion would (each header directly after the
// data of the one before) without trusting any field.
Scan ScanEntries(const std::uint8_t* data, std::size_t size) {
  Scan scan;
  std::int64_t expected = 0;  // sum of what the LZH and LH5 entries ask for
  std::size_t at = kArchiveHeaderSize;
  while (size >= kArchiveHeaderSize && at + kEntryHeaderSize <= size) {
    TEntryHeader e = DecodeEntryHeader(data + at);
    if (e.NameLength > ShortString::kCapacity) break;
    std::size_t name_at = at + kEntryHeaderSize;
    if (name_at + e.NameLength > size) break;
    scan.names.emplace_back(
        std::string_view(reinterpret_cast<const char*>(data + name_at), e.NameLength));
    if ((e.Method == kMethodLzh || e.Method == kMethodLh5) && e.OriginalSize > 0) {
      expected += e.OriginalSize;
      if (expected > kExpectedCap) scan.acceptable = false;
    }
    if (e.CompressedSize < 0) break;
    at = name_at + e.NameLength + static_cast<std::size_t>(e.CompressedSize);
  }
  return scan;
}

// Clears the folder of one input, read-only files and folders included.
void Empty(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directory(dir, ec);
  KOLT_FUZZ_CHECK(!ec);
}

}  // namespace

void FuzzArchive(const std::uint8_t* data, std::size_t size) {
  Scan scan = ScanEntries(data, size);
  if (!scan.acceptable) return;

  const std::filesystem::path dir = ProcessScratch() / "t";
  Empty(dir);
  const int descriptors = test::OpenDescriptors();

  TArchiver archiver;
  archiver.SetTargetPath(ShortString(dir.string()));
  const ShortString prefix = archiver.TargetPath();
  std::uint8_t options = size >= kArchiveHeaderSize ? data[17] : 0;
  if (size >= kArchiveHeaderSize) archiver.Key = static_cast<std::int32_t>(GetLe32(data + 13));
  archiver.CheckSpaceBeforeExpand = (options & kOptionCheckSpace) != 0;
  archiver.MakeDirectories = (options & kOptionNoFolders) == 0;

  std::optional<ShortString> last_target;  // the file of the entry under way
  archiver.OnCheckFile = [&](ShortString& path, TProcessMode mode) {
    KOLT_FUZZ_CHECK(mode == TProcessMode::pmExpand);
    if (path.view().substr(0, prefix.size()) != prefix.view()) {
      path = "";  // an absolute name: not written by this harness
      return;
    }
    last_target = path;
  };
  archiver.OnRecognize = [](ShortString id, bool& recognized) {
    recognized = !id.empty() && id[0] == 'X';
  };
  // Copies what it is given, up to 64 KiB: a handler may read less.
  archiver.OnExpand = [](TStream& dest, TStream& source, std::int32_t source_size, std::int32_t,
                         ShortString, std::int32_t& checksum) {
    std::uint8_t buffer[4096];
    std::int64_t left = std::min<std::int32_t>(source_size, 64 * 1024);
    std::uint32_t sum = 0;
    while (left > 0) {
      std::int64_t n = source.Read(buffer, std::min<std::int64_t>(left, sizeof buffer));
      if (n <= 0) break;
      dest.WriteBuffer(buffer, n);
      for (std::int64_t i = 0; i < n; ++i) sum += buffer[i];
      left -= n;
    }
    checksum = static_cast<std::int32_t>(sum);
  };
  archiver.OnShowProgress = [](std::int32_t& p) { KOLT_FUZZ_CHECK(p >= 0 && p <= 100); };

  std::optional<TStringList> list;
  if (options & kOptionList) {
    list.emplace();
    for (std::size_t i = 0; i < scan.names.size(); i += 2) list->Add(scan.names[i]);
    list->Add("never in any archive");
  }
  const int list_before = list ? list->Count() : 0;

  test::FaultySource stream(Bytes(data, data + size));
  bool normal_end = false;
  auto failed_file_stays = [&] { KOLT_FUZZ_CHECK(last_target && FileExists(last_target->view())); };
  try {
    archiver.ExpandArchiveStream(stream, list ? &*list : nullptr);
    normal_end = true;
  } catch (const EInvalidKey&) {
    KOLT_FUZZ_CHECK(last_target && !FileExists(last_target->view()));
  } catch (const EBadChecksum&) {
    failed_file_stays();
  } catch (const ELZHBadDecodeTable&) {
    failed_file_stays();
  } catch (const EReadError&) {
    failed_file_stays();
  } catch (const Exception&) {
    // Header, path, space and file errors: what they leave is checked by
    // the tests; here they only must not crash or leak.
  }
  if (normal_end && list) {
    for (const ShortString& item : *list) KOLT_FUZZ_CHECK(FileExists(item.view()));
  }
  if (!normal_end) KOLT_FUZZ_CHECK(!list || list->Count() == list_before);
  KOLT_FUZZ_CHECK(test::OpenDescriptors() == descriptors);
  Empty(dir);
}

}  // namespace kolt::fuzz
