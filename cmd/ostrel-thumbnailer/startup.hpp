// What the process settles for itself before it looks at its arguments: the
// signals that would end it without a line and the time zone of its log
// line.
#pragma once

#include <string>

namespace ostrel::cli {

// SIGPIPE and SIGXFSZ ignored: a write to a pipe whose reader has gone, or
// past the caller's file size limit, then fails with EPIPE or EFBIG and is
// reported like any other write error, instead of ending the process
// without a line (and, for standard error, after a thumbnail it wrote whole).
void ignoreWriteSignals();

// The files tzset reads for TZ value `tz` and TZDIR value `tzdir` (nullptr
// when unset), by the C library's rules: the zone file (TZ unset:
// /etc/localtime; empty: "Universal"; a leading ':' dropped; a relative name
// under TZDIR, or /usr/share/zoneinfo when TZDIR is unset or empty; nothing
// for a name left empty), then "posixrules" in that folder, which a TZ rule
// with daylight saving time and no dates of its own takes the dates from.
struct ZoneFiles {
  std::string zone;  // empty: none
  std::string rules;
};
ZoneFiles zoneFiles(const char* tz, const char* tzdir);

// Loads the time zone of the log line (tzset). A file tzset would read that
// exists but is not a regular file (a FIFO, a device) could block it for
// ever: TZ and TZDIR are then ignored, for the system's zone, and where
// that too is not a regular file, UTC.
void settleTimeZone();

}  // namespace ostrel::cli
