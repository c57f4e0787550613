#include "startup.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace ostrel::cli
