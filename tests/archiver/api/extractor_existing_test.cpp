// SPDX-License-Identifier: MIT
// What the extractor does with a file already in an entry's place, for
// every ExistingFile policy and the keep_existing flag that maps onto one,
// with no file there, an older, a same-time and a newer one, on one thread
// and on four (entries big enough to go to the workers).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiver/api/extractor.h"
#include "platform/dos_services.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"

namespace kolt::api {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kEntryTime = 0x20216000;  // StoredEntry's: 1996-01-01 12:00:00

enum class Before { kNone, kOlder, kSame, kNewer };

// What became of the entry in the way: W written, K kept and named, R
// refused, S kept silently.
char Outcome(const ExtractOptions& policy, Before before, unsigned threads, const fs::path& dir) {
  const fs::path out = dir / "out";
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string fresh(9000, 'n');
  const fs::path archive = dir / "a.kolt";
  test::WriteFile(archive, test::BuildArchive({test::StoredEntry("f.txt", fresh),
                                               test::StoredEntry("g.txt", fresh)}));
  const fs::path file = out / "f.txt";
  if (before != Before::kNone) {
    test::WriteFile(file, std::string("old"));
    const std::int64_t entry = UnixFromDosDateTime(kEntryTime);
    test::SetModifiedTime(file, before == Before::kOlder  ? entry - 86400 * 365
                                : before == Before::kSame ? entry
                                                          : entry + 86400 * 365);
  }
  ExtractOptions options = policy;
  options.target_folder = out.string();
  options.threads = threads;
  char seen = 'S';
  Extractor x(options, [&](const ExtractEvent& e) {
    if (e.target != "f.txt") return Decision::kExtract;
    if (e.what == ExtractEvent::Kind::kWritten) seen = 'W';
    if (e.what == ExtractEvent::Kind::kKept) seen = 'K';
    if (e.what == ExtractEvent::Kind::kRefused) {
      EXPECT_EQ(e.why, Refusal::kExists);
      seen = 'R';
    }
    return Decision::kExtract;
  });
  TFileStream stream(archive.string(), TFileStream::Mode::kOpenRead, true);
  x.open(stream);
  const ExtractSummary summary = x.run();
  // The run goes on past the entry, whatever became of it.
  EXPECT_EQ(test::ReadText(out / "g.txt"), fresh);
  EXPECT_EQ(test::ReadText(file), seen == 'W' ? fresh : "old");
  EXPECT_EQ(summary.written, seen == 'W' ? 2 : 1);
  EXPECT_EQ(summary.refused, seen == 'R' ? 1 : 0);
  EXPECT_EQ(summary.kept, seen == 'K' || seen == 'S' ? 1 : 0);
  return seen;
}

TEST(ExtractorExisting, EveryPolicyOnEveryFileInTheWay) {
  test::ScratchDir dir;
  struct Case {
    const char* what;
    ExistingFile existing;
    bool keep_existing;
    const char* expected;  // for no file, older, same time, newer
  } cases[] = {
      {"replace", ExistingFile::kReplace, false, "WWWW"},
      {"keep", ExistingFile::kKeep, false, "WKKK"},
      {"refuse", ExistingFile::kRefuse, false, "WRRR"},
      {"skip", ExistingFile::kSkip, false, "WSSS"},
      {"keep newer", ExistingFile::kKeepNewer, false, "WWWK"},
      // keep_existing is kKeep unless existing says otherwise.
      {"keep_existing", ExistingFile::kReplace, true, "WKKK"},
      {"keep_existing and refuse", ExistingFile::kRefuse, true, "WRRR"},
      {"keep_existing and keep newer", ExistingFile::kKeepNewer, true, "WWWK"},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 4u}) {
      ExtractOptions policy;
      policy.existing = c.existing;
      policy.keep_existing = c.keep_existing;
      std::string got;
      for (Before b : {Before::kNone, Before::kOlder, Before::kSame, Before::kNewer}) {
        got += Outcome(policy, b, threads, dir.path());
      }
      EXPECT_EQ(got, c.expected) << c.what << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace kolt::api
