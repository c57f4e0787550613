#!/usr/bin/env bash
# Thumbnails the same previews with ostrel-thumbnailer, vipsthumbnail and
# ImageMagick's convert at 128x128, 256x256, 1024x1024 and 4096x4096, and
# prints the median wall time of each, the peers' times as multiples of ours
# (above 1: we are faster) and the peak resident memory of ours and vips
# (and of an old build, when given).
#   [OLD=PATH] [RUNS=N] [PREVIEWS=GLOB] [SIZES='256x256 ...'] bench/e2e/compare.sh [PATH_TO_OSTREL_THUMBNAILER] [RUNS]
# OLD names an earlier build of ostrel-thumbnailer to time beside ours (old/ours
# above 1: ours is faster). PREVIEWS picks previews by name, e.g.
# 'preview-6000x4000-*' or 'preview-16384x16384-*' (the memory cases), and
# SIZES the boxes. Every command runs once per round, round after round,
# so that a change in the machine's load falls on all of them alike.
# Peak memory ("Maximum resident set size" of /usr/bin/time -v) is measured in
# runs of its own. Needs hyperfine, libvips-tools, imagemagick and time
# (tools/install-deps.sh tools/packages-bench.txt), and python3-pil and
# libtiff-tools for the previews. /usr/bin/convert is named explicitly.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ours=${1:-$here/../../build/release/cmd/ostrel-thumbnailer/ostrel-thumbnailer}
runs=${RUNS:-${2:-15}}
old=${OLD:-}
previews=${PREVIEWS:-preview-*}
sizes=${SIZES:-128x128 256x256 1024x1024 4096x4096}
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
for bin in "$ours" ${old:+"$old"}; do
  [ -x "$bin" ] || { echo "no ostrel-thumbnailer at $bin (build it or pass its path)" >&2; exit 1; }
done
ours=$(absolute "$ours")
[ -z "$old" ] || old=$(absolute "$old")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/make_previews.py" "$work"

# Peak resident memory of one run, in MiB, whether or not the run succeeds.
peak_mib() {
  { /usr/bin/time -v "$@" 2>&1 >/dev/null || true; } |
    awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }'
}

header=(preview size ours_ms)
[ -z "$old" ] || header+=(old_ms)
header+=(vips_ms convert_ms vips/ours convert/ours)
[ -z "$old" ] || header+=(old/ours)
header+=(ours_MiB)
[ -z "$old" ] || header+=(old_MiB)
header+=(vips_MiB)
printf '%-38s %-10s' "${header[@]:0:2}"
printf ' %12s' "${header[@]:2}"
echo

shopt -s nullglob
for doc in "$work"/$previews.doc; do
  tif=${doc%.doc}.tif
  name=$(basename "${doc%.doc}")
  for size in $sizes; do
    commands=(-n ours "$ours $doc $work/ours.png $size")
    [ -z "$old" ] || commands+=(-n old "$old $doc $work/old.png $size")
    # A peer that cannot thumbnail the preview (convert's policy refuses
    # 16384-pixel sides; libtiff an LZW table that is never cleared) is left
    # out, and its columns show "-".
    vips="vipsthumbnail $tif -s $size -o $work/vips.png"
    convert="/usr/bin/convert $tif -resize $size -background white -gravity center -extent $size $work/convert.png"
    $vips >/dev/null 2>&1 && commands+=(-n vips "$vips")
    $convert >/dev/null 2>&1 && commands+=(-n convert "$convert")
    # One warm-up round, then `runs` rounds of one run of each command.
    for round in $(seq 0 "$runs"); do
      hyperfine --style none -N --runs 1 --export-json "$work/$name-$size-$round.json" "${commands[@]}" >/dev/null
    done
    rss=("$(peak_mib "$ours" "$doc" "$work/ours.png" "$size")")
    [ -z "$old" ] || rss+=("$(peak_mib "$old" "$doc" "$work/old.png" "$size")")
    rss+=("$(peak_mib vipsthumbnail "$tif" -s "$size" -o "$work/vips.png")")
    /usr/bin/python3 - "$work/$name-$size" "$runs" "$name" "$size" "${rss[@]}" <<'PY'
import collections, json, statistics, sys
prefix, runs, name, size, *rss = sys.argv[1:]
times = collections.defaultdict(list)
for r in range(1, int(runs) + 1):  # round 0 warms up
    for result in json.load(open(f"{prefix}-{r}.json"))["results"]:
        times[result["command"]] += result["times"]
t = {k: statistics.median(v) * 1000 for k, v in times.items()}
peers = ["vips", "convert"]
cells = [t["ours"]] + ([t["old"]] if "old" in t else []) + [t.get(p) for p in peers]
ratios = [t[p] / t["ours"] if p in t else None for p in peers] + ([t["old"] / t["ours"]] if "old" in t else [])
if "vips" not in t:
    rss[-1] = "-"
cell = lambda c, form: f" {'-':>12}" if c is None else f" {c:12{form}}"
print(f"{name:<38} {size:<10}" + "".join(cell(c, ".1f") for c in cells) +
      "".join(cell(r, ".2f") for r in ratios) + "".join(f" {m:>12}" for m in rss))
PY
  done
done
