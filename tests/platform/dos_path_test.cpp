// SPDX-License-Identifier: MIT
// "Below the target folder" as each host resolves names: the spellings an
// archive can give one folder (case, doubled and mixed separators, "."
// and ".." segments, drive letters, trailing dots) under the Windows rules
// and the POSIX rules, on every host; then the names that lead into the
// Windows object namespace.
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/windows_names.h"

namespace kolt {
namespace {

struct BelowCase {
  std::string target;
  std::optional<std::string> expected;  // the part below root; nothing: not below
};

void ExpectBelow(std::string_view root, const std::vector<BelowCase>& cases,
                 const HostNameRules& rules) {
  for (const BelowCase& c : cases) {
    SCOPED_TRACE("target \"" + c.target + "\"");
    EXPECT_EQ(RelativeBelow(root, c.target, rules), c.expected);
  }
}

HostNameRules WindowsRules() {
  HostNameRules rules;
  rules.ignore_case = true;
  rules.win32_forms = true;
  rules.current_drive = 'C';
  return rules;
}

// Drive C is this folder, as KOLT_DRIVE_C would make it.
std::string DriveC(char letter) {
  return letter == 'C' ? "/srv/disk-c" : std::string();
}

HostNameRules PosixRules() {
  HostNameRules rules;
  rules.drive_folder = &DriveC;
  return rules;
}

TEST(RelativeBelow, WindowsSpellingsOfOneFolderAllLieBelowIt) {
  ExpectBelow("C:\\temp\\",
              {
                  {"C:\\temp\\link-dir\\x", "link-dir\\x"},
                  {"C:\\TEMP\\link-dir\\x", "link-dir\\x"},
                  {"C:\\Temp\\link-dir\\x", "link-dir\\x"},
                  {"C:\\\\temp\\link-dir\\x", "link-dir\\x"},
                  {"C:\\temp/link-dir\\x", "link-dir\\x"},
                  {"C:/temp//link-dir/x", "link-dir\\x"},
                  {"C:\\temp\\.\\link-dir\\x", "link-dir\\x"},
                  {"C:\\temp\\sub\\..\\link-dir\\x", "link-dir\\x"},
                  {"C:\\other\\..\\temp\\link-dir\\x", "link-dir\\x"},
                  {"C:\\temp.\\link-dir\\x", "link-dir\\x"},   // Win32 drops the dot
                  {"C:\\temp  \\link-dir\\x", "link-dir\\x"},  // and the blanks
                  {"c:temp\\link-dir\\x", "link-dir\\x"},      // no current folder per drive
                  {"\\TEMP\\link-dir\\x", "link-dir\\x"},      // the current drive is C:
                  {"\\\\?\\x", std::nullopt},
                  {"C:\\TEMP\\LINK-DIR\\X", "LINK-DIR\\X"},
                  {"C:\\temp\\", ""},
                  {"C:\\TEMP", ""},
                  {"C:\\temp\\dir\\", "dir\\"},  // names a folder: no file "dir"
                  {"C:\\temp\\dir\\.", "dir\\"},
                  {"C:\\temp\\x\0\\..\\..\\y", "x"},  // the name ends at the NUL
                  {"C:\\tempo\\x", std::nullopt},
                  {"C:\\tem", std::nullopt},
                  {"C:\\", std::nullopt},
                  {"C:\\temp\\..\\x", std::nullopt},
                  {"D:\\temp\\x", std::nullopt},
                  {"\\\\temp\\share\\x", std::nullopt},  // a share on the machine "temp"
                  {"temp\\x", std::nullopt},             // relative to the current folder
                  {"", std::nullopt},
              },
              WindowsRules());
}

TEST(RelativeBelow, WindowsFoldsTheLettersOf1252) {
  ExpectBelow("C:\\\xC4rger\\\x8A\xFF\\",  // "C:\Ärger\Šÿ\"
              {
                  {"c:\\\xE4RGER\\\x9A\x9F\\f", "f"},  // "c:\äRGER\šŸ\f"
                  {"C:\\\xC4rger\\\x8A\xFF\\f", "f"},
                  {"C:\\Arger\\\x8A\xFF\\f", std::nullopt},  // Ä is no A
                  {"C:\\\xC4rger\\\x8A\xDF\\f", std::nullopt},
              },
              WindowsRules());
  // Without a current drive a leading separator is on no drive.
  HostNameRules share = WindowsRules();
  share.current_drive = 0;
  EXPECT_EQ(RelativeBelow("C:\\temp\\", "\\temp\\x", share), std::nullopt);
  EXPECT_EQ(RelativeBelow("\\\\srv\\share\\in\\", "\\\\SRV\\Share\\in\\x", share), "x");
  EXPECT_EQ(RelativeBelow("\\\\srv\\share\\", "\\\\srv\\share\\..\\other\\x", share), "other\\x");
}

TEST(RelativeBelow, PosixTellsCaseApartAndMapsDrivesToTheirFolders) {
  ExpectBelow("C:\\temp\\",
              {
                  {"C:\\temp\\link-dir\\x", "link-dir\\x"},
                  {"c:\\temp\\link-dir\\x", "link-dir\\x"},  // drive letters have no case
                  {"C:\\\\temp\\link-dir\\x", "link-dir\\x"},
                  {"C:\\temp/link-dir\\x", "link-dir\\x"},
                  {"C:\\temp\\.\\link-dir\\x", "link-dir\\x"},
                  {"C:temp\\link-dir\\x", "link-dir\\x"},
                  {"/srv/disk-c/temp/link-dir/x", "link-dir\\x"},  // drive C's own folder
                  {"\\srv\\disk-c\\temp\\x", "x"},
                  {"//srv/disk-c/./temp/x", "x"},
                  {"C:\\TEMP\\link-dir\\x", std::nullopt},  // another folder here
                  {"C:\\Temp\\link-dir\\x", std::nullopt},
                  {"C:\\temp.\\x", std::nullopt},  // a dot is part of a POSIX name
                  {"\\\\temp\\link-dir\\x", std::nullopt},
                  {"D:\\temp\\x", std::nullopt},  // a drive without a folder
                  {"C:\\temp\\dir\\", "dir\\"},
              },
              PosixRules());
  // A root given as a host path meets drive C's names as well.
  EXPECT_EQ(RelativeBelow("/srv/disk-c/temp\\", "C:\\temp\\f", PosixRules()), "f");
  EXPECT_EQ(RelativeBelow("/srv/disk-c/temp\\", "C:\\TEMP\\f", PosixRules()), std::nullopt);
  EXPECT_EQ(RelativeBelow("", "x", PosixRules()), std::nullopt);
}

// This host's own rules: Windows ignores case, POSIX does not.
TEST(RelativeBelow, ThisHost) {
#ifdef _WIN32
  EXPECT_EQ(RelativeBelow("C:\\temp\\", "C:\\TEMP\\link-dir\\x"), "link-dir\\x");
#else
  EXPECT_EQ(RelativeBelow("C:\\temp\\", "C:\\TEMP\\link-dir\\x"), std::nullopt);
#endif
  EXPECT_EQ(RelativeBelow("C:\\temp\\", "C:\\\\temp/.\\link-dir\\x"), "link-dir\\x");
}

TEST(NamespaceHazard, PathsPastEveryDrive) {
  struct Case {
    std::string name;
    bool expected;  // refused
  } cases[] = {
      {"\\\\?\\unix\\etc\\x", true},
      {"\\\\?\\C:\\x", true},
      {"\\\\.\\pipe\\x", true},
      {"\\\\.\\GLOBALROOT\\Device\\x", true},
      {"\\\\?\\GLOBALROOT\\Device\\x", true},
      {"//?/unix/x", true},
      {"\\/./PhysicalDrive0", true},
      {"\\??\\C:\\x", true},
      {"/?"
       "?/C:/x",
       true},
      {"\\\\?", true},
      {"\\\\server\\share\\x", false},
      {"\\\\..\\x", false},  // the ".." check has it
      {"\\?\\x", false},
      {"??\\x", false},
      {"a\\\\?\\x", false},
      {"C:\\\\?\\x", false},
      {"\\GLOBALROOT\\x", false},  // a folder on the current drive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NamespaceHazard(c.name).has_value(), c.expected);
    EXPECT_EQ(WindowsNameHazard(c.name).has_value() && c.expected, c.expected);
  }
  EXPECT_EQ(NamespaceHazard("\\\\?\\x").value(),
            "begins with \"\\\\?\\\", which leads past every drive into the Windows object "
            "namespace");
  // The other forms name their own characters, with backslashes whatever
  // the separators.
  const std::string_view kRest =
      "\\\", which leads past every drive into the Windows object namespace";
  for (const auto& [name, form] :
       {std::pair{"\\\\.\\pipe", "\\\\."}, std::pair{"\\??\\C:\\x", "\\??"},
        std::pair{"//./x", "\\\\."}, std::pair{"/?\?/x", "\\??"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NamespaceHazard(name).value(),
              "begins with \"" + std::string(form) + std::string(kRest));
  }
}

}  // namespace
}  // namespace kolt
