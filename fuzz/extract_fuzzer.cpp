// Whole extraction of a document of either kind onto a small canvas, with
// the workers and box the selector picks (ExtractChoice).
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "extract_run.hpp"
#include "selector.hpp"
#include "target.hpp"

std::string ostrel::fuzz::Run(std::span<const uint8_t> input) {
  const auto split = Split<ExtractChoice::kBytes>::Of(input);
  if (!split) return "skipped";
  const ExtractChoice c = ExtractChoice::From(split->select);
  return ExtractOnce(split->rest, c.width, c.height, {.workers = c.workers, .minThreadWork = 0});
}
