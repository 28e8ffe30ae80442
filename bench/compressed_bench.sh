#!/usr/bin/env bash
# Speed of `compare --summary` on gzip and zstd inputs, beside the plain compare
# of the same text, `wc -l` of the plain files, `gzip -dc` / `zstd -dc` of A to
# /dev/null and DuckDB's diff of the plain files (bench/duckdb_diff.mjs), all in
# the same run, once each; then the ratios.
#
#   bench/compressed_bench.sh [FOLDER]
#
# FOLDER (default /tmp/quorvex-bench/rows-10000000) holds a.csv and b.csv, as
# bench/compare_bench.sh writes them (node bench/compare_gen.mjs). Their
# compressed copies are written once into FOLDER/compressed and kept for later
# runs (rewritten when a plain file is newer): gzip -6 (.gz), zstd -3 (.zst) and
# zstd -3 -T0 (.T0.zst: written faster, but zstd's output does not depend on its
# worker count, so it holds the same bytes as the .zst and times alike). The times
# of writing them are printed when they are written. QUORVEX names the binary to
# time (default: build/quorvex, built as Release if missing). DuckDB needs `npm
# ci` in tools/parquet-fixtures (NO_DUCKDB=1 skips it).
#
# quorvex decodes the two inputs side by side, one thread each, before the
# engine starts: so a compare of compressed inputs costs at least the longer
# side's decompression (the `-dc` line of A), plus the plain compare.
#
# The decoded text is held in anonymous memory on huge pages, decoded straight
# into it, and the engines sweep it where it is. When it was a memfd (shmem, on
# 4 KiB pages where shmem_enabled is `never`) the engines' sweeps over it ran
# about 2x slower than over a plain file's mapping. One run each, the machine
# shared (load 9-14), -dc then still writing to a scratch file: before, plain
# 6.65 s, .zst 15.82 s, zstd -dc 3.18 s, (.zst - plain) / zstd -dc 2.89, .gz
# 15.32 s, gzip -dc 11.15 s; after, plain 3.00 s, .zst 2.07 s, zstd -dc 2.53 s,
# .gz 7.13 s, gzip -dc 7.19 s. Side by side under the same load (QUORVEX_PHASES)
# the sweeps of a .zst pair went from 3.2-4.6 s to 1.2-1.9 s per side. But when
# memory is short and fragmented (load 80, 4 GiB free) the huge-page faults of
# the decoded text stall in direct compaction (defrag `madvise`): there a .zst
# pair took 103 s (sys 22 s, 627 compaction stalls) where the memfd took 68 s
# (sys 9.5 s, none).
#
# gzip is the slow one: inflate is serial within a member (zlib), at a few
# hundred MB/s of output, where zstd decodes at 1-2 GB/s. Decoding gzip on
# several cores would need either
#  - several members (pigz --independent, bgzip, or files cut and concatenated):
#    each member's start can be found by its header (1f 8b 08) and confirmed by
#    inflating from it until the member's end, where its CRC-32 and length must
#    match; members then inflate in parallel into their places of the decoded
#    text (the lengths known from each member's trailer), or
#  - for one member, a two-pass index as zran or rapidgzip build it: a first
#    pass (or speculative decoding from guessed block starts) records deflate
#    block boundaries with the 32 KiB window before each, then the blocks
#    inflate in parallel from those points.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-/tmp/quorvex-bench/rows-10000000}
bin=${QUORVEX:-$PWD/build/quorvex}
[[ -x "$bin" ]] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && ninja -C build quorvex >/dev/null; }
[[ -s "$dir/a.csv" && -s "$dir/b.csv" ]] || { echo "no a.csv and b.csv in $dir (see bench/compare_bench.sh)" >&2; exit 2; }
if [[ -z "${NO_DUCKDB:-}" && ! -d tools/parquet-fixtures/node_modules/@duckdb/node-api ]]; then
  (cd tools/parquet-fixtures && npm ci --no-audit --no-fund >/dev/null)
fi
packed="$dir/compressed"
mkdir -p "$packed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# Writes $packed/NAME from the plain file with COMMAND unless it is there and
# not older than the plain file.
pack() {
  local plain=$1 name=$2
  shift 2
  [[ -s "$packed/$name" && ! "$plain" -nt "$packed/$name" ]] && return
  local start
  start=$(now)
  "$@" <"$plain" >"$packed/$name.tmp"
  mv "$packed/$name.tmp" "$packed/$name"
  echo "wrote $name in $(secs $(($(now) - start))) s ($*)"
}
for side in a b; do
  pack "$dir/$side.csv" "$side.csv.gz" gzip -6 -c
  pack "$dir/$side.csv" "$side.csv.zst" zstd -q -3 -c
  pack "$dir/$side.csv" "$side.T0.csv.zst" zstd -q -3 -T0 -c
done
ls -l "$dir/a.csv" "$dir/b.csv" "$packed"/*.gz "$packed"/*.zst | awk '{ printf "  %6d MiB  %s\n", $5 / 1048576, $NF }'
cat "$dir/a.csv" "$dir/b.csv" "$packed"/*.gz "$packed"/*.zst >/dev/null # cached

declare -A took=()
# Times a command once (output dropped) under a label.
timed() {
  local label=$1
  shift
  local start status
  start=$(now)
  set +e
  "$@" >/dev/null 2>"$work/err.txt"
  status=$?
  set -e
  took[$label]=$(($(now) - start))
  printf '%-40s %8s s' "$label" "$(secs "${took[$label]}")"
  [[ $status -gt 1 ]] && printf '  (exit %d: %s)' "$status" "$(head -c 200 "$work/err.txt")"
  printf '\n'
}
compare() { "$bin" compare "$1" "$2" --key id --summary; }

echo "== $(basename "$dir"): a.csv, b.csv; $(nproc) processors"
"$bin" compare "$dir/a.csv" "$dir/b.csv" --key id --summary || true
timed "wc -l a.csv b.csv" wc -l "$dir/a.csv" "$dir/b.csv"
timed "gzip -dc a.csv.gz" gzip -dc "$packed/a.csv.gz"
timed "zstd -dc a.csv.zst" zstd -q -dc "$packed/a.csv.zst"
timed "quorvex compare (plain)" compare "$dir/a.csv" "$dir/b.csv"
timed "quorvex compare (.gz)" compare "$packed/a.csv.gz" "$packed/b.csv.gz"
timed "quorvex compare (.zst)" compare "$packed/a.csv.zst" "$packed/b.csv.zst"
timed "quorvex compare (.zst written with -T0)" compare "$packed/a.T0.csv.zst" "$packed/b.T0.csv.zst"
if [[ -z "${NO_DUCKDB:-}" ]]; then
  node bench/duckdb_diff.mjs id "$dir/a.csv" "$dir/b.csv" >"$work/duck.txt"
  took["duckdb diff (plain)"]=$(awk '{ printf "%.0f", $2 * 1e9 }' "$work/duck.txt")
  printf '%-40s %8s s  (%s)\n' "duckdb diff (plain)" "$(secs "${took["duckdb diff (plain)"]}")" "$(cat "$work/duck.txt")"
fi

ratio() { awk -v x="${took[$1]}" -v y="${took[$2]}" -v l="$1 / $2" 'BEGIN { printf "  %-68s %6.2f\n", l, x / y }'; }
echo "ratios:"
ratio "quorvex compare (.gz)" "quorvex compare (plain)"
ratio "quorvex compare (.zst)" "quorvex compare (plain)"
ratio "quorvex compare (.gz)" "gzip -dc a.csv.gz"
ratio "quorvex compare (.zst)" "zstd -dc a.csv.zst"
ratio "gzip -dc a.csv.gz" "quorvex compare (plain)"
ratio "zstd -dc a.csv.zst" "quorvex compare (plain)"
ratio "quorvex compare (plain)" "wc -l a.csv b.csv"
if [[ -n "${took["duckdb diff (plain)"]:-}" ]]; then
  ratio "quorvex compare (plain)" "duckdb diff (plain)"
  ratio "quorvex compare (.gz)" "duckdb diff (plain)"
  ratio "quorvex compare (.zst)" "duckdb diff (plain)"
fi
# What the compressed inputs add to the plain compare, beside one side's decompression.
awk -v gz="${took["quorvex compare (.gz)"]}" -v zs="${took["quorvex compare (.zst)"]}" \
  -v plain="${took["quorvex compare (plain)"]}" -v dgz="${took["gzip -dc a.csv.gz"]}" \
  -v dzs="${took["zstd -dc a.csv.zst"]}" 'BEGIN {
    printf "  %-68s %6.2f\n", "(compare .gz - compare plain) / gzip -dc a.csv.gz", (gz - plain) / dgz
    printf "  %-68s %6.2f\n", "(compare .zst - compare plain) / zstd -dc a.csv.zst", (zs - plain) / dzs
  }'
