// SPDX-License-Identifier: MIT
// RelativeBelow and RestAfterFolder on their own, under rules given here
// rather than this host's: the root of a drive and of the host, roots
// given without a separator or with "." and "..", ".." past an anchor,
// mixed and doubled separators, a name that only begins like the root,
// the case of both halves of 1252, drives mapped to folders, and the end
// of a name at a NUL. (dos_path_test.cpp has the spellings of one
// target folder that an archive can give.)
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dos_path.h"

namespace kolt {
namespace {

struct Case {
  std::string root;
  std::string target;
  std::optional<std::string> below;  // nothing: not below root
};

void ExpectBelow(const std::vector<Case>& cases, const HostNameRules& rules) {
  for (const Case& c : cases) {
    SCOPED_TRACE("root \"" + c.root + "\", target \"" + c.target + "\"");
    EXPECT_EQ(RelativeBelow(c.root, c.target, rules), c.below);
  }
}

const HostNameRules kWindows{.ignore_case = true, .win32_forms = true, .current_drive = 'C'};

// Drives C and E are one host folder, D has none, R is a relative folder
// and X one that 1252 cannot spell.
std::string Drives(char letter) {
  switch (letter) {
    case 'C':
    case 'E':
      return "/srv/disk-c";
    case 'R':
      return "rel/r";
    case 'X':
      return "/srv/\xE6\xBC\xA2";
    default:
      return "";
  }
}

const HostNameRules kPosix{.drive_folder = &Drives};

TEST(RelativeBelow, TheRootOfADriveAndOfTheHost) {
  ExpectBelow(
      {
          {"C:\\", "C:\\x", "x"},
          {"C:\\", "c:\\A\\b", "A\\b"},
          {"C:\\", "C:\\", ""},
          {"C:\\", "C:", ""},
          {"C:", "C:\\x", "x"},
          {"C:\\", "C:\\..\\x", "x"},   // ".." stops at the drive
          {"C:\\", "\\x", "x"},         // the current drive
          {"C:\\", "x", std::nullopt},  // relative to the current folder
          {"C:\\", "D:\\x", std::nullopt},
          {"\\", "\\x\\y", "x\\y"},
          {"\\", "C:\\x", "x"},
          {"\\\\srv\\share", "\\\\srv\\share\\x", "x"},
          {"\\\\srv\\share", "\\\\srv\\share\\..\\..\\x", "x"},  // ".." stops at the share
          {"\\\\srv\\share", "\\\\srv\\other\\x", std::nullopt},
          {"\\\\srv\\share", "\\srv\\share\\x", std::nullopt},
      },
      kWindows);
  ExpectBelow(
      {
          {"/", "/x/y", "x\\y"},
          {"\\", "\\..\\x", "x"},  // ".." stops at the host's root
          {"/", "x", std::nullopt},
          {"/", "C:\\x", "srv\\disk-c\\x"},  // drive C is a host folder
          {"/", "D:\\x", std::nullopt},      // drive D has none
          {"C:\\", "/srv/disk-c/x", "x"},
          {"C:\\", "E:\\x", "x"},  // two drives of one folder
          {"E:\\sub", "C:\\SUB\\x", std::nullopt},
          {"R:\\", "rel/r/x", "x"},  // a relative drive folder
          {"R:\\", "/rel/r/x", std::nullopt},
          {"X:\\", "X:\\f", "f"},  // a drive it cannot map compares as a drive
          {"X:\\", "/srv/\xE6\xBC\xA2/f", std::nullopt},
      },
      kPosix);
}

TEST(RelativeBelow, ParentSegmentsAndRelativeRoots) {
  const std::vector<Case> both = {
      {"C:\\temp", "C:\\temp\\a\\..\\..\\temp\\x", "x"},
      {"C:\\temp", "C:\\temp\\a\\..\\..\\x", std::nullopt},
      {"C:\\temp", "C:\\temp\\..", std::nullopt},
      {"C:\\temp", "C:\\temp\\a\\..", ""},
      {"C:\\temp", "C:\\temp\\a\\b\\..", "a\\"},  // names the folder a
      {"C:\\a\\..\\temp\\.", "C:\\temp\\x", "x"},
      {"out\\", "out\\x", "x"},
      {"out", "./out/x", "x"},
      {"out\\", "out\\..\\out\\x", "x"},
      {"out\\", "out\\..\\x", std::nullopt},
      {"out\\", "..\\out\\x", std::nullopt},  // a relative ".." stays
      {"..\\up", "..\\up\\f", "f"},
      {"..\\up", "..\\..\\up\\f", std::nullopt},
      {"out\\", "\\out\\x", std::nullopt},
  };
  ExpectBelow(both, kWindows);
  ExpectBelow(both, kPosix);
}

TEST(RelativeBelow, PrefixesSeparatorsAndTheEndOfAName) {
  const std::vector<Case> both = {
      {"C:\\temp", "C:\\temp\\x", "x"},  // a root without a separator
      {"C:\\temp", "C:\\temp", ""},
      {"C:\\temp", "C:\\tempfile", std::nullopt},  // only begins like it
      {"C:\\temp", "C:\\tem\\x", std::nullopt},
      {"C:\\temp\\sub", "C:\\temp", std::nullopt},
      {"C:\\temp\\\\", "C:\\temp\\x", "x"},
      {"C:/temp/", "C:\\temp\\x", "x"},
      {"C:\\temp", "C:/temp\\/x//y", "x\\y"},
      {"C:\\temp", "C:\\temp\\x\\", "x\\"},
      {"C:\\temp", "C:\\temp\\x\\\\", "x\\"},
      {"C:\\temp", "C:\\temp\\x/.", "x\\"},
      {std::string("C:\\temp\\\0D:\\", 12), "C:\\temp\\x", "x"},    // the root ends at the NUL
      {std::string("\0C:\\temp", 8), "C:\\temp\\x", std::nullopt},  // and is empty then
      {"", "C:\\temp\\x", std::nullopt},
      {"C:\\temp", "", std::nullopt},
  };
  ExpectBelow(both, kWindows);
  ExpectBelow(both, kPosix);
  // Win32 alone drops a segment's trailing dots and blanks.
  ExpectBelow({{"C:\\temp", "C:\\temp\\x.", "x"},
               {"C:\\temp", "C:\\temp\\x. .\\y", "x\\y"},
               {"C:\\temp", "C:\\temp\\...\\y", "y"},
               {"C:\\temp.", "C:\\temp\\y", "y"}},
              kWindows);
  ExpectBelow({{"C:\\temp", "C:\\temp\\x.", "x."},
               {"C:\\temp", "C:\\temp\\...\\y", "...\\y"},
               {"C:\\temp.", "C:\\temp\\y", std::nullopt}},
              kPosix);
}

TEST(RelativeBelow, CaseAsEachHostComparesIt) {
  ExpectBelow(
      {
          {"c:\\temp\\", "C:\\TEMP\\X", "X"},         // the target's spelling is kept
          {"C:\\\xC0\xDE", "C:\\\xE0\xFE\\f", "f"},   // "ÀÞ" and "àþ"
          {"C:\\\xD7", "C:\\\xF7\\f", std::nullopt},  // "×" and "÷" are no pair
          {"C:\\\xDF", "C:\\SS\\f", std::nullopt},    // nor "ß" (and no other length)
          {"C:\\\x8A\x8C\x8E\x9F", "C:\\\x9A\x9C\x9E\xFF\\f", "f"},  // "ŠŒŽŸ" and "šœžÿ"
      },
      kWindows);
  ExpectBelow(
      {
          {"c:\\temp\\", "C:\\temp\\X", "X"},  // a drive letter has no case
          {"C:\\temp\\", "C:\\TEMP\\X", std::nullopt},
          {"C:\\\xC0", "C:\\\xE0\\f", std::nullopt},
      },
      kPosix);
}

TEST(RestAfterFolder, TheShallowestFolderThatAnswersYes) {
  const struct {
    std::string target;
    std::string folder;  // the one that answers yes
    std::vector<std::string> asked;
    std::optional<std::string> rest;
  } cases[] = {
      {"a\\b\\c\\f.txt", "a\\b", {"a", "a\\b"}, "c\\f.txt"},
      {"a/b\\f", "a/b", {"a", "a/b"}, "f"},
      {"a\\b\\f", "none", {"a", "a\\b"}, std::nullopt},  // never the file itself
      {"a\\\\b\\f", "a", {"a"}, "\\b\\f"},               // a run of separators ends one part
      {"a\\\\b\\f", "none", {"a", "a\\\\b"}, std::nullopt},
      {"\\a\\f", "\\a", {"\\a"}, "f"},  // a leading separator is no part
      {"C:\\a\\f", "C:", {"C:"}, "a\\f"},
      {"a\\b\\", "a\\b", {"a", "a\\b"}, ""},
      {std::string("a\\b\0\\c\\d", 8), "none", {"a"}, std::nullopt},  // ends at the NUL
      {"f.txt", "none", {}, std::nullopt},
      {"", "none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("target \"" + c.target + "\"");
    std::vector<std::string> asked;
    auto rest = RestAfterFolder(c.target, [&](std::string_view folder) {
      asked.emplace_back(folder);
      return folder == c.folder;
    });
    EXPECT_EQ(rest, c.rest);
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
}  // namespace kolt
