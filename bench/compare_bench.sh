#!/usr/bin/env bash
# Speed of `compare --summary` end to end, beside DuckDB's diff of the same files
# and `wc -l` of both files, all in the same run.
#
#   bench/compare_bench.sh [FOLDER]
#
# It builds the Release binary in build-bench/ and writes the inputs once into
# FOLDER (default /tmp/quorvex-bench) with bench/compare_gen.mjs, which needs
# `npm ci` in tools/parquet-fixtures: for each row count, A in key order (and the
# same rows shuffled), B in another random order, as CSV (quoted fields with
# commas and double quotes, non-ASCII text), newline-delimited JSON and zstd
# Parquet with typed columns written by DuckDB (see compare_gen.mjs).
#
# CASES (default "csv:1000000:b csv:10000000:b csv:10000000:both ndjson:10000000:b
# parquet:10000000:b") lists FORMAT:ROWS:ORDER, ORDER being b (A in key order, B
# shuffled) or both (both shuffled, in different orders). Each case's files are
# first dropped from the page cache and read once by every tool, so that they
# are cached whole, as one sequential read leaves them. With CACHE=written a case
# runs instead on fresh copies of its files (in a folder beside them, removed
# afterwards), cached as a program that has just written them leaves them: in
# small pages, which a mapping reader pays more to touch. Then each case is timed
# REPEATS times (default 3) for quorvex and wc -l and DUCKDB_REPEATS times (default 2) for
# DuckDB, one program at a time; the best time of each is reported with the
# median of quorvex's runs. THREADS (default: all processors) is passed as
# --threads. Per case it prints quorvex's counts line, DuckDB's counts, the phase
# table of quorvex's best run (QUORVEX_PHASES), user and system seconds, peak
# RSS of both programs, and one table line; the table is repeated at the end.
# QUORVEX names other quorvex binaries to time instead of building one (several,
# separated by spaces, are timed in turn within each repeat, so that their
# figures come from the same run, next to the same DuckDB and wc -l figures).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n "${QUORVEX:-}" ]]; then
  read -r -a bins <<<"$QUORVEX"
else
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build-bench quorvex >/dev/null
  bins=("$PWD/build-bench/quorvex")
fi
dir=${1:-/tmp/quorvex-bench}
cases=${CASES:-"csv:1000000:b csv:10000000:b csv:10000000:both ndjson:10000000:b parquet:10000000:b"}
repeats=${REPEATS:-3}
duck_repeats=${DUCKDB_REPEATS:-2}
cache=${CACHE:-read}
if [[ "$cache" != read && "$cache" != written ]]; then
  echo "CACHE is read (the default) or written" >&2
  exit 2
fi
threads_args=()
[[ -n "${THREADS:-}" ]] && threads_args=(--threads "$THREADS")
if [[ ! -d tools/parquet-fixtures/node_modules/@duckdb/node-api ]]; then
  (cd tools/parquet-fixtures && npm ci --no-audit --no-fund >/dev/null)
fi
work=$(mktemp -d)
copies=""  # CACHE=written: this case's fresh copies
trap 'rm -rf "$work" ${copies:+"$copies"}' EXIT

now() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
best_of() { tr ' ' '\n' | grep . | sort -n | head -n 1; }
median_of() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

table=$(printf '%-36s %9s %9s %9s %9s %8s %8s %9s %9s %9s\n' case quorvex median duckdb 'wc -l' 'x duckdb' 'x wc' 'RSS MiB' 'RSS/in' 'duck MiB')
for case in $cases; do
  IFS=: read -r format rows order <<<"$case"
  set_dir="$dir/rows-$rows"
  if [[ ! -s "$set_dir/b.parquet" ]]; then
    echo "generating $set_dir" >&2
    node bench/compare_gen.mjs "$dir" "$rows" >&2
  fi
  b="$set_dir/b.$format"
  a="$set_dir/a.$format"
  [[ "$order" == both ]] && a="$set_dir/a-shuf.$format"
  [[ -s "$a" ]] || { echo "no file $a (ORDER both exists for csv only)" >&2; exit 2; }
  if [[ "$cache" == written ]]; then
    copies=$(mktemp -d "$dir/written.XXXXXX")
    cp "$a" "$b" "$copies/"
    a="$copies/$(basename "$a")"
    b="$copies/$(basename "$b")"
  fi
  size_a=$(stat -c %s "$a")
  size_b=$(stat -c %s "$b")
  in_bytes=$((size_a + size_b))
  echo "== $case: $(basename "$a") $((size_a / 1048576)) MiB, $(basename "$b") $((size_b / 1048576)) MiB, ${THREADS:-all} threads"

  # Warm-up (see the top): the page-cache state, then every tool reads the files
  # once. Dropping them first undoes whatever earlier cases or the kernel's
  # reclaim left behind: a file partly evicted and read back in pieces is held
  # in small pages.
  if [[ "$cache" == read ]]; then
    for f in "$a" "$b"; do dd if="$f" iflag=nocache count=0 status=none; done
  fi
  wc -l "$a" "$b" >/dev/null
  for bin in "${bins[@]}"; do
    "$bin" compare "$a" "$b" --key id --summary "${threads_args[@]}" >/dev/null || [[ $? -le 1 ]]
  done
  node bench/duckdb_diff.mjs id "$a" "$b" >"$work/duck.txt"

  wc_times="" d_times=""
  declare -A q_times=() best_q=()
  for ((run = 1; run <= repeats; run++)); do
    start=$(now)
    wc -l "$a" "$b" >/dev/null
    wc_times+=" $(($(now) - start))"
    for n in "${!bins[@]}"; do
      bin=${bins[$n]}
      start=$(now)
      set +e
      QUORVEX_PHASES=1 QUORVEX_PRINT_PEAK_RSS=1 /usr/bin/time -f 'user %U s, system %S s' -o "$work/time.txt" \
        "$bin" compare "$a" "$b" --key id --summary "${threads_args[@]}" >"$work/out.txt" 2>"$work/phases.txt"
      status=$?
      set -e
      took=$(($(now) - start))
      if [[ $status -gt 1 ]]; then
        cat "$work/phases.txt" >&2
        exit "$status"
      fi
      q_times[$n]+=" $took"
      if [[ -z "${best_q[$n]:-}" || $took -lt ${best_q[$n]} ]]; then
        best_q[$n]=$took
        cp "$work/out.txt" "$work/best-out-$n.txt"
        cp "$work/phases.txt" "$work/best-phases-$n.txt"
        cp "$work/time.txt" "$work/best-time-$n.txt"
      fi
    done
  done
  for ((run = 1; run <= duck_repeats; run++)); do
    node bench/duckdb_diff.mjs id "$a" "$b" >"$work/duck.txt"
    d_times+=" $(awk '{ printf "%.0f", $2 * 1e9 }' "$work/duck.txt")"
  done
  cat "$work/duck.txt"
  duck_kb=$(awk '{ print $NF }' "$work/duck.txt")
  d=$(echo "$d_times" | best_of)
  w=$(echo "$wc_times" | best_of)
  echo "runs: duckdb$(for t in $d_times; do printf ' %s' "$(secs "$t")"; done), wc -l$(for t in $wc_times; do printf ' %s' "$(secs "$t")"; done)"
  lines=""
  for n in "${!bins[@]}"; do
    label="$case"
    [[ "$cache" == written ]] && label="$label written"
    [[ ${#bins[@]} -gt 1 ]] && label="$label $(basename "${bins[$n]}")"
    echo "-- $label"
    head -n 1 "$work/best-out-$n.txt"
    grep -v '^PEAK_RSS_KB' "$work/best-phases-$n.txt" || true
    echo "quorvex $(tail -n 1 "$work/best-time-$n.txt")"
    echo "runs: quorvex$(for t in ${q_times[$n]}; do printf ' %s' "$(secs "$t")"; done)"
    rss_kb=$(sed -n 's/^PEAK_RSS_KB //p' "$work/best-phases-$n.txt" "$work/best-out-$n.txt" | head -n 1)
    q=$(echo "${q_times[$n]}" | best_of)
    qm=$(echo "${q_times[$n]}" | median_of)
    line=$(awk -v c="$label" -v q="$q" -v qm="$qm" -v d="$d" -v w="$w" -v kb="$rss_kb" -v dkb="$duck_kb" -v in_bytes="$in_bytes" \
      'BEGIN { printf "%-36s %8.3fs %8.3fs %8.3fs %8.3fs %7.1fx %7.2fx %9.0f %9.2f %9.0f\n", c, q / 1e9, qm / 1e9, d / 1e9, w / 1e9, d / q, q / w, kb / 1024, kb * 1024 / in_bytes, dkb / 1024 }')
    lines+=$'\n'"$line"
  done
  printf '%s%s\n' "$(echo "$table" | head -n 1)" "$lines"
  table+="$lines"
  unset q_times best_q
  if [[ -n "$copies" ]]; then
    rm -rf "$copies"
    copies=""
  fi
done
echo
echo "x duckdb: DuckDB's time / quorvex's; x wc: quorvex's time / wc -l's; RSS/in: quorvex's peak RSS / both inputs' bytes"
echo "$table"
