#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-16, libc++, ASan+UBSan) and runs each
# named target for a fixed time on its seeds; fails on any finding.
#   tools/fuzz.sh SECONDS [TARGET...]   (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-build/fuzz}
san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DOSTREL_BUILD_FUZZ=ON -DOSTREL_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="-stdlib=libc++ $san" \
  -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++ -fsanitize=address,undefined -lc++abi" >/dev/null
cmake --build "$build"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzzer.cpp; do t=$(basename "$f" _fuzzer.cpp); targets+=("$t"); done
fi
for t in "${targets[@]}"; do
  corpus=$(mktemp -d)
  mkdir -p "fuzz/seeds/$t" "fuzz/regressions/$t"
  echo "fuzzing $t for ${seconds}s"
  # New inputs go to a scratch corpus; crashers land in fuzz/regressions/$t.
  "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="fuzz/regressions/$t/" -print_final_stats=1 \
    "$corpus" "fuzz/seeds/$t" 2>&1 | tail -n 12
  rm -rf "$corpus"
done
