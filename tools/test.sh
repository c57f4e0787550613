#!/usr/bin/env bash
# Installs what the build and the tests need (tools/packages.txt,
# tools/packages-test.txt), builds everything warning-clean and runs every
# test (unit, end-to-end and fuzz-corpus replays).
#   tools/test.sh [PRESET]   (default: release; CI also runs asan-ubsan)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
preset=${1:-release}
install_lists tools/packages-test.txt
# Tests on, whatever an earlier configure left in the cache; finding no
# tests is a failure, never a pass.
cmake --preset "$preset" -DOSTREL_BUILD_TESTS=ON
cmake --build --preset "$preset"
ctest --preset "$preset" --no-tests=error -j "$(nproc)"
