#!/usr/bin/env bash
# Parquet reading speed: whole-file decoding into row-major handles (rows per
# second), and how long the columns and head commands take on the same file.
#
#   bench/parquet_bench.sh BUILD_FOLDER [FOLDER]
#
# BUILD_FOLDER is a tree configured with -DQUORVEX_BENCH=ON, e.g.
#   cmake -S . -B build-bench -G Ninja -DQUORVEX_BENCH=ON && ninja -C build-bench quorvex parquet_bench
#   bench/parquet_bench.sh build-bench
# A pair of zstd Parquet files of ROWS rows (default 10000000, about 400 MB each)
# is written once into FOLDER (default /tmp/quorvex-parquet-bench) with
# bench/parquet_gen.mjs, which needs `npm install` in tools/parquet-fixtures.
# THREADS (default 8) and REPEATS (default 3) tune the decoding runs.
set -euo pipefail
build=${1:?usage: parquet_bench.sh BUILD_FOLDER [FOLDER]}
dir=${2:-/tmp/quorvex-parquet-bench}
rows=${ROWS:-10000000}
here=$(cd "$(dirname "$0")" && pwd)
file="$dir/bench-a-$rows.parquet"
[[ -s "$file" ]] || node "$here/parquet_gen.mjs" "$dir" "$rows"

"$build/bench/parquet_bench" "$file" "${THREADS:-8}" "${REPEATS:-3}"

# Milliseconds of one run of the program, its output discarded.
millis() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
for args in "columns $file" "head $file" "head $file -n 1000 --csv"; do
  # shellcheck disable=SC2086
  echo "quorvex $args: $(millis "$build/quorvex" $args) ms"
done
