// SPDX-License-Identifier: MIT
#include "platform/core_count.h"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace kolt {
namespace {

// Turns the text of a cgroup CPU quota into a core count. Both public functions trim their fields,
// parse them with Number and leave the arithmetic to CoresOf. 0 means no limit throughout, so text
// that does not parse, such as "max", ends there too.
constexpr std::string_view kSpace = " \t\r\n";

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A whole decimal number, sign allowed, nothing else; false otherwise.
bool Number(std::string_view text, std::int64_t& value) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && at == end;
}

unsigned CoresOf(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  // Rounds up, so 150000 / 100000 gives 2; testing the remainder avoids the overflow that adding
  // period - 1 first could cause.
  const std::int64_t cores = quota / period + (quota % period != 0 ? 1 : 0);
  return cores > 0xFFFF ? 0xFFFFu : static_cast<unsigned>(cores);
}

}  // namespace

unsigned CoresOfCpuMax(std::string_view text) {
  text = Trimmed(text);
  const std::size_t gap = text.find_first_of(kSpace);
  if (gap == std::string_view::npos) return 0;
  std::int64_t quota = 0, period = 0;
  // The second field is trimmed again because from_chars skips no leading space; a third field
  // makes Number fail.
  if (!Number(text.substr(0, gap), quota) || !Number(Trimmed(text.substr(gap)), period)) return 0;
  return CoresOf(quota, period);
}

unsigned CoresOfCfsQuota(std::string_view quota, std::string_view period) {
  std::int64_t q = 0, p = 0;
  if (!Number(Trimmed(quota), q) || !Number(Trimmed(period), p)) return 0;
  return CoresOf(q, p);
}

}  // namespace kolt
