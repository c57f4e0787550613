#!/usr/bin/env bash
# What a small thumbnail costs beside what starting a process costs: the
# sample document -> 128x128 and -> 256x256 against a dynamically linked C++
# hello-world (std::cerr << "hi", g++ -O2), all in one run. For each it
# prints the CPU time (task-clock: user + system over all threads), the wall
# time and the page faults, each the median over rounds of `perf stat -r N`
# means, and each as a multiple of the hello-world's.
#   [OLD=PATH] [ROUNDS=R] [RUNS=N] bench/e2e/startup.sh [PATH_TO_OSTREL_THUMBNAILER]
# OLD names an earlier build to measure beside ours. Commands take turns
# round after round, so that a change in the machine's load falls on all of
# them alike; say the load (uptime, printed first) beside the wall times.
# Needs perf (linux-perf) and g++.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ours=${1:-$here/../../build/release/cmd/ostrel-thumbnailer/ostrel-thumbnailer}
old=${OLD:-}
rounds=${ROUNDS:-5}
runs=${RUNS:-20}
sample=$here/../../samples/sample.ostrel
for bin in "$ours" ${old:+"$old"}; do
  [ -x "$bin" ] || { echo "no ostrel-thumbnailer at $bin (build it or pass its path)" >&2; exit 1; }
done
command -v perf >/dev/null || { echo "perf is not installed (linux-perf)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '#include <iostream>\nint main() { std::cerr << "hi"; }\n' >"$work/hello.cpp"
g++ -O2 -o "$work/hello" "$work/hello.cpp"

names=(hello)
commands=("$work/hello")
for size in 128x128 256x256; do
  names+=("ours-$size")
  commands+=("$ours $sample $work/ours.png $size")
  if [ -n "$old" ]; then
    names+=("old-$size")
    commands+=("$old $sample $work/old.png $size")
  fi
done

uptime
# One line a command and round: name, task-clock ms, page faults, wall ms.
for round in $(seq 0 "$rounds"); do
  for i in "${!names[@]}"; do
    # shellcheck disable=SC2086  # the command is split into its words
    perf stat -r "$runs" -e task-clock,page-faults ${commands[$i]} 2>&1 >/dev/null |
      awk -v name="${names[$i]}" -v round="$round" '
        / task-clock/ { cpu = $1 }
        / page-faults/ { gsub(",", "", $1); faults = $1 }
        /seconds time elapsed/ { wall = $1 * 1000 }
        END { if (round > 0) printf "%s %s %s %s\n", name, cpu, faults, wall }'
  done
done >"$work/rounds"
uptime

# Medians over the rounds (the first round warms the caches and is left out).
awk '
  { cpu[$1] = cpu[$1] " " $2; faults[$1] = faults[$1] " " $3; wall[$1] = wall[$1] " " $4
    if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
  function median(list,    v, k, i, j, t) {
    k = split(list, v, " ")
    for (i = 2; i <= k; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) {
      t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
  }
  END {
    printf "%-16s %9s %9s %9s %9s %9s %9s\n", "command", "cpu_ms", "wall_ms", "faults",
           "cpu/hi", "wall/hi", "faults/hi"
    hc = median(cpu["hello"]); hw = median(wall["hello"]); hf = median(faults["hello"])
    for (i = 1; i <= n; i++) {
      c = median(cpu[order[i]]); w = median(wall[order[i]]); f = median(faults[order[i]])
      printf "%-16s %9.2f %9.2f %9.0f %9.2f %9.2f %9.2f\n", order[i], c, w, f, c / hc, w / hw, f / hf
    }
  }' "$work/rounds"
