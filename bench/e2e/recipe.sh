#!/bin/sh
# The shell recipe the README gave for many documents before the batch
# program, kept as it was printed, for bench/e2e/many.sh to compare with.
# Thumbnails every document under ./docs beside it; ostrel-thumbnailer
# comes from PATH.
find docs -type f -exec sh -c '
  for f; do
    [ -e "$f.png" ] || [ -h "$f.png" ] && continue
    # The first bytes: "QZ", or "PK\3\4" (a ZIP archive).
    case $(od -An -tx1 -N 4 -- "$f" | tr -d " ") in
      515a*) head -c 8220 -- "$f" | tail -c +13 | tr -d "\0" |
               grep -q DOCUMENT_IMAGE ;;
      504b0304) tail -c +31 -- "$f" | head -c 7 | grep -qxE "SysInfo|Preview" ;;
      *) false ;;
    esac && printf "%s\0" "$f"
  done' sh {} + |
  xargs -0r -P "$(nproc)" -n 1 sh -c '
    t=$(mktemp -- "$1.XXXXXX") || exit 1
    trap "rm -f -- \"\$t\"; exit 1" HUP INT TERM
    if m=$(ostrel-thumbnailer "$1" "$t" 256x256 2>&1); then
      chmod =rw -- "$t" && mv -n -- "$t" "$1.png"
    else
      printf "%s: %s\n" "$1" "${m#* * }" >&2; false
    fi
    s=$?; rm -f -- "$t"; exit "$s"' sh
