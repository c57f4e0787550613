#!/usr/bin/env bash
# Checks what the README promises on a fresh minimal Debian system of one
# release (default trixie, Debian 13; bookworm for Debian 12), made with
# debootstrap from the Debian mirror, with nothing kept from earlier runs.
# In it, a user with sudo who has only git and the clone:
#  - runs the two quick-start commands (tools/demo.sh, whose thumbnail must
#    be docs/sample-thumbnail.png byte for byte, and tools/test.sh);
#  - runs tools/check-desktop.sh: the packages built by tools/deb.sh,
#    lintian, installed, and thumbnails through GNOME's factory, tumbler,
#    the KDE plugin (its QtTest and a preview job against what was
#    installed) and, on KDE Frameworks 6, the thumbnailer entry.
# The system lives in a folder under /var/tmp, entered in a mount namespace
# of its own (pivot_root rather than chroot, so that bubblewrap can make
# its sandbox there), and is removed at the end. Root only.
#   tools/check-release.sh [RELEASE]     DEBIAN_MIRROR overrides the mirror
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
release=${1:-trixie}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
if [ "$(id -u)" -ne 0 ]; then
  echo "check-release: run as root (debootstrap and mount namespaces need it)" >&2
  exit 1
fi
install_lists tools/packages-release.txt

top=$PWD
root=$(mktemp -d /var/tmp/ostrel-release.XXXXXX)
# The system's /, which its users must be able to enter.
chmod 755 "$root"
trap 'rm -rf --one-file-system "$root"' EXIT
start=$SECONDS
step() { echo "check-release: $1 after $((SECONDS - start)) s"; }

debootstrap --variant=minbase "$release" "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -30 "$root.log" >&2; rm -f "$root.log"; exit 1; }
rm -f "$root.log"
step "$release system made"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git bundle create "$root/src.bundle" HEAD 2>/dev/null

# Runs a command in the system, as root; /proc, /dev and /sys are mounted in
# the namespace only and go with it.
inside() {
  unshare --mount --fork --propagation private sh -ec '
    r=$1; shift
    mount --bind "$r" "$r"
    mount -t proc proc "$r/proc"
    mount --rbind /dev "$r/dev"
    mount --rbind /sys "$r/sys"
    mkdir -p "$r/.host"
    cd "$r"
    pivot_root . .host
    umount -l /.host
    rmdir /.host
    exec /usr/sbin/chroot / /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"' \
    sh "$root" "$@"
}

# The new user: git, sudo without a password (the scripts call it for
# apt-get), the project cloned.
inside sh -ec '
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git ca-certificates sudo >/dev/null
  echo "127.0.1.1 $(cat /etc/hostname)" >>/etc/hosts
  useradd --create-home --shell /bin/bash builder
  echo "builder ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/builder
  su builder -c "git clone -q /src.bundle /home/builder/src"'
step "user and clone"
as_builder() {
  # tools/deb.sh signs the packages with the builder's name.
  inside su builder -c "cd /home/builder/src && CI=${CI:-} DEBFULLNAME='Release check' DEBEMAIL=release-check@example.org $*"
}
as_builder tools/demo.sh
cmp "$root/home/builder/src/out/sample.png" "$top/docs/sample-thumbnail.png"
step "tools/demo.sh: the sample thumbnail as in the README"
as_builder tools/test.sh
step "tools/test.sh"
as_builder tools/check-desktop.sh
step "tools/check-desktop.sh"
echo "check-release: $release passed"
