/*
 * Builds the text a run shows on standard error and puts it there. ProgressLine and SummaryLine
 * only format; Screen adds the terminal control, with drawn_ telling whether a progress line
 * stands on the cursor's row and drawnAt_ when it was last drawn. Because progress() ends without
 * a newline, line() and clear() erase that row before other text takes its place.
 */
#include "progress.hpp"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace ostrel::batch {
namespace {

// Rounds before splitting, so 59.6 becomes 1:00 rather than 0:60; a negative time counts as 0.
// 3725 gives 1:02:05.
std::string clock(double seconds) {
  const auto s = static_cast<uint64_t>(std::lround(std::fmax(seconds, 0)));
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", s / 3600,
                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(s / 60),
                  static_cast<unsigned>(s % 60));
  }
  return text;
}

}  // namespace

std::string ProgressLine(uint64_t done, uint64_t total, double seconds) {
  char text[160];
  std::snprintf(text, sizeof text, "%" PRIu64 "/%" PRIu64 " files", done, total);
  std::string line = text;
  if (done > 0 && seconds > 0.2) {
    // 412 of 1000 after 3 s: 137.3/s, and 588 / 137.33 = 4.28 s, shown as 0:04. `done` must not
    // exceed `total`, since the unsigned difference would wrap.
    const double rate = static_cast<double>(done) / seconds;
    std::snprintf(text, sizeof text, "  %.1f/s  %s left", rate,
                  clock(static_cast<double>(total - done) / rate).c_str());
    line += text;
  }
  return line;
}

std::string SummaryLine(const Tally& tally, double seconds, bool dryRun) {
  const uint64_t files = tally.made + tally.already + tally.notDocuments + tally.failed;
  char text[256];
  std::snprintf(text, sizeof text,
                "%" PRIu64 " files in %.1f s: %" PRIu64 " %s, %" PRIu64 " already there, %" PRIu64
                " not documents, %" PRIu64 " failed",
                files, seconds, tally.made, dryRun ? "to make" : "made", tally.already, tally.notDocuments, tally.failed);
  return text;
}

void Screen::write(std::string_view text) {
  while (!text.empty()) {
    // A short write goes on with the rest; an error other than EINTR drops what remains, and the
    // caller is not told.
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Screen::line(std::string_view text) {
  std::string out = terminal_ && drawn_ ? "\r\033[K" : "";
  out += text;
  out += '\n';
  write(out);
  drawn_ = false;
  drawnAt_ = -1;  // redrawn at the next progress()
}

void Screen::progress(uint64_t done, uint64_t total, double seconds, bool now) {
  if (!terminal_) return;
  if (!now && drawnAt_ >= 0 && seconds - drawnAt_ < 0.1) return;
  // One line, cut to the terminal's usual width so that it never wraps.
  std::string text = ProgressLine(done, total, seconds);
  if (text.size() > 79) text.resize(79);
  write("\r\033[K" + text);
  drawn_ = true;
  drawnAt_ = seconds;
}

void Screen::clear() {
  if (terminal_ && drawn_) write("\r\033[K");
  drawn_ = false;
}

}  // namespace ostrel::batch
