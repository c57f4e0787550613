// Whole extraction as the program runs it, looking for cost rather than
// memory errors: the program's own limits, boxes up to 1024 x 1024 (the
// largest a desktop asks for; SlowChoice), and one worker, so that the
// fuzzer's per-unit time-out, which counts wall time, bounds CPU time.
// tools/fuzz.sh builds it without sanitizers and runs it with a time-out
// and a memory limit near what any document may cost: a unit past either
// is a finding.
#include <cstdint>

#include "extract_run.hpp"
#include "selector.hpp"
#include "target.hpp"

std::string ostrel::fuzz::Run(std::span<const uint8_t> input) {
  const auto split = Split<SlowChoice::kBytes>::Of(input);
  if (!split) return "skipped";
  const SlowChoice c = SlowChoice::From(split->select);
  return ExtractOnce(split->rest, c.width, c.height, {.workers = 1});
}
