// SPDX-License-Identifier: MIT
// A run's LocalZone gives every DOS time the instant the host's own
// conversion gives it, in zones with and without summer time: the hour
// that is skipped, the hour that comes twice, days a month lacks (carried
// over as the host carries them) and the ends of the DOS range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/dos_services.h"

namespace kolt {
namespace {

constexpr std::uint32_t Dos(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi,
                            unsigned s) {
  return ((y - 1980) << 9 | mo << 5 | d) << 16 | (h << 11 | mi << 5 | s / 2);
}

void ExpectSameAsTheHost(const std::string& zone) {
  const std::uint32_t times[] = {
      Dos(1980, 1, 1, 0, 0, 0),    Dos(2107, 12, 31, 23, 59, 58), Dos(1996, 1, 1, 12, 0, 0),
      Dos(2021, 7, 15, 8, 30, 10), Dos(2021, 3, 28, 1, 59, 58),   Dos(2021, 3, 28, 2, 30, 0),
      Dos(2021, 3, 28, 3, 0, 0),   Dos(2021, 10, 31, 2, 30, 0),   Dos(2021, 10, 31, 3, 0, 0),
      Dos(2021, 3, 14, 2, 30, 0),  Dos(2021, 11, 7, 1, 30, 0),    Dos(2021, 4, 4, 1, 45, 0),
      Dos(2021, 10, 3, 2, 15, 0),  Dos(2024, 2, 29, 23, 59, 58),  Dos(2023, 2, 29, 10, 0, 0),
      Dos(2023, 2, 31, 10, 0, 0),  Dos(2023, 4, 31, 0, 0, 0),     Dos(2023, 0, 10, 0, 0, 0),
      Dos(2023, 13, 10, 0, 0, 0),  Dos(2023, 5, 0, 0, 0, 0),      Dos(2023, 5, 5, 24, 0, 0),
      Dos(2023, 5, 5, 23, 60, 0),  Dos(2023, 5, 5, 23, 59, 62),   Dos(2038, 1, 19, 3, 14, 8),
  };
  const LocalZone local;
  for (std::uint32_t t : times) {
    EXPECT_EQ(local.UnixFrom(t), UnixFromDosDateTime(t))
        << zone << ", DOS time 0x" << std::hex << t;
  }
}

TEST(LocalZone, GivesTheHostsInstantForEveryTime) {
  ExpectSameAsTheHost("the host's zone");
#ifndef _WIN32
  const char* was = std::getenv("TZ");
  const std::optional<std::string> old = was ? std::optional<std::string>(was) : std::nullopt;
  // Rules spelled out, so no zone database is needed: central Europe, the
  // US east coast, a half-hour shift south of the equator, and none.
  for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                           "LHST-10:30LHDT-11,M10.1.0,M4.1.0", "UTC0", "JST-9"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    ExpectSameAsTheHost(zone);
  }
  if (old) {
    ::setenv("TZ", old->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
#endif
}

}  // namespace
}  // namespace kolt
