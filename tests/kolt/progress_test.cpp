// SPDX-License-Identifier: MIT
// The progress meter draws a readable line at most ten times a second and
// only when it changed, fits any terminal width, never passes control
// characters through, and under a real pseudo-terminal kolt draws a
// bounded number of lines for a long run.
#include "tools/kolt/progress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "archiver/api/writer.h"
#include "platform/streams.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt::cli {
namespace {

namespace fs = std::filesystem;

std::size_t Columns(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(ProgressMeter, PacesItsLines) {
  ProgressMeter m(1000);
  m.SetTotals(2, 2000);
  m.StartEntry("a.txt", 1000);
  m.SetPercent(10);
  EXPECT_FALSE(m.Frame(1050, 80)) << "a run shorter than the interval draws nothing";
  ASSERT_TRUE(m.Frame(1100, 80));
  m.SetPercent(50);
  EXPECT_FALSE(m.Frame(1150, 80)) << "changed, but too soon";
  ASSERT_TRUE(m.Frame(1200, 80));
  EXPECT_FALSE(m.Frame(1300, 80)) << "nothing visible changed";
  m.Cleared();
  EXPECT_TRUE(m.Frame(1400, 80)) << "after a clear the same line is drawn again";

  // A large file reporting every 8 KiB, for ten simulated seconds.
  ProgressMeter big(0);
  big.SetTotals(1, 1'000'000'000);
  big.StartEntry("big.bin", 1'000'000'000);
  int lines = 0;
  for (Millis t = 0; t < 10'000; ++t) {
    big.SetPercent(static_cast<std::int32_t>(t / 100));
    for (int i = 0; i < 5; ++i) lines += big.Frame(t, 100).has_value();
  }
  EXPECT_GE(lines, 90);
  EXPECT_LE(lines, 100);
}

TEST(ProgressMeter, ShowsTheWholeRunAndTheCurrentEntry) {
  ProgressMeter m(0);
  m.SetTotals(10, 10 << 20);
  for (int i = 0; i < 3; ++i) m.EntryDone(1 << 20);
  m.StartEntry("sub/d.bin", 2 << 20);
  m.SetPercent(50);
  std::string line = m.Render(500, 120);
  EXPECT_NE(line.find(" 40%"), std::string::npos) << line;  // 4 of 10 MiB
  EXPECT_NE(line.find("3/10"), std::string::npos) << line;
  EXPECT_NE(line.find("4.0 MiB/10.0 MiB"), std::string::npos) << line;
  EXPECT_NE(line.find("sub/d.bin  50%"), std::string::npos) << line;
  EXPECT_EQ(line.find("/s"), std::string::npos) << "no rate for a short run: " << line;

  // Four seconds in: 1 MiB/s, six MiB to go.
  line = m.Render(4000, 120);
  EXPECT_NE(line.find("1.0 MiB/s"), std::string::npos) << line;
  EXPECT_NE(line.find("0:06 left"), std::string::npos) << line;

  // Without totals only the current entry shows, as before.
  ProgressMeter bare(0);
  bare.StartEntry("only.txt", -1);
  bare.SetPercent(42);
  EXPECT_EQ(bare.Render(0, 80), "[########............]  42% only.txt");
}

TEST(ProgressMeter, FitsEveryWidthDroppingTheLeastUsefulFirst) {
  ProgressMeter m(0);
  m.SetTotals(100000, 5'000'000'000);
  for (int i = 0; i < 1234; ++i) m.EntryDone(1 << 20);
  m.StartEntry("Ordner mit Ümlaut/ein recht langer Dateiname für die Anzeige.txt", 1 << 30);
  m.SetPercent(99);
  for (int width = 0; width <= 200; ++width) {
    std::string line = m.Render(60'000, width);
    EXPECT_LE(Columns(line), width > 0 ? static_cast<std::size_t>(width - 1) : 0u)
        << width << ": " << line;
  }
  std::string wide = m.Render(60'000, 200);
  EXPECT_NE(wide.find("left"), std::string::npos) << wide;
  EXPECT_NE(wide.find("Anzeige.txt"), std::string::npos) << wide;
  // On 80 columns the name is cut before rate and time left go.
  for (int width : {80, 60}) {
    std::string line = m.Render(60'000, width);
    EXPECT_NE(line.find("/s"), std::string::npos) << width << ": " << line;
    EXPECT_NE(line.find("left"), std::string::npos) << width << ": " << line;
    EXPECT_NE(line.find("..."), std::string::npos) << width << ": " << line;
    EXPECT_NE(line.find("txt  99%"), std::string::npos) << "a name keeps its end: " << line;
  }
  std::string narrow = m.Render(60'000, 45);
  EXPECT_EQ(narrow.find("left"), std::string::npos) << "time goes before the name: " << narrow;
  EXPECT_NE(narrow.find("txt  99%"), std::string::npos) << "a name keeps its end: " << narrow;
}

TEST(ProgressMeter, LabelsCannotSteerTheTerminal) {
  ProgressMeter m(0);
  m.StartEntry(
      "a\x1b]0;x\x07"
      "b\r\xc2\x9b"
      "c\xff",
      -1);
  std::string line = m.Render(0, 80);
  EXPECT_NE(line.find("a?]0;x?b???c?"), std::string::npos) << line;
}

// What a drawn line says of the whole run: its share, entries done and
// bytes done ("[...] 42%  3/6  1.5 MiB/..."); share -1 when it says none.
struct RunShown {
  int share = -1;
  int entries = 0;
  double bytes = 0;
};

RunShown ParseRun(const std::string& line) {
  RunShown shown;
  std::size_t bar = line.find("] ");
  if (bar == std::string::npos) return shown;
  std::istringstream in(line.substr(bar + 2));
  char percent = 0, slash = 0;
  int all = 0;
  std::string unit;
  in >> shown.share >> percent >> shown.entries >> slash >> all >> shown.bytes >> unit;
  if (!in) return {};
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  for (std::size_t u = 0; u < 4 && unit.rfind(units[u], 0) != 0; ++u) shown.bytes *= 1024;
  return shown;
}

// The run's numbers on each line after the first never fall below the
// line before; 100 % shows only once every entry is done.
void ExpectNeverBack(const std::vector<std::string>& lines, int entries) {
  RunShown last;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    RunShown now = ParseRun(lines[i]);
    ASSERT_GE(now.share, 0) << "no run on line " << i << ": " << lines[i];
    EXPECT_GE(now.share, last.share) << lines[i - 1] << " then " << lines[i];
    EXPECT_GE(now.entries, last.entries) << lines[i - 1] << " then " << lines[i];
    EXPECT_GE(now.bytes, last.bytes) << lines[i - 1] << " then " << lines[i];
    if (now.share == 100) {
      EXPECT_EQ(now.entries, entries) << lines[i];
    }
    last = now;
  }
}

// A create's events as the writer gives them: its count of bytes done, or
// the next entry settled (written or left out).
struct WriteEvent {
  std::int64_t bytes_done;  // < 0: an entry settled
  bool operator==(const WriteEvent&) const = default;
};
constexpr WriteEvent kSettled{-1};

std::vector<std::string> Replay(const std::vector<std::int64_t>& sizes, bool one_at_a_time,
                                const std::vector<WriteEvent>& events) {
  std::vector<std::string> labels;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    labels.push_back(std::string("file").append(std::to_string(i)).append(".bin"));
    total += sizes[i];
  }
  ProgressMeter meter(0);
  meter.SetTotals(static_cast<std::int64_t>(sizes.size()), total);
  WriteProgress progress(labels, sizes, one_at_a_time);
  progress.Begin(meter);
  std::vector<std::string> lines;
  for (const WriteEvent& e : events) {
    if (e.bytes_done < 0) {
      progress.Settled(meter);
    } else {
      progress.BytesDone(meter, e.bytes_done);
    }
    lines.push_back(meter.Render(500, 200));
  }
  return lines;
}

// A pool codes entries ahead of the one it writes next: its count runs far
// ahead of the entries written, and writing two of them must not take the
// run from 98 % back to their share. One thread reads each entry once per
// method; a file that vanished is settled with none of its bytes read.
TEST(WriteProgress, TheRunNeverGoesBack) {
  constexpr std::int64_t M = 1 << 20;
  const std::vector<std::int64_t> six = {40 * M, 36 * M, 50 * M, 30 * M, 34 * M, 34 * M};
  struct Case {
    const char* what;
    std::vector<std::int64_t> sizes;
    bool one_at_a_time;
    std::vector<WriteEvent> events;
  };
  const Case cases[] = {
      {"pool, the first entries written last",
       six,
       false,
       {{10 * M},
        {150 * M},
        {219 * M},
        kSettled,
        kSettled,
        {219 * M},
        {220 * M},
        kSettled,
        kSettled,
        {224 * M},
        kSettled,
        kSettled}},
      {"pool, every byte coded before the last entry is written",
       six,
       false,
       {{224 * M}, kSettled, kSettled, kSettled, kSettled, kSettled, kSettled}},
      {"pool, a vanished file settled with nothing read",
       {10 * M, 20 * M, 10 * M},
       false,
       {{5 * M}, kSettled, {25 * M}, kSettled, {30 * M}, kSettled}},
      {"one thread, three methods per entry",
       {10 * M, 20 * M},
       true,
       {{2 * M}, {6 * M}, {10 * M}, kSettled, {12 * M}, {20 * M}, {30 * M}, kSettled}},
      {"one thread, the first file vanished",
       {10 * M, 20 * M},
       true,
       {kSettled, {5 * M}, {20 * M}, kSettled}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines = Replay(c.sizes, c.one_at_a_time, c.events);
    ExpectNeverBack(lines, static_cast<int>(c.sizes.size()));
    EXPECT_EQ(ParseRun(lines.back()).share, 100) << lines.back();
  }
  // On one thread the current entry shows its own share; on a pool the
  // entry written next shows none (its work is spread over the threads).
  std::vector<std::string> one = Replay({10 * M, 20 * M}, true, {kSettled, {5 * M}});
  EXPECT_NE(one.back().find("file1.bin  25%"), std::string::npos) << one.back();
  std::vector<std::string> pool = Replay(six, false, {{219 * M}, kSettled, kSettled});
  EXPECT_TRUE(pool.back().ends_with("  file2.bin")) << pool.back();
  EXPECT_EQ(ParseRun(pool.back()).share, 97) << pool.back();
}

// The events of a real create on a pool, recorded and replayed.
TEST(WriteProgress, ARecordedPoolRunNeverGoesBack) {
  test::ScratchDir dir;
  const std::vector<std::int64_t> sizes = {3 << 20, 1 << 20, 200'000, 2 << 20, 50'000, 1 << 20};
  std::vector<WriteEvent> events;
  {
    TMemoryStream out;
    api::WriteOptions options;
    options.threads = 4;
    options.bytes_done = [&](std::int64_t done) { events.push_back({done}); };
    options.written = [&](const WrittenEntry&) { events.push_back(kSettled); };
    api::Writer writer(out, options);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string name = std::string("f").append(std::to_string(i)).append(".txt");
      test::WriteFile(dir / name, test::TextBytes(static_cast<std::size_t>(sizes[i]),
                                                  static_cast<std::uint32_t>(i)));
      writer.add_file((dir / name).string(), name, sizes[i]);
    }
    writer.finish();
  }
  ASSERT_EQ(std::count(events.begin(), events.end(), kSettled), 6) << "one per entry";
  std::vector<std::string> lines = Replay(sizes, false, events);
  ExpectNeverBack(lines, 6);
  EXPECT_EQ(ParseRun(lines.back()).share, 100) << lines.back();
}

// A console that cannot take escapes gets none: the rest of the old line is
// overwritten with spaces instead (counted in columns, not bytes).
TEST(ProgressRedraw, ErasesTheOldLineWithOrWithoutEscapes) {
  auto padded = [](std::string text, std::size_t spaces, const char* after) {
    text.append(spaces, ' ');
    text.append(after);
    return text;
  };
  struct Case {
    const char* previous;
    const char* line;
    bool escapes;
    std::string expected;
  };
  const Case cases[] = {
      {"", "[##  ] 10%", true, "\r[##  ] 10%\x1b[K"},
      {"[##  ] 10%", "", true, "\r\x1b[K"},
      {"", "[##  ] 10%", false, "\r[##  ] 10%"},
      {"[##  ] 10%  Größe.txt", "[### ] 20%", false, padded("\r[### ] 20%", 11, "")},
      {"[##  ] 10%", "[### ] 20%  a.txt", false, "\r[### ] 20%  a.txt"},
      {"[##  ] 10%  ä", "", false, padded("\r", 13, "\r")},
      {"", "", false, "\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedrawText(c.previous, c.line, c.escapes), c.expected)
        << "from \"" << c.previous << "\" to \"" << c.line << "\", escapes " << c.escapes;
    if (!c.escapes) {
      EXPECT_EQ(RedrawText(c.previous, c.line, false).find('\x1b'), std::string::npos);
    }
  }
}

// --- kolt under a pseudo-terminal (POSIX) ----------------------------------
#ifndef _WIN32

struct PtyRun {
  int exit_code = -1;
  int signal = 0;      // the signal that ended it; 0 when it exited
  std::string output;  // everything written to the terminal
  double seconds = 0;
};

// interrupt_after: once the output holds it, Ctrl+C is typed on the
// terminal (its driver sends SIGINT and echoes "^C"); empty: never.
PtyRun RunUnderPty(const std::vector<std::string>& args, unsigned short columns = 100,
                   const std::string& interrupt_after = {}) {
  struct winsize ws {};
  ws.ws_row = 30;
  ws.ws_col = columns;
  int master = -1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  PtyRun run;
  if (pid < 0) return run;
  std::string pending = interrupt_after;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    run.output.append(buf, static_cast<std::size_t>(n));
    if (!pending.empty() && run.output.find(pending) != std::string::npos) {
      const char ctrl_c = '\x03';
      ssize_t typed = ::write(master, &ctrl_c, 1);
      (void)typed;
      pending.clear();
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Each number after "\r[...] " (the run) and after the label (the entry),
// in the order drawn.
std::vector<std::pair<int, int>> Shares(const std::string& output, const std::string& label) {
  std::vector<std::pair<int, int>> shares;
  for (std::size_t p = output.find("\r["); p != std::string::npos; p = output.find("\r[", p + 1)) {
    std::size_t end = output.find('\r', p + 1);
    std::string line = output.substr(p, end == std::string::npos ? std::string::npos : end - p);
    std::size_t run = line.find("] ");
    std::size_t entry = line.find(label + "  ");
    if (run == std::string::npos || entry == std::string::npos) continue;
    shares.emplace_back(std::atoi(line.c_str() + run + 2),
                        std::atoi(line.c_str() + entry + label.size() + 2));
  }
  return shares;
}

// Each run line drawn ("\r[...]"), in order.
std::vector<std::string> RunLines(const std::string& output) {
  std::vector<std::string> lines;
  for (std::size_t p = output.find("\r["); p != std::string::npos; p = output.find("\r[", p + 1)) {
    std::size_t end = output.find_first_of("\r\x1b", p + 1);
    lines.push_back(
        output.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1));
  }
  return lines;
}

// Under -m auto every candidate method reads the entry again: the entry's
// share comes from their combined work, so neither number goes back, and
// the run shows 100 % only once the last entry is done. On a pool the entry
// shows no share of its own (the pool's count is the run's).
TEST(ProgressBarOnATerminal, AutoNeverGoesBack) {
  test::ScratchDir dir;
  test::WriteFile(dir / "data.txt", test::TextBytes(12 << 20, 3));
  const std::string& kolt = test::KoltPath();
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    PtyRun run = RunUnderPty({kolt, "create", "-m", "auto", "-j", jobs, (dir / "a.kolt").string(),
                              "-C", dir.path().string(), "data.txt"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ExpectNeverBack(RunLines(run.output), 1);
    std::vector<std::pair<int, int>> shares = Shares(run.output, "data.txt");
    if (std::string(jobs) != "1") {
      EXPECT_TRUE(shares.empty()) << run.output;
      continue;
    }
    for (std::size_t i = 1; i < shares.size(); ++i) {
      EXPECT_GE(shares[i].first, shares[i - 1].first) << run.output;
      EXPECT_GE(shares[i].second, shares[i - 1].second) << run.output;
    }
    for (const auto& [whole, entry] : shares) {
      EXPECT_LT(whole, 100) << "the only entry is still being coded: " << run.output;
      EXPECT_LE(std::abs(whole - entry), 1) << "one entry: the run's share is the entry's";
    }
  }
}

// Plain create: the default threads and method. Sizes rise, so the pool
// settles the entries one after another while it codes the later ones: a
// wait for one (lines drawn while the pool is ahead) is followed by
// entries written soon after (lines drawn as they are). The run's share,
// entries and bytes never fall. A few runs, as the lines fall by timing.
TEST(ProgressBarOnATerminal, PlainCreateNeverGoesBack) {
  test::ScratchDir dir;
  std::vector<std::string> args = {test::KoltPath(), "create", (dir / "a.kolt").string()};
  constexpr int kEntries = 5;
  for (int i = 0; i < kEntries; ++i) {
    const fs::path file = dir / std::string("part").append(std::to_string(i)).append(".txt");
    const std::size_t size = (std::size_t{4} + 3 * static_cast<std::size_t>(i)) << 19;
    test::WriteFile(file, test::TextBytes(size, static_cast<std::uint32_t>(i + 5)));
    args.push_back(file.string());
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE("run " + std::to_string(attempt));
    fs::remove(dir / "a.kolt");
    PtyRun run = RunUnderPty(args);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    std::vector<std::string> lines = RunLines(run.output);
    ExpectNeverBack(lines, kEntries);
    if (run.seconds > 0.3) {
      EXPECT_GE(lines.size(), 1u) << "ran " << run.seconds << " s and showed nothing";
    }
  }
}

TEST(ProgressBarOnATerminal, DrawsABoundedNumberOfLines) {
  test::ScratchDir dir;
  test::WriteFile(dir / "data.txt", test::TextBytes(20 << 20, 7));
  const std::string& kolt = test::KoltPath();
  std::string archive = (dir / "a.kolt").string();
  // The adaptive method is the slowest, so the runs last long enough to be seen.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{kolt, "create", "-m", "lzh", archive, "-C", dir.path().string(),
                                 "data.txt"},
        std::vector<std::string>{kolt, "test", archive}}) {
    PtyRun run = RunUnderPty(args);
    ASSERT_EQ(run.exit_code, 0) << args[1] << ": " << run.output;
    std::size_t lines = Count(run.output, "\r[");  // each line starts with its bar
    // Before, every 8 KiB chunk drew a line: 2,560 for these 20 MiB.
    EXPECT_LE(lines, static_cast<std::size_t>(run.seconds * 10) + 2) << args[1];
    if (run.seconds > 0.3) {
      EXPECT_GE(lines, 1u) << args[1] << " ran " << run.seconds << " s and showed nothing";
      EXPECT_NE(run.output.find("0/1  "), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("data.txt"), std::string::npos) << run.output;
    }
  }
  // Not a terminal: nothing at all, as before.
  auto plain = test::RunProgram({kolt, "test", archive});
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.err, "");
}

// The bar takes the terminal's real width: at 40 columns no line wraps.
TEST(ProgressBarOnATerminal, FitsANarrowTerminal) {
  test::ScratchDir dir;
  test::WriteFile(dir / "a-file-with-a-rather-long-name.txt", test::TextBytes(8 << 20, 3));
  const std::string& kolt = test::KoltPath();
  PtyRun run = RunUnderPty({kolt, "create", "-m", "lzh", (dir / "a.kolt").string(), "-C",
                            dir.path().string(), "a-file-with-a-rather-long-name.txt"},
                           40);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  std::size_t drawn = 0;
  for (std::size_t p = run.output.find('\r'); p != std::string::npos;
       p = run.output.find('\r', p + 1)) {
    std::size_t end = run.output.find("\x1b[K", p);
    if (end == std::string::npos) break;
    std::string line = run.output.substr(p + 1, end - p - 1);
    EXPECT_LE(Columns(line), 39u) << line;
    drawn += !line.empty();
  }
  if (run.seconds > 0.3) {
    EXPECT_GE(drawn, 1u) << run.output;
  }
}

// Ctrl+C in the middle of a run: the bar is taken off before the message,
// so it stands on a line of its own, and nothing is drawn after it.
TEST(ProgressBarOnATerminal, AnInterruptionClearsTheBarAndDrawsNoMore) {
  test::ScratchDir dir;
  test::WriteFile(dir / "data.txt", test::TextBytes(64 << 20, 9));
  test::WriteFile(dir / "old.txt", std::string("old"));
  const std::string& kolt = test::KoltPath();
  const std::string archive = (dir / "a.kolt").string();
  for (const char* command : {"create", "add"}) {
    SCOPED_TRACE(command);
    fs::remove(archive);
    if (std::string(command) == "add") {
      ASSERT_EQ(
          test::RunProgram({kolt, "create", "-q", archive, "-C", dir.path().string(), "old.txt"})
              .exit_code,
          0);
    }
    // The adaptive method on one thread: slow enough to be caught drawing.
    PtyRun run = RunUnderPty(
        {kolt, command, "-m", "lzh", "-j", "1", archive, "-C", dir.path().string(), "data.txt"},
        100, "\x1b[K");
    EXPECT_EQ(run.signal, SIGINT) << run.output;
    const std::size_t message = run.output.find("kolt: ");
    ASSERT_NE(message, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("interrupted", message), std::string::npos) << run.output;
    const std::string before = run.output.substr(0, message);
    ASSERT_GE(before.size(), 4u) << run.output;
    EXPECT_EQ(before.substr(before.size() - 4), "\r\x1b[K") << "the bar stays: " << run.output;
    EXPECT_EQ(run.output.find("\r[", message), std::string::npos)
        << "drawn after the message: " << run.output;
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace kolt::cli
