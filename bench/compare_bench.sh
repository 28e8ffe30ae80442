#!/usr/bin/env bash
# Speed of `compare --summary` end to end: the phase table and the peak memory.
#
#   bench/compare_bench.sh [FOLDER]
#
# One command: it builds the Release binaries with the benchmark tools in
# build-bench/, generates the 1M and 10M row pairs once into FOLDER (default
# /tmp/quorvex-bench, shared with turbo_bench.sh: about 100 bytes and 10 columns a
# row, 1% of the keys removed, 1% added, 5% changed, 0.1% on two rows), and
# compares each pair REPEATS times (default 3, after one warm-up run that brings
# the files into the page cache) with QUORVEX_PHASES and QUORVEX_PRINT_PEAK_RSS
# set. It prints the wall time of every run, the last run's phase table, the peak
# RSS and the input size. ROWS (default "1000000 10000000") picks the pairs and
# THREADS (default: all processors) is passed as --threads.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BENCH=ON >/dev/null
ninja -C build-bench quorvex turbo_bench >/dev/null
bin=build-bench/quorvex
dir=${1:-/tmp/quorvex-bench}
rows_list=${ROWS:-"1000000 10000000"}
repeats=${REPEATS:-3}

threads_args=()
[[ -n "${THREADS:-}" ]] && threads_args=(--threads "$THREADS")

for rows in $rows_list; do
  a="$dir/pair-$rows/a.csv"
  b="$dir/pair-$rows/b.csv"
  if [[ ! -s "$a" || ! -s "$b" ]]; then
    mkdir -p "$dir/pair-$rows"
    echo "generating $dir/pair-$rows ($rows rows)" >&2
    build-bench/bench/turbo_bench gen "$rows" "$a" "$b"
  fi
  size_a=$(stat -c %s "$a")
  size_b=$(stat -c %s "$b")
  echo "== $rows rows: A $((size_a / 1048576)) MiB, B $((size_b / 1048576)) MiB, ${THREADS:-all} threads"
  "$bin" compare "$a" "$b" --key id --summary "${threads_args[@]}" >/dev/null || [[ $? -le 1 ]]
  for ((run = 1; run <= repeats; run++)); do
    start=$(date +%s.%N)
    set +e
    QUORVEX_PHASES=1 QUORVEX_PRINT_PEAK_RSS=1 "$bin" compare "$a" "$b" --key id --summary \
      "${threads_args[@]}" >"$dir/out.txt" 2>"$dir/phases.txt"
    status=$?
    set -e
    end=$(date +%s.%N)
    if [[ $status -gt 1 ]]; then
      cat "$dir/phases.txt" >&2
      exit "$status"
    fi
    echo "run $run: $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')s wall"
  done
  head -n 1 "$dir/out.txt"
  grep -v '^PEAK_RSS_KB' "$dir/phases.txt" || true
  rss_kb=$(sed -n 's/^PEAK_RSS_KB //p' "$dir/phases.txt" "$dir/out.txt" | head -n 1)
  if [[ -n "$rss_kb" ]]; then
    awk -v kb="$rss_kb" -v in_bytes=$((size_a + size_b)) \
      'BEGIN { printf "peak RSS %.0f MiB = %.2f x the input bytes (%.0f MiB)\n", kb / 1024, kb * 1024 / in_bytes, in_bytes / 1048576 }'
  fi
done
