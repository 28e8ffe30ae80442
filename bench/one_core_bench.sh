#!/usr/bin/env bash
# Speed and memory of `compare --engine ENGINE` (native or sortmerge) on one core
# at 2 x 1M and 2 x 10M rows, beside DuckDB's diff of the same files and `wc -l`,
# in the same run.
#
#   bench/one_core_bench.sh ENGINE [FOLDER]
#
# One command: it builds the Release binary in build-bench/, installs the DuckDB
# package under tools/parquet-fixtures when it is missing (npm), writes each pair
# once into FOLDER (default /tmp/quorvex-one-core-bench) with
# bench/native_bench.mjs (about 90 bytes a row, so about 0.9 GB a side at 10M
# rows: B in another order, quoted fields, non-ASCII text, 1% removed, 1% added,
# 5% changed, 0.1% on two rows), reads both files once into the page cache, then
# REPEATS times (default 3) times `wc -l` of both files, the engine with
# QUORVEX_PRINT_PEAK_RSS (the sort-merge engine's scratch folder in TMPDIR,
# default /tmp, with the default batch limit unless QUORVEX_SORTMERGE_BATCH_BYTES
# is set) and DuckDB on one thread, all pinned to CPU (default 1). ROWS (default
# "1000000 10000000") picks the pairs. It prints every run, the best of each, the
# ratios and the peak RSS.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench -j "${JOBS:-6}" quorvex >/dev/null
bin=build-bench/quorvex
engine=${1:?usage: one_core_bench.sh ENGINE [FOLDER]}
dir=${2:-/tmp/quorvex-one-core-bench}
rows_list=${ROWS:-"1000000 10000000"}
repeats=${REPEATS:-3}
cpu=${CPU:-1}

fixtures=tools/parquet-fixtures
[[ -d $fixtures/node_modules/@duckdb/node-api ]] || npm --prefix "$fixtures" ci --no-audit --no-fund >/dev/null

seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", e - s }'; }
best() { tr ' ' '\n' | sort -g | head -n 1; }

for rows in $rows_list; do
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

  wc_runs="" engine_runs="" duckdb_runs="" rss_runs=""
  for ((run = 1; run <= repeats; run++)); do
    start=$(date +%s.%N)
    taskset -c "$cpu" wc -l "$a" "$b" >/dev/null
    end=$(date +%s.%N)
    wc_s=$(seconds "$start" "$end")

    start=$(date +%s.%N)
    set +e
    QUORVEX_PRINT_PEAK_RSS=1 taskset -c "$cpu" "$bin" compare "$a" "$b" --key id --engine "$engine" --summary \
      >"$dir/out.txt" 2>"$dir/err.txt"
    status=$?
    set -e
    end=$(date +%s.%N)
    if [[ $status -gt 1 ]]; then
      cat "$dir/err.txt" >&2
      exit "$status"
    fi
    engine_s=$(seconds "$start" "$end")
    rss_kb=$(sed -n 's/^PEAK_RSS_KB //p' "$dir/err.txt" "$dir/out.txt" | head -n 1)

    duck=$(taskset -c "$cpu" node bench/native_bench.mjs diff "$a" "$b" 1)
    duck_s=$(echo "$duck" | awk '{ print $2 }')

    echo "run $run: wc -l ${wc_s}s | $engine ${engine_s}s wall, peak RSS $((rss_kb / 1024)) MiB | duckdb ${duck_s}s (query only)"
    wc_runs="$wc_runs $wc_s" engine_runs="$engine_runs $engine_s" duckdb_runs="$duckdb_runs $duck_s"
    rss_runs="$rss_runs $rss_kb"
  done
  head -n 1 "$dir/out.txt"
  echo "$duck"
  w=$(echo $wc_runs | best)
  s=$(echo $engine_runs | best)
  d=$(echo $duckdb_runs | best)
  kb=$(echo $rss_runs | tr ' ' '\n' | sort -g | tail -n 1)
  awk -v engine="$engine" -v w="$w" -v s="$s" -v d="$d" -v kb="$kb" -v in_bytes=$((size_a + size_b)) 'BEGIN {
    printf "best: wc -l %.3fs | %s %.3fs | duckdb %.3fs\n", w, engine, s, d
    printf "%s / duckdb = %.2f, %s / wc -l = %.1f\n", engine, s / d, engine, s / w
    printf "peak RSS (largest run) %.0f MiB = %.3f x the input bytes (%.0f MiB)\n", kb / 1024, kb * 1024 / in_bytes, in_bytes / 1048576
  }'
done
