// What every fuzz target defines: Run, called by libFuzzer's entry point
// (fuzzer_main.cpp) in the fuzz build and by the replay program
// (replay_main.cpp) in the ordinary builds. A broken promise traps; the
// outcome lets kept inputs be replayed against the one they must give.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ostrel::fuzz {

// "ok", or the reason the input was refused; "skipped" for inputs too short
// to hold the target's selector bytes.
std::string Run(std::span<const uint8_t> input);

// A broken promise: a finding.
inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace ostrel::fuzz
