// SPDX-License-Identifier: MIT
// One plan per entry: where the file of a stored name goes, or why it is
// refused, under the settings of a run. The component's expansion and the
// library's Extractor both plan with it, so a name is judged alike by both.
//
// PlanEntry runs three steps, in this order, and stops at the first refusal:
//   PlanName     the stored name alone, then the target it makes:
//                1. a ".." segment                         kParentSegment
//                2. a path into the object namespace       kNamespaceName
//                   (on every host, absolute names allowed or not)
//                3. no file name (file_names_only)         kNotAFileName
//                4. the length limit, on prefix + name or on the
//                   name alone (an absolute name is its own target)
//                                                          kTooLong
//                5. a byte 1252 leaves undefined (cp1252)  kCodePage
//                then target = prefix + name, or the name itself when it
//                begins with "\" (an absolute name).
//   PlaceTarget  where target lies: below the prefix as the host resolves
//                names (RelativeBelow), else below it by identity when the
//                caller gives a look-up (one that reads the host); then
//                6. the target folder itself (file_names_only) kNotAFileName
//                7. an absolute name, or one that lands outside the prefix,
//                   while absolute_names is off            kAbsoluteName
//   CheckHazard  8. a target this host would store as another name or as
//                   a device (windows_names.h)             kNameHazard
// Each step only reads text (and whatever the identity look-up reads); no
// file is made or looked at. Left to the caller: links on the way, what
// stands in the file's place, folders to make, free space, and the names
// a run selects. A caller that acts between the steps (the component lets
// OnCheckFile change the target after PlanName) calls them one by one on
// the same plan; later steps read plan.target and plan.absolute only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "../platform/dos_path.h"
#include "../platform/short_string.h"
#include "../platform/windows_names.h"

namespace kolt {

// Why an entry is refused. Each maps to the api::Refusal of that name;
// kCodePage comes only with cp1252 on, which neither the component nor the
// Extractor asks for: a stored name is 1252 bytes, every one of which
// converts. A caller whose names come from elsewhere may.
enum class EntryRefusal : std::uint8_t {
  kParentSegment,  // a ".." segment
  kNamespaceName,  // leads into the object namespace (detail: "begins with ...")
  kNotAFileName,   // empty, a NUL, a folder's name or the target folder's (detail: why)
  kTooLong,        // past the length limit, or a prefix cut short takes no relative name
  kCodePage,       // a byte code page 1252 does not define (detail: which)
  kAbsoluteName,   // absolute, or outside the prefix, and absolute names are off
  kNameHazard,     // the host would store it as another name or a device (detail: why)
};

// What the length limit and the code-page rule measure.
enum class PlanScope : std::uint8_t {
  kWholeTarget,  // prefix + name, one DOS path (the component's TargetPath + name)
  kNameAlone,    // the stored name; the target folder's own path is the caller's
};

// The settings of a run.
struct PlanRules {
  // The target folder as a DOS prefix (1252): empty, or ending in "\". One
  // that does not end so (a TargetPath cut at 255 characters) takes no
  // relative name (kTooLong) and has nothing below it.
  std::string_view prefix;
  bool absolute_names = true;                       // a name beginning with "\" goes where it says
  bool file_names_only = false;                     // steps 3 and 6
  std::size_t max_length = ShortString::kCapacity;  // characters, at most
  PlanScope length_of = PlanScope::kWholeTarget;    // what max_length measures
  bool cp1252 = false;                              // step 5
  PlanScope cp1252_of = PlanScope::kWholeTarget;    // what step 5 reads
  // Why the host would not store target as it stands (step 8): this
  // host's rules (HostTargetHazard: Windows' on Windows, none on POSIX) or
  // another's, such as WindowsNameHazard on every host; null: none.
  std::optional<std::string> (*hazard)(std::string_view prefix,
                                       std::string_view target) = &HostTargetHazard;
  // How the host tells names apart; empty: ThisHostNameRules() at each call.
  std::optional<HostNameRules> names;
  // Where a target no text rule puts below prefix lies below it by
  // identity (TargetFolder::RelativeByIdentity); null: nowhere.
  std::function<std::optional<std::string>(std::string_view dos_target)> below_by_identity;
};

// One entry's plan: a target, or a refusal.
struct EntryPlan {
  std::optional<EntryRefusal> refused;  // empty: the entry may be written
  std::string detail;                   // the refusal's own part, where it has one
  std::string target;                   // the whole DOS path
  bool absolute = false;                // the name begins with "\"
  bool inside = false;                  // target lies below prefix (PlaceTarget)
  std::string relative;                 // then: its part below prefix, "\" between segments

  bool ok() const { return !refused; }
};

// Steps 1 to 5 and the target.
EntryPlan PlanName(std::string_view name, const PlanRules& rules);
// Steps 6 and 7 on plan.target, with inside and relative; nothing when
// plan is refused already.
void PlaceTarget(EntryPlan& plan, const PlanRules& rules);
// Step 8 on plan.target; nothing when plan is refused already.
void CheckHazard(EntryPlan& plan, const PlanRules& rules);
// The three in turn.
EntryPlan PlanEntry(std::string_view name, const PlanRules& rules);

// What a refusal means, as a predicate for a message ("has a \"..\"
// segment"); its detail, where it has one, says more.
std::string_view EntryRefusalText(EntryRefusal why);

// Why a stored name (1252, "\" or "/" separators) names no file, as text
// ("it names a folder"); nothing when it names one. Refused: an empty name,
// a NUL byte in it (the host would end the name there), a last segment that
// is empty or "." (a folder), and a name whose segments are all empty or "."
// (the target folder itself).
std::optional<std::string> NotAFileNameReason(std::string_view stored);

}  // namespace kolt
