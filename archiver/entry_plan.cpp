// SPDX-License-Identifier: MIT
#include "archiver/entry_plan.h"

#include <iterator>

#include "archiver/target_path.h"

namespace kolt {
namespace {

// True when no segment is a name: all of them empty or ".".
bool NamesNoFile(std::string_view path) {
  bool none = true;
  ForEachSegment(path, [&none](std::string_view segment) {
    none = segment.empty() || segment == ".";
    return none;
  });
  return none;
}

// Why a stored name names no file, as a fixed text; null when it names one.
const char* NotAFileNameText(std::string_view stored) {
  if (stored.empty()) return "it is empty";
  if (stored.find('\0') != std::string_view::npos) return "it holds a NUL byte";
  if (NamesNoFile(stored)) return "it names the folder itself, not a file in it";
  const std::size_t cut = stored.find_last_of("\\/");
  const std::string_view last = cut == std::string_view::npos ? stored : stored.substr(cut + 1);
  if (last.empty() || last == ".") return "it names a folder";
  return nullptr;
}

// One out-of-line refusal for every step, so no call site builds a string.
void Refuse(EntryPlan& plan, EntryRefusal why, const char* detail = "") {
  plan.refused = why;
  plan.detail.clear();
  plan.detail.append(std::string_view(detail));
}

// Refuses plan with kCodePage at the first byte of text that code page
// 1252 leaves undefined; false when there is none.
bool RefuseUndefinedIn1252(EntryPlan& plan, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D) {
      Refuse(plan, EntryRefusal::kCodePage,
             "holds the byte 0x00, which code page 1252 does not define");
      plan.detail[17] = kHex[u >> 4];
      plan.detail[18] = kHex[u & 15];
      return true;
    }
  }
  return false;
}

// Takes a relative part found below the prefix; false when there is none.
bool TakeBelow(EntryPlan& plan, std::optional<std::string>&& below) {
  if (!below) return false;
  plan.inside = true;
  plan.relative = std::move(*below);
  return true;
}

}  // namespace

EntryPlan PlanName(std::string_view name, const PlanRules& rules) {
  EntryPlan plan;
  plan.absolute = !name.empty() && name[0] == '\\';
  if (HasParentSegment(name)) {
    Refuse(plan, EntryRefusal::kParentSegment);
    return plan;
  }
  // Never a drive's file, whoever allows absolute names.
  if (std::optional<std::string> why = NamespaceHazard(name)) {
    Refuse(plan, EntryRefusal::kNamespaceName);
    plan.detail = std::move(*why);
    return plan;
  }
  if (rules.file_names_only) {
    if (const char* why = NotAFileNameText(name)) {
      Refuse(plan, EntryRefusal::kNotAFileName, why);
      return plan;
    }
  }
  const std::string_view prefix = plan.absolute ? std::string_view() : rules.prefix;
  // A prefix cut short would run into the name.
  const bool cut = !prefix.empty() && prefix.back() != '\\';
  const bool whole = rules.length_of == PlanScope::kWholeTarget;
  if (cut || (whole ? prefix.size() : 0) + name.size() > rules.max_length) {
    Refuse(plan, EntryRefusal::kTooLong);
    return plan;
  }
  if (rules.cp1252 &&
      (RefuseUndefinedIn1252(plan, name) ||
       (rules.cp1252_of == PlanScope::kWholeTarget && RefuseUndefinedIn1252(plan, prefix)))) {
    return plan;
  }
  plan.target.reserve(prefix.size() + name.size());
  plan.target.append(prefix).append(name);
  return plan;
}

void PlaceTarget(EntryPlan& plan, const PlanRules& rules) {
  if (!plan.ok()) return;
  const std::string_view prefix = rules.prefix;
  plan.inside = false;
  plan.relative.clear();
  if (!prefix.empty() && prefix.back() == '\\' &&
      !TakeBelow(plan, RelativeBelow(prefix, plan.target,
                                     rules.names ? *rules.names : ThisHostNameRules())) &&
      rules.below_by_identity) {
    // A spelling no text rule knows (another drive or share, a short name,
    // a link elsewhere leading in).
    TakeBelow(plan, rules.below_by_identity(plan.target));
  }
  // Another spelling of the target folder (an absolute name of it).
  if (rules.file_names_only && plan.inside && NamesNoFile(plan.relative)) {
    Refuse(plan, EntryRefusal::kNotAFileName, "it names the folder itself, not a file in it");
    return;
  }
  // An absolute name stays one wherever it leads.
  if ((!plan.inside || plan.absolute) && !rules.absolute_names) {
    Refuse(plan, EntryRefusal::kAbsoluteName);
  }
}

void CheckHazard(EntryPlan& plan, const PlanRules& rules) {
  if (!plan.ok() || rules.hazard == nullptr) return;
  if (std::optional<std::string> hazard = rules.hazard(rules.prefix, plan.target)) {
    Refuse(plan, EntryRefusal::kNameHazard);
    plan.detail = std::move(*hazard);
  }
}

EntryPlan PlanEntry(std::string_view name, const PlanRules& rules) {
  EntryPlan plan = PlanName(name, rules);
  PlaceTarget(plan, rules);
  CheckHazard(plan, rules);
  return plan;
}

std::string_view EntryRefusalText(EntryRefusal why) {
  // In EntryRefusal's order.
  static constexpr std::string_view kTexts[] = {
      "has a \"..\" segment",
      "leads past every drive into the Windows object namespace",
      "names no file",
      "would be longer than the length limit",
      "holds a byte that code page 1252 does not define",
      "is an absolute name",
      "would be stored by this host as another name or as a device",
  };
  const auto i = static_cast<std::size_t>(why);
  return i < std::size(kTexts) ? kTexts[i] : "is refused";
}

std::optional<std::string> NotAFileNameReason(std::string_view stored) {
  if (const char* why = NotAFileNameText(stored)) return why;
  return std::nullopt;
}

}  // namespace kolt
