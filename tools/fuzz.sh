#!/usr/bin/env bash
# Installs clang with its libc++ (tools/packages-fuzz.txt), builds the
# libFuzzer targets (ASan+UBSan) and runs each named target for a fixed time
# on its seeds; fails on any finding.
#   tools/fuzz.sh SECONDS [TARGET...]   (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh

# The list names the clang the targets are tested with. Where that is not
# packaged, the newest clang packaged together with its libc++ serves.
named=$(sed -n 's/^clang-\([0-9]\+\)$/\1/p' tools/packages-fuzz.txt)
llvm_list() { sed -e 's/#.*//' -e "s/-$named\b/-$1/" tools/packages-fuzz.txt; }
packaged() {
  local p
  for p in $(llvm_list "$1"); do
    [[ $(apt-cache policy "$p" 2>/dev/null) =~ Candidate:\ [^\(] ]] || return 1
  done
}
pick_llvm() {
  local v
  for v in "$named" $(apt-cache pkgnames clang- | sed -n 's/^clang-\([0-9]\+\)$/\1/p' | sort -rn); do
    packaged "$v" && { echo "$v"; return; }
  done
  return 1
}
llvm=$(pick_llvm) || { apt_get update && llvm=$(pick_llvm); } ||
  { echo "fuzz: no clang with its libc++ is packaged here" >&2; exit 1; }
install_lists <(llvm_list "$llvm")
# The sanitizers symbolise reports with the llvm-symbolizer of the clang
# that built the targets, not whatever one PATH offers.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-$llvm/bin/llvm-symbolizer
export UBSAN_SYMBOLIZER_PATH=$ASAN_SYMBOLIZER_PATH
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-build/fuzz}
san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="clang-$llvm" -DCMAKE_CXX_COMPILER="clang++-$llvm" \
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
