// SPDX-License-Identifier: MIT
// A set of file identities (device, file id) small enough for runs over
// millions of files: 8 bytes a slot, open addressing with linear probing,
// grown when half full. An identity is kept as a 64-bit fingerprint keyed
// per set, so two files are taken for one with odds of about n^2 / 2^65
// (and no archive can aim at it); use it where a mistake costs a warning,
// not a decision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kolt::api {

class IdentitySet {
 public:
  IdentitySet() : slots_(kFirstSize, 0), seed_(RandomSeed()) {}

  // Adds the identity; false when it was there already.
  bool insert(std::uint64_t device, std::uint64_t file_id) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    const std::uint64_t key = Fingerprint(device, file_id);
    const std::size_t slot = Find(key);
    if (slots_[slot] == key) return false;
    slots_[slot] = key;
    ++count_;
    return true;
  }

  // Removes the identity; false when it was not there.
  bool erase(std::uint64_t device, std::uint64_t file_id) {
    std::size_t hole = Find(Fingerprint(device, file_id));
    if (slots_[hole] == 0) return false;
    // Backward-shift deletion: later keys of the run move up into the
    // hole unless they sit at or before their own home slot, so no
    // tombstones are needed and every probe still ends at an empty slot.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t next = (hole + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
      const std::size_t home = Home(slots_[next]);
      if (((next - home) & mask) >= ((next - hole) & mask)) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole] = 0;
    --count_;
    return true;
  }

  std::size_t size() const { return count_; }

 private:
  static constexpr std::size_t kFirstSize = 1024;  // a power of two

  static std::uint64_t RandomSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }

  // splitmix64's finaliser over the seeded pair; never 0, the empty slot.
  std::uint64_t Fingerprint(std::uint64_t device, std::uint64_t file_id) const {
    std::uint64_t z = seed_ ^ (device * 0x9E3779B97F4A7C15ULL) ^ file_id;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return z != 0 ? z : 1;
  }

  std::size_t Home(std::uint64_t key) const {
    return static_cast<std::size_t>(key >> 7) & (slots_.size() - 1);
  }

  // The key's slot, or the empty slot where it would go.
  std::size_t Find(std::uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = Home(key);
    while (slots_[slot] != 0 && slots_[slot] != key) slot = (slot + 1) & mask;
    return slot;
  }

  void Grow() {
    std::vector<std::uint64_t> old(2 * slots_.size(), 0);
    old.swap(slots_);
    for (std::uint64_t key : old) {
      if (key != 0) slots_[Find(key)] = key;
    }
  }

  std::vector<std::uint64_t> slots_;  // fingerprints, 0 for empty; size a power of two
  std::size_t count_ = 0;             // keys in slots_, at most half its size
  std::uint64_t seed_;                // per set, so no input can aim at collisions
};

}  // namespace kolt::api
