#!/usr/bin/env bash
# The partitioned comparison beside the in-memory one: `compare --summary` of two
# files with --memory small enough that they are split into parts (MEMORY,
# default 600M), the same without --memory (in memory), --engine sortmerge, DuckDB's
# diff (bench/duckdb_diff.mjs) and `wc -l` of both files, in one run.
#
#   bench/partition_bench.sh [A B]
#
# A and B default to /tmp/quorvex-bench/rows-10000000/a.csv and b.csv (written by
# bench/compare_bench.sh); any pair quorvex reads (CSV, NDJSON, Parquet) may be
# given by path, compared on the column KEY (default id). Each program runs once
# after one warm-up read of the files; its wall time and peak RSS come from
# /usr/bin/time -v, beside the 1-minute load average when it started (the machine
# may be shared). The partitioned run's phase lines (QUORVEX_PHASES) are printed:
# the plan and the parts. QUORVEX names the binary to time instead of building
# one in build-bench/.
#
# CGROUP_LIMIT=400M also runs the default compare (no --memory: the budget comes
# from the cgroup's limit) and DuckDB's diff, each in a memory cgroup of its own
# with that limit: cgroup v2 where its memory controller is enabled for new
# groups, else cgroup v1 (needs root; without one it says why and runs the rest).
# For these runs it reports the peak memory charged to the cgroup (v1
# memory.max_usage_in_bytes, v2 memory.peak: page cache included), the peak
# anonymous memory (memory.stat total_rss on v1, anon on v2, read every 50 ms),
# how often the limit was hit (v1 memory.failcnt and memory.memsw.failcnt, v2
# memory.events max) and the processes killed for want of memory (oom_kill).
# Each cgroup is removed after its run and on every way out of the script.
#
# BIG=100M compares instead a pair of 100M-row CSV files (about 12 GB each, the
# rows of bench/compare_gen.mjs: B in another row order, quoted fields, non-ASCII
# text), written into BIG_DIR (default /tmp/quorvex-bench-big) with as many
# DuckDB threads as there are processors unless they are there already: `wc -l`,
# the partitioned compare with --memory MEMORY (default 4G there) and DuckDB's
# diff; the in-memory and sort-merge runs are left out. The files are removed
# afterwards unless KEEP_BIG=1. The free disk is checked first: the files and the
# parts the split writes need about 500 bytes a row.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n "${QUORVEX:-}" ]]; then
  bin=$QUORVEX
else
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build-bench quorvex >/dev/null
  bin=$PWD/build-bench/quorvex
fi
key=${KEY:-id}
big=${BIG:-}
work=$(mktemp -d)
cgroup=""       # the cgroup of the run under way
big_files=()    # BIG: the files this run wrote, removed at the end
sampler=""      # the process reading the cgroup's memory.stat
cleanup() {
  [[ -n "$sampler" ]] && kill "$sampler" 2>/dev/null
  if [[ -n "$cgroup" && -d "$cgroup" ]]; then
    # Processes left in it (the script interrupted during a run) are this run's own.
    local pid
    while read -r pid; do kill -9 "$pid" 2>/dev/null || true; done <"$cgroup/cgroup.procs"
    for _ in $(seq 100); do rmdir "$cgroup" 2>/dev/null && break; sleep 0.05; done
  fi
  if [[ "${KEEP_BIG:-}" != 1 && ${#big_files[@]} -gt 0 ]]; then rm -f "${big_files[@]}"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [[ -n "$big" ]]; then
  case "$big" in
    *M) rows=$((${big%M} * 1000000)) ;;
    *) rows=$big ;;
  esac
  dir=${BIG_DIR:-/tmp/quorvex-bench-big}
  a=$dir/rows-$rows/a.csv
  b=$dir/rows-$rows/b.csv
  memory=${MEMORY:-4G}
  need=$((rows * 500))
  [[ -s "$a" && -s "$b" ]] && need=$((rows * 250))
  mkdir -p "$dir"
  free=$(($(df --output=avail -B1 "$dir" | tail -n 1)))
  if ((free < need)); then
    echo "$dir has $((free >> 30)) GiB free; $rows rows need about $((need >> 30)) GiB (the files and the parts)" >&2
    exit 2
  fi
  if [[ ! -s "$a" || ! -s "$b" ]]; then
    [[ -d tools/parquet-fixtures/node_modules/@duckdb/node-api ]] ||
      (cd tools/parquet-fixtures && npm ci --no-audit --no-fund >/dev/null)
    big_files=("$a" "$b" "$a.tmp" "$b.tmp")
    start=$(date +%s)
    TMPDIR=$dir node bench/compare_gen.mjs "$dir" "$rows" a.csv,b.csv
    echo "generated in $(($(date +%s) - start)) s"
  elif [[ "${KEEP_BIG:-}" != 1 ]]; then
    big_files=("$a" "$b")
  fi
else
  a=${1:-/tmp/quorvex-bench/rows-10000000/a.csv}
  b=${2:-/tmp/quorvex-bench/rows-10000000/b.csv}
  memory=${MEMORY:-600M}
fi

# The memory cgroup to make runs in: "v2 ROOT", "v1 ROOT", or a reason there is none.
cgroup_kind() {
  if [[ $EUID -ne 0 ]]; then
    echo "a memory cgroup needs root"
    return
  fi
  local root
  for root in /sys/fs/cgroup /sys/fs/cgroup/unified; do
    if grep -qw memory "$root/cgroup.subtree_control" 2>/dev/null; then
      echo "v2 $root"
      return
    fi
  done
  if [[ -f /sys/fs/cgroup/memory/memory.limit_in_bytes ]]; then
    echo "v1 /sys/fs/cgroup/memory"
    return
  fi
  echo "no cgroup v2 with the memory controller enabled for new groups and no cgroup v1 memory hierarchy"
}
kind=""
if [[ -n "${CGROUP_LIMIT:-}" ]]; then
  kind=$(cgroup_kind)
  limit=$(numfmt --from=iec "${CGROUP_LIMIT%B}")
fi

stat_field() { awk -v k="$2" '$1 == k { print $2 }' "$1" 2>/dev/null; }
load() { cut -d' ' -f1 /proc/loadavg; }

cat "$a" "$b" >/dev/null
# name, then the command; prints "name seconds peak-MB load" and keeps its output.
run() {
  local name=$1 started
  shift
  started=$(load)
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" || true
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$work/$name.time")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$work/$name.time")
  printf '%-14s %8.2fs %7s MB  load %5s' "$name" "$wall" "$rss" "$started"
  # Exit status 1 is a comparison that found differences.
  grep -qE 'Exit status: ([2-9]|[0-9]{2})|Command terminated by signal' "$work/$name.time" &&
    printf '  (%s%s)' "$(grep -E 'Exit status|Command terminated' "$work/$name.time" | tr -s ' \t\n' ' ')" \
      "$(tail -n 1 "$work/$name.err")"
  echo
}

# name, then the command: run() inside a fresh memory cgroup of CGROUP_LIMIT,
# then its peak charged and anonymous memory, failures to charge and OOM kills.
run_in_cgroup() {
  local name=$1 version root
  shift
  read -r version root <<<"$kind"
  cgroup=$root/quorvex-bench-$$-$name
  mkdir "$cgroup"
  local stat=memory.stat anon=total_rss
  if [[ $version == v2 ]]; then
    echo "$limit" >"$cgroup/memory.max"
    [[ -f "$cgroup/memory.swap.max" ]] && echo 0 >"$cgroup/memory.swap.max"
    anon=anon
  else
    echo "$limit" >"$cgroup/memory.limit_in_bytes"
    [[ -f "$cgroup/memory.memsw.limit_in_bytes" ]] && echo "$limit" >"$cgroup/memory.memsw.limit_in_bytes"
  fi
  (
    peak=0
    while [[ -d "$cgroup" ]]; do
      v=$(stat_field "$cgroup/$stat" "$anon")
      [[ -n "$v" ]] && ((v > peak)) && peak=$v && echo "$peak" >"$work/$name.anon"
      sleep 0.05
    done
  ) &
  sampler=$!
  run "$name" bash -c 'echo $$ >"$1/cgroup.procs" && exec "${@:2}"' - "$cgroup" "$@"
  local charged fails kills
  if [[ $version == v2 ]]; then
    charged=$(cat "$cgroup/memory.peak" 2>/dev/null || echo "?")
    fails=$(stat_field "$cgroup/memory.events" max)
    kills=$(stat_field "$cgroup/memory.events" oom_kill)
  else
    charged=$(cat "$cgroup/memory.max_usage_in_bytes")
    # With swap limited too, the limit hit may be counted as memory+swap's.
    fails=$(($(cat "$cgroup/memory.failcnt") + $(cat "$cgroup/memory.memsw.failcnt" 2>/dev/null || echo 0)))
    kills=$(stat_field "$cgroup/memory.oom_control" oom_kill)
  fi
  for _ in $(seq 100); do rmdir "$cgroup" 2>/dev/null && break; sleep 0.05; done
  wait "$sampler" 2>/dev/null || true
  sampler=""
  [[ -d "$cgroup" ]] && echo "could not remove the cgroup $cgroup" >&2
  cgroup=""
  local mb='{ if ($1 ~ /^[0-9]+$/) printf "%.0f MB", $1 / 1048576; else print $1 }'
  printf '%-14s cgroup %s of %s: peak charged %s, peak anonymous %s, limit hit %s times, OOM kills %s\n' "" \
    "$version" "$CGROUP_LIMIT" "$(awk "$mb" <<<"$charged")" "$(awk "$mb" <<<"$(cat "$work/$name.anon" 2>/dev/null || echo "?")")" \
    "${fails:-?}" "${kills:-?}"
}

have_duckdb=""
[[ -d tools/parquet-fixtures/node_modules/@duckdb/node-api ]] && have_duckdb=1
echo "files: $a $b ($(du -h "$a" | cut -f1) + $(du -h "$b" | cut -f1)); key $key; --memory $memory; $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
run wc-l wc -l "$a" "$b"
if [[ -z "$big" ]]; then
  run in-memory "$bin" compare "$a" "$b" --key "$key" --summary
fi
run partitioned env QUORVEX_PHASES=1 "$bin" compare "$a" "$b" --key "$key" --summary --memory "$memory"
if [[ -z "$big" ]]; then
  run sortmerge "$bin" compare "$a" "$b" --key "$key" --summary --engine sortmerge
fi
[[ -n "$have_duckdb" ]] && run duckdb node bench/duckdb_diff.mjs "$key" "$a" "$b"
names=(partitioned)
[[ -z "$big" ]] && names=(in-memory partitioned sortmerge)
if [[ -n "${CGROUP_LIMIT:-}" ]]; then
  if [[ "$kind" == v[12]\ * ]]; then
    run_in_cgroup cgroup env QUORVEX_PHASES=1 "$bin" compare "$a" "$b" --key "$key" --summary
    [[ -n "$have_duckdb" ]] && run_in_cgroup cgroup-duckdb node bench/duckdb_diff.mjs "$key" "$a" "$b"
    names+=(cgroup)
  else
    echo "no cgroup run: $kind"
  fi
fi
for name in "${names[@]}"; do
  echo "--- $name"
  cat "$work/$name.out"
done
for name in partitioned cgroup; do
  [[ -f "$work/$name.err" ]] || continue
  echo "--- $name phases"
  grep -aE 'plan|split|part |merge' "$work/$name.err" || true
done
for name in duckdb cgroup-duckdb; do
  [[ -s "$work/$name.out" || -s "$work/$name.err" ]] || continue
  echo "--- $name"
  cat "$work/$name.out"
  tail -n 3 "$work/$name.err"
done
exit 0
