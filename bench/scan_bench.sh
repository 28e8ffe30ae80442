#!/usr/bin/env bash
# Scanning speed of the text readers: header detection plus a full row scan, on one core.
#
#   bench/scan_bench.sh SCAN_BENCH_BINARY [FOLDER]
#
# SCAN_BENCH_BINARY is bench/scan_bench built with -DQUORVEX_BENCH=ON, e.g.
#   cmake -S . -B build-bench -G Ninja -DQUORVEX_BENCH=ON && ninja -C build-bench scan_bench
#   bench/scan_bench.sh build-bench/bench/scan_bench
# Inputs of about SIZE bytes (default 1000000000) are generated once into FOLDER
# (default /tmp/quorvex-scan-bench) and reused.
set -euo pipefail
bin=${1:?usage: scan_bench.sh SCAN_BENCH_BINARY [FOLDER]}
dir=${2:-/tmp/quorvex-scan-bench}
size=${SIZE:-1000000000}
mkdir -p "$dir"
for kind in csv ndjson; do
  file="$dir/scan-$size.$kind"
  [[ -s "$file" ]] || "$bin" gen "$kind" "$file" "$size"
done
for kind in csv ndjson; do
  "$bin" scan "$dir/scan-$size.$kind" "${REPEATS:-3}"
done
