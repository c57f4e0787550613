#include "startup.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <string_view>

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

}  // namespace ostrel::cli
