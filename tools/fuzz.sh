#!/usr/bin/env bash
# Installs clang with its libc++ (tools/packages-fuzz.txt), builds the
# libFuzzer targets (ASan+UBSan) and runs each named target for a fixed time,
# starting from its kept corpus (fuzz/corpus/TARGET) and seeds; fails on any
# finding, printing it in hex when small. Targets named *_slow look for
# inputs that cost too much: they are built without sanitizers (in
# build/fuzz-slow) and a unit past a tight time-out or memory limit is a
# finding.
#   tools/fuzz.sh SECONDS [TARGET...]   (default: every target)
# With FUZZ_KEEP=1 the units a run adds are merged into the kept corpus,
# which is minimised again (libFuzzer's -merge=1) on the way. With
# FUZZ_FORK=N a target runs in N processes and goes on past its findings,
# collecting them all; the run still fails if there were any.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh

# The list names the clang the targets are tested with. Where that is not
# packaged, the newest clang packaged together with its libc++ serves.
named=$(sed -n 's/^clang-\([0-9]\+\)$/\1/p' tools/packages-fuzz.txt)
llvm_list() { sed -e 's/#.*//' -e "s/-$named\b/-$1/" tools/packages-fuzz.txt; }
llvm_packaged() {
  local p
  for p in $(llvm_list "$1"); do packaged "$p" || return 1; done
}
pick_llvm() {
  local v
  for v in "$named" $(apt-cache pkgnames clang- | sed -n 's/^clang-\([0-9]\+\)$/\1/p' | sort -rn); do
    llvm_packaged "$v" && { echo "$v"; return; }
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
# The cost targets: the shipped optimisation, coverage alone, so that a
# unit takes about the time the program would.
slow_build=${FUZZ_SLOW_BUILD_DIR:-build/fuzz-slow}
slow_targets=()
for t in "${targets[@]}"; do [[ $t == *_slow ]] && slow_targets+=("${t}_fuzzer"); done
if [ ${#slow_targets[@]} -gt 0 ]; then
  cmake -S . -B "$slow_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="clang-$llvm" -DCMAKE_CXX_COMPILER="clang++-$llvm" \
    -DOSTREL_BUILD_FUZZ=ON -DOSTREL_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-stdlib=libc++ -fsanitize=fuzzer-no-link" \
    -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++ -lc++abi" >/dev/null
  cmake --build "$slow_build" --target "${slow_targets[@]}"
fi
failed=0
for t in "${targets[@]}"; do
  fuzzer="$build/fuzz/${t}_fuzzer"
  findings="$build/findings/$t"
  # Sanitized targets: generous limits, since a unit's time and memory
  # there say little. Cost targets: every document the limits admit ends
  # within 1 s of CPU at boxes up to 1024 x 1024, and the coverage counters
  # cost little beside it. libFuzzer looks at the running unit once a
  # second, so a time-out of 1 s catches every unit past 2 s and some past
  # 1 s (one of 2 s lets units of up to 4 s through). Memory stays far
  # below the limit whatever the document declares: about the record, the
  # intermediate raster and 16 MiB.
  limits=(-timeout=10 -rss_limit_mb=4096)
  if [[ $t == *_slow ]]; then
    fuzzer="$slow_build/fuzz/${t}_fuzzer"
    findings="$slow_build/findings/$t"
    limits=(-timeout="${FUZZ_SLOW_TIMEOUT:-1}" -rss_limit_mb=1024)
  fi
  # The inputs that once failed are replayed by CTest, not mutated here:
  # some are slow on purpose.
  inputs=("fuzz/corpus/$t" "fuzz/seeds/$t")
  mkdir -p "${inputs[@]}"
  # libFuzzer cuts inputs to 1 MiB unless told the longest.
  longest=$(find "${inputs[@]}" -type f -printf '%s\n' | sort -n | tail -n 1)
  # Cost targets get room for a compressed member to expand.
  least=4096
  [[ $t == *_slow ]] && least=16384
  max_len=$(( ${longest:-0} > least ? longest : least ))
  # New units go to a scratch corpus; what fails, to build/.../findings.
  scratch=$(mktemp -d)
  rm -rf "$findings" && mkdir -p "$findings"
  fork=()
  if [ "${FUZZ_FORK:-0}" -gt 0 ]; then
    fork=(-fork="$FUZZ_FORK" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  echo "fuzzing $t for ${seconds}s"
  status=0
  "$fuzzer" -max_total_time="$seconds" "${limits[@]}" "${fork[@]}" -max_len="$max_len" \
    -artifact_prefix="$findings/" -print_final_stats=1 \
    "$scratch" "${inputs[@]}" >"$findings/log" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::number_of_executed_units|stat::average_exec_per_sec)' "$findings/log" || true
  # A run that went on past its findings may still end well.
  if [ "$status" -eq 0 ] && compgen -G "$findings/*-*" >/dev/null; then status=1; fi
  if [ "$status" -ne 0 ]; then
    failed=1
    tail -n 60 "$findings/log"
    # Small findings in the log, so that a run on a machine since gone can
    # be replayed: xxd -r -p turns the hex back into the input.
    for f in "$findings"/*-*; do
      [ -f "$f" ] || continue
      echo "finding $(basename "$f") ($(stat -c %s "$f") bytes)"
      if [ "$(stat -c %s "$f")" -le 65536 ]; then od -An -v -tx1 "$f" | tr -d ' \n' | fold -w 96; echo; fi
    done
  elif [ "${FUZZ_KEEP:-0}" = 1 ]; then
    merged=$(mktemp -d)
    "$fuzzer" -merge=1 -max_len="$max_len" "${limits[@]}" \
      "$merged" "fuzz/corpus/$t" "$scratch" >"$findings/merge.log" 2>&1
    rm -rf "fuzz/corpus/$t" && mv "$merged" "fuzz/corpus/$t"
    echo "kept corpus of $t: $(find "fuzz/corpus/$t" -type f | wc -l) units, $(du -sh "fuzz/corpus/$t" | cut -f1)"
  fi
  rm -rf "$scratch"
done
exit "$failed"
