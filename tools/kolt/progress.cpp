// SPDX-License-Identifier: MIT
#include "tools/kolt/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/console.h"
#include "platform/host_files.h"

namespace kolt::cli {
namespace {

// Columns of UTF-8 text: one per code point (labels come from the 1252
// repertoire, which has no wide characters).
std::size_t Columns(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes (10xxxxxx) add nothing, so only the byte that starts each code point
  // counts.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The last `columns` code points of text, led by "..." when cut.
std::string Tail(const std::string& text, std::size_t columns) {
  std::size_t have = Columns(text);
  if (have <= columns) return text;
  // No room for dots and text together, so the dots alone fill the columns.
  if (columns <= 3) return std::string(columns, '.');
  // With 20 code points and 12 columns, 9 remain beside the dots, so the first 11 are skipped.
  std::size_t skip = have - (columns - 3), seen = 0, i = 0;
  for (; i < text.size(); ++i) {
    // Passing over continuation bytes puts the cut at the start of a code point, never inside one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == skip) break;
    ++seen;
  }
  std::string out("...");
  out.append(text, i, std::string::npos);
  return out;
}

// UTF-8 text with C0, DEL, C1 controls and malformed bytes as "?": labels
// are file names, which must not steer the terminal.
std::string SafeLabel(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    bool ok = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (ok && len == 1 && (c < 0x20 || c == 0x7F)) ok = false;
    // C1 controls, U+0080 to U+009F, are encoded as C2 80 to C2 9F, so they pass the checks above
    // and need this one.
    if (ok && len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) ok = false;
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string Bytes(std::int64_t n) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return std::to_string(n) + " B";
  double v = static_cast<double>(n) / 1024;
  int u = 0;
  // Stopping at index 3 keeps u inside kUnits, so larger values stay in TiB. 1536 passes no round
  // and prints "1.5 KiB".
  while (v >= 1024 && u < 3) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
  return buf;
}

// The hour field appears only when needed: 65 gives "1:05" and 3725 gives "1:02:05".
std::string Duration(std::int64_t seconds) {
  char buf[32];
  if (seconds >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return buf;
}

std::string Bar(std::int32_t percent, int width) {
  // percent must lie in 0..100, or one of the two lengths below goes negative. Rounding down fills
  // the bar only at 100: 37 % of 20 gives 7 marks and 13 dots.
  int filled = percent * width / 100;
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), '.');
  return bar + "]";
}

std::string Percent(std::int32_t percent) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%3d%%", static_cast<int>(percent));
  return buf;
}

}  // namespace

void ProgressMeter::SetTotals(std::int64_t entries, std::int64_t bytes) {
  total_entries_ = std::max<std::int64_t>(entries, 0);
  total_bytes_ = std::max<std::int64_t>(bytes, 0);
}

// Must run before the entry fields are reset, because RunBytes reads them. An entry of 1000 bytes
// left at 50 % as the first of a run keeps the floor at 500.
void ProgressMeter::KeepRunShare() {
  run_floor_ = std::max(run_floor_, RunBytes());
}

void ProgressMeter::StartEntry(std::string_view label, std::int64_t bytes) {
  KeepRunShare();
  label_ = SafeLabel(label);
  entry_bytes_ = bytes;
  entry_percent_ = -1;
  entry_peak_ = 0;
}

void ProgressMeter::SetPercent(std::int32_t percent) {
  // The entry's own figure may fall when it is read again; only the peak, which feeds the run's
  // share, holds its highest value.
  entry_percent_ = std::clamp<std::int32_t>(percent, 0, 100);
  entry_peak_ = std::max(entry_peak_, entry_percent_);
}

void ProgressMeter::EntryDone(std::int64_t bytes) {
  KeepRunShare();
  ++entries_done_;
  bytes_done_ += std::max<std::int64_t>(bytes, 0);
  // The entry now counts in bytes_done_; with its size left here RunBytes could add its share a
  // second time.
  entry_bytes_ = -1;
  entry_percent_ = -1;
  entry_peak_ = 0;
}

void ProgressMeter::SetRunBytes(std::int64_t bytes) {
  // A smaller count than one already seen is ignored.
  run_bytes_ = std::max(run_bytes_, bytes);
}

std::int64_t ProgressMeter::RunBytes() const {
  // The sources are compared, not added up: 1000 finished bytes plus 25 % of a 400-byte entry make
  // 1100, but a writer's count of 1300 wins. A known total caps the result, which keeps the
  // percentage within 100.
  std::int64_t done = bytes_done_;
  // An entry may be read more than once (create tries several methods).
  if (entry_bytes_ > 0) done += entry_bytes_ * entry_peak_ / 100;
  // A new entry starts at 0 % but takes nothing back from the run.
  done = std::max({done, run_bytes_, run_floor_});
  return total_bytes_ > 0 ? std::min(done, total_bytes_) : done;
}

std::string ProgressMeter::Render(Millis now, int width) const {
  const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
  std::string entry_pct;
  if (entry_percent_ >= 0) entry_pct.append(" ").append(Percent(entry_percent_));

  if (total_entries_ == 0) {  // the current entry alone
    std::string head =
        Bar(std::max(entry_percent_, 0), kBarWidth) + " " + Percent(std::max(entry_percent_, 0));
    // Bar, space and percentage take 27 columns, so with a room of 28 or less the percentage
    // stands alone, itself cut if need be.
    if (head.size() + 1 >= room) return Percent(std::max(entry_percent_, 0)).substr(0, room);
    return head.append(" ").append(Tail(label_, room - head.size() - 1));
  }

  const std::int64_t run_bytes = RunBytes();
  std::int32_t run_pct;
  if (total_bytes_ > 0) {
    run_pct = static_cast<std::int32_t>(run_bytes * 100 / total_bytes_);
  } else {
    // Without a byte total, entries stand in for bytes: 3 of 8 done gives 37 %.
    run_pct =
        static_cast<std::int32_t>(std::min(entries_done_, total_entries_) * 100 / total_entries_);
  }
  // 100 % says the run is over: not while an entry is still to be done.
  if (entries_done_ < total_entries_) run_pct = std::min(run_pct, 99);
  std::string pct = Percent(run_pct);
  std::string counts = std::to_string(std::min(entries_done_, total_entries_)) + "/" +
                       std::to_string(total_entries_);
  std::string bytes = total_bytes_ > 0 ? Bytes(run_bytes) + "/" + Bytes(total_bytes_) : "";
  std::string timing;
  Millis elapsed = now - start_;
  // Besides holding back early figures, these conditions keep both divisions below from dividing
  // by zero: elapsed is at least 2000 and the rate is above zero.
  if (elapsed >= kLongRun && run_bytes > 0) {
    double rate = static_cast<double>(run_bytes) * 1000.0 / static_cast<double>(elapsed);
    timing = Bytes(static_cast<std::int64_t>(rate)) + "/s";
    if (total_bytes_ > 0) {
      // Rounded up: "0:00 left" while work remains would be a promise broken.
      // By hand: std::ceil was kolt's one call into libm, which every start
      // then loaded.
      const double seconds = static_cast<double>(total_bytes_ - run_bytes) / rate;
      auto left = static_cast<std::int64_t>(seconds);
      if (static_cast<double>(left) < seconds) ++left;
      timing.append("  ").append(Duration(left)).append(" left");
    }
  }
  std::string label = label_.empty() ? "" : label_ + entry_pct;

  // From the fullest line to the barest, the first that fits wins; the
  // label takes what is left, down to a dozen columns. The name is cut
  // first, then the bar narrows and goes, then the byte counts: rate and
  // time left are what a long run is watched for, so they go last but for
  // the counts and the name.
  struct Level {
    bool timing, bytes, counts;
    int bar;  // 0: no bar
    bool label;
  };
  // Order is priority, since the loop returns at the first level that fits. The last two have no
  // label, for terminals too narrow to show a useful piece of one.
  static constexpr Level kLevels[] = {
      {true, true, true, kBarWidth, true}, {true, true, true, 10, true},
      {true, true, true, 0, true},         {true, false, true, 0, true},
      {false, true, true, 10, true},       {false, false, true, 10, true},
      {false, false, true, 0, true},       {false, false, false, 0, true},
      {false, false, true, 0, false},      {false, false, false, 0, false},
  };
  constexpr std::size_t kMinLabel = 12;
  for (const Level& level : kLevels) {
    std::string line = level.bar > 0 ? Bar(run_pct, level.bar) + " " + pct : pct;
    if (level.counts) line.append("  ").append(counts);
    if (level.bytes && !bytes.empty()) line.append("  ").append(bytes);
    if (level.timing && !timing.empty()) line.append("  ").append(timing);
    std::size_t used = Columns(line);
    if (level.label && !label.empty()) {
      // A label shorter than kMinLabel needs only its own width. With 60 columns used, a 30-column
      // label and a room of 79, 60 + 2 + 12 fits, and Tail then gets 17 columns.
      if (used + 2 + std::min(kMinLabel, Columns(label)) > room) continue;
      return line.append("  ").append(Tail(label, room - used - 2));
    }
    // Also reached at a level that wants a label when there is none to show.
    if (used <= room) return line;
  }
  return pct.substr(0, room);
}

std::optional<std::string> ProgressMeter::Frame(Millis now, int width) {
  if (!Due(now)) return std::nullopt;
  // Set even when the text proves unchanged, so the next look also waits a full kMinInterval.
  last_check_ = now;
  std::string line = Render(now, width);
  if (shown_ && line == on_screen_) return std::nullopt;
  on_screen_ = line;
  shown_ = true;
  return line;
}

void ProgressMeter::Cleared() {
  // Forgetting the line lets Frame return the same text again; otherwise it would count as
  // unchanged and stay off the screen.
  shown_ = false;
  on_screen_.clear();
}

WriteProgress::WriteProgress(std::vector<std::string> labels, std::vector<std::int64_t> sizes,
                             bool one_at_a_time)
    : labels_(std::move(labels)), sizes_(std::move(sizes)), one_at_a_time_(one_at_a_time) {
  // One size per label, with 0 for those not given, so an index checked against labels_ is valid
  // in sizes_ too.
  sizes_.resize(labels_.size(), 0);
}

void WriteProgress::StartCurrent(ProgressMeter& meter) const {
  if (next_ >= labels_.size()) return;
  // With several entries in flight the size is passed as unknown, so the meter takes the run's
  // progress from SetRunBytes and not from this entry.
  meter.StartEntry(labels_[next_], one_at_a_time_ ? sizes_[next_] : -1);
}

void WriteProgress::Begin(ProgressMeter& meter) const {
  StartCurrent(meter);
}

void WriteProgress::BytesDone(ProgressMeter& meter, std::int64_t done) {
  done_ = done;
  meter.SetRunBytes(done);
  if (!one_at_a_time_ || next_ >= sizes_.size()) return;
  // Measured from the count at the entry's start: a file left out before
  // it was read adds its size to the settled bytes but nothing here.
  const std::int64_t size = sizes_[next_];
  // done counts the whole run: with a base of 3000 and a size of 2000, a count of 3500 is 500
  // bytes into the entry, or 25 %.
  const std::int64_t part = std::clamp<std::int64_t>(done - entry_base_, 0, size);
  meter.SetPercent(size > 0 ? static_cast<std::int32_t>(part * 100 / size) : 100);
}

void WriteProgress::Settled(ProgressMeter& meter) {
  if (next_ >= labels_.size()) return;
  // The finished entry's size is read before next_ moves on; StartCurrent below then needs the new
  // index. After the last entry it starts nothing, and further calls return at the check above.
  meter.EntryDone(sizes_[next_++]);
  entry_base_ = done_;
  StartCurrent(meter);
}

// --- On the terminal -------------------------------------------------------

namespace {

Millis SteadyNow() {
  // A steady clock does not jump when the system time is set, so intervals and rates stay
  // meaningful.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string RedrawText(std::string_view previous, std::string_view line, bool escapes) {
  std::string out = "\r";
  out.append(line);
  if (escapes) return out.append("\x1b[K");
  std::size_t old_columns = Columns(previous), new_columns = Columns(line);
  // Without escapes a shorter line leaves the old one's end behind: going from 50 columns to 42
  // takes 8 spaces.
  if (old_columns > new_columns) out.append(old_columns - new_columns, ' ');
  if (line.empty() && old_columns > 0) out += '\r';
  return out;
}

ProgressBar::ProgressBar(bool quiet)
    : enabled_(!quiet && IsHostTerminal(2)),
      escapes_(enabled_ && TerminalTakesEscapes(2)),
      meter_(SteadyNow()) {
  // Registered in the body, once mutex_ and meter_ exist, because the callback uses both.
  if (enabled_) line_.emplace([this] { TakeOff(); });
}

ProgressBar::~ProgressBar() {
  // The registration ends first, while the members its callback uses are still alive.
  line_.reset();
  Done();
}

void ProgressBar::TakeOff() {
  std::lock_guard lock(mutex_);
  // Set even when no line is showing, so a thread waiting for the lock finds it and draws nothing
  // afterwards.
  stopped_ = true;
  if (!meter_.shown()) return;
  WriteHostText(stderr, RedrawText(meter_.on_screen(), "", escapes_));
  std::fflush(stderr);
  meter_.Cleared();
}

Millis ProgressBar::Now() const {
  return SteadyNow();
}

void ProgressBar::DrawIfDue() {
  if (stopped_) return;
  Millis now = Now();
  if (!meter_.Due(now)) return;
  // Copied before Frame, which overwrites on_screen_ with the new line; RedrawText needs the old
  // width to know how much to cover.
  std::string previous = meter_.on_screen();
  std::optional<std::string> line = meter_.Frame(now, TerminalColumns(2));
  if (!line) return;
  WriteHostText(stderr, RedrawText(previous, *line, escapes_));
  std::fflush(stderr);
}

void ProgressBar::SetLabel(const std::string& label) {
  StartEntry(label, -1);
}

void ProgressBar::StartEntry(const std::string& label, std::int64_t bytes) {
  // Read without the lock because enabled_ does not change after construction.
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  meter_.StartEntry(label, bytes);
  DrawIfDue();
}

void ProgressBar::Update(std::int32_t percent) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  meter_.SetPercent(percent);
  DrawIfDue();
}

void ProgressBar::SetTotals(std::int64_t entries, std::int64_t bytes) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  // Draws nothing itself; the totals appear with the next event that finds a line due.
  meter_.SetTotals(entries, bytes);
}

void ProgressBar::EntryDone(std::int64_t bytes) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  meter_.EntryDone(bytes);
  DrawIfDue();
}

void ProgressBar::Done() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  // After TakeOff the line is already gone. Otherwise stopped_ stays false here, which is what
  // allows later drawing.
  if (stopped_ || !meter_.shown()) return;
  WriteHostText(stderr, RedrawText(meter_.on_screen(), "", escapes_));
  std::fflush(stderr);
  meter_.Cleared();
}

}  // namespace kolt::cli
