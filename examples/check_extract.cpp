// SPDX-License-Identifier: MIT
// check_extract test ARCHIVE            checks ARCHIVE as `kolt test` does
// check_extract extract ARCHIVE FOLDER  extracts it into FOLDER as `kolt extract` does
//
// Both say what they find on standard error and end with kolt's statuses:
// 0 whole, 1 refused entries, 3 input or output, 4 damaged, 5 missing or
// wrong key. The key for locked entries comes from KOLT_KEY (decimal or 0x
// hex), as with kolt.
#include <kolt/archiver/api/archive_check.h>
#include <kolt/archiver/api/extractor.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace api = kolt::api;

namespace {

int StatusOf(api::EntryResult result) {
  switch (result) {
    case api::EntryResult::kOk:
      return 0;
    case api::EntryResult::kIo:
      return 3;
    case api::EntryResult::kDamaged:
      return 4;
    case api::EntryResult::kKey:
      return 5;
    default:
      return 1;
  }
}

std::int32_t Key() {
  const char* key = std::getenv("KOLT_KEY");
  return key != nullptr ? static_cast<std::int32_t>(std::stoll(key, nullptr, 0)) : 0;
}

// The verdict on the whole archive: its end, and every entry decoded.
int Test(const std::string& archive) {
  api::CheckOptions options;
  options.key = Key();
  api::CheckReport report = api::check_archive(archive, options, [&](const api::EntryCheck& c) {
    if (c.result != api::EntryResult::kOk) {
      std::fprintf(stderr, "%s: %s: %s\n", archive.c_str(), c.entry.name.c_str(),
                   c.message.c_str());
    }
  });
  if (!report.walk.damage.empty()) {
    std::fprintf(stderr, "%s: %s\n", archive.c_str(), report.walk.damage.c_str());
  }
  int status = StatusOf(report.worst);
  if (!report.walk.damage.empty()) status = std::max(status, 4);
  return status;
}

int Extract(const std::string& archive, const std::string& folder) {
  api::ExtractOptions options;
  options.target_folder = folder;
  options.key = Key();
  // A damaged entry costs itself alone, as with kolt extract.
  options.past_damage = true;
  api::Extractor extractor(options, [](const api::ExtractEvent& e) {
    if (e.what == api::ExtractEvent::Kind::kRefused) {
      std::fprintf(stderr, "refused: %.*s\n", static_cast<int>(e.target.size()), e.target.data());
    }
    if (e.what == api::ExtractEvent::Kind::kFailed && e.going_on) {
      std::fprintf(stderr, "damaged: %.*s: %s\n", static_cast<int>(e.target.size()),
                   e.target.data(), e.error->what());
    }
    return api::Decision::kExtract;
  });
  std::unique_ptr<kolt::TFileStream> in = api::open_archive(archive);
  // The walk before the run says how the archive ends: a damaged end is
  // damage whatever the extraction makes of the entries before it.
  const std::string damage = extractor.open(*in).walk.damage;
  int status = 0;
  try {
    const api::ExtractSummary summary = extractor.run();
    if (summary.refused > 0) status = 1;
    if (summary.damaged > 0) status = summary.damaged_by_key > 0 ? 5 : 4;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", archive.c_str(), e.what());
    status = StatusOf(api::result_of(e));
  }
  if (!damage.empty()) {
    std::fprintf(stderr, "%s: %s\n", archive.c_str(), damage.c_str());
    status = std::max(status, 4);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (!((command == "test" && argc == 3) || (command == "extract" && argc == 4))) {
    std::fprintf(stderr, "usage: check_extract test ARCHIVE | extract ARCHIVE FOLDER\n");
    return 2;
  }
  try {
    return command == "test" ? Test(argv[2]) : Extract(argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "check_extract: %s: %s\n", argv[2], e.what());
    return 3;
  }
}
