#!/usr/bin/env bash
# End-to-end check of the Debian packages and the desktop path:
#  - builds the source package and both binary packages twice with
#    tools/deb.sh, in build/deb-1 (tests run) and build/deb-2 (nocheck),
#    compares the binary packages byte for byte, lists them and runs
#    lintian on the source package and both binaries;
#  - installs them; has GNOME's thumbnail factory (which runs thumbnailers
#    in a bubblewrap sandbox), XFCE's tumbler (over a private D-Bus
#    session) and a KDE preview job (through the system's thumbnail
#    worker, as Dolphin runs it) thumbnail both sample documents, one also
#    under an awkward file name, at 128, 256, 512 and 1024, and checks the
#    pictures; has ostrel-thumbnailer-batch fill the cache and GNOME's
#    factory, tumbler and the preview job take its entries; runs the KDE
#    plugin's QtTest against the installed plugin; on KDE Frameworks 6, has
#    the preview job thumbnail through the thumbnailer entry again without
#    the plugin package; removes the packages again.
# Runs as the owner of the tree: only apt-get runs as root (through sudo
# for other users). Refuses to run while a package is installed, which it
# would remove. Skips GNOME's factory, saying why, where the sandbox cannot
# run, except under CI (CI=true), where that fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
packages=(ostrel-thumbnailer ostrel-thumbnailer-kde)
for p in "${packages[@]}"; do
  if installed "$p"; then
    echo "check-desktop: $p is installed; this check installs its own build and removes it" \
         "at the end. Remove the packages first (apt-get remove ${packages[*]})." >&2
    exit 1
  fi
done
install_lists tools/packages-test.txt tools/packages-deb.txt tools/packages-kde.txt \
  tools/packages-desktop.txt

mkdir -p build
step() { echo "check-desktop: $1 after $SECONDS s"; }
tools/deb.sh build/deb-1 >build/deb-1.log 2>&1 || { tail -50 build/deb-1.log >&2; exit 1; }
step "packages built and tested"
DEB_BUILD_OPTIONS=nocheck tools/deb.sh build/deb-2 >build/deb-2.log 2>&1 ||
  { tail -50 build/deb-2.log >&2; exit 1; }
step "packages built again"
debs=()
for p in "${packages[@]}"; do debs+=("$(echo build/deb-1/"${p}"_*.deb)"); done
for deb in "${debs[@]}"; do
  if ! cmp "$deb" "build/deb-2/${deb##*/}"; then
    echo "FAIL: two builds of the same tree gave different packages (compare them with diffoscope)" >&2
    exit 1
  fi
  echo "reproducible: two builds gave the same $(stat -c %s "$deb") bytes of ${deb##*/}"
  dpkg-deb -c "$deb"
done
# Every tag fails the check but one: the package follows the newest Debian
# Policy (Debian 13's), which Debian 12's lintian does not know yet.
standards=$(sed -n 's/^Standards-Version: //p' debian/control)
suppress=()
if ! grep -qF "debian-policy ($standards" /usr/share/lintian/data/debian-policy/releases.json; then
  echo "lintian predates Debian Policy $standards: newer-standards-version not checked"
  suppress=(--suppress-tags newer-standards-version)
fi
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "${suppress[@]}" \
  build/deb-1/ostrel-thumbnailer_*.dsc "${debs[@]}"
step "lintian"

apt_get install "${debs[@]/#/./}" >/dev/null
work=$(mktemp -d)
# Removes what is still installed (apt refuses to name a package it can
# no longer find).
cleanup() {
  local p left=()
  for p in "${packages[@]}"; do installed "$p" && left+=("$p"); done
  [ ${#left[@]} -eq 0 ] || apt_get remove "${left[@]}" >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# shared-mime-info's trigger has rebuilt the MIME database.

# Each document: path, the MIME type it must be given, and its background
# as tools/make_sample.py wrote it.
odd="$work/-rapport \"final\" d'été.ostrel"
cp samples/sample.ostrel "$odd"
docs=("$odd" application/x-ostrel-document dce6f0
      "$PWD/samples/sample-package.ostrel" application/x-ostrel-package c8e0b0)

if bwrap --ro-bind /usr /usr --symlink usr/lib /lib --symlink usr/lib64 /lib64 \
     --symlink usr/bin /bin --proc /proc --dev /dev --unshare-all --die-with-parent /usr/bin/true; then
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
elif [ "${CI:-}" = true ]; then
  # In CI a skipped check would pass unseen.
  echo "FAIL: bubblewrap cannot create its sandbox on this machine, and CI must run GNOME's factory" >&2
  exit 1
else
  echo "SKIPPED GNOME's factory: bubblewrap cannot create its sandbox on this machine"
fi

# tumblerd starts by D-Bus activation inside the private session and ends
# with it.
HOME=$work XDG_CACHE_HOME=$work/tumbler dbus-run-session -- \
  /usr/bin/python3 tests/desktop/tumbler_check.py "${docs[@]}" 2>"$work/tumbler.log" ||
  { cat "$work/tumbler.log" >&2; exit 1; }
step "GNOME and tumbler"

# The batch fills the cache ahead: GNOME's factory finds its entries, and
# tumbler takes them without running a thumbnailer (for documents whose
# modification times are whole seconds; see batch_cache_check.py).
mkdir "$work/batch-docs"
batch_docs=("$work/batch-docs/${odd##*/}" application/x-ostrel-document dce6f0
            "$work/batch-docs/package.ostrel" application/x-ostrel-package c8e0b0)
cp samples/sample.ostrel "${batch_docs[0]}"
cp samples/sample-package.ostrel "${batch_docs[3]}"
touch -d '2024-01-01 00:00:00' "${batch_docs[0]}" "${batch_docs[3]}"
HOME=$work XDG_CACHE_HOME=$work/batch dbus-run-session -- \
  /usr/bin/python3 tests/desktop/batch_cache_check.py /usr/bin/ostrel-thumbnailer-batch \
  "${batch_docs[@]}" 2>"$work/batch.log" || { cat "$work/batch.log" >&2; exit 1; }
step "the batch's cache entries"

# KDE: the plugin's QtTest against the installed plugin (the test program
# was built with the packages).
obj=$(echo build/deb-1/ostrel-thumbnailer-*/obj-*)
plugin=$(dpkg -L ostrel-thumbnailer-kde | grep '/thumbcreator/ostrel\.so$')
OSTREL_KDE_PLUGIN=$plugin QT_QPA_PLATFORM=offscreen TMPDIR=$work "$obj/tests/kde/kde_thumbnail_creator_tests" -silent
# The preview job starts the system's thumbnail worker, which loads the
# installed plugin, which runs the installed program. A document of our
# type with no usable preview must fail.
broken="$work/broken.ostrel"
printf 'QZ%010dDOCUMENT_IMAGE' 0 >"$broken"
mkdir -m 700 "$work/run"
preview_check() {
  mkdir -p "$work/kde"
  HOME=$work XDG_CACHE_HOME=$work/kde XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen \
    dbus-run-session -- "$obj/tests/kde/kde_preview_check" "$@"
}
preview_check "$odd" dce6f0 samples/sample.ostrel dce6f0 samples/sample-package.ostrel c8e0b0 "$broken" fail
step "KDE plugin ($plugin)"
# Filled ahead by the batch, the cache serves KIO without the plugin.
preview_check --from-batch /usr/bin/ostrel-thumbnailer-batch "$odd" dce6f0 samples/sample.ostrel dce6f0
step "KDE from the batch's cache entries"
# KIO 6 runs the thumbnailer entry itself where no plugin covers the types,
# under the same id: without the plugin package, the same list still
# thumbnails. (KIO quotes the path into the entry's command line and splits
# it again, so a name with '"' in it is run as another path; the plugin
# does not have that fault.)
if [[ $plugin == */kf6/* ]]; then
  apt_get remove ostrel-thumbnailer-kde >/dev/null
  preview_check samples/sample.ostrel dce6f0 samples/sample-package.ostrel c8e0b0 "$broken" fail
  step "KDE thumbnailer entry"
fi
echo "desktop check passed"
