// SPDX-License-Identifier: MIT
// ShortString: a length byte followed by up to 255 single-byte characters.
//
// Every file name, path, method identifier and message of the archive
// component is held in this form. Assignment and concatenation cut the
// result to its first 255 characters; nothing ever raises for length.
// Characters are bytes of the Windows ANSI code page (1252) and are never
// converted inside the component; conversion happens only where a name
// meets the host file system (see dos_path.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kolt {

class ShortString {
 public:
  static constexpr std::size_t kCapacity = 255;

  ShortString() = default;
  ShortString(std::string_view s) { Assign(s); }  // NOLINT: implicit on purpose
  ShortString(const char* s) { Assign(s); }       // NOLINT

  ShortString& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  ShortString& operator=(const char* s) {
    Assign(s);
    return *this;
  }

  // Cuts to 255 characters, as the length byte cannot say more.
  void Assign(std::string_view s) {
    length_ = static_cast<std::uint8_t>(std::min(s.size(), kCapacity));
    if (length_ > 0) std::memcpy(chars_, s.data(), length_);  // an empty view may be null
  }

  ShortString& operator+=(std::string_view s) {
    std::size_t add = std::min(s.size(), kCapacity - length_);
    if (add > 0) std::memcpy(chars_ + length_, s.data(), add);
    length_ = static_cast<std::uint8_t>(length_ + add);
    return *this;
  }
  ShortString& operator+=(char c) { return *this += std::string_view(&c, 1); }

  friend ShortString operator+(ShortString a, std::string_view b) { return a += b; }
  friend ShortString operator+(ShortString a, const ShortString& b) { return a += b.view(); }
  friend ShortString operator+(ShortString a, const char* b) { return a += std::string_view(b); }

  // Sets the length; new characters (when growing) are zero.
  void SetLength(std::size_t n) {
    n = std::min(n, kCapacity);
    if (n > length_) std::memset(chars_ + length_, 0, n - length_);
    length_ = static_cast<std::uint8_t>(n);
  }

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  char operator[](std::size_t i) const { return chars_[i]; }
  char& operator[](std::size_t i) { return chars_[i]; }
  char* data() { return chars_; }
  const char* data() const { return chars_; }
  char back() const { return chars_[length_ - 1]; }

  std::string_view view() const { return {chars_, length_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT

  friend bool operator==(const ShortString& a, const ShortString& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.view() == b; }

 private:
  std::uint8_t length_ = 0;  // number of valid characters, 0..255
  char chars_[kCapacity]{};  // characters 0..length_-1; the rest is unspecified
};

}  // namespace kolt
