#!/usr/bin/env bash
# Speed of `compare --summary` end to end: the phase table and the peak memory.
#
#   bench/compare_bench.sh [QUORVEX_BINARY] [FOLDER]
#
# QUORVEX_BINARY defaults to build/quorvex (a Release build). Pairs of CSV files
# of ROWS rows each (default "1000000 10000000"; about 100 bytes a row, so the
# 10M pair is about 1 GB a side) are generated once into FOLDER (default
# /tmp/quorvex-compare-bench) and reused. B is A with about 1% of the rows
# changed, 0.5% removed and 0.5% added, in the same order.
#
# Each pair is compared REPEATS times (default 3, after one warm-up run that
# brings the files into the page cache) with QUORVEX_PHASES and
# QUORVEX_PRINT_PEAK_RSS set; the last run's phase table is printed with the
# wall time of every run, the peak RSS and the input size. THREADS (default:
# all processors) is passed as --threads.
set -euo pipefail
bin=${1:-build/quorvex}
dir=${2:-/tmp/quorvex-compare-bench}
rows_list=${ROWS:-"1000000 10000000"}
repeats=${REPEATS:-3}
mkdir -p "$dir"

generate() {  # rows file_a file_b
  local rows=$1 a=$2 b=$3
  echo "generating $rows rows into $a and $b" >&2
  mawk -v rows="$rows" -v fa="$a.tmp" -v fb="$b.tmp" 'BEGIN {
    srand(42)
    split("north,south,east,west,central", regions, ",")
    split("pending,shipped,delivered,cancelled,returned", states, ",")
    header = "order_id,customer,email,region,status,amount,updated,note"
    print header > fa; print header > fb
    for (i = 1; i <= rows; i++) {
      id = 1000000000 + i * 7
      line = id ",Customer " (i % 99991) ",user" (i % 500009) "@example.com," regions[i % 5 + 1] "," \
             states[i % 5 + 1] "," sprintf("%d.%02d", i % 100000, i % 100) ",2024-0" (i % 9 + 1) "-1" (i % 9) \
             ",note " (i % 1000003)
      print line > fa
      r = rand()
      if (r < 0.005) continue                  # removed
      if (r < 0.015) {                         # changed
        line = id ",Customer " (i % 99991) ",user" (i % 500009) "@example.com," regions[i % 5 + 1] "," \
               states[(i + 1) % 5 + 1] "," sprintf("%d.%02d", i % 100000, (i + 1) % 100) ",2024-0" (i % 9 + 1) \
               "-1" (i % 9) ",note " (i % 1000003)
      }
      print line > fb
      if (r > 0.995) print (2000000000 + i) ",New " i ",new" i "@example.com,north,pending,1.00,2024-03-01,new" > fb
    }
  }'
  mv "$a.tmp" "$a"
  mv "$b.tmp" "$b"
}

threads_args=()
[[ -n "${THREADS:-}" ]] && threads_args=(--threads "$THREADS")

for rows in $rows_list; do
  a="$dir/orders-$rows-a.csv"
  b="$dir/orders-$rows-b.csv"
  [[ -s "$a" && -s "$b" ]] || generate "$rows" "$a" "$b"
  size_a=$(stat -c %s "$a")
  size_b=$(stat -c %s "$b")
  echo "== $rows rows: A $((size_a / 1048576)) MiB, B $((size_b / 1048576)) MiB, ${THREADS:-all} threads"
  "$bin" compare "$a" "$b" --key order_id --summary "${threads_args[@]}" >/dev/null || [[ $? -le 1 ]]
  for ((run = 1; run <= repeats; run++)); do
    start=$(date +%s.%N)
    set +e
    QUORVEX_PHASES=1 QUORVEX_PRINT_PEAK_RSS=1 "$bin" compare "$a" "$b" --key order_id --summary \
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
