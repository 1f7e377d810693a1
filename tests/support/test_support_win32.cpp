// SPDX-License-Identifier: MIT
// Scratch folders and child processes for the tests on Windows.
#include <windows.h>

#include <mutex>
#include <thread>

#include "platform/win32/wide_text.h"
#include "tests/support/test_support.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;
using win32::Utf8ToWide;
using win32::WideToUtf8;

// One argument as the C runtime splits it again: quoted when it has blanks
// or quotes, backslashes before a quote doubled.
std::wstring QuoteArgument(const std::wstring& arg) {
  // An argument with no blank, tab or quote goes through as it is, backslashes included. An empty
  // one takes the quoted path and becomes "", or the child would never see it.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote, so they are counted and written late. Before a
    // quote in the text, each is doubled and one more escapes the quote: one backslash and a quote
    // become three backslashes and a quote. Before any other character the count stays as it was.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // A trailing run stands before the closing quote, so it is doubled too; otherwise "C:\my dir\"
  // would escape its own closing quote and swallow the next argument.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

// The current environment with overrides, as a block for CreateProcessW
// (sorted is not required; names compare without case).
std::wstring EnvironmentBlock(const std::vector<std::string>& overrides) {
  std::vector<std::wstring> entries;
  wchar_t* all = ::GetEnvironmentStringsW();
  // The block is a row of null-terminated strings ended by an empty one, so each step moves past a
  // string and its terminator.
  for (const wchar_t* e = all; *e != L'\0'; e += wcslen(e) + 1) entries.emplace_back(e);
  ::FreeEnvironmentStringsW(all);
  for (const std::string& o : overrides) {
    std::wstring w = Utf8ToWide(o);
    // The name keeps its '=', so an override of PATH= removes Path=... but leaves PATHEXT=...
    // alone.
    std::wstring name = w.substr(0, w.find(L'=') + 1);
    std::erase_if(entries, [&](const std::wstring& e) {
      return e.size() >= name.size() &&
             ::CompareStringOrdinal(e.c_str(), static_cast<int>(name.size()), name.c_str(),
                                    static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
    });
    // The old entry is gone by now, so a name stays single in the block, and of two overrides of
    // one name the later wins.
    entries.push_back(w);
  }
  std::wstring block;
  for (const auto& e : entries) block += e + L'\0';
  // Each entry brought its own terminator; this extra null ends the whole block.
  block += L'\0';
  return block;
}

// Reads raw bytes until the pipe ends, which happens only when every writing handle is closed.
// RunProgram must therefore close its own copies of the child's ends before it drains, or this
// would wait forever.
void Drain(HANDLE h, std::string& into) {
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
}

}  // namespace

ScratchDir::ScratchDir() {
  static unsigned counter = 0;
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path candidate =
        base / ("kolt-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64()) + "-" + std::to_string(counter++));
    // Creation fails when the name exists, so success means that the folder is new and belongs to
    // this object. The counter gives each further attempt another name.
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

ScratchDir::~ScratchDir() {
  // File system errors land in ec and are dropped: a file that cannot be removed leaves remains
  // behind instead of throwing from a destructor.
  std::error_code ec;
  // Read-only files would stop remove_all.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  fs::remove_all(path_, ec);
}

std::string FindProgram(const std::string& name) {
  std::wstring wide = Utf8ToWide(name);
  auto usable = [](const std::wstring& p) {
    DWORD a = ::GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
  };
  std::vector<std::wstring> forms{wide};
  // The length test comes first because the comparison reads the last four characters. A name
  // without .exe is tried with it first, then as given.
  if (wide.size() < 4 ||
      ::CompareStringOrdinal(wide.c_str() + wide.size() - 4, 4, L".exe", 4, TRUE) != CSTR_EQUAL) {
    forms.insert(forms.begin(), wide + L".exe");
  }
  // A name with a separator is a path already: it is checked where it points and never searched
  // for.
  if (wide.find_first_of(L"\\/") != std::wstring::npos) {
    for (const auto& f : forms) {
      if (usable(f)) return WideToUtf8(f);
    }
    return {};
  }
  for (const auto& f : forms) {
    wchar_t found[MAX_PATH];
    if (::SearchPathW(nullptr, f.c_str(), nullptr, MAX_PATH, found, nullptr) > 0) {
      return WideToUtf8(found);
    }
  }
  return {};
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env_overrides, const fs::path& cwd,
                     ChildOutput output) {
  RunResult result;
  // An empty argv throws here. A program that is not found returns exit code -1 with an empty err,
  // unlike a failed start, which puts its reason in err.
  std::string program = FindProgram(argv.at(0));
  if (program.empty()) return result;

  // One start at a time: a child inherits every inheritable handle, so one
  // started beside another would hold the other's pipes open.
  static std::mutex starting;
  std::unique_lock<std::mutex> start(starting);
  // Both ends of each pipe are created inheritable, then ours are taken back. A child holding a
  // copy of in_write would never see the end of its own input.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  if (!::CreatePipe(&in_read, &in_write, &inherit, 0)) return result;
  ::CreatePipe(&out_read, &out_write, &inherit, 0);
  ::CreatePipe(&err_read, &err_write, &inherit, 0);
  // Our ends stay ours.
  ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  if (output == ChildOutput::kClosedPipe) {
    // Before the child starts: no write of its can land in the pipe.
    ::CloseHandle(out_read);
    // Null marks the end as closed; the later steps test it before they drain or close.
    out_read = nullptr;
  }

  std::wstring command_line = QuoteArgument(Utf8ToWide(program));
  for (std::size_t i = 1; i < argv.size(); ++i) {
    command_line += L' ';
    command_line += QuoteArgument(Utf8ToWide(argv[i]));
  }
  std::wstring environment = EnvironmentBlock(env_overrides);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  // Wine under load now and then fails a start outright: a few tries, and
  // the reason said, so a test fails by what the child did, not by that.
  BOOL started = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(200);
    // CreateProcessW may write into the command line it is given, so each attempt gets a fresh
    // copy.
    std::wstring line = command_line;
    started = ::CreateProcessW(Utf8ToWide(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                               cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    // Saved at once, since the CloseHandle calls below could replace the thread's last error.
    if (!started) start_error = ::GetLastError();
  }
  ::CloseHandle(in_read);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  // The lock covers everything from making the pipes to closing the child's ends here; the run
  // itself needs no lock, so children may run side by side.
  start.unlock();
  if (!started) {
    ::CloseHandle(in_write);
    if (out_read != nullptr) ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    result.err =
        "the test could not start " + program + " (error " + std::to_string(start_error) + ")";
    return result;
  }
  // Feed input and drain both outputs together, so neither side blocks.
  std::thread feeder([&] {
    DWORD put = 0;
    std::size_t done = 0;
    // Writes at most 1 MiB at a time and advances by what was taken, so 2.5 MiB needs at least
    // three writes. A failed write, as when the child closes its input, just ends the loop;
    // closing the handle afterwards gives the child its end of input.
    while (done < input.size() &&
           ::WriteFile(in_write, input.data() + done,
                       static_cast<DWORD>(std::min<std::size_t>(input.size() - done, 1 << 20)),
                       &put, nullptr) &&
           put > 0) {
      done += put;
    }
    ::CloseHandle(in_write);
  });
  std::thread errors([&] { Drain(err_read, result.err); });
  if (out_read != nullptr) Drain(out_read, result.out);
  feeder.join();
  // Until this join the thread still appends to result.err and reads err_read, so neither may be
  // touched earlier.
  errors.join();
  if (out_read != nullptr) ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  // The code is unsigned on Windows, so a crash code such as 0xC0000005 arrives here as
  // -1073741819.
  result.exit_code = static_cast<int>(code);
  return result;
}

std::int64_t ModifiedTime(const fs::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) {
    throw std::runtime_error("cannot read the times of " + WideToUtf8(p.native()));
  }
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // Windows counts 100-nanosecond ticks from 1601; the constant is the tick count at 1970. A file
  // stamped 15,000,000 ticks after that gives 1, as the division drops the half second.
  return (static_cast<std::int64_t>(t.QuadPart) - 116444736000000000LL) / 10000000;
}

void SetModifiedTime(const fs::path& p, std::int64_t unix_seconds) {
  // The backup flag lets folders be opened as well as files, and only the right to change
  // attributes is asked for.
  HANDLE h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ULARGE_INTEGER t;
  t.QuadPart = static_cast<ULONGLONG>(unix_seconds * 10000000 + 116444736000000000LL);
  FILETIME ft{t.LowPart, t.HighPart};
  // Sets the access and write times alike; the null leaves the creation time as it is.
  bool ok = h != INVALID_HANDLE_VALUE && ::SetFileTime(h, nullptr, &ft, &ft);
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot set the time of " + WideToUtf8(p.native()));
}

bool IsReadOnly(const fs::path& p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    throw std::runtime_error("cannot read the attributes of " + WideToUtf8(p.native()));
  }
  return (a & FILE_ATTRIBUTE_READONLY) != 0;
}

// RunProgram copies this process's environment at each start, so children started later see the
// change.
void SetEnvironment(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(Utf8ToWide(name).c_str(), Utf8ToWide(value).c_str());
}

void UnsetEnvironment(const std::string& name) {
  ::SetEnvironmentVariableW(Utf8ToWide(name).c_str(), nullptr);
}

}  // namespace kolt::test
