// What the user sees: failures as they happen, a progress line on a
// terminal, the summary at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::batch {

struct Tally {
  uint64_t made = 0;
  uint64_t already = 0;      // a thumbnail was there
  uint64_t notDocuments = 0; // files that are no documents, links passed over
  uint64_t failed = 0;
};

// "  412/1000 files  137.2/s  0:04 left" for `done` of `total` files after
// `seconds`; the rate and the time left only once there is a rate.
std::string ProgressLine(uint64_t done, uint64_t total, double seconds);

// "1000 files in 7.3 s: 980 made, 10 already there, 8 not documents, 2 failed";
// "to make" in place of "made" for a dry run.
std::string SummaryLine(const Tally& tally, double seconds, bool dryRun);

class Screen {
 public:
  // `terminal`: standard error is one, and the progress line is drawn.
  explicit Screen(bool terminal) : terminal_(terminal) {}

  // A line of its own (a failure), above the progress line.
  void line(std::string_view text);
  // Redraws the progress line, at most ten times a second unless `now`.
  void progress(uint64_t done, uint64_t total, double seconds, bool now = false);
  // Takes the progress line away.
  void clear();
  bool terminal() const { return terminal_; }

 private:
  void write(std::string_view text);
  bool terminal_;
  bool drawn_ = false;
  double drawnAt_ = -1;
};

}  // namespace ostrel::batch
