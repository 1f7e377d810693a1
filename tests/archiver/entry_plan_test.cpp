// SPDX-License-Identifier: MIT
// The entry plan: stored names under the expansion's settings and under
// the extraction's (absolute names off, file names only, the limits on the
// name alone, Windows' names) give a target below the prefix, one outside
// it, or one refusal, the first in the plan's order.
#include "archiver/entry_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiver/archiver.h"
#include "platform/windows_names.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

using namespace std::string_literals;
using R = EntryRefusal;

constexpr std::string_view kPrefix = "C:\\t\\";  // 5 characters
constexpr std::string_view kRooted = "\\t\\out\\";

// Names told apart byte for byte, no drive folders: the same on every host.
HostNameRules PlainNames() {
  return HostNameRules{};
}

std::optional<std::string> WindowsNames(std::string_view, std::string_view target) {
  return WindowsNameHazard(target);
}

// The component's settings, on no host's names.
PlanRules Expansion() {
  PlanRules rules;
  rules.prefix = kPrefix;
  rules.hazard = nullptr;
  rules.names = PlainNames();
  return rules;
}

// The settings the Extractor plans with.
PlanRules Extraction() {
  PlanRules rules = Expansion();
  rules.absolute_names = false;
  rules.file_names_only = true;
  rules.length_of = PlanScope::kNameAlone;
  rules.cp1252 = true;
  rules.cp1252_of = PlanScope::kNameAlone;
  rules.hazard = WindowsNames;
  return rules;
}

// n characters, a file name.
std::string Long(std::size_t n) {
  return std::string(n - 4, 'a') + ".txt";
}

// A TargetPath cut at 255 characters: no backslash at its end.
std::string_view CutPrefix() {
  static const std::string cut = "C:\\" + std::string(252, 'p');
  return cut;
}

// A folder of 255 characters, with the backslash.
std::string_view LongFolder() {
  static const std::string folder = "C:\\" + std::string(251, 'p') + "\\";
  return folder;
}

struct PlanCase {
  const char* what;
  std::string name;
  PlanRules rules;
  std::optional<EntryRefusal> refused;
  std::string target = {};  // when planned
  bool inside = true;
  std::string relative = {};
};

template <typename Change>
PlanRules With(PlanRules rules, Change change) {
  change(rules);
  return rules;
}

const std::vector<PlanCase>& Cases() {
  const std::string p(kPrefix);
  const std::string o(kRooted);
  auto rooted = [](PlanRules& r) { r.prefix = kRooted; };
  auto absolute_on = [](PlanRules& r) { r.absolute_names = true; };
  static const std::vector<PlanCase> cases = {
      {"plain", "a.txt", Expansion(), {}, p + "a.txt", true, "a.txt"},
      {"either separator", "sub/x.txt", Extraction(), {}, p + "sub/x.txt", true, "sub\\x.txt"},
      // 1. Parent segments, before anything else is looked at.
      {"parent", "a\\..\\b", Expansion(), R::kParentSegment},
      {"parent first", "../" + Long(300), Extraction(), R::kParentSegment},
      {"parent last", "a/..", Expansion(), R::kParentSegment},
      {"two dots in a name", "a..b", Expansion(), {}, p + "a..b", true, "a..b"},
      // 2. The object namespace, absolute names allowed or not.
      {"namespace", "\\\\?\\C:\\x", Expansion(), R::kNamespaceName},
      {"namespace slashes", "//./pipe/x", Extraction(), R::kNamespaceName},
      {"namespace nt", "\\??\\C:\\x", Expansion(), R::kNamespaceName},
      // 3. No file name, only when asked.
      {"empty", "", Extraction(), R::kNotAFileName},
      {"empty expanded", "", Expansion(), {}, p, true, ""},
      {"a folder", "dir\\", Extraction(), R::kNotAFileName},
      {"a folder expanded", "dir\\", Expansion(), {}, p + "dir\\", true, "dir\\"},
      {"the folder itself", ".\\.", Extraction(), R::kNotAFileName},
      {"NUL", "a\0b"s, Extraction(), R::kNotAFileName},
      // 4. The length limit: the whole target (the component's) ...
      {"whole 254", Long(249), Expansion(), {}, p + Long(249), true, Long(249)},
      {"whole 255", Long(250), Expansion(), {}, p + Long(250), true, Long(250)},
      {"whole 256", Long(251), Expansion(), R::kTooLong},
      {"whole absolute 255", "\\" + Long(254), Expansion(), {}, "\\" + Long(254), false},
      {"whole absolute 256", "\\" + Long(255), Expansion(), R::kTooLong},
      // ... or the name alone (the Extractor's).
      {"alone 254", Long(254), Extraction(), {}, p + Long(254), true, Long(254)},
      {"alone 255", Long(255), Extraction(), {}, p + Long(255), true, Long(255)},
      {"alone 256", Long(256), Extraction(), R::kTooLong},
      {"alone 255 long prefix",
       Long(255),
       With(Extraction(), [](PlanRules& r) { r.prefix = LongFolder(); }),
       {},
       std::string(LongFolder()) + Long(255),
       true,
       Long(255)},
      {"a prefix cut short", "a", With(Expansion(), [](PlanRules& r) { r.prefix = CutPrefix(); }),
       R::kTooLong},
      {"a prefix cut short, absolute",
       "\\x",
       With(Expansion(), [](PlanRules& r) { r.prefix = CutPrefix(); }),
       {},
       "\\x",
       false},
      // 5. Bytes 1252 leaves undefined, only when asked: in the name ...
      {"1252 on", "a\x81.txt", Extraction(), R::kCodePage},
      {"1252 off", "a\x81.txt", Expansion(), {}, p + "a\x81.txt", true, "a\x81.txt"},
      // ... and in the prefix when the whole target is read.
      {"1252 prefix, whole", "a",
       With(Expansion(),
            [](PlanRules& r) {
              r.prefix = "C:\\\x90\\";
              r.cp1252 = true;
            }),
       R::kCodePage},
      {"1252 prefix, alone",
       "a",
       With(Extraction(), [](PlanRules& r) { r.prefix = "C:\\\x90\\"; }),
       {},
       "C:\\\x90\\a",
       true,
       "a"},
      // 6. Another spelling of the target folder.
      {"the folder by an absolute name", "\\t\\out", With(With(Extraction(), rooted), absolute_on),
       R::kNotAFileName},
      {"the folder itself expanded",
       "\\t\\out",
       With(Expansion(), rooted),
       {},
       "\\t\\out",
       true,
       ""},
      // 7. Absolute names: allowed, inside or outside the prefix ...
      {"absolute outside", "\\abs\\x", Expansion(), {}, "\\abs\\x", false},
      {"absolute inside", "\\t\\out\\x", With(Expansion(), rooted), {}, o + "x", true, "x"},
      {"absolute inside, case", "\\T\\Out\\x", With(Expansion(), rooted), {}, "\\T\\Out\\x", false},
      {"absolute inside, no case",
       "\\T\\Out\\x",
       With(With(Expansion(), rooted), [](PlanRules& r) { r.names->ignore_case = true; }),
       {},
       "\\T\\Out\\x",
       true,
       "x"},
      // ... or not, wherever they lead.
      {"absolute off", "\\abs\\x", Extraction(), R::kAbsoluteName},
      {"absolute off, inside", "\\t\\out\\x", With(Extraction(), rooted), R::kAbsoluteName},
      {"absolute on", "\\abs\\x", With(Extraction(), absolute_on), {}, "\\abs\\x", false},
      // 8. Names the host would store otherwise, when its rules say so.
      {"a device", "con.txt", Extraction(), R::kNameHazard},
      {"a device expanded", "con.txt", Expansion(), {}, p + "con.txt", true, "con.txt"},
      {"a trailing dot", "a\\b.", Extraction(), R::kNameHazard},
      {"a stream", "x:y", Extraction(), R::kNameHazard},
      {"a hazard of an absolute name", "\\abs\\aux", With(Extraction(), absolute_on),
       R::kNameHazard},
      // The first refusal in order wins.
      {"namespace before no file name", "\\\\.\\", Extraction(), R::kNamespaceName},
      {"too long before 1252", Long(256) + "\x81", Extraction(), R::kTooLong},
      {"absolute before hazard", "\\abs\\con", Extraction(), R::kAbsoluteName},
  };
  return cases;
}

TEST(EntryPlanTest, NamesBySettings) {
  for (const PlanCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const EntryPlan plan = PlanEntry(c.name, c.rules);
    EXPECT_EQ(plan.refused, c.refused);
    if (!c.refused && plan.ok()) {
      EXPECT_EQ(plan.target, c.target);
      EXPECT_EQ(plan.inside, c.inside);
      EXPECT_EQ(plan.relative, c.relative);
    }
  }
}

// The refusals that have more to say say it.
TEST(EntryPlanTest, DetailsName) {
  const PlanRules rules = With(Extraction(), [](PlanRules& r) { r.absolute_names = true; });
  EXPECT_EQ(PlanEntry("\\\\?\\C:\\x", rules).detail.rfind("begins with \"\\\\?\\\"", 0), 0u);
  EXPECT_EQ(PlanEntry("dir/", rules).detail, "it names a folder");
  EXPECT_EQ(PlanEntry("\\t\\out", With(rules, [](PlanRules& r) { r.prefix = kRooted; })).detail,
            "it names the folder itself, not a file in it");
  EXPECT_NE(PlanEntry("a\\con.txt", rules).detail.find("Windows device CON"), std::string::npos);
  EXPECT_NE(PlanEntry("a\x9D", rules).detail.find("0x9D"), std::string::npos);
  EXPECT_EQ(PlanEntry("a\x8F\x81", rules).detail,
            "holds the byte 0x8F, which code page 1252 does not define");
  EXPECT_EQ(PlanEntry("a\\..\\b", rules).detail, "");
}

// The look-up by identity is asked only for a target no text rule places,
// and its answer stands for one.
TEST(EntryPlanTest, IdentityPlacesWhatTextDoesNot) {
  std::vector<std::string> asked;
  PlanRules rules = Expansion();
  rules.below_by_identity = [&](std::string_view target) -> std::optional<std::string> {
    asked.emplace_back(target);
    if (target == "\\link\\x") return "x";
    return std::nullopt;
  };
  EntryPlan plan = PlanEntry("\\link\\x", rules);
  EXPECT_TRUE(plan.ok());
  EXPECT_TRUE(plan.inside);
  EXPECT_EQ(plan.relative, "x");
  EXPECT_FALSE(PlanEntry("\\other\\x", rules).inside);
  EXPECT_TRUE(PlanEntry("a.txt", rules).inside);
  EXPECT_EQ(asked, (std::vector<std::string>{"\\link\\x", "\\other\\x"}));
  // An absolute name stays one, wherever it leads.
  rules.absolute_names = false;
  EXPECT_EQ(PlanEntry("\\link\\x", rules).refused, R::kAbsoluteName);
  // Nothing lies below a prefix cut short, by any rule.
  asked.clear();
  rules.absolute_names = true;
  rules.prefix = CutPrefix();
  EXPECT_FALSE(PlanEntry("\\link\\x", rules).inside);
  EXPECT_TRUE(asked.empty());
}

// Step by step, as the component runs them around OnCheckFile: the later
// steps read the target as the caller left it, and leave a refusal be.
TEST(EntryPlanTest, StepsReadTheTargetAsChanged) {
  PlanRules rules = Extraction();
  rules.absolute_names = true;
  EntryPlan plan = PlanName("a.txt", rules);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan.target, "C:\\t\\a.txt");
  EXPECT_FALSE(plan.inside);  // not placed yet
  plan.target = "C:\\t\\sub\\nul";
  PlaceTarget(plan, rules);
  EXPECT_TRUE(plan.inside);
  EXPECT_EQ(plan.relative, "sub\\nul");
  CheckHazard(plan, rules);
  EXPECT_EQ(plan.refused, R::kNameHazard);

  EntryPlan refused = PlanName("..\\x", rules);
  refused.target = "\\abs\\con";
  PlaceTarget(refused, rules);
  CheckHazard(refused, rules);
  EXPECT_EQ(refused.refused, R::kParentSegment);
  EXPECT_FALSE(refused.inside);
}

// The expansion plans with it and still raises what it always raised, in
// the words it always used, before any file is made.
TEST(EntryPlanTest, TheExpansionRefusesInItsOwnWords) {
  test::ScratchDir dir;
  const std::string folder = dir.path().string();
  const std::string deep = folder + "\\" + std::string(250 - folder.size(), 'd');
  const std::string full = folder + "\\" + std::string(254 - folder.size(), 'f');
  struct Refused {
    std::string prefix;
    std::string name;
    std::string message;
  };
  std::vector<Refused> cases = {
      {folder, "a\\..\\b", "Refusing entry name with a \"..\" segment: \"a\\..\\b\""},
      {folder, "\\\\?\\C:\\x",
       "Refusing entry name \"\\\\?\\C:\\x\": it begins with \"\\\\?\\\", which leads past "
       "every drive into the Windows object namespace"},
      {deep, "abcde", "Target path of \"abcde\" would be longer than 255 characters"},
      {full, "", "Target path is too long to take an entry name: \"" + full + "\""},
  };
#ifdef _WIN32
  cases.push_back({folder, "con.txt",
                   "Refusing \"" + folder + "\\con.txt\": \"con.txt\" is the Windows device CON"});
#endif
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    TArchiver archiver;
    archiver.SetTargetPath(ShortString(c.prefix));
    TMemoryStream stream(test::BuildArchive({test::StoredEntry(c.name, "x")}, 1));
    try {
      archiver.ExpandArchiveStream(stream, nullptr);
      ADD_FAILURE() << "expanded";
    } catch (const EUnsafePath& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

}  // namespace
}  // namespace kolt
