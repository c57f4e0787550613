// What the process settles for itself before it looks at its arguments: the
// signals that would end it without a line, the time zone of its log line,
// and the CPU budget that ends any run, whatever the document and the
// caller.
#pragma once

#include <cstddef>
#include <cstdint>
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

inline constexpr unsigned kCpuBudgetSeconds = 30;
// The kernel ends the process this much CPU time later, should the line
// not be written.
inline constexpr unsigned kCpuBackstopSeconds = 2;

// Ends the process once it has used its CPU budget over all its threads:
// one log line "Error generating thumbnail: CPU time exceeds the limit of N
// s" and exit status 1. N is kCpuBudgetSeconds, or less where the caller's
// own limit is lower. Call once, after settleTimeZone: the line's local time
// is the time then with the UTC offset in force now. Returns N, or 0 when
// no limit could be set.
unsigned limitCpuTime();

// "YYYY/MM/DD hh:mm:ss " for `utc` seconds since the epoch moved by `offset`
// seconds, as formatLogLine writes it, into `out`, which holds at least
// kStampBytes; returns its length. Async-signal-safe.
inline constexpr size_t kStampBytes = 40;
size_t formatStamp(int64_t utc, int64_t offset, char* out);

}  // namespace ostrel::cli
