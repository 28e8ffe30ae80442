#!/usr/bin/env bash
# Speed of `compare --summary` on gzip and zstd inputs, beside the plain compare
# of the same text and `gzip -dc` / `zstd -dc` of both files to /dev/null, in
# the same run, once each.
#
#   bench/compressed_bench.sh [FOLDER]
#
# FOLDER (default /tmp/quorvex-bench/rows-1000000) holds a.csv and b.csv, as
# bench/compare_bench.sh writes them. The compressed copies are written once into
# a temporary folder (gzip -6, zstd -3) and removed afterwards. QUORVEX names the
# binary to time (default: build/quorvex, built if missing).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-/tmp/quorvex-bench/rows-1000000}
bin=${QUORVEX:-$PWD/build/quorvex}
[[ -x "$bin" ]] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && ninja -C build quorvex >/dev/null; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for side in a b; do
  gzip -6 -c "$dir/$side.csv" >"$work/$side.csv.gz"
  zstd -q -3 -c "$dir/$side.csv" -o "$work/$side.csv.zst"
done
cat "$dir/a.csv" "$dir/b.csv" "$work"/* >/dev/null  # cached

now() { date +%s%N; }
timed() {
  local label=$1
  shift
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 || true
  end=$(now)
  awk -v ns="$((end - start))" -v l="$label" 'BEGIN { printf "%-34s %8.3f s\n", l, ns / 1e9 }'
}
"$bin" compare "$dir/a.csv" "$dir/b.csv" --key id --summary || true
timed "quorvex compare (plain csv)" "$bin" compare "$dir/a.csv" "$dir/b.csv" --key id --summary
timed "gzip -dc a.gz b.gz >/dev/null" sh -c "gzip -dc '$work/a.csv.gz' '$work/b.csv.gz' >/dev/null"
timed "quorvex compare (.gz)" "$bin" compare "$work/a.csv.gz" "$work/b.csv.gz" --key id --summary
timed "zstd -dc a.zst b.zst >/dev/null" sh -c "zstd -q -dc '$work/a.csv.zst' '$work/b.csv.zst' >/dev/null"
timed "quorvex compare (.zst)" "$bin" compare "$work/a.csv.zst" "$work/b.csv.zst" --key id --summary
