#!/usr/bin/env bash
# End-to-end check of the package and the desktop path:
#  - builds the program twice (preset demo, in build/deb-1 and build/deb-2),
#    packages each build and compares the two .debs byte for byte, then
#    lists the package and runs lintian on it;
#  - installs it; has GNOME's thumbnail factory (which runs thumbnailers in
#    a bubblewrap sandbox) and XFCE's tumbler (over a private D-Bus session)
#    thumbnail both sample documents, one under an awkward file name, at
#    128, 256, 512 and 1024, and checks the PNGs they cache; removes the
#    package again.
# Runs as the owner of the tree: only apt-get runs as root (through sudo
# for other users). Refuses to run while the package is installed, which
# it would remove. Skips the desktops, saying why, where the sandbox cannot
# run.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
if [ "$(dpkg-query -W -f='${Status}' ostrel-thumbnailer 2>/dev/null)" = "install ok installed" ]; then
  echo "check-desktop: ostrel-thumbnailer is installed; this check installs its own build and" \
       "removes it at the end. Remove the package first (apt-get remove ostrel-thumbnailer)." >&2
  exit 1
fi
install_lists tools/packages-deb.txt tools/packages-desktop.txt

for n in 1 2; do
  cmake --preset demo -B "build/deb-$n" >/dev/null
  cmake --build "build/deb-$n"
  rm -f "build/deb-$n"/*.deb
  (cd "build/deb-$n" && cpack -G DEB >/dev/null)
done
deb=$(echo build/deb-1/ostrel-thumbnailer_*.deb)
if ! cmp "$deb" "build/deb-2/${deb##*/}"; then
  echo "FAIL: two builds of the same tree gave different packages (compare them with diffoscope)" >&2
  exit 1
fi
echo "reproducible: two builds gave the same $(stat -c %s "$deb") bytes"
dpkg-deb -c "$deb"
lintian --display-info --fail-on error,warning,info "$deb"

if ! bwrap --ro-bind /usr /usr --symlink usr/lib /lib --symlink usr/lib64 /lib64 \
     --symlink usr/bin /bin --proc /proc --dev /dev --unshare-all --die-with-parent /usr/bin/true; then
  # In CI a skipped check would pass unseen.
  if [ "${CI:-}" = true ]; then
    echo "FAIL: bubblewrap cannot create its sandbox on this machine, and CI must run the desktop check" >&2
    exit 1
  fi
  echo "SKIPPED desktop check: bubblewrap cannot create its sandbox on this machine"
  exit 0
fi

apt_get install "./$deb" >/dev/null
work=$(mktemp -d)
trap 'apt_get remove ostrel-thumbnailer >/dev/null; rm -rf "$work"' EXIT
# shared-mime-info's trigger has rebuilt the MIME database.

# Each document: path, the MIME type it must be given, and its background
# as tools/make_sample.py wrote it.
odd="$work/-rapport \"final\" d'été.ostrel"
cp samples/sample.ostrel "$odd"
docs=("$odd" application/x-ostrel-document dce6f0
      "$PWD/samples/sample-package.ostrel" application/x-ostrel-package c8e0b0)

# strace shows what the program writes inside the sandbox, whose standard
# error the factory keeps to itself.
HOME=$work XDG_CACHE_HOME=$work/gnome strace -f -qq -e trace=write -s 256 -o "$work/trace" \
  /usr/bin/python3 tests/desktop/factory_check.py "${docs[@]}"
# The program logged its one line from inside the sandbox, where the time
# zone file is not visible.
lines=$(grep -cE 'write\(2, "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Thumbnail generated successfully: ' "$work/trace")
# One for each of the two documents at each of the four sizes.
[ "$lines" -eq 8 ] || { echo "FAIL: $lines log lines in the sandbox, expected 8" >&2; exit 1; }
echo "log lines written in the sandbox: $lines"

# tumblerd starts by D-Bus activation inside the private session and ends
# with it.
HOME=$work XDG_CACHE_HOME=$work/tumbler dbus-run-session -- \
  /usr/bin/python3 tests/desktop/tumbler_check.py "${docs[@]}" 2>"$work/tumbler.log" ||
  { cat "$work/tumbler.log" >&2; exit 1; }
echo "desktop check passed"
