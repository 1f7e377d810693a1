// SPDX-License-Identifier: MIT
#include <string>

#include "platform/host_file.h"
#include "platform/host_files.h"
#include "platform/target_folder.h"

namespace kolt {
namespace {

// A folder of relative, or relative itself, is a link on the host: the
// file could land elsewhere.
bool PassesThroughLink(const std::string& root, std::string_view relative) {
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && relative[i] != '\\') continue;
    if (i > 0 && relative[i - 1] != '\\' &&
        IsHostLink(HostPathBelow(root, relative.substr(0, i)))) {
      return true;
    }
  }
  return false;
}

// The DOS length of the first folder of relative that stands as something
// other than a folder; npos when there is none.
std::size_t FirstInTheWay(const std::string& root, std::string_view relative) {
  for (std::size_t cut = relative.find_first_of("\\/"); cut != std::string_view::npos;
       cut = relative.find_first_of("\\/", cut + 1)) {
    if (cut == 0) continue;
    const HostEntry at = LookAtHostPath(HostPathBelow(root, relative.substr(0, cut)));
    if (at.kind == HostEntry::Kind::kNone) return std::string_view::npos;
    if (at.kind != HostEntry::Kind::kFolder) return cut;
  }
  return std::string_view::npos;
}

}  // namespace

TargetFolder::Look LookBelowByPath(const std::string& host_folder, std::string_view relative) {
  TargetFolder::Look look;
  look.at = LookAtHostPath(HostPathBelow(host_folder, relative));
  look.through_link = PassesThroughLink(host_folder, relative);
  if (look.at.kind == HostEntry::Kind::kNone && !look.through_link) {
    look.in_the_way = FirstInTheWay(host_folder, relative);
  }
  return look;
}

}  // namespace kolt
