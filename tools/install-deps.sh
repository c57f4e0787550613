#!/usr/bin/env bash
# Installs the missing Debian packages that the build needs
# (tools/packages.txt) and those of each further list named, through sudo
# when not run as root.
#   tools/install-deps.sh [LIST...]   e.g. tools/packages-bench.txt
set -euo pipefail
lists=()
for list in "$@"; do lists+=("$(realpath "$list")"); done
cd "$(dirname "$0")/.."
source tools/lib.sh
install_lists "${lists[@]}"
