#!/usr/bin/env bash
# Parquet reading speed: whole-file decoding into row-major handles (rows per
# second), and how long the columns and head commands take on the same file.
#
#   bench/parquet_bench.sh BUILD_FOLDER [FOLDER]
#
# BUILD_FOLDER is a tree configured with -DQUORVEX_BENCH=ON, e.g.
#   cmake -S . -B build-bench -G Ninja -DQUORVEX_BENCH=ON && ninja -C build-bench quorvex parquet_bench page_bench
#   bench/parquet_bench.sh build-bench
# A pair of zstd Parquet files of ROWS rows (default 10000000, about 400 MB each)
# is written once into FOLDER (default /tmp/quorvex-parquet-bench) with
# bench/parquet_gen.mjs (the npm packages of tools/parquet-fixtures are installed
# when missing).
# THREADS (default 8) and REPEATS (default 3) tune the decoding runs.
#
# DECODE=0 skips those. Then, unless COMPARE=0, the comparison of two text Parquet files (ROWS rows of
# eight VARCHAR columns each, Snappy, version-1 pages, written by DuckDB: about
# 0.65 GB a file at 10M rows, B in another row order): `compare --summary` with
# the Parquet column engine (the default choice) and with `--engine turbo`, and
# DuckDB's diff of the same files (bench/duckdb_diff.mjs), REPEATS rounds in which
# they take turns, after one warm-up read, with `wc -l` of both files as the floor
# of reading their bytes. It prints every wall time, the best and the median, the
# column engine's phase table and each engine's peak RSS from its fastest run, and
# the ratios of the bests and of the medians. These runs need several GB: check
# `free -g` first. bench/pqdiff_bench (built beside quorvex) runs the column
# engine several times in one process, for its phase times alone.
#
# Beside them, in the same rounds, the floors of decoding alone: bench/parquet_bench
# decoding both files whole into rendered rows ("decode alone"), DuckDB reading
# both files whole, every value of every column hashed (bench/duckdb_read.mjs), and
# bench/page_bench loading every page of both files and decoding nothing ("pages
# alone": the floor under any reader, since a comparison looks at every value).
#
# EXPORT=1 writes the three export files instead of the summary (`--export-dir`
# into FOLDER, and DuckDB's added, removed and changed rows as CSV files), and
# takes every run's peak RSS from /usr/bin/time -v. PAIR_A and PAIR_B compare
# another pair of Parquet files (keyed on KEY, default id) instead of the text pair.
set -euo pipefail
build=${1:?usage: parquet_bench.sh BUILD_FOLDER [FOLDER]}
dir=${2:-/tmp/quorvex-parquet-bench}
rows=${ROWS:-10000000}
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/../tools/parquet-fixtures"
[[ -d $fixtures/node_modules/@duckdb/node-api ]] || npm --prefix "$fixtures" ci --no-audit --no-fund >/dev/null
file="$dir/bench-a-$rows.parquet"
[[ "${DECODE:-1}" == 0 || -s "$file" ]] || node "$here/parquet_gen.mjs" "$dir" "$rows"

if [[ "${DECODE:-1}" != 0 ]]; then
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
fi

[[ "${COMPARE:-1}" == 0 ]] && exit 0

text_a=${PAIR_A:-$dir/text-a-$rows.parquet}
text_b=${PAIR_B:-$dir/text-b-$rows.parquet}
key=${KEY:-id}
[[ -s "$text_a" && -s "$text_b" ]] || node "$here/parquet_gen.mjs" "$dir" "$rows" text
exporting=${EXPORT:-0}
repeats=${REPEATS:-3}
size_a=$(stat -c %s "$text_a")
size_b=$(stat -c %s "$text_b")
echo "== compare$([[ $exporting == 1 ]] && echo ' with --export-dir'): A $((size_a / 1048576)) MiB, B $((size_b / 1048576)) MiB, $rows rows each"
free -g | head -n 2
cat "$text_a" "$text_b" >/dev/null

# Seconds of one run (3 decimals); its stdout and stderr go to $dir/run.out and $dir/run.err.
# A compare exits 1 when the files differ; anything else must exit 0.
seconds() {
  local start end status allowed=0
  [[ $1 == env ]] && allowed=1
  start=$(date +%s%N)
  set +e
  if [[ $exporting == 1 ]]; then
    /usr/bin/time -v -o "$dir/run.time" "$@" >"$dir/run.out" 2>"$dir/run.err"
  else
    "$@" >"$dir/run.out" 2>"$dir/run.err"
  fi
  status=$?
  set -e
  end=$(date +%s%N)
  # Under time -v the peak RSS of the whole run, DuckDB's node process included.
  [[ $exporting == 1 ]] && sed -n 's/.*Maximum resident set size (kbytes): /PEAK_RSS_KB /p' "$dir/run.time" >>"$dir/run.err"
  if [[ $status -gt $allowed ]]; then
    cat "$dir/run.err" >&2
    exit "$status"
  fi
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
best() { tr ' ' '\n' | grep . | sort -n | head -n 1; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The engines take turns within each round, so that a machine shared with other
# work slows them alike; each keeps the output of its fastest run.
engines="auto turbo duckdb wc decode duckread pages"
declare -A times best_time median_time
for ((run = 1; run <= repeats; run++)); do
  for engine in $engines; do
    case $engine in
      duckdb)
        if [[ $exporting == 1 ]]; then
          t=$(seconds node "$here/duckdb_diff.mjs" "$key" "$text_a" "$text_b" "$dir/export-duckdb")
        else
          t=$(seconds node "$here/duckdb_diff.mjs" "$key" "$text_a" "$text_b")
        fi
        ;;
      wc) t=$(seconds wc -l "$text_a" "$text_b") ;;
      decode) t=$(seconds sh -c "\"\$0\" \"\$1\" 8 1 && \"\$0\" \"\$2\" 8 1" "$build/bench/parquet_bench" "$text_a" "$text_b") ;;
      duckread) t=$(seconds node "$here/duckdb_read.mjs" "$text_a" "$text_b") ;;
      pages) t=$(seconds "$build/bench/page_bench" 8 "$text_a" "$text_b") ;;
      *)
        if [[ $exporting == 1 ]]; then
          rm -rf "$dir/export-$engine"
          t=$(seconds env QUORVEX_PHASES=1 "$build/quorvex" compare "$text_a" "$text_b" --key "$key" \
            --engine "$engine" --export-dir "$dir/export-$engine" -o "$dir/report-$engine.html")
        else
          t=$(seconds env QUORVEX_PHASES=1 QUORVEX_PRINT_PEAK_RSS=1 "$build/quorvex" compare "$text_a" "$text_b" \
            --key "$key" --summary --engine "$engine")
        fi
        ;;
    esac
    if [[ -z "${best_time[$engine]:-}" ]] || awk -v t="$t" -v b="${best_time[$engine]}" 'BEGIN { exit !(t < b) }'; then
      best_time[$engine]=$t
      cp "$dir/run.out" "$dir/best-$engine.out"
      cp "$dir/run.err" "$dir/best-$engine.err"
    fi
    times[$engine]="${times[$engine]:-} $t"
  done
done

for engine in $engines; do
  median_time[$engine]=$(echo ${times[$engine]} | median)
  case $engine in
    auto) label="parquet column engine" ;;
    turbo) label="turbo engine" ;;
    duckdb) label="DuckDB diff" ;;
    wc) label="wc -l" ;;
    decode) label="decode alone (parquet_bench, both files)" ;;
    duckread) label="DuckDB read alone (both files)" ;;
    pages) label="pages alone (page_bench, both files)" ;;
  esac
  echo "$label:${times[$engine]} s (best ${best_time[$engine]}, median ${median_time[$engine]})"
  case $engine in
    auto | turbo)
      head -n 1 "$dir/best-$engine.out"
      [[ $engine == auto ]] && grep -v '^PEAK_RSS_KB' "$dir/best-$engine.err"
      rss_kb=$(sed -n 's/^PEAK_RSS_KB //p' "$dir/best-$engine.err" "$dir/best-$engine.out" | head -n 1)
      awk -v kb="$rss_kb" -v in_bytes=$((size_a + size_b)) \
        'BEGIN { printf "  peak RSS %.0f MiB = %.2f x the two files (%.0f MiB)\n", kb / 1024, kb * 1024 / in_bytes, in_bytes / 1048576 }'
      ;;
    duckdb | duckread | pages)
      cat "$dir/best-$engine.out"
      [[ $exporting == 1 ]] && sed -n 's/^PEAK_RSS_KB /  peak RSS (time -v) KB: /p' "$dir/best-$engine.err"
      ;;
  esac
done
if [[ $exporting == 1 ]]; then
  for engine in auto turbo duckdb; do
    echo "export-$engine: $(wc -l "$dir/export-$engine"/*.csv | tr -s ' ' | tr '\n' ';')"
  done
  for name in added.csv removed.csv changed.csv; do
    cmp -s "$dir/export-auto/$name" "$dir/export-turbo/$name" && echo "$name: the engines' files are equal" ||
      echo "$name: the engines' files DIFFER"
  done
fi
for kind in best median; do
  declare -n pick="${kind}_time"
  awk -v kind="$kind" -v n="$repeats" -v p="${pick[auto]}" -v t="${pick[turbo]}" -v d="${pick[duckdb]}" -v w="${pick[wc]}" \
    -v dec="${pick[decode]}" -v r="${pick[duckread]}" -v pg="${pick[pages]}" \
    'BEGIN { printf "%s of %d: parquet %.3fs, turbo %.3fs (%.2fx the parquet time), DuckDB %.3fs (%.2fx), wc -l %.3fs (%.2fx), decode alone %.3fs (%.2fx), DuckDB read alone %.3fs (%.2fx), pages alone %.3fs (%.2fx; DuckDB / 8 = %.3fs)\n", kind, n, p, t, t / p, d, d / p, w, w / p, dec, dec / p, r, r / p, pg, pg / p, d / 8 }'
  unset -n pick
done
