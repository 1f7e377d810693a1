// SPDX-License-Identifier: MIT
// The Win32 services of the launcher: the instance guard, the probe, the own
// module read while it runs, 1252 names on the wide API, and programs started
// with their command line exactly as given, with WinExec's error codes.
#include "launcher/win32/win32_launcher_services.h"

#include <gtest/gtest.h>

#include "platform/win32/windows_api.h"
#undef MessageBox
#undef DeleteFile

#include <fstream>
#include <sstream>
#include <string>

namespace kolt {
namespace {

// The bytes go in as they are, so the caller's string has to be in 1252 already.
ShortString Ansi(const std::string& s) {
  return ShortString(std::string_view(s));
}

// The folder of this test program, with a trailing backslash, in 1252.
std::string OwnFolder() {
  char path[MAX_PATH] = {};
  DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  // The length comes from the call, not from a search for the NUL.
  std::string s(path, n);
  // The + 1 keeps the backslash: "C:\t\a.exe" has its last one at 4, so five characters stay,
  // "C:\t\". Without a backslash, npos + 1 wraps to 0 and the result is empty.
  return s.substr(0, s.find_last_of('\\') + 1);
}

// A fresh folder under the system's temporary folder, removed with its files.
class ScratchFolder {
 public:
  ScratchFolder() {
    char base[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, base);
    // Process id and tick count keep runs side by side, and tests one after the other, in folders
    // of their own.
    path_ = std::string(base) + "kolt-launcher-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(::GetTickCount());
    ::CreateDirectoryA(path_.c_str(), nullptr);
    // Added after the folder is made, so that callers can append a file name directly.
    path_ += '\\';
  }
  ~ScratchFolder() {
    WIN32_FIND_DATAW found{};
    std::wstring pattern = Wide(path_ + "*");
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        // Attributes are reset before the delete because DeleteFileW refuses a read-only file.
        std::wstring name = Wide(path_) + found.cFileName;
        ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          ::RemoveDirectoryW(name.c_str());
        } else {
          ::DeleteFileW(name.c_str());
        }
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryA(path_.c_str());
  }
  // No copies: the destructor of one would remove the folder while the other still uses it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }  // 1252, ends in a backslash

  // Names the code page 1252 outright instead of the system's ANSI page, so expected names are the
  // same on every machine.
  static std::wstring Wide(const std::string& ansi) {
    // Each 1252 byte gives at most one UTF-16 unit, so the input's size is room enough; the resize
    // below cuts to the count really written, 0 for an empty string.
    std::wstring w(ansi.size(), L'\0');
    int n = ::MultiByteToWideChar(1252, 0, ansi.data(), static_cast<int>(ansi.size()), w.data(),
                                  static_cast<int>(w.size()));
    w.resize(static_cast<std::size_t>(n));
    return w;
  }

 private:
  std::string path_;
};

// Makes an empty file. It returns void because ASSERT_NE needs that, and a failed assertion leaves
// only this function: the calling test goes on.
void Touch(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE f =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  ::CloseHandle(f);
}

TEST(Win32LauncherServices, WinExecCodesOfFailedStarts) {
  struct Case {
    std::uint32_t error;
    std::uint16_t code;
  };
  // Three different errors for an unusable image fold into 11, while the other rows keep their own
  // number, as ERROR_NOT_ENOUGH_MEMORY stays 8.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, 2},
      {ERROR_PATH_NOT_FOUND, 3},
      {ERROR_ACCESS_DENIED, 5},
      {ERROR_BAD_FORMAT, 11},
      {ERROR_BAD_EXE_FORMAT, 11},
      {ERROR_EXE_MACHINE_TYPE_MISMATCH, 11},
      {0, 0},
      {ERROR_NOT_ENOUGH_MEMORY, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(WinExecErrorCode(c.error), c.code) << c.error;
}

TEST(Win32LauncherServices, OneInstanceHoldsTheGuardUntilItEnds) {
  // On the heap, so that reset() can end the holder in the middle of the test.
  auto first = std::make_unique<Win32LauncherServices>();
  EXPECT_FALSE(first->PreviousInstanceRunning());
  EXPECT_FALSE(first->PreviousInstanceRunning()) << "the holder asks again";
  {
    Win32LauncherServices second;
    EXPECT_TRUE(second.PreviousInstanceRunning());
  }
  // The second instance is gone by now; its asking and its end must not have cost the first one
  // the guard.
  EXPECT_FALSE(first->PreviousInstanceRunning());
  first.reset();
  Win32LauncherServices third;
  EXPECT_FALSE(third.PreviousInstanceRunning()) << "released with its holder";
}

TEST(Win32LauncherServices, RunsThirtyTwoBitPrograms) {
  Win32LauncherServices sys;
  EXPECT_TRUE(sys.Runs32BitPrograms());
}

TEST(Win32LauncherServices, ReadsItsOwnModuleWhileItRuns) {
  Win32LauncherServices sys;
  ShortString module = sys.ModuleFileName();
  // Fatal, since substr(1, 2) on an empty view would throw.
  ASSERT_FALSE(module.empty());
  EXPECT_EQ(module.view().substr(1, 2), ":\\") << "a full path: " << module.str();
  EXPECT_EQ(module.view().substr(module.size() - 4), ".exe") << module.str();
  std::unique_ptr<TStream> exe = sys.OpenReadOnly(module);
  ASSERT_NE(exe, nullptr) << "the running image is open already: the read must share";
  EXPECT_GT(exe->Size(), 1024);
  std::uint8_t mz[2] = {};
  EXPECT_EQ(exe->Read(mz, 2), 2);
  EXPECT_EQ(mz[0], 'M');
  EXPECT_EQ(mz[1], 'Z');
  // One byte before the end, a request for two must give one, neither an error nor a repeat.
  exe->Seek(-1, SeekOrigin::kEnd);
  EXPECT_EQ(exe->Read(mz, 2), 1) << "reads stop at the end";
  EXPECT_EQ(sys.OpenReadOnly(module + ".missing"), nullptr);
}

TEST(Win32LauncherServices, FoldersAndFilesByTheirAnsiNames) {
  ScratchFolder dir;
  Win32LauncherServices sys;
  // The literal is split because "e" is a hex digit: in one piece the compiler would read \xDFe as
  // a single escape.
  const std::string folder = dir.path() +
                             "Gr\xF6\xDF"
                             "e";  // "Größe" in 1252
  sys.CreateFolder(Ansi(folder));
  sys.CreateFolder(Ansi(folder));  // exists already: ignored
  EXPECT_TRUE(::GetFileAttributesW(ScratchFolder::Wide(folder).c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  // This name is spelt in UTF-16 by hand, so an error in Wide() that matched one in the service
  // would still show here.
  EXPECT_NE(::GetFileAttributesW((ScratchFolder::Wide(dir.path()) + L"Gr\u00f6\u00dfe").c_str()),
            INVALID_FILE_ATTRIBUTES)
      << "1252 bytes reach the system as the characters they stand for";
  EXPECT_FALSE(sys.FileExists(Ansi(folder))) << "a folder is no file";

  const std::string plain = folder + "\\zep.txt";
  const std::string hidden = folder + "\\hidden.txt";
  const std::string system = folder + "\\system.txt";
  const std::string read_only = folder + "\\read-only.txt";
  Touch(ScratchFolder::Wide(plain));
  Touch(ScratchFolder::Wide(hidden), FILE_ATTRIBUTE_HIDDEN);
  Touch(ScratchFolder::Wide(system), FILE_ATTRIBUTE_SYSTEM);
  Touch(ScratchFolder::Wide(read_only), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(sys.FileExists(Ansi(plain)));
  EXPECT_TRUE(sys.FileExists(Ansi(read_only)));
  // Presence is not enough for FileExists: hidden and system files count as absent, while a
  // read-only one above counts as there.
  EXPECT_FALSE(sys.FileExists(Ansi(hidden)));
  EXPECT_FALSE(sys.FileExists(Ansi(system)));
  EXPECT_FALSE(sys.FileExists(Ansi(folder + "\\none.txt")));

  sys.DeleteFile(Ansi(plain));
  sys.DeleteFile(Ansi(plain));  // gone already: ignored
  EXPECT_FALSE(sys.FileExists(Ansi(plain)));

  // The current folder belongs to the whole process. It is put back at the end, or later tests
  // would start in the scratch folder and Windows would refuse to remove it.
  char before[MAX_PATH] = {};
  ::GetCurrentDirectoryA(MAX_PATH, before);
  sys.ChangeFolder(Ansi(folder));
  wchar_t now[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, now);
  EXPECT_EQ(std::wstring(now), ScratchFolder::Wide(folder));
  sys.ChangeFolder(Ansi(folder + "\\none"));  // ignored
  ::SetCurrentDirectoryA(before);
}

TEST(Win32LauncherServices, TimeOfDayIsTheLocalTime) {
  Win32LauncherServices sys;
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  std::int32_t ms = sys.MillisecondsOfDay();
  // Whole seconds only, so the service's value may be up to 999 ms ahead even when both reads fall
  // in the same instant.
  std::int32_t expected = ((local.wHour * 60 + local.wMinute) * 60 + local.wSecond) * 1000;
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 86400000);
  // Midnight may pass between the two reads.
  std::int32_t apart = (ms - expected + 86400000) % 86400000;
  // Across midnight, expected 86399000 and ms 200 give (200 - 86399000 + 86400000) % 86400000 =
  // 1200, a small gap instead of a large negative one.
  EXPECT_LT(apart, 5000);
}

// The stand-in setup program records the command line it was given.
class StartedProgram : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, so a build without the recorder does not fail.
  void SetUp() override {
    recorder_ = OwnFolder() + "setup_recorder.exe";
    if (::GetFileAttributesA(recorder_.c_str()) == INVALID_FILE_ATTRIBUTES) {
      GTEST_SKIP() << "no " << recorder_;
    }
    // The recorder learns where to write and how long to sleep from these variables, which it
    // inherits from this process.
    record_ = dir_.path() + "record.txt";
    ::SetEnvironmentVariableA("ZEP_RECORD", record_.c_str());
    ::SetEnvironmentVariableA("ZEP_SECONDS", "1");
  }
  void TearDown() override {
    ::SetEnvironmentVariableA("ZEP_RECORD", nullptr);
    ::SetEnvironmentVariableA("ZEP_SECONDS", nullptr);
  }
  // A file that is not there reads as an empty string, which the failed starts rely on. Binary
  // mode keeps the line ends as the recorder wrote them.
  std::string Record() const {
    std::ifstream in(record_, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // The fixture is built anew for each test, so no record carries over from one to the next.
  ScratchFolder dir_;
  std::string recorder_;
  std::string record_;
};

TEST_F(StartedProgram, GetsItsCommandLineUnchangedAndIsWaitedFor) {
  Win32LauncherServices sys;
  // A quoted folder ending in a backslash, as the 32-bit form passes it.
  const std::string line = "\"" + recorder_ + "\" \"A:\\\" two  spaces";
  std::uint16_t handle = sys.StartProgram(Ansi(line), 1);
  // WinExec's results below 32 are errors, so a handle has to lie above them.
  ASSERT_GE(handle, 32);
  DWORD started = ::GetTickCount();
  sys.WaitForProgram(handle);
  // The recorder sleeps 1000 ms but may have begun before the clock was read, hence 900. The
  // unsigned difference stays right when the tick count wraps.
  EXPECT_GE(::GetTickCount() - started, 900u) << "returned before the program ended";
  std::string record = Record();
  EXPECT_NE(record.find("command_line=" + line + "\n"), std::string::npos) << record;
  // "ended" is the last line the recorder writes, so finding it shows that the wait lasted to the
  // end of the program.
  EXPECT_NE(record.find("\nended\n"), std::string::npos) << record;
  sys.WaitForProgram(handle);  // waited for already: returns at once
}

TEST_F(StartedProgram, FailedStartsGiveWinExecCodes) {
  Win32LauncherServices sys;
  const std::string not_a_program = dir_.path() + "zep_s32.exe";
  // The temporary stream closes at the end of this statement, so the file is complete and no
  // longer open when it is started. Its name says .exe but its content is text, which gives 11.
  std::ofstream(not_a_program) << "#!/bin/sh\n";
  struct Case {
    std::string line;
    std::uint16_t code;
  };
  const Case cases[] = {
      {dir_.path() + "none.exe " + dir_.path(), 2},
      {not_a_program + " A:\\", 11},
      {"", 2},
      {"   ", 2},
  };
  // A line without a program name, empty or blank, must give file not found like a missing
  // program.
  for (const Case& c : cases) EXPECT_EQ(sys.StartProgram(Ansi(c.line), 1), c.code) << c.line;
  // Windows says path not found (3) for a missing folder, Wine file not found (2).
  std::uint16_t missing_folder = sys.StartProgram(Ansi(dir_.path() + "none\\zep_s32.exe"), 1);
  EXPECT_TRUE(missing_folder == 2 || missing_folder == 3) << missing_folder;
  EXPECT_EQ(Record(), "") << "nothing ran";
}

}  // namespace
}  // namespace kolt
