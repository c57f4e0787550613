#!/usr/bin/env bash
# Installs what building the program needs (tools/packages.txt), builds the
# program alone (preset demo, build/demo) and makes a thumbnail of the
# bundled sample document: out/sample.png.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
install_lists
cmake --preset demo >/dev/null
cmake --build --preset demo
mkdir -p out
build/demo/cmd/ostrel-thumbnailer/ostrel-thumbnailer samples/sample.ostrel out/sample.png 256x256
echo "demo: wrote out/sample.png, the 256x256 thumbnail of samples/sample.ostrel"
