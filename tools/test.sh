#!/usr/bin/env bash
# Installs what the build needs, builds everything warning-clean and runs
# every test (unit, end-to-end and fuzz-corpus replays).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_WERROR=ON ${CMAKE_EXTRA_ARGS:-}
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
