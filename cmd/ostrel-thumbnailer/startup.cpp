#include "startup.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "driver.hpp"

namespace ostrel::cli {

void ignoreWriteSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

ZoneFiles zoneFiles(const char* tz, const char* tzdir) {
  std::string_view name = tz == nullptr ? "/etc/localtime" : *tz == '\0' ? "Universal" : tz;
  if (name.starts_with(':')) name.remove_prefix(1);
  const std::string folder = tzdir != nullptr && *tzdir != '\0' ? tzdir : "/usr/share/zoneinfo";
  ZoneFiles files;
  if (!name.empty()) files.zone = name.starts_with('/') ? std::string(name) : folder + "/" + std::string(name);
  files.rules = folder + "/posixrules";
  return files;
}

namespace {

// A missing or unreadable file fails tzset's open at once; a directory or a
// regular file is read to its end. Anything else may never end.
bool readsToAnEnd(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

bool zoneSettles() {
  const ZoneFiles files = zoneFiles(std::getenv("TZ"), std::getenv("TZDIR"));
  return readsToAnEnd(files.zone) && readsToAnEnd(files.rules);
}

}  // namespace

void settleTimeZone() {
  if (!zoneSettles()) {
    unsetenv("TZ");
    unsetenv("TZDIR");
    // A POSIX rule without daylight saving time: no dates to look up.
    if (!zoneSettles()) setenv("TZ", "UTC0", 1);
  }
  tzset();
}

namespace {

// Digits of `value` into `out`, at least `width` of them; returns the count.
size_t putNumber(uint64_t value, size_t width, char* out) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  size_t at = 0;
  for (; width > n; --width) out[at++] = '0';
  while (n > 0) out[at++] = digits[--n];
  return at;
}

}  // namespace

size_t formatStamp(int64_t utc, int64_t offset, char* out) {
  // Days and seconds of the day, then the civil date of the proleptic
  // Gregorian calendar from the day count (Howard Hinnant's algorithm:
  // eras of 400 years from 0000-03-01, years of March to February).
  const int64_t t = utc + offset;
  int64_t days = t / 86400;
  int64_t second = t % 86400;
  if (second < 0) {
    second += 86400;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  size_t at = 0;
  // As "%04lld" writes it: the sign counts in the width.
  if (year < 0) out[at++] = '-';
  at += putNumber(static_cast<uint64_t>(year < 0 ? -year : year), year < 0 ? 3 : 4, out + at);
  out[at++] = '/';
  at += putNumber(static_cast<uint64_t>(month), 2, out + at);
  out[at++] = '/';
  at += putNumber(static_cast<uint64_t>(day), 2, out + at);
  out[at++] = ' ';
  at += putNumber(static_cast<uint64_t>(second / 3600), 2, out + at);
  out[at++] = ':';
  at += putNumber(static_cast<uint64_t>(second / 60 % 60), 2, out + at);
  out[at++] = ':';
  at += putNumber(static_cast<uint64_t>(second % 60), 2, out + at);
  out[at++] = ' ';
  return at;
}

namespace {

// Set once by limitCpuTime, before the handler is installed.
int64_t utcOffset = 0;
char lineTail[96];
size_t lineTailLength = 0;

// Runs on whichever thread the kernel picks, at any point of the run: only
// async-signal-safe calls, one write, and the process ends at once.
void onCpuLimit(int) {
  // The run is already writing its one line and ending.
  if (!claimLogLine()) return;
  char line[kStampBytes + sizeof lineTail];
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const size_t stamp = formatStamp(now.tv_sec, utcOffset, line);
  std::memcpy(line + stamp, lineTail, lineTailLength);
  [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, line, stamp + lineTailLength);
  _exit(1);
}

}  // namespace

unsigned limitCpuTime() {
  rlimit limit{};
  if (getrlimit(RLIMIT_CPU, &limit) != 0) return 0;
  // A lower limit of the caller's stays; the budget is never raised above it.
  const rlim_t hard = std::min<rlim_t>(limit.rlim_max, kCpuBudgetSeconds + kCpuBackstopSeconds);
  rlim_t soft = std::min<rlim_t>(limit.rlim_cur, kCpuBudgetSeconds);
  // At the hard limit the kernel kills the process before the handler runs.
  if (soft >= hard && hard > 1) soft = hard - 1;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  utcOffset = local.tm_gmtoff;
  const int length = std::snprintf(lineTail, sizeof lineTail,
                                   "Error generating thumbnail: CPU time exceeds the limit of "
                                   "%llu s\n",
                                   static_cast<unsigned long long>(soft));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof lineTail) return 0;
  lineTailLength = static_cast<size_t>(length);

  struct sigaction action {};
  action.sa_handler = onCpuLimit;
  sigfillset(&action.sa_mask);
  if (sigaction(SIGXCPU, &action, nullptr) != 0) return 0;
  limit.rlim_cur = soft;
  limit.rlim_max = hard;
  if (setrlimit(RLIMIT_CPU, &limit) != 0) return 0;
  return static_cast<unsigned>(soft);
}

}  // namespace ostrel::cli
