#!/usr/bin/env bash
# Runs the batch recipe exactly as README.md prints it (and checks that the
# manual page prints the same text) with the built program first on PATH,
# on a folder of documents under awkward names, other files, and pictures
# of the user's beside a document and beside a text file. The recipe must
# leave every file it did not make as it was, thumbnail every document
# that has no NAME.png yet, leave no temporary file behind, succeed, and
# make nothing on a second run. A broken document must fail the run, be
# named with the program's message, and leave nothing behind.
#   batch_recipe_test.sh BINARY_DIR SOURCE_DIR
set -euo pipefail
bindir=$1
src=$2
umask 022

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# The recipe: the lines between the markers, the README's indentation of
# a code block removed.
readme=$(sed -n '/^<!-- batch recipe/,/^<!-- end of batch recipe/{//!p}' \
  "$src/README.md" | sed -e '/^$/d' -e 's/^    //')
# The manual page's copy, its roff escapes turned back into characters.
manual=$(sed -n '/^\.\\" batch recipe/,/^\.\\" end of batch recipe/{//!p}' \
  "$src/data/ostrel-thumbnailer.1" | sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g')
[ -n "$readme" ] || fail "no recipe between the markers in README.md"
[ "$readme" = "$manual" ] ||
  fail "the manual page's recipe differs from the README's:"$'\n'"$(diff <(printf '%s\n' "$readme") <(printf '%s\n' "$manual"))"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$bindir:$PATH"
[ "$(command -v ostrel-thumbnailer)" = "$bindir/ostrel-thumbnailer" ] ||
  fail "the built program is not the first on PATH"

single=$src/samples/sample.ostrel
package=$src/samples/sample-package.ostrel
nl=$'\n'

# Documents that must get a thumbnail.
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
  "preview first.ostrel"
)

mkdir -p "$work/run/docs/sub dir"
cd "$work/run"
for i in "${!documents[@]}"; do
  if ((i % 2)); then cp "$package" "docs/${documents[i]}"; else cp "$single" "docs/${documents[i]}"; fi
done
# A package whose first member is "Preview" rather than "SysInfo".
python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as src, zipfile.ZipFile(sys.argv[2], "w") as out:
    for name in ("Preview", "SysInfo"):
        out.writestr(src.getinfo(name), src.read(name))
' "$package" "docs/preview first.ostrel"
# Not documents by their content, whatever their names say.
: >docs/empty.ostrel
printf 'QZ, but no document\n' >docs/qz.txt
printf 'notes\n' >docs/readme.txt
(cd docs && printf 'x\n' >member.txt && zip -q plain.zip member.txt && rm member.txt)
cp "$src/docs/sample-thumbnail.png" docs/picture.png
# Pictures of the user's, older than the file beside them: one beside a
# text file, one beside a document, and a dangling link beside a document.
printf 'report\n' >docs/report.txt
printf 'my drawing of the report\n' >docs/report.txt.png
cp "$single" docs/photo.ostrel
printf 'my photo\n' >docs/photo.ostrel.png
cp "$package" docs/linked.ostrel
ln -s nowhere docs/linked.ostrel.png
touch -d '2020-01-01' docs/report.txt.png docs/photo.ostrel.png
touch -h -d '2020-01-01' docs/linked.ostrel.png
cp -a docs "$work/before"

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

# The entries under folder $1, quoted one a line, named as under folder $2.
names() {
  find "$1" -mindepth 1 -print0 | while IFS= read -r -d '' p; do
    printf '%q\n' "$2${p#"$1"}"
  done
}

run_recipe() {
  local shell=$1 status=0
  "$shell" -c "$readme" 2>"$work/stderr" || status=$?
  [ "$status" -eq 0 ] || fail "run with $shell exited with $status: $(cat "$work/stderr")"
  [ ! -s "$work/stderr" ] || fail "run with $shell wrote: $(cat "$work/stderr")"
}

# The PNG's width and height from its header, as hex.
png_size() { od -An -tx1 -j16 -N8 -- "$1" | tr -d ' \n'; }

run_recipe bash

# Every file of the user's is as it was.
listing "$work/before" >"$work/listing.before"
listing docs | grep -Fxf "$work/listing.before" >"$work/listing.kept" || true
cmp -s "$work/listing.before" "$work/listing.kept" ||
  fail "files of the user's changed:$nl$(diff "$work/listing.before" "$work/listing.kept")"

# Each document has its thumbnail, and nothing else is new.
expected=$( (names "$work/before" docs; for d in "${documents[@]}"; do printf '%q\n' "docs/$d.png"; done) |
  LC_ALL=C sort)
found=$(names docs docs | LC_ALL=C sort)
[ "$found" = "$expected" ] ||
  fail "the folder holds other files than the user's and the thumbnails:$nl$(diff <(echo "$expected") <(echo "$found"))"
for d in "${documents[@]}"; do
  t="docs/$d.png"
  [ "$(od -An -tx1 -N8 -- "$t" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$t is no PNG"
  [ "$(png_size "$t")" = 0000010000000100 ] || fail "$t is not 256x256"
  # As the program itself creates a file: 0666 less the umask.
  [ "$(stat -c %a -- "$t")" = 644 ] || fail "$t has mode $(stat -c %a -- "$t")"
done
[ ! -e pwned ] || fail "a file name was run as a command"

# A second run, in the POSIX shell, finds nothing to do.
listing docs >"$work/listing.first"
run_recipe sh
listing docs >"$work/listing.second"
cmp -s "$work/listing.first" "$work/listing.second" ||
  fail "the second run changed the folder:$nl$(diff "$work/listing.first" "$work/listing.second")"

# A document the program cannot thumbnail: the run fails with xargs's 123,
# names the document with the program's message (its time stamp removed)
# and leaves neither a thumbnail nor a temporary file.
mkdir -p "$work/broken/docs"
cd "$work/broken"
head -c 4000 -- "$single" >'docs/bro\ken "doc".ostrel'
cp "$package" docs/good.ostrel
status=0
sh -c "$readme" 2>"$work/stderr" || status=$?
[ "$status" -eq 123 ] || fail "a broken document: exit status $status, expected 123"
message=$(cat "$work/stderr")
[[ $message == 'docs/bro\ken "doc".ostrel: Error generating thumbnail: '* ]] ||
  fail "a broken document: the run wrote: $message"
[ "$(printf '%s\n' "$message" | wc -l)" -eq 1 ] || fail "a broken document: more than one line: $message"
[ "$(find docs -mindepth 1 | sort | tr '\n' '|')" = 'docs/bro\ken "doc".ostrel|docs/good.ostrel|docs/good.ostrel.png|' ] ||
  fail "a broken document left: $(find docs -mindepth 1)"
echo "batch recipe: passed"
