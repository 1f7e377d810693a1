// SPDX-License-Identifier: MIT
#include "archiver/entry_plan.h"

#include "archiver/target_path.h"

namespace kolt {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// True when no segment is a name: all of them empty or ".".
bool NamesNoFile(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    std::string_view segment = path.substr(start, i - start);
    if (!segment.empty() && segment != ".") return false;
    start = i + 1;
  }
  return true;
}

// The first byte of text that code page 1252 leaves undefined, as text.
std::optional<std::string> UndefinedIn1252(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D) {
      std::string why = "holds the byte 0x";
      why += kHex[u >> 4];
      why += kHex[u & 15];
      why += ", which code page 1252 does not define";
      return why;
    }
  }
  return std::nullopt;
}

void Refuse(EntryPlan& plan, EntryRefusal why, std::string detail = {}) {
  plan.refused = why;
  plan.detail = std::move(detail);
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
    Refuse(plan, EntryRefusal::kNamespaceName, std::move(*why));
    return plan;
  }
  if (rules.file_names_only) {
    if (std::optional<std::string> why = NotAFileNameReason(name)) {
      Refuse(plan, EntryRefusal::kNotAFileName, std::move(*why));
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
  if (rules.cp1252) {
    std::optional<std::string> why = UndefinedIn1252(name);
    if (!why && rules.cp1252_of == PlanScope::kWholeTarget) why = UndefinedIn1252(prefix);
    if (why) {
      Refuse(plan, EntryRefusal::kCodePage, std::move(*why));
      return plan;
    }
  }
  plan.target.reserve(prefix.size() + name.size());
  plan.target.append(prefix).append(name);
  return plan;
}

void PlaceTarget(EntryPlan& plan, const PlanRules& rules) {
  if (!plan.ok()) return;
  const std::string_view prefix = rules.prefix;
  std::optional<std::string> below;
  if (!prefix.empty() && prefix.back() == '\\') {
    below = rules.names ? RelativeBelow(prefix, plan.target, *rules.names)
                        : RelativeBelow(prefix, plan.target);
    // A spelling no text rule knows (another drive or share, a short name,
    // a link elsewhere leading in).
    if (!below && rules.below_by_identity) below = rules.below_by_identity(plan.target);
  }
  plan.inside = below.has_value();
  plan.relative = std::move(below).value_or(std::string());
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
  if (!plan.ok()) return;
  if (rules.hazard == nullptr) return;
  std::optional<std::string> hazard = rules.hazard(rules.prefix, plan.target);
  if (hazard) Refuse(plan, EntryRefusal::kNameHazard, std::move(*hazard));
}

EntryPlan PlanEntry(std::string_view name, const PlanRules& rules) {
  EntryPlan plan = PlanName(name, rules);
  PlaceTarget(plan, rules);
  CheckHazard(plan, rules);
  return plan;
}

std::string_view EntryRefusalText(EntryRefusal why) {
  switch (why) {
    case EntryRefusal::kParentSegment:
      return "has a \"..\" segment";
    case EntryRefusal::kNamespaceName:
      return "leads past every drive into the Windows object namespace";
    case EntryRefusal::kNotAFileName:
      return "names no file";
    case EntryRefusal::kTooLong:
      return "would be longer than the length limit";
    case EntryRefusal::kCodePage:
      return "holds a byte that code page 1252 does not define";
    case EntryRefusal::kAbsoluteName:
      return "is an absolute name";
    case EntryRefusal::kNameHazard:
      return "would be stored by this host as another name or as a device";
  }
  return "is refused";
}

std::optional<std::string> NotAFileNameReason(std::string_view stored) {
  if (stored.empty()) return "it is empty";
  if (stored.find('\0') != std::string_view::npos) return "it holds a NUL byte";
  if (NamesNoFile(stored)) return "it names the folder itself, not a file in it";
  const std::size_t cut = stored.find_last_of("\\/");
  const std::string_view last = cut == std::string_view::npos ? stored : stored.substr(cut + 1);
  if (last.empty() || last == ".") return "it names a folder";
  return std::nullopt;
}

}  // namespace kolt
