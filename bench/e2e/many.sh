#!/usr/bin/env bash
# Many small documents at once: 1,000 sample-like documents (make_many.py)
# at 256x256 through ostrel-thumbnailer-batch, through the shell recipe the
# README gave before it (recipe.sh, xargs -P on every core, a process of
# the single program per document), and, on the same previews as TIFF
# files, through vipsthumbnail and `gm mogrify` given every file in one
# call (gm-1: on one OpenMP thread). Commands take turns within each round, so that a change in the
# machine's load falls on all. Prints each round's wall and CPU (user +
# system) seconds, then the medians and documents per CPU-second; then the
# same for the real-world TIFFs of REALWORLD wrapped into documents
# (ostrel-thumbnailer-batch and the recipe, REPEAT copies of each).
#   [ROUNDS=N] [COUNT=N] [REALWORLD=DIR] [REPEAT=N] bench/e2e/many.sh [BUILD_DIR]
# Needs python3-pil, libvips-tools, graphicsmagick and time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/release}" && pwd)
batch=$build/cmd/ostrel-thumbnailer-batch/ostrel-thumbnailer-batch
single_dir=$build/cmd/ostrel-thumbnailer
rounds=${ROUNDS:-5}
count=${COUNT:-1000}
repeat=${REPEAT:-50}
realworld=${REALWORLD:-$here/../../../shared/realworld}
[ -d "$realworld" ] || realworld=
for bin in "$batch" "$single_dir/ostrel-thumbnailer"; do
  [ -x "$bin" ] || { echo "no $bin (build it or pass the build folder)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make_many.py" "$work" "$count" $realworld
if [ -n "$realworld" ]; then
  # Enough copies of the few real-world documents for a measurable run.
  mkdir "$work/rw/" "$work/rw/docs"
  for i in $(seq 1 "$repeat"); do
    for f in "$work/realworld"/*; do cp "$f" "$work/rw/docs/$i-$(basename "$f")"; done
  done
fi

# One timed command in folder $2 after clearing its outputs; appends
# "wall cpu" to $work/$1.
timed() {
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && rm -rf docs/*.png out && mkdir out)
  /usr/bin/time -f '%e %U %S' -o "$work/time" sh -c 'cd "$1" && shift && "$@" >/dev/null 2>&1' sh "$dir" "$@" ||
    echo "$name: failed" >&2
  tail -1 "$work/time" | awk '{ printf "%s %.2f\n", $1, $2 + $3 }' >>"$work/$name"
}
export PATH="$single_dir:$PATH"
run() {
  case $1 in
    batch) timed batch "$work" "$batch" docs ;;
    recipe) timed recipe "$work" sh "$here/recipe.sh" ;;
    vips) timed vips "$work" sh -c 'vipsthumbnail -s 256x256 -o "$PWD/out/%s.png" tiffs/*.tif' ;;
    gm) timed gm "$work" sh -c 'cd tiffs && gm mogrify -output-directory ../out -format png -resize 256x256 ./*.tif' ;;
    # GraphicsMagick's OpenMP threads wait spinning: on one thread it
    # spends a fraction of the CPU time.
    gm-1) timed gm-1 "$work" sh -c 'cd tiffs && OMP_NUM_THREADS=1 gm mogrify -output-directory ../out -format png -resize 256x256 ./*.tif' ;;
    rw-batch) timed rw-batch "$work/rw" "$batch" docs ;;
    rw-recipe) timed rw-recipe "$work/rw" sh "$here/recipe.sh" ;;
  esac
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
report() {
  local n=$1
  shift
  printf '%-10s %8s %8s %14s\n' command wall_s cpu_s docs/cpu_s
  for name in "$@"; do
    w=$(cut -d' ' -f1 "$work/$name" | median)
    c=$(cut -d' ' -f2 "$work/$name" | median)
    printf '%-10s %8s %8s %14s\n' "$name" "$w" "$c" "$(awk -v n="$n" -v c="$c" 'BEGIN { printf "%.0f", n / c }')"
  done
}

commands=(batch recipe vips gm gm-1)
for name in "${commands[@]}"; do run "$name"; : >"$work/$name"; done  # warm-up
for round in $(seq 1 "$rounds"); do
  # Each round starts with another command.
  for i in "${!commands[@]}"; do
    run "${commands[(i + round) % ${#commands[@]}]}"
  done
  printf 'round %s:' "$round"
  for name in "${commands[@]}"; do printf ' %s %s' "$name" "$(tail -1 "$work/$name")"; done
  echo
done
echo "$count documents at 256x256, $(nproc) processors"
report "$count" "${commands[@]}"

if [ -n "$realworld" ]; then
  docs=$(ls "$work/rw/docs" | wc -l)
  for name in rw-batch rw-recipe; do run "$name"; : >"$work/$name"; done
  for round in $(seq 1 "$rounds"); do
    if ((round % 2)); then run rw-batch; run rw-recipe; else run rw-recipe; run rw-batch; fi
  done
  echo "$docs real-world documents ($repeat copies each) at 256x256"
  report "$docs" rw-batch rw-recipe
fi
