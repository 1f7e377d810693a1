// SPDX-License-Identifier: MIT
// Progress of a kolt run on standard error, drawn for a person to read.
//
// ProgressMeter is the pure part: it knows the run (entries and bytes done
// of all, the current entry and its percentage) and, told the time and the
// terminal's width, decides whether a line is due and what it says. A line
// is drawn at most once per kMinInterval, and only when its text differs
// from the one on screen, so a large file costs a few redraws a second
// instead of one per input chunk. Rate and time left appear once a run has
// lasted kLongRun. The run's share never goes back, whatever the events,
// and shows 100 % only once every entry is done. ProgressBar puts a meter
// on standard error with the real clock and width, and draws nothing
// unless standard error is a terminal; WriteProgress turns a writer's
// events into a meter's.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interrupt_guard.h"

namespace kolt::cli {

using Millis = std::int64_t;  // milliseconds on a steady clock

class ProgressMeter {
 public:
  static constexpr Millis kMinInterval = 100;  // at most ten lines a second
  static constexpr Millis kLongRun = 2000;     // rate and time left from here on
  static constexpr int kBarWidth = 20;

  // start: the run's beginning; the first line is due kMinInterval later,
  // so a quick run draws nothing at all.
  explicit ProgressMeter(Millis start) : start_(start), last_check_(start) {}

  // The whole run: entry count and their bytes (0 when unknown). Without
  // totals the line shows only the current entry.
  void SetTotals(std::int64_t entries, std::int64_t bytes);
  // A new current entry; label is UTF-8 text, shown with its control
  // characters replaced; bytes < 0 when unknown.
  void StartEntry(std::string_view label, std::int64_t bytes);
  // The current entry's percentage (clamped to 0..100).
  void SetPercent(std::int32_t percent);
  // One entry of bytes is finished (written, tested or skipped).
  void EntryDone(std::int64_t bytes);
  // Bytes of the whole run done so far as a writer counts them, entries in
  // flight included (a pool codes several ahead of the one written next):
  // the run shows at least this much.
  void SetRunBytes(std::int64_t bytes);

  // The line for the state at now, at most width - 1 columns (so it never
  // wraps), without carriage return or newline. Parts are dropped from the
  // least useful when the terminal is narrow.
  std::string Render(Millis now, int width) const;
  // The line to draw at now, or none: too soon after the last look, or no
  // visible change. A line returned counts as on screen.
  std::optional<std::string> Frame(Millis now, int width);
  // Whether Frame could return a line at now (lets a caller skip asking
  // for the width).
  bool Due(Millis now) const { return now - last_check_ >= kMinInterval; }
  // The line has been taken off the screen.
  void Cleared();
  bool shown() const { return shown_; }
  // The line on screen; empty when none.
  const std::string& on_screen() const { return on_screen_; }

 private:
  std::int64_t RunBytes() const;  // bytes done, the current entry's share included
  void KeepRunShare();            // before the current entry's share is dropped

  Millis start_;                     // beginning of the run
  Millis last_check_;                // last time Frame looked (or start_)
  std::int64_t total_entries_ = 0;   // 0: no totals given
  std::int64_t total_bytes_ = 0;     // 0: unknown
  std::int64_t entries_done_ = 0;    // finished entries
  std::int64_t bytes_done_ = 0;      // bytes of finished entries
  std::string label_;                // current entry, safe for the terminal
  std::int64_t entry_bytes_ = -1;    // its size; < 0 unknown
  std::int32_t entry_percent_ = -1;  // < 0: none reported yet
  std::int32_t entry_peak_ = 0;      // highest percentage of this entry: the run never goes back
  std::int64_t run_bytes_ = 0;       // the writer's count (SetRunBytes)
  std::int64_t run_floor_ = 0;       // the run shown before an entry's share was dropped
  std::string on_screen_;            // text of the line drawn last
  bool shown_ = false;               // a line is on screen
};

// A create's run told to a meter in the writer's own events: bytes_done
// (input coded of every entry so far) and each entry settled, written or
// left out, in archive order. On a pool bytes_done runs ahead of the entry
// written next (the pool codes several at once), so it is the run's count
// and the current entry, the one the writing waits for, shows no share of
// its own; on the caller's thread alone it is the current entry's too.
class WriteProgress {
 public:
  // labels and sizes: the entries in archive order; one_at_a_time: the
  // writer codes one entry after the other on the caller's thread.
  WriteProgress(std::vector<std::string> labels, std::vector<std::int64_t> sizes,
                bool one_at_a_time);
  void Begin(ProgressMeter& meter) const;  // the first entry current
  void BytesDone(ProgressMeter& meter, std::int64_t done);
  void Settled(ProgressMeter& meter);  // the current entry written or left out

 private:
  void StartCurrent(ProgressMeter& meter) const;

  std::vector<std::string> labels_;  // shown as each entry becomes current
  std::vector<std::int64_t> sizes_;  // as found while collecting
  bool one_at_a_time_;               // bytes_done is the current entry's too
  std::size_t next_ = 0;             // the entry the writing reaches next
  std::int64_t done_ = 0;            // the writer's last count
  std::int64_t entry_base_ = 0;      // its count when the current entry began
};

// What replaces the line on screen (previous; empty when none) by line, or
// takes it away when line is empty, starting at the line's first column.
// With escapes the rest of the old line is erased by "ESC [ K"; without
// them (a console that cannot take them) it is overwritten with spaces, and
// a cleared line leaves the cursor at its start.
std::string RedrawText(std::string_view previous, std::string_view line, bool escapes);

// The meter on standard error. Safe to call from several threads; every
// call is cheap when disabled, and when enabled draws only when the meter
// says so.
class ProgressBar {
 public:
  // Enabled when standard error is a terminal and quiet is false. Takes
  // the terminal's width at each redraw, and escapes only where the
  // terminal acts on them.
  explicit ProgressBar(bool quiet);
  ~ProgressBar();  // takes the line off the screen
  // An interruption's message (WriteToStandardError) takes the line off
  // first, and the bar draws nothing after it.
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool enabled() const { return enabled_; }
  // A new current entry of unknown size (StartEntry(label, -1)).
  void SetLabel(const std::string& label);
  // The current entry's percentage, as the progress events report it.
  void Update(std::int32_t percent);
  // Takes the line off the screen (before printing something else on
  // standard error or a terminal standard output); later updates may draw
  // it again.
  void Done();

  // --- The whole run ------------------------------------------------------
  void SetTotals(std::int64_t entries, std::int64_t bytes);
  void StartEntry(const std::string& label, std::int64_t bytes);
  void EntryDone(std::int64_t bytes);
  // Runs change(meter) under the lock, then draws if due.
  template <class Change>
  void Apply(Change&& change) {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    change(meter_);
    DrawIfDue();
  }

 private:
  Millis Now() const;
  void DrawIfDue();  // with mutex_ held

  void TakeOff();         // clears the line and draws nothing more; for an interruption
  bool enabled_;          // standard error is a terminal and not quiet
  bool escapes_;          // the terminal acts on escape sequences
  std::mutex mutex_;      // guards meter_, stopped_ and the screen
  ProgressMeter meter_;   // what to draw and when
  bool stopped_ = false;  // an interruption has the screen; guarded by mutex_
  std::optional<StandardErrorLine> line_;  // while enabled: the clean-up's message clears us
};

}  // namespace kolt::cli
