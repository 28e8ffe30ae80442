#!/usr/bin/env bash
# Turbo engine benchmark inputs and the speed of the sweep and key index.
#
#   bench/turbo_bench.sh TURBO_BENCH_BINARY [FOLDER]
#
# TURBO_BENCH_BINARY is bench/turbo_bench built with -DQUORVEX_BENCH=ON, e.g.
#   cmake -S . -B build-bench -G Ninja -DQUORVEX_BENCH=ON && ninja -C build-bench turbo_bench quorvex
#   bench/turbo_bench.sh build-bench/bench/turbo_bench
#
# Inputs: for each row count in ROWS (default "1000000 10000000") a pair
#   FOLDER/pair-<rows>/a.csv and FOLDER/pair-<rows>/b.csv
# (FOLDER defaults to /tmp/quorvex-bench): about 100 bytes and 10 columns a row
# (about 100 MB and 1 GB a side), key "id", 1% of the keys removed, 1% added, 5%
# changed, 0.1% on two rows. They are generated once and reused.
#
# Index speed: for each pair, side A is opened, laid out and indexed with THREADS
# (default "1 8") threads, REPEATS (default 3) times; the phase lines of the index
# build are printed, then one summary line with the best sweep GB/s and insert
# rows/s. The first repeat also pages the file in.
set -euo pipefail
bin=${1:?usage: turbo_bench.sh TURBO_BENCH_BINARY [FOLDER]}
dir=${2:-/tmp/quorvex-bench}
rows_list=${ROWS:-"1000000 10000000"}
threads_list=${THREADS:-"1 8"}
repeats=${REPEATS:-3}

# Generate the pairs that are missing.
for rows in $rows_list; do
  pair="$dir/pair-$rows"
  if [[ ! -s "$pair/a.csv" || ! -s "$pair/b.csv" ]]; then
    mkdir -p "$pair"
    echo "generating $pair ($rows rows)" >&2
    "$bin" gen "$rows" "$pair/a.csv" "$pair/b.csv"
  fi
done

# Sweep and key index of side A.
for rows in $rows_list; do
  for threads in $threads_list; do
    "$bin" index "$dir/pair-$rows/a.csv" "$threads" "$repeats"
  done
done
