// SPDX-License-Identifier: MIT
// Write errors on standard output count: with a reader that has gone away
// (SIGPIPE ignored, so the write fails rather than kills), list, test, cat
// and msgtable show end with status 3 and say so.
#include <gtest/gtest.h>

#include "archiver/write/archive_writer.h"
#include "tests/kolt/kolt_process.h"

namespace kolt::test {
namespace {

TEST(KoltStandardOutput, AFailedWriteIsAnIoError) {
  ScratchDir dir;
  {
    TFileStream out((dir / "a.kolt").string(), TFileStream::Mode::kCreate, true);
    ArchiveWriter writer(out, {});
    TMemoryStream data(TextBytes(5000, 1));
    writer.AddStream(data, "text.txt", 0x20216000, 0x20);
    writer.Finish();
  }
  const std::string archive = (dir / "a.kolt").string();
  const std::vector<std::vector<std::string>> commands = {{"list", archive},
                                                          {"test", archive},
                                                          {"cat", archive, "text.txt"},
                                                          {"msgtable", "show", archive}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);  // nobody will read
    SpawnOptions o;
    o.stdout_fd = ends[1];
    o.stderr_file = dir / "err";
    o.ignore_sigpipe = true;
    pid_t pid = SpawnKolt(args, o);
    ::close(ends[1]);
    int status = WaitFor(pid);
    std::string err = ReadText(dir / "err");
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 3) << err;
    EXPECT_NE(err.find("Broken pipe"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace kolt::test
