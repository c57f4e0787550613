// The pieces of the command-line driver that do not touch files.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::cli {

// Splits at every 'x'; empty pieces count.
std::vector<std::string_view> splitSize(std::string_view text);

// An optional single sign and one or more ASCII digits, within the signed
// 64-bit range. Nothing else is accepted (no spaces, prefixes or points).
std::optional<int64_t> parseDecimal(std::string_view piece);

// The last component of a path after removing trailing slashes; "." for an
// empty path and "/" for a path of slashes only.
std::string baseName(std::string_view path);

// "YYYY/MM/DD hh:mm:ss message\n" for the given local time; no newline is
// added when the message already ends with one.
std::string formatLogLine(const std::tm& local, std::string_view message);

// A run writes one line: true for the first caller, which is to write it,
// false for every later one. Async-signal-safe.
bool claimLogLine();

// Writes one line, time-stamped with the local time, to standard error in a
// single write; nothing when the run's line is already claimed.
void logLine(std::string_view message);

}  // namespace ostrel::cli
