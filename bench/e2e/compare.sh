#!/usr/bin/env bash
# Thumbnails the same previews with ostrel-thumbnailer, vipsthumbnail and
# ImageMagick's convert at 128x128, 256x256 and 1024x1024, and prints the
# median wall time of each and the peers' times as multiples of ours (above
# 1: we are faster).
#   bench/e2e/compare.sh [PATH_TO_OSTREL_THUMBNAILER] [RUNS]
# Needs hyperfine, libvips-tools and imagemagick (tools/install-deps.sh
# tools/packages-bench.txt) and python3-pil for the previews.
# /usr/bin/convert is named explicitly.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ours=${1:-$here/../../build/release/cmd/ostrel-thumbnailer/ostrel-thumbnailer}
runs=${2:-15}
[ -x "$ours" ] || { echo "no ostrel-thumbnailer at $ours (build it or pass its path)" >&2; exit 1; }
ours=$(cd "$(dirname "$ours")" && pwd)/$(basename "$ours")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/make_previews.py" "$work"

printf '%-22s %-10s %10s %10s %10s %9s %9s\n' preview size ours_ms vips_ms convert_ms vips/ours convert/ours
for doc in "$work"/preview-*.doc; do
  tif=${doc%.doc}.tif
  name=$(basename "${doc%.doc}")
  for size in 128x128 256x256 1024x1024; do
    json=$work/$name-$size.json
    hyperfine --style none --warmup 2 --runs "$runs" --export-json "$json" \
      -n ours "$ours $doc $work/ours.png $size" \
      -n vips "vipsthumbnail $tif -s $size -o $work/vips.png" \
      -n convert "/usr/bin/convert $tif -resize $size -background white -gravity center -extent $size $work/convert.png" \
      >/dev/null
    /usr/bin/python3 - "$json" "$name" "$size" <<'PY'
import json, statistics, sys
results = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
o, v, c = results["ours"], results["vips"], results["convert"]
print(f"{sys.argv[2]:<22} {sys.argv[3]:<10} {o*1000:10.1f} {v*1000:10.1f} {c*1000:10.1f} {v/o:9.2f} {c/o:9.2f}")
PY
  done
done
