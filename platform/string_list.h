// SPDX-License-Identifier: MIT
// The class library's string list: an ordered list of short strings.
#pragma once

#include <vector>

#include "short_string.h"

namespace kolt {

class TStringList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const ShortString& Item(int i) const { return items_.at(static_cast<std::size_t>(i)); }
  const ShortString& operator[](int i) const { return Item(i); }
  void Add(const ShortString& s) { items_.push_back(s); }
  void Clear() { items_.clear(); }
  void Assign(const TStringList& other) { items_ = other.items_; }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<ShortString> items_;  // in the order they were added
};

}  // namespace kolt
