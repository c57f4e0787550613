/*
 * Turns the size argument into numbers and the run's outcome into one log line. splitSize cuts the
 * text and parseDecimal reads one piece at a time; how many pieces and which values make sense is
 * left to the caller. logLine claims the line before formatting it, through a process-wide flag
 * that is never cleared.
 */
#include "driver.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::cli {

std::vector<std::string_view> splitSize(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t x = text.find('x', start);
    if (x == std::string_view::npos) {
      // Also reached with nothing left, so "128x" gives "128" and an empty piece. The pieces point
      // into the caller's text.
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, x - start));
    start = x + 1;
  }
}

std::optional<int64_t> parseDecimal(std::string_view piece) {
  bool negative = false;
  if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
    negative = piece[0] == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return std::nullopt;
  // Accumulate the magnitude; the negative range reaches one further.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, so nothing wraps: with a limit of 9223372036854775807, the value
    // 922337203685477580 still takes a 7 but not an 8.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // A magnitude of 2^63 has no positive int64_t, so one comes off before the negation and another
  // after; zero is apart because value - 1 would wrap.
  if (negative) return value == 0 ? 0 : -static_cast<int64_t>(value - 1) - 1;
  return static_cast<int64_t>(value);
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  path = path.substr(0, end + 1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string formatLogLine(const std::tm& local, std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04lld/%02d/%02d %02d:%02d:%02d ",
                static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(stamp);
  line += message;
  if (line.back() != '\n') line += '\n';
  return line;
}

bool claimLogLine() {
  static std::atomic<bool> claimed{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "claimed from a signal handler");
  // Swap and test are one step, so two threads cannot both claim.
  return !claimed.exchange(true);
}

void logLine(std::string_view message) {
  if (!claimLogLine()) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = formatLogLine(local, message);
  // One write so the line is never split; its outcome changes nothing.
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace ostrel::cli
