#!/usr/bin/env bash
# Builds the report benchmark in a Release tree and runs it.
#   bench/report_bench.sh [BUILD_DIR]   (default: build-bench)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BENCH=ON > /dev/null
ninja -C "$build" report_bench > /dev/null
"$build/bench/report_bench"
