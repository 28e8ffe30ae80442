#!/usr/bin/env bash
# Speed and memory of `compare --engine native` on one core, beside DuckDB's diff
# of the same files and `wc -l`, in the same run.
#
#   bench/native_bench.sh [FOLDER]
#
# One command: it builds the Release binary in build-bench/, installs the DuckDB
# package under tools/parquet-fixtures when it is missing (npm), writes the pair
# once into FOLDER (default /tmp/quorvex-native-bench) with bench/native_bench.mjs
# (ROWS rows a side, default 1000000, about 100 bytes a row: B in another order,
# quoted fields, non-ASCII text, 1% removed, 1% added, 5% changed, 0.1% on two
# rows), reads both files once into the page cache, then REPEATS times (default 3)
# times `wc -l` of both files, the native engine pinned to CPU (default 1) with
# QUORVEX_PRINT_PEAK_RSS, and DuckDB pinned to the same CPU on one thread. It
# prints every run, the best of each and the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench quorvex >/dev/null
bin=build-bench/quorvex
dir=${1:-/tmp/quorvex-native-bench}
rows=${ROWS:-1000000}
repeats=${REPEATS:-3}
cpu=${CPU:-1}

fixtures=tools/parquet-fixtures
[[ -d $fixtures/node_modules/@duckdb/node-api ]] || npm --prefix "$fixtures" ci --no-audit --no-fund >/dev/null

a="$dir/pair-$rows/a.csv"
b="$dir/pair-$rows/b.csv"
if [[ ! -s "$a" || ! -s "$b" ]]; then
  echo "generating $dir/pair-$rows ($rows rows)" >&2
  node bench/native_bench.mjs gen "$a" "$b" "$rows" >&2
fi
size_a=$(stat -c %s "$a")
size_b=$(stat -c %s "$b")
cat "$a" "$b" >/dev/null
echo "== $rows rows: A $((size_a / 1048576)) MiB, B $((size_b / 1048576)) MiB, CPU $cpu"

seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", e - s }'; }
best() { tr ' ' '\n' | sort -g | head -n 1; }
wc_runs="" native_runs="" duckdb_runs="" rss_kb=""
for ((run = 1; run <= repeats; run++)); do
  start=$(date +%s.%N)
  taskset -c "$cpu" wc -l "$a" "$b" >/dev/null
  end=$(date +%s.%N)
  wc_s=$(seconds "$start" "$end")

  start=$(date +%s.%N)
  set +e
  QUORVEX_PRINT_PEAK_RSS=1 taskset -c "$cpu" "$bin" compare "$a" "$b" --key id --engine native --summary \
    >"$dir/out.txt" 2>"$dir/err.txt"
  status=$?
  set -e
  end=$(date +%s.%N)
  if [[ $status -gt 1 ]]; then
    cat "$dir/err.txt" >&2
    exit "$status"
  fi
  native_s=$(seconds "$start" "$end")
  rss_kb=$(sed -n 's/^PEAK_RSS_KB //p' "$dir/err.txt" "$dir/out.txt" | head -n 1)

  duck=$(taskset -c "$cpu" node bench/native_bench.mjs diff "$a" "$b" 1)
  duck_s=$(echo "$duck" | awk '{ print $2 }')

  echo "run $run: wc -l ${wc_s}s | native ${native_s}s wall | duckdb ${duck_s}s (query only)"
  wc_runs="$wc_runs $wc_s" native_runs="$native_runs $native_s" duckdb_runs="$duckdb_runs $duck_s"
done
head -n 1 "$dir/out.txt"
echo "$duck"
w=$(echo $wc_runs | best)
n=$(echo $native_runs | best)
d=$(echo $duckdb_runs | best)
awk -v w="$w" -v n="$n" -v d="$d" -v kb="$rss_kb" -v in_bytes=$((size_a + size_b)) 'BEGIN {
  printf "best: wc -l %.3fs | native %.3fs | duckdb %.3fs\n", w, n, d
  printf "native / duckdb = %.2f, native / wc -l = %.1f\n", n / d, n / w
  printf "peak RSS %.0f MiB = %.2f x the input bytes (%.0f MiB)\n", kb / 1024, kb * 1024 / in_bytes, in_bytes / 1048576
}'
