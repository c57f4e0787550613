#!/usr/bin/env bash
# End-to-end check of the desktop path: installs the .deb built in
# build/release, then has GNOME's thumbnail factory (which runs thumbnailers
# in a bubblewrap sandbox) thumbnail the sample document, and removes the
# package again. Needs root. Skips, saying why, where the sandbox cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "check-desktop: needs root to install the package" >&2; exit 1; }
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  gir1.2-gnomedesktop-4.0 python3-gi bubblewrap shared-mime-info lintian >/dev/null

(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls build/release/ostrel-thumbnailer_*.deb)
dpkg-deb -c "$deb"
lintian --fail-on error,warning "$deb"

if ! bwrap --ro-bind /usr /usr --symlink usr/lib /lib --symlink usr/lib64 /lib64 \
     --symlink usr/bin /bin --proc /proc --dev /dev --unshare-all --die-with-parent /usr/bin/true; then
  echo "SKIPPED desktop check: bubblewrap cannot create its sandbox on this machine"
  exit 0
fi

dpkg -i "$deb" >/dev/null
trap 'dpkg -r ostrel-thumbnailer >/dev/null' EXIT
update-mime-database /usr/share/mime
home=$(mktemp -d)
# Sample background: blue F0, green E6, red DC.
HOME=$home XDG_CACHE_HOME=$home/cache /usr/bin/python3 tests/desktop/factory_check.py \
  "$PWD/samples/sample.ostrel" 220 230 240 2> "$home/stderr"
cat "$home/stderr"
# The program logged its one line from inside the sandbox.
grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Thumbnail generated successfully: ' "$home/stderr"
rm -rf "$home"
echo "desktop check passed"
