#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite through CTest.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh --test
sh scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)"
