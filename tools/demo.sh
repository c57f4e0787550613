#!/usr/bin/env bash
# Installs what the build needs, builds the program and makes a thumbnail of
# the bundled sample document: out/sample.png.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset release
cmake --build --preset release --target ostrel-thumbnailer
mkdir -p out
build/release/cmd/ostrel-thumbnailer/ostrel-thumbnailer samples/sample.ostrel out/sample.png 256x256
