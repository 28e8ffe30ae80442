#!/usr/bin/env bash
# The partitioned comparison beside the in-memory one: `compare --summary` of two
# CSV files with --memory small enough that they are split into parts (MEMORY,
# default 600M), the same without --memory (in memory), --engine sortmerge, DuckDB's
# diff (bench/duckdb_diff.mjs) and `wc -l` of both files, in one run.
#
#   bench/partition_bench.sh [A B]
#
# A and B default to /tmp/quorvex-bench/rows-10000000/a.csv and b.csv (written by
# bench/compare_bench.sh). Each program runs once after one warm-up read of the
# files; its wall time and peak RSS come from /usr/bin/time -v. The partitioned
# run's phase lines (QUORVEX_PHASES) are printed: the plan and the parts.
# QUORVEX names the binary to time instead of building one in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n "${QUORVEX:-}" ]]; then
  bin=$QUORVEX
else
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build-bench quorvex >/dev/null
  bin=$PWD/build-bench/quorvex
fi
a=${1:-/tmp/quorvex-bench/rows-10000000/a.csv}
b=${2:-/tmp/quorvex-bench/rows-10000000/b.csv}
memory=${MEMORY:-600M}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat "$a" "$b" >/dev/null
# name, then the command; prints "name seconds peak-MB" and keeps its output.
run() {
  local name=$1
  shift
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" || true
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$work/$name.time")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$work/$name.time")
  printf '%-12s %8.2fs %7s MB\n' "$name" "$wall" "$rss"
}

echo "files: $a $b ($(du -h "$a" | cut -f1) + $(du -h "$b" | cut -f1)); --memory $memory"
run wc-l wc -l "$a" "$b"
run in-memory "$bin" compare "$a" "$b" --key id --summary
run partitioned env QUORVEX_PHASES=1 "$bin" compare "$a" "$b" --key id --summary --memory "$memory"
run sortmerge "$bin" compare "$a" "$b" --key id --summary --engine sortmerge
if [[ -d tools/parquet-fixtures/node_modules/@duckdb/node-api ]]; then
  run duckdb node bench/duckdb_diff.mjs id "$a" "$b"
fi
for name in in-memory partitioned sortmerge; do
  echo "--- $name"
  cat "$work/$name.out"
done
echo "--- partitioned phases"
grep -E 'plan|split|part |merge' "$work/partitioned.err" || true
[[ -f "$work/duckdb.out" ]] && { echo "--- duckdb"; cat "$work/duckdb.out"; }
exit 0
