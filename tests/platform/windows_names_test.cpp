// SPDX-License-Identifier: MIT
// The names Windows would not store as they stand, on their own: devices
// in every spelling the system still opens as the device, characters it
// refuses, the trailing dots and spaces it drops, a colon past the drive,
// and the way into the object namespace. The rules are text, the same on
// every host; only HostTargetHazard applies them on Windows alone.
#include "platform/windows_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kolt {
namespace {

struct Case {
  std::string path;
  std::optional<std::string> hazard;  // the whole text; nothing: stored as it stands
};

void ExpectHazards(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    EXPECT_EQ(WindowsNameHazard(c.path), c.hazard);
  }
}

std::string Device(const std::string& segment, const std::string& device) {
  return "\"" + segment + "\" is the Windows device " + device;
}

TEST(WindowsNameHazard, DevicesWithAnyExtensionCaseOrTrailingBlanks) {
  ExpectHazards({
      {"CON", Device("CON", "CON")},
      {"con", Device("con", "CON")},
      {"Con.txt", Device("Con.txt", "CON")},
      {"con.tar.gz", Device("con.tar.gz", "CON")},  // the stem ends at the first dot
      {"CON ", Device("CON ", "CON")},              // blanks before the end dropped
      {"con  .txt", Device("con  .txt", "CON")},    // and before the dot
      {"CON.", Device("CON.", "CON")},              // the device before the dot
      {"prn", Device("prn", "PRN")},
      {"Aux.c", Device("Aux.c", "AUX")},
      {"nul.", Device("nul.", "NUL")},
      {"conin$", Device("conin$", "CONIN$")},
      {"CONOUT$.log", Device("CONOUT$.log", "CONOUT$")},
      {"dir\\nul", Device("nul", "NUL")},  // in any folder
      {"a/b\\aux.txt\\c", Device("aux.txt", "AUX")},
      {"C:con", Device("con", "CON")},
      {"C:\\dir\\con.txt", Device("con.txt", "CON")},
      {"con\\a<b", Device("con", "CON")},  // the first hazard is named
      {"CONSOLE", std::nullopt},
      {"NULL.txt", std::nullopt},
      {"xcon", std::nullopt},
      {"aux_", std::nullopt},
      {"con_\\f", std::nullopt},
      {"a.con", std::nullopt},  // an extension is no stem
  });
}

TEST(WindowsNameHazard, SerialAndParallelPortsZeroToNine) {
  std::vector<Case> cases;
  for (const char* port : {"COM", "LPT", "com", "Lpt"}) {
    std::string upper(port);
    for (char& ch : upper) ch = static_cast<char>(ch & ~0x20);
    for (char digit = '0'; digit <= '9'; ++digit) {
      const std::string name = std::string(port) + digit;
      cases.push_back({name, Device(name, upper + digit)});
      cases.push_back({name + ".txt", Device(name + ".txt", upper + digit)});
    }
    cases.push_back({std::string(port) + "10", std::nullopt});
    cases.push_back({std::string(port), std::nullopt});
    cases.push_back({std::string(port) + "A", std::nullopt});
  }
  // 1252's superscript digits open the port as well; the text is UTF-8.
  cases.push_back({"COM\xB9", Device("COM\xC2\xB9", "COM\xC2\xB9")});
  cases.push_back({"lpt\xB2.txt", Device("lpt\xC2\xB2.txt", "LPT\xC2\xB2")});
  cases.push_back({"COM\xB3", Device("COM\xC2\xB3", "COM\xC2\xB3")});
  cases.push_back({"dir\\LPT\xB9.log", Device("LPT\xC2\xB9.log", "LPT\xC2\xB9")});
  cases.push_back({"com\xB2 .c", Device("com\xC2\xB2 .c", "COM\xC2\xB2")});
  cases.push_back({"LPT\xB3\\f", Device("LPT\xC2\xB3", "LPT\xC2\xB3")});
  cases.push_back({"COM\xB9\xB9", std::nullopt});
  cases.push_back({"COM\xBC", std::nullopt});  // "1/4" is no digit
  ExpectHazards(cases);
}

TEST(WindowsNameHazard, CharactersWindowsRefuses) {
  const std::string refused = " holds a character that Windows does not allow in a name";
  std::vector<Case> cases;
  for (char ch : std::string("<>\"|?*")) {
    const std::string name = std::string("a") + ch + "b";
    cases.push_back({name, "\"" + name + "\"" + refused});
  }
  // Control characters, escaped in the text, which reaches terminals.
  cases.push_back(
      {"a\x01"
       "b",
       "\"a\\x01b\"" + refused});
  cases.push_back({"tab\there", "\"tab\\x09here\"" + refused});
  cases.push_back({"esc\x1b[2J", "\"esc\\x1B[2J\"" + refused});
  cases.push_back({"dir\\x\x1F", "\"x\\x1F\"" + refused});
  cases.push_back({std::string("nul\0in", 6), "\"nul\\x00in\"" + refused});
  cases.push_back({"del\x7F", std::nullopt});  // DEL is allowed
  cases.push_back({"\xE4\xF6\xFC.txt", std::nullopt});
  cases.push_back({"a b.c-d_e+f,g;h=i[j]k{l}m~n'o!p@q#r$s%t^u&v(w)x", std::nullopt});
  ExpectHazards(cases);
}

TEST(WindowsNameHazard, TrailingDotsAndSpacesAndColons) {
  ExpectHazards({
      {"name.", "\"name.\" ends in a dot, which Windows drops"},
      {"name ", "\"name \" ends in a space, which Windows drops"},
      {"name. ", "\"name. \" ends in a space, which Windows drops"},
      {"dir.\\f.txt", "\"dir.\" ends in a dot, which Windows drops"},
      {"dir /f.txt", "\"dir \" ends in a space, which Windows drops"},
      {"...", "\"...\" ends in a dot, which Windows drops"},
      {"a\\.\\b", "\".\" ends in a dot, which Windows drops"},  // a\.\b meets a\b
      {"a\\..\\b", std::nullopt},  // parent segments are the expansion's check
      {".hidden", std::nullopt},
      {"a.b.c", std::nullopt},
      {"dir\\", std::nullopt},
      {"a\\\\b", std::nullopt},
      {"", std::nullopt},
      {"ab:c", "\"ab:c\" has a colon, which Windows takes for a data stream"},
      {"f.txt:stream", "\"f.txt:stream\" has a colon, which Windows takes for a data stream"},
      {"C:\\x\\y:z", "\"C:\\x\\y:z\" has a colon, which Windows takes for a data stream"},
      {"C::x", "\"C::x\" has a colon, which Windows takes for a data stream"},
      {"1:x", "\"1:x\" has a colon, which Windows takes for a data stream"},  // no drive letter
      {"CC:x", "\"CC:x\" has a colon, which Windows takes for a data stream"},
      {"C:x", std::nullopt},  // a drive letter and a name
      {"a:b", std::nullopt},
      {"z:\\x", std::nullopt},
      {"C:", std::nullopt},
  });
}

TEST(WindowsNameHazard, TheObjectNamespaceComesFirst) {
  const std::string past = "\\\", which leads past every drive into the Windows object namespace";
  EXPECT_EQ(NamespaceHazard("\\\\.\\pipe\\x"), "begins with \"\\\\." + past);
  EXPECT_EQ(NamespaceHazard("//?/x"), "begins with \"\\\\?" + past);
  EXPECT_EQ(NamespaceHazard("\\??\\C:\\x"), "begins with \"\\??" + past);
  // The whole name is quoted, though "?" and ":" would be refused too.
  EXPECT_EQ(WindowsNameHazard("\\\\?\\C:\\con"), "\"\\\\?\\C:\\con\" begins with \"\\\\?" + past);
  EXPECT_EQ(NamespaceHazard("\\\\server\\con"), std::nullopt);
  EXPECT_EQ(WindowsNameHazard("\\\\server\\con"), Device("con", "CON"));
}

// Windows applies the rules to a target; POSIX stores these names as files.
TEST(HostTargetHazard, WindowsAloneRefusesTheseNames) {
  for (const char* target :
       {"C:\\out\\con.txt", "C:\\out\\a|b", "C:\\out\\dir.\\f", "C:\\out\\ff:s"}) {
    SCOPED_TRACE(target);
#ifdef _WIN32
    EXPECT_EQ(HostTargetHazard("C:\\out\\", target), WindowsNameHazard(target));
    EXPECT_TRUE(HostTargetHazard("C:\\out\\", target).has_value());
#else
    EXPECT_EQ(HostTargetHazard("C:\\out\\", target), std::nullopt);
#endif
  }
  EXPECT_EQ(HostTargetHazard("C:\\out\\", "C:\\out\\plain.txt"), std::nullopt);
}

// A name with its own drive below the target folder is named as what the
// user meant, a path on that drive; a colon further in stays a data stream.
TEST(WindowsTargetHazard, ANameWithADriveLetterIsAbsolute) {
  const std::string drive = " is an absolute name with a drive letter";
  const std::string stream = " has a colon, which Windows takes for a data stream";
  const struct {
    std::string target;
    std::optional<std::string> hazard;
  } cases[] = {
      {"C:\\out\\C:\\windows\\x", "\"C:\\windows\\x\"" + drive},
      {"C:\\out\\d:x", "\"d:x\"" + drive},
      {"C:\\out\\z:\\con", "\"z:\\con\"" + drive},  // the drive comes first
      {"C:\\out\\C:", "\"C:\"" + drive},
      {"C:\\out\\dir\\C:\\x", "\"C:\\out\\dir\\C:\\x\"" + stream},
      {"C:\\out\\1:x", "\"C:\\out\\1:x\"" + stream},
      {"C:\\out\\f.txt:s", "\"C:\\out\\f.txt:s\"" + stream},
      {"D:\\x\\C:\\y", "\"D:\\x\\C:\\y\"" + stream},  // not below the root
      {"C:\\out\\plain.txt", std::nullopt},
      {"C:\\windows\\x", std::nullopt},  // an absolute name's own target
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(WindowsTargetHazard("C:\\out\\", c.target), c.hazard);
  }
  EXPECT_EQ(WindowsTargetHazard("", "C:\\x"), std::nullopt);
#ifdef _WIN32
  EXPECT_EQ(HostTargetHazard("C:\\out\\", "C:\\out\\C:\\x"), "\"C:\\x\"" + drive);
#else
  EXPECT_EQ(HostTargetHazard("C:\\out\\", "C:\\out\\C:\\x"), std::nullopt);
#endif
}

}  // namespace
}  // namespace kolt
