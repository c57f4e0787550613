#!/usr/bin/env bash
# Installs what the build needs, builds the program and makes a thumbnail of
# the bundled sample document: out/sample.png.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target ostrel-thumbnailer
mkdir -p out
build/cmd/ostrel-thumbnailer/ostrel-thumbnailer samples/sample.ostrel out/sample.png 256x256
