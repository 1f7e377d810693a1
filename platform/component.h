// SPDX-License-Identifier: MIT
// TComponent: the base of components. An owner frees what it owns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "api_export.h"

namespace kolt {

class KOLT_API TComponent {
 public:
  explicit TComponent(TComponent* owner) : owner_(owner) {
    if (owner_ != nullptr) owner_->owned_.push_back(this);
  }
  virtual ~TComponent() {
    // Children first, each detached so it does not touch us while going.
    while (!owned_.empty()) {
      TComponent* child = owned_.back();
      owned_.pop_back();
      child->owner_ = nullptr;
      delete child;
    }
    if (owner_ != nullptr) {
      auto& siblings = owner_->owned_;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
  }
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(owned_.size()); }

  std::string Name;      // published name, free text
  std::int32_t Tag = 0;  // published tag, free for the application

 private:
  TComponent* owner_;               // frees this one when it goes; may be null
  std::vector<TComponent*> owned_;  // components this one frees, in creation order
};

}  // namespace kolt
