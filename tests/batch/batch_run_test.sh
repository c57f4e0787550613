#!/usr/bin/env bash
# Runs ostrel-thumbnailer-batch on real folders: documents under awkward
# names, other files, pictures of the user's beside documents, links to
# files and folders, a broken document. Each thumbnail must be the single
# program's bytes, no file of the user's may change, no temporary file may
# stay, a second run must make nothing. Then --output, --cache, a time-out,
# an interruption, another account swapping files for links while the
# batch runs, --files0-from, --dry-run and the terminal's progress line.
#   batch_run_test.sh BATCH SINGLE SOURCE_DIR
set -euo pipefail
batch=$1
single=$2
src=$3
umask 022

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}
nl=$'\n'
esc=$'\e'

work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
sample=$src/samples/sample.ostrel
package=$src/samples/sample-package.ostrel
# What the single program makes of a document at a size.
expect() { "$single" "$1" "$work/expected.png" "${2:-256x256}" 2>/dev/null && cat "$work/expected.png"; }
expect "$sample" >"$work/sample.png"
expect "$package" >"$work/package.png"

# One line per entry: its path (quoted, so that a newline in a name stays
# on its line), type, mode, size, modification time and content or link
# target. A folder's time is left out: it changes when thumbnails appear.
listing() {
  find "$1" -mindepth 1 -print0 | LC_ALL=C sort -z | while IFS= read -r -d '' p; do
    printf '%q ' "${p#"$1"}"
    if [ -d "$p" ] && [ ! -h "$p" ]; then printf 'directory %s\n' "$(stat -c %a -- "$p")"
    elif [ -h "$p" ]; then printf 'link -> %s\n' "$(readlink -- "$p")"
    else printf '%s %s\n' "$(stat -c '%F %a %s %y' -- "$p")" "$(sha256sum <"$p")"; fi
  done
}
no_private_folders() {
  ! find "$1" -name '.ostrel-batch-*' | grep -q . ||
    fail "$2: a private folder stayed: $(find "$1" -name '.ostrel-batch-*')"
}

# --- Beside the documents -------------------------------------------------
documents=(
  "a b.ostrel"
  "it's \"quoted\".ostrel"
  'back\slash.ostrel'
  "-leading dash.ostrel"
  "new${nl}line.ostrel"
  "été ünï.ostrel"
  "sub dir/deep.ostrel"
  "no extension"
  "\$(touch pwned)*.ostrel"
  $'latin1 \xe9.ostrel'
  "${esc}[31mred${esc}[0m.ostrel"
)
mkdir -p "$work/run/docs/sub dir" "$work/elsewhere"
cd "$work/run"
for i in "${!documents[@]}"; do
  if ((i % 2)); then cp "$package" "docs/${documents[i]}"; else cp "$sample" "docs/${documents[i]}"; fi
done
: >docs/empty.ostrel
printf 'QZ, but no document\n' >docs/qz.txt
cp "$src/docs/sample-thumbnail.png" docs/picture.png
cp "$sample" docs/photo.ostrel
printf 'my photo\n' >docs/photo.ostrel.png
cp "$package" docs/dangling.ostrel
ln -s nowhere docs/dangling.ostrel.png
# Links are passed over: neither the linked file nor the linked folder's
# documents get a thumbnail through them.
cp "$sample" "$work/elsewhere/linked.ostrel"
ln -s "$work/elsewhere/linked.ostrel" docs/link-to-file.ostrel
ln -s "$work/elsewhere" docs/link-to-folder
# A broken document, under a name with a newline and an escape sequence.
broken="bro${nl}ken ${esc}[2J.ostrel"
head -c 4000 -- "$sample" >"$work/cut.ostrel"
python3 - "$sample" "docs/$broken" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"II*\0")
data[at + 4:at + 8] = b"\xff\xff\xff\x7f"  # the first directory far past the end
open(sys.argv[2], "wb").write(data)
EOF
touch -d '2020-01-01' docs/photo.ostrel.png
touch -h -d '2020-01-01' docs/dangling.ostrel.png
cp -a docs "$work/before"
listing "$work/before" >"$work/listing.before"

status=0
"$batch" docs 2>"$work/stderr" >"$work/stdout" || status=$?
[ "$status" -eq 1 ] || fail "a broken document: exit status $status, expected 1: $(cat "$work/stderr")"
[ ! -s "$work/stdout" ] || fail "the run wrote to standard output: $(cat "$work/stdout")"
# Standard error is no terminal: the failure alone, its name made safe.
[ "$(cat "$work/stderr")" = 'docs/bro\nken \e[2J.ostrel: Error generating thumbnail: unexpected EOF' ] ||
  fail "the run wrote: $(od -c "$work/stderr" | head)"
listing docs | grep -Fxf "$work/listing.before" >"$work/listing.kept" || true
cmp -s "$work/listing.before" "$work/listing.kept" ||
  fail "files of the user's changed:$nl$(diff "$work/listing.before" "$work/listing.kept")"
for i in "${!documents[@]}"; do
  t="docs/${documents[i]}.png"
  if ((i % 2)); then want=$work/package.png; else want=$work/sample.png; fi
  cmp -s "$t" "$want" || fail "$(printf %q "$t") is not the single program's thumbnail"
  [ "$(stat -c %a -- "$t")" = 644 ] || fail "$t has mode $(stat -c %a -- "$t")"
done
new=$(comm -13 <(cd "$work/before" && find . -print0 | LC_ALL=C sort -z | tr "\n\0" "?\n") <(cd docs && find . -print0 | LC_ALL=C sort -z | tr "\n\0" "?\n") | wc -l)
[ "$new" -eq "${#documents[@]}" ] || fail "$new new entries for ${#documents[@]} documents: $(find docs)"
[ ! -e pwned ] || fail "a file name was run as a command"
[ ! -e "$work/elsewhere/linked.ostrel.png" ] || fail "a linked folder was walked"
no_private_folders docs "the first run"

# A second run makes nothing, and with --summary says so.
rm -- "docs/$broken"
listing docs >"$work/listing.first"
"$batch" --summary docs 2>"$work/stderr" || fail "the second run failed: $(cat "$work/stderr")"
listing docs >"$work/listing.second"
cmp -s "$work/listing.first" "$work/listing.second" ||
  fail "the second run changed the folder:$nl$(diff "$work/listing.first" "$work/listing.second")"
grep -Eq "^[0-9]+ files in [0-9.]+ s: 0 made, $((${#documents[@]} + 2)) already there, [0-9]+ not documents, 0 failed$" "$work/stderr" ||
  fail "the second run's summary: $(cat "$work/stderr")"

# Named on the command line, a link to a document is followed, and a name
# with a leading dash is a name after --.
mkdir "$work/named" && cd "$work/named"
cp "$package" ./-dash.ostrel
ln -s "$work/elsewhere/linked.ostrel" link.ostrel
"$batch" -- -dash.ostrel link.ostrel || fail "named files failed"
cmp -s -- -dash.ostrel.png "$work/package.png" && cmp -s link.ostrel.png "$work/sample.png" ||
  fail "named files: $(ls -la)"

# --files0-from: NUL-separated names on standard input.
mkdir "$work/list" && cd "$work/list"
cp "$sample" "one${nl}.ostrel" && cp "$package" two.ostrel
printf '%s\0' "one${nl}.ostrel" two.ostrel | "$batch" --files0-from - || fail "--files0-from failed"
cmp -s "one${nl}.ostrel.png" "$work/sample.png" && cmp -s two.ostrel.png "$work/package.png" ||
  fail "--files0-from: $(ls)"

# --- A mirrored tree --------------------------------------------------------
cd "$work/run"
"$batch" --dry-run --output "$work/thumbs" --size 128x128 docs >"$work/stdout" ||
  fail "the dry run failed"
[ ! -e "$work/thumbs" ] || fail "the dry run made the folder"
grep -Fxq "docs/a b.ostrel -> $work/thumbs/docs/a b.ostrel.png" "$work/stdout" ||
  fail "the dry run listed: $(cat "$work/stdout")"
"$batch" --output "$work/thumbs" --size 128x128 docs || fail "--output failed"
expect "$sample" 128x128 >"$work/sample128.png"
cmp -s "$work/thumbs/docs/sub dir/deep.ostrel.png" "$work/sample128.png" ||
  fail "--output: the mirrored thumbnail differs"
# An older thumbnail is made again; an up-to-date one is left alone.
touch -d '2020-01-01' "$work/thumbs/docs/sub dir/deep.ostrel.png"
printf 'kept\n' >"$work/thumbs/docs/a b.ostrel.png"
touch -d '2099-01-01' "$work/thumbs/docs/a b.ostrel.png"
"$batch" --output "$work/thumbs" --size 128x128 docs || fail "--output, again, failed"
cmp -s "$work/thumbs/docs/sub dir/deep.ostrel.png" "$work/sample128.png" &&
  [ "$(stat -c %Y "$work/thumbs/docs/sub dir/deep.ostrel.png")" -gt 1600000000 ] ||
  fail "--output: an older thumbnail was not made again"
[ "$(cat "$work/thumbs/docs/a b.ostrel.png")" = kept ] || fail "--output: a newer thumbnail was replaced"
no_private_folders "$work/thumbs" "--output"

# --- The freedesktop cache --------------------------------------------------
export XDG_CACHE_HOME=$work/cache
"$batch" --cache --size 128x128 docs || fail "--cache failed"
uri=$(python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1], safe="/!$&'"'"'()*+,=:@~"))' "$work/run/docs/a b.ostrel")
entry=$XDG_CACHE_HOME/thumbnails/normal/$(printf %s "$uri" | md5sum | cut -d' ' -f1).png
[ -f "$entry" ] || fail "--cache: no entry $entry for $uri: $(ls "$XDG_CACHE_HOME/thumbnails/normal")"
[ "$(stat -c %a "$entry" "$XDG_CACHE_HOME/thumbnails" "$XDG_CACHE_HOME/thumbnails/normal" | tr '\n' ' ')" = "600 700 700 " ] ||
  fail "--cache: modes $(stat -c %a "$entry" "$XDG_CACHE_HOME/thumbnails" "$XDG_CACHE_HOME/thumbnails/normal")"
python3 - "$entry" "$work/sample128.png" "$uri" "$(stat -c %Y "docs/a b.ostrel")" <<'EOF' || fail "--cache: the entry"
import struct, sys, zlib
def chunks(path):
    data = open(path, "rb").read()
    at, out = 8, []
    while at < len(data):
        n, = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + n]
        assert zlib.crc32(kind + body) == struct.unpack(">I", data[at + 8 + n:at + 12 + n])[0]
        out.append((kind, body))
        at += 12 + n
    return out
entry, plain = chunks(sys.argv[1]), chunks(sys.argv[2])
text = dict(body.split(b"\0", 1) for kind, body in entry if kind == b"tEXt")
assert text[b"Thumb::URI"] == sys.argv[3].encode(), text
assert text[b"Thumb::MTime"] == sys.argv[4].encode(), text
assert [c for c in entry if c[0] != b"tEXt"] == plain, "the pixels differ from the single program's"
EOF
listing "$XDG_CACHE_HOME" >"$work/cache.first"
"$batch" --cache --size 128x128 docs || fail "--cache, again, failed"
listing "$XDG_CACHE_HOME" >"$work/cache.second"
cmp -s "$work/cache.first" "$work/cache.second" || fail "--cache: fresh entries were made again"
touch -d '2021-06-01' "docs/a b.ostrel"
"$batch" --cache --size 128x128 docs || fail "--cache, after a change, failed"
python3 -c 'import sys; assert b"Thumb::MTime\0" + sys.argv[2].encode() in open(sys.argv[1], "rb").read()' \
  "$entry" "$(stat -c %Y "docs/a b.ostrel")" || fail "--cache: a stale entry was not replaced"
no_private_folders "$XDG_CACHE_HOME" "--cache"
unset XDG_CACHE_HOME

# --- A document past the time-out -------------------------------------------
# The sample at the largest canvas takes seconds on one thread.
mkdir "$work/slow" && cd "$work/slow"
cp "$sample" slow.ostrel
status=0
"$batch" --size 16384x16384 --timeout 0.2 --jobs 64 . 2>"$work/stderr" || status=$?
[ "$status" -eq 1 ] || fail "time-out: exit status $status"
[ "$(cat "$work/stderr")" = "./slow.ostrel: timed out after 0.2 s" ] || fail "time-out: $(cat "$work/stderr")"
[ "$(ls -A)" = slow.ostrel ] || fail "time-out left: $(ls -A)"

# The single program's CPU budget holds in each worker, below a lower limit
# of the caller's, with the single program's sentence.
status=0
(ulimit -t 2 && exec "$batch" --size 16384x16384 --timeout 60 --jobs 64 .) 2>"$work/stderr" || status=$?
[ "$status" -eq 1 ] || fail "CPU budget: exit status $status"
[ "$(cat "$work/stderr")" = "./slow.ostrel: Error generating thumbnail: CPU time exceeds the limit of 1 s" ] ||
  fail "CPU budget: $(cat "$work/stderr")"
[ "$(ls -A)" = slow.ostrel ] || fail "CPU budget left: $(ls -A)"

# --- An interruption ----------------------------------------------------------
mkdir "$work/many" && cd "$work/many"
for i in $(seq 1 300); do cp "$sample" "doc$i.ostrel"; done
for signal in TERM INT HUP; do
  rm -f ./*.png
  "$batch" --jobs 2 --size 1024x1024 . 2>"$work/stderr" &
  pid=$!
  sleep 0.3
  kill -s "$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  want=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$want" ] || fail "SIG$signal: exit status $status, expected $want"
  grep -q "stopped by SIG$signal after" "$work/stderr" || fail "SIG$signal: $(cat "$work/stderr")"
  no_private_folders . "SIG$signal"
  made=$(find . -name '*.png' | wc -l)
  [ "$made" -gt 0 ] && [ "$made" -lt 300 ] || fail "SIG$signal: $made thumbnails; the run was not stopped mid-way"
  expect "$sample" 1024x1024 >"$work/sample1024.png"
  for t in ./*.png; do cmp -s "$t" "$work/sample1024.png" || fail "SIG$signal: $t is half-written"; done
done

# --- Another account, in a folder it may write to, swaps files for links ------
# Acting as another account takes root; otherwise the case is skipped, and
# says so.
if [ "$(id -u)" -ne 0 ] || ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
  echo "skipped: another account swapping links (needs root, the nobody account and setpriv)"
else
  mkdir -m 700 "$work/victims"
  for i in $(seq 1 30); do printf 'secret %s\n' "$i" >"$work/victims/v$i"; chmod 600 "$work/victims/v$i"; done
  listing "$work/victims" >"$work/victims.before"
  mkdir -m 777 "$work/shared"
  for i in $(seq 1 30); do cp "$sample" "$work/shared/d$i.ostrel"; done
  chmod 666 "$work/shared"/*
  # Until told to stop: every name it sees that is not a document, and
  # every file it can reach inside the batch's private folders, becomes a
  # link to a victim; thumbnails not made yet are planted as links.
  setpriv --reuid=nobody --regid=nogroup --clear-groups python3 - "$work/shared" "$work/victims" "$work/stop" <<'EOF' &
import os, sys, itertools
shared, victims, stop = sys.argv[1:]
for n in itertools.count():
    if os.path.exists(stop):
        break
    v = os.path.join(victims, "v%d" % (n % 30 + 1))
    for root, dirs, files in os.walk(shared):
        for name in files + dirs:
            if name.endswith(".ostrel"):
                continue
            p = os.path.join(root, name)
            try:
                tmp = p + ".swap"
                os.symlink(v, tmp)
                os.replace(tmp, p)
            except OSError:
                pass
    for i in range(1, 31):
        try:
            os.symlink(v, os.path.join(shared, "d%d.ostrel.png" % i))
        except OSError:
            pass
EOF
  attacker=$!
  for round in 1 2; do "$batch" --jobs 4 "$work/shared" 2>/dev/null || true; done
  touch "$work/stop"
  wait "$attacker" || true
  listing "$work/victims" >"$work/victims.after"
  cmp -s "$work/victims.before" "$work/victims.after" ||
    fail "another account's links changed the victims:$nl$(diff "$work/victims.before" "$work/victims.after")"
fi

# --- The terminal ---------------------------------------------------------------
if command -v script >/dev/null; then
  cd "$work/many"
  rm -f ./*.png
  script -qec "$(printf '%q ' "$batch" --jobs 2 --size 64x64 .)" /dev/null >"$work/tty" </dev/null ||
    fail "the run on a terminal failed: $(cat "$work/tty")"
  # The progress line is redrawn in place (carriage return, erase line);
  # the one line that ends is the summary.
  grep -q $'\r\e\\[K[0-9]*/300 files' "$work/tty" || fail "no progress line: $(od -c "$work/tty" | head)"
  lines=$(tr -d '\r' <"$work/tty" | grep -c .)
  [ "$lines" -eq 1 ] || fail "the terminal got $lines lines: $(od -c "$work/tty" | tail)"
  tr '\r' '\n' <"$work/tty" | sed "s/$esc\\[K//g" |
    grep -Eq '^300 files in [0-9.]+ s: 300 made, 0 already there, 0 not documents, 0 failed$' ||
    fail "the summary: $(od -c "$work/tty" | tail)"
fi
echo "batch run: passed"
