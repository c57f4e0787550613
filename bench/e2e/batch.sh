#!/usr/bin/env bash
# Thumbnails a folder of a few hundred documents of varied kinds and sizes
# (make_batch.py) at 256x256 through `xargs -P 2`, every core busy, as a
# user thumbnailing a folder would, with our build and with OLD, in
# alternating rounds so that a change in the machine's load falls on both.
# Prints each round's wall and CPU (user + system) time, then the medians.
#   OLD=PATH [ROUNDS=N] [JOBS=N] [SIZE=WxH] [REALWORLD=DIR] [DOCS=DIR] bench/e2e/batch.sh [PATH_TO_OSTREL_THUMBNAILER]
# REALWORLD (by default ../shared/realworld beside the project, when there)
# adds its TIFFs as documents; DOCS=DIR takes the documents of an earlier
# `make_batch.py DIR` instead of making them. Needs python3-pil, libtiff-tools and time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ours=${1:-$here/../../build/release/cmd/ostrel-thumbnailer/ostrel-thumbnailer}
old=${OLD:?OLD names the build to compare with}
rounds=${ROUNDS:-5}
jobs=${JOBS:-2}
size=${SIZE:-256x256}
realworld=${REALWORLD:-$here/../../../shared/realworld}
[ -d "$realworld" ] || realworld=
for bin in "$ours" "$old"; do
  [ -x "$bin" ] || { echo "no ostrel-thumbnailer at $bin" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
if [ -n "${DOCS:-}" ]; then
  ln -s "$(cd "$DOCS" && pwd)" "$work/docs"
else
  mkdir "$work/docs"
  (cd "$here" && /usr/bin/python3 make_batch.py "$work/docs" $realworld)
fi
echo "$(ls "$work/docs" | wc -l) documents, $size, xargs -P $jobs"

# One pass over every document; appends "wall cpu" in seconds to $2.
batch() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" sh -c '
    cd "$2/docs" && ls | xargs -P "$3" -I{} "$1" {} "$2/out/{}.png" "$4" 2>/dev/null' \
    sh "$1" "$work" "$jobs" "$size" || echo "$1: some documents failed" >&2
  # The last line: GNU time puts a failure's status before it.
  tail -1 "$work/time" | awk '{ printf "%s %.2f\n", $1, $2 + $3 }' >> "$2"
}

batch "$ours" /dev/null  # warm-up: the documents into the page cache
printf '%-6s %10s %10s %10s %10s\n' round ours_s old_s ours_cpu old_cpu
for round in $(seq 1 "$rounds"); do
  # Alternate which goes first.
  if [ $((round % 2)) -eq 1 ]; then
    batch "$ours" "$work/ours"; batch "$old" "$work/old"
  else
    batch "$old" "$work/old"; batch "$ours" "$work/ours"
  fi
  read -r ow oc < <(tail -1 "$work/ours")
  read -r lw lc < <(tail -1 "$work/old")
  printf '%-6s %10s %10s %10s %10s\n' "$round" "$ow" "$lw" "$oc" "$lc"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-6s %10s %10s %10s %10s\n' median \
  "$(cut -d' ' -f1 "$work/ours" | median)" "$(cut -d' ' -f1 "$work/old" | median)" \
  "$(cut -d' ' -f2 "$work/ours" | median)" "$(cut -d' ' -f2 "$work/old" | median)"
