#!/usr/bin/env bash
# Installs what the build needs, builds everything warning-clean and runs
# every test (unit, end-to-end and fuzz-corpus replays).
#   tools/test.sh [PRESET]   (default: release; CI also runs asan-ubsan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
tools/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
