#!/usr/bin/env bash
# Builds the Debian packages from a clean copy of the tree: the source
# package (.dsc with the upstream tarball) and both binary packages,
# ostrel-thumbnailer and ostrel-thumbnailer-kde, into OUTDIR (default
# out/deb), with dpkg-buildpackage -us -uc -b; the tests run unless
# DEB_BUILD_OPTIONS has nocheck.
#   tools/deb.sh [OUTDIR]
# The copy holds the committed tree with the changes to tracked files;
# files git does not track are left out.
# The tree names no maintainer: whoever builds signs the package's
# Maintainer field and changelog entry with DEBFULLNAME and DEBEMAIL (as
# dch does), or, without them, with git's identity of the builder.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh

# Who signs the package, before anything is installed.
if [ -n "${DEBFULLNAME:-}" ] && [ -n "${DEBEMAIL:-}" ]; then
  maintainer="$DEBFULLNAME <$DEBEMAIL>"
else
  # Empty where git knows no name or address.
  maintainer=$(git var GIT_COMMITTER_IDENT 2>/dev/null | sed -E 's/^(.*>).*/\1/') || maintainer=
fi
case $maintainer in
  *' <'*@*'>') ;;
  *) echo "deb.sh: set DEBFULLNAME and DEBEMAIL to name the package's maintainer" \
          "(or give git a user.name and user.email)" >&2; exit 1 ;;
esac
install_lists tools/packages-test.txt tools/packages-deb.txt tools/packages-kde.txt

out=$(realpath -m "${1:-out/deb}")

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version%-*}
src="ostrel-thumbnailer-$upstream"
rm -rf "$out"
mkdir -p "$out/$src"
# Tracked files as they are now, without touching the index or the tree.
tree=$(git stash create)
tree=${tree:-HEAD}
# The upstream tarball is the tree without its packaging.
git archive --format=tar --prefix="$src/" "$tree" -- . ':!debian' |
  gzip -n -9 >"$out/ostrel-thumbnailer_$upstream.orig.tar.gz"
git archive --format=tar "$tree" | tar -x -C "$out/$src"

cd "$out/$src"
escaped=$(printf '%s' "$maintainer" | sed 's/[\\/&]/\\&/g')
sed -i "/^Priority:/a Maintainer: $escaped" debian/control
sed -i "0,/^ -- .*<>  /s// -- $escaped  /" debian/changelog
# The source package first, while the copy is clean.
(cd .. && dpkg-source -b "$src")
dpkg-buildpackage -us -uc -b
