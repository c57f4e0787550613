#!/usr/bin/env bash
# End-to-end check of the desktop path: installs the .deb built in
# build/release, then has GNOME's thumbnail factory (which runs thumbnailers
# in a bubblewrap sandbox) thumbnail the sample document, and removes the
# package again. Needs root. Skips, saying why, where the sandbox cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "check-desktop: needs root to install the package" >&2; exit 1; }
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends \
  gir1.2-gnomedesktop-4.0 python3-gi bubblewrap shared-mime-info lintian strace >/dev/null

(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls build/release/ostrel-thumbnailer_*.deb)
dpkg-deb -c "$deb"
lintian --fail-on error,warning "$deb"

if ! bwrap --ro-bind /usr /usr --symlink usr/lib /lib --symlink usr/lib64 /lib64 \
     --symlink usr/bin /bin --proc /proc --dev /dev --unshare-all --die-with-parent /usr/bin/true; then
  echo "SKIPPED desktop check: bubblewrap cannot create its sandbox on this machine"
  exit 0
fi

apt_get=(apt-get -y -qq -o DPkg::Lock::Timeout=600)
DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install "./$deb" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" remove ostrel-thumbnailer >/dev/null' EXIT
update-mime-database /usr/share/mime
home=$(mktemp -d)
# Sample background: blue F0, green E6, red DC. strace shows what the
# program writes inside the sandbox, whose standard error the factory keeps
# to itself.
HOME=$home XDG_CACHE_HOME=$home/cache strace -f -qq -e trace=write -s 256 -o "$home/trace" \
  /usr/bin/python3 tests/desktop/factory_check.py "$PWD/samples/sample.ostrel" 220 230 240
# The program logged its one line from inside the sandbox, where the time
# zone file is not visible.
line=$(grep -E 'write\(2, "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Thumbnail generated successfully: ' "$home/trace")
echo "log line written in the sandbox: ${line#* }"
rm -rf "$home"
echo "desktop check passed"
