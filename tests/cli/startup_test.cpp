#include "startup.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "driver.hpp"

namespace ostrel::cli {
namespace {

// The files tzset would open, by the C library's rules; a wrong one here
// would let a FIFO through to tzset, or ignore a usable TZ.
TEST(ZoneFiles, WhatTzsetReads) {
  struct Case {
    const char* tz;
    const char* tzdir;
    std::string zone, rules;
  };
  const std::string system = "/usr/share/zoneinfo";
  const Case cases[] = {
      {nullptr, nullptr, "/etc/localtime", system + "/posixrules"},
      {"", nullptr, system + "/Universal", system + "/posixrules"},
      {":", nullptr, "", system + "/posixrules"},
      {"Europe/Paris", nullptr, system + "/Europe/Paris", system + "/posixrules"},
      {":Europe/Paris", "", system + "/Europe/Paris", system + "/posixrules"},
      {"/tmp/zone", "/zones", "/tmp/zone", "/zones/posixrules"},
      {":/tmp/zone", nullptr, "/tmp/zone", system + "/posixrules"},
      {"EST5EDT", "/zones", "/zones/EST5EDT", "/zones/posixrules"},
      {"::x", nullptr, system + "/:x", system + "/posixrules"},
      {nullptr, "/zones", "/etc/localtime", "/zones/posixrules"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz ? c.tz : "(unset)") + " in " + (c.tzdir ? c.tzdir : "(unset)"));
    const ZoneFiles files = zoneFiles(c.tz, c.tzdir);
    EXPECT_EQ(files.zone, c.zone);
    EXPECT_EQ(files.rules, c.rules);
  }
}

// The CPU limit's line is stamped without the C library's calendar, which a
// signal handler may not call; it must read as formatLogLine's does, with
// gmtime's calendar as the oracle: leap days, century rules, year ends,
// offsets either way and across the epoch.
TEST(FormatStamp, ReadsAsTheLogLine) {
  struct Case {
    int64_t utc, offset;
  };
  const Case cases[] = {
      {0, 0},
      {0, -1},
      {-86400 * 365, 0},
      {951782400, 0},         // 2000-02-29
      {951868799, 0},         // 2000-02-29 23:59:59
      {4107542399, 0},        // 2100-02-28 23:59:59, no leap day in 2100
      {4107542400, 0},
      {1798761599, 1},        // 2026-12-31 23:59:59 plus a second
      {1798761600, -3600},
      {1798761600, 14 * 3600},
      {1798761600, -12 * 3600},
      {1767225600 + 12345, 19800},  // India, half an hour
      {253402300799, 0},      // 9999-12-31 23:59:59
      {253402300800, 0},      // 10000: more than four digits
      {-62167219200, 0},      // 0000-01-01
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.utc) + " + " + std::to_string(c.offset));
    const std::time_t shifted = static_cast<std::time_t>(c.utc + c.offset);
    std::tm t{};
    ASSERT_NE(gmtime_r(&shifted, &t), nullptr);
    char stamp[kStampBytes];
    const size_t n = formatStamp(c.utc, c.offset, stamp);
    EXPECT_EQ(std::string(stamp, n) + "m\n", formatLogLine(t, "m"));
  }
}

}  // namespace
}  // namespace ostrel::cli
