// SPDX-License-Identifier: MIT
// Wildcard patterns over entry names, and the selection of entries that
// the commands of a front end share (which to take, which to leave out,
// which patterns matched nothing).
//
// A pattern is matched against the whole entry name, with the rules entry
// names follow elsewhere: "/" and "\" are the same separator, and a letter
// matches in either case, ASCII and the letters of code page 1252 alike
// ("übersicht" selects "Übersicht": the fold of FoldedName, entry_name.h,
// in which two names are one file on Windows); every other character
// matches only itself. Wildcards: "*" any run of
// characters (separators too, so "*.txt" reaches into folders), "?" one
// character, "[...]" one character of a set ("a-z" ranges, "!" or "^" first
// to negate, "]" first to include it). A "[" without its "]" is a plain
// character. There is no escape: "\" is a separator. A pattern also selects
// what lies below a folder it matches ("docs" selects "docs\a.txt"); trailing
// separators of a pattern are ignored. Both sides are UTF-8 (a character is
// one code point; a byte that does not begin a valid sequence counts as one
// character), so names in code page 1252 converted to UTF-8 match as typed.
//
// Patterns and names are untrusted text of any length: matching is linear
// in the name's length for a given pattern (a "*" backtracks to one point
// only, and matches_anywhere takes four passes whatever the name's depth),
// never recursive, and allocates nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "../../platform/api_export.h"

namespace kolt::api {

class KOLT_API NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);

  // True when name is what the pattern describes, or lies below a folder
  // that it describes.
  bool matches(std::string_view name) const;
  // matches() against name or against any tail of it that begins after a
  // separator: "*.o" or "build" anywhere in a tree (as tar's --exclude).
  bool matches_anywhere(std::string_view name) const;
  // The pattern as given.
  const std::string& text() const { return text_; }
  // Whether it holds "*", "?" or "[": without, it names entries exactly.
  bool has_wildcards() const { return wildcards_; }

 private:
  // Whether pattern describes all of name.
  KOLT_HIDDEN static bool matches_whole(std::string_view pattern, std::string_view name);

  std::string text_;        // as given
  std::string pattern_;     // trailing separators removed
  std::string below_;       // pattern_ + "/*": what lies below a folder it describes
  std::string tail_;        // "*/" + pattern_: a tail after a separator
  std::string tail_below_;  // "*/" + pattern_ + "/*"; the three empty when pattern_ is
  bool wildcards_;          // "*", "?" or "[" occur in it
};

// Which entries a command takes: those that an include pattern matches
// (every entry when there is none) and no exclude pattern matches anywhere.
// Remembers which include patterns matched, so a command can report each
// one that matched nothing.
class KOLT_API EntrySelection {
 public:
  void include(std::string_view pattern);
  void exclude(std::string_view pattern);

  // Whether name (UTF-8) is taken; records the include patterns it matches
  // (all of them, so one entry can satisfy several).
  bool selects(std::string_view name);
  // The same without recording anything.
  bool would_select(std::string_view name) const;
  // Whether name is excluded (whatever the include patterns say).
  bool excluded(std::string_view name) const;

  // No include pattern: every entry not excluded is taken.
  bool takes_all() const { return includes_.empty(); }
  // No pattern at all: every entry is taken.
  bool selects_everything() const { return includes_.empty() && excludes_.empty(); }
  // The include patterns no selects() call has matched so far, as given.
  std::vector<std::string> unmatched() const;

 private:
  std::vector<NamePattern> includes_;  // in the order given
  std::vector<bool> matched_;          // matched_[i]: includes_[i] matched some name
  std::vector<NamePattern> excludes_;  // matched anywhere in a name
};

}  // namespace kolt::api
