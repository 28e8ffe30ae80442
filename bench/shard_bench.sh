#!/usr/bin/env bash
# One comparison as SHARDS shards (default 8) on a local Dask cluster of WORKERS
# workers (default 4, one task each at a time), driven by tools/quorvex_dask.py,
# beside the single-machine `compare --summary`, DuckDB's diff
# (bench/duckdb_diff.mjs; `npm ci` in tools/parquet-fixtures when its modules are
# missing) and `wc -l` of both files, in one run. The sharded run
# keeps its partials, and `quorvex merge --summary` of them is timed again on its
# own for the merge's time and peak RSS; then the same with full partials (report
# and --export-dir), and one shard's compare alone.
#
#   bench/shard_bench.sh [A B]
#
# A and B default to /tmp/quorvex-bench/rows-10000000/a.csv and b.csv (written by
# bench/compare_bench.sh), key id. Each shard's compare runs with --threads
# THREADS (default: the cores shared out among the workers). Every program runs
# once after one warm-up read of the files; wall time and peak RSS come from
# /usr/bin/time -v. The Dask scheduler and workers (Debian's python3-distributed,
# run by PYTHON, default /usr/bin/python3) listen on 127.0.0.1 and are stopped
# at the end. QUORVEX names the binary to time instead of building one in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/timed_run.sh
source bench/timed_run.sh
if [[ -n "${QUORVEX:-}" ]]; then
  bin=$(realpath "$QUORVEX")
else
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build-bench quorvex >/dev/null
  bin=$PWD/build-bench/quorvex
fi
a=$(realpath "${1:-/tmp/quorvex-bench/rows-10000000/a.csv}")
b=$(realpath "${2:-/tmp/quorvex-bench/rows-10000000/b.csv}")
shards=${SHARDS:-8}
workers=${WORKERS:-4}
threads=${THREADS:-$(($(nproc) / workers > 0 ? $(nproc) / workers : 1))}
python=${PYTHON:-/usr/bin/python3}
if [[ ! -d tools/parquet-fixtures/node_modules/@duckdb/node-api ]]; then
  (cd tools/parquet-fixtures && npm ci --no-audit --no-fund >/dev/null)
fi
work=$(mktemp -d)
cluster=()
stop_cluster() {
  local pid alive
  for pid in "${cluster[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for _ in $(seq 100); do
    alive=0
    for pid in "${cluster[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  for pid in "${cluster[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop_cluster EXIT

# The cluster: each process in its own process group, so that stopping it stops its children.
setsid "$python" -m distributed.cli.dask_scheduler --host 127.0.0.1 --port 0 --no-dashboard \
  --scheduler-file "$work/scheduler.json" >"$work/scheduler.log" 2>&1 &
cluster+=($!)
for _ in $(seq 300); do [[ -s "$work/scheduler.json" ]] && break; sleep 0.1; done
address=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' "$work/scheduler.json")
for n in $(seq "$workers"); do
  setsid "$python" -m distributed.cli.dask_worker "$address" --host 127.0.0.1 --nthreads 1 --no-nanny \
    --no-dashboard --death-timeout 60 --local-directory "$work/worker-$n" >"$work/worker-$n.log" 2>&1 &
  cluster+=($!)
done
"$python" -c 'import sys; from distributed import Client
with Client(sys.argv[1], timeout=60) as c: c.wait_for_workers(int(sys.argv[2]), timeout=120)' "$address" "$workers"

cat "$a" "$b" >/dev/null

echo "files: $a $b ($(du -h "$a" | cut -f1) + $(du -h "$b" | cut -f1)); $shards shards on $workers workers," \
  "--threads $threads per shard"
timed_run wc-l wc -l "$a" "$b"
timed_run single "$bin" compare "$a" "$b" --key id --summary
timed_run one-shard "$bin" compare "$a" "$b" --key id --summary --threads "$threads" --shard "0/$shards" \
  --partial "$work/one-shard.part"
timed_run dask-sharded "$python" tools/quorvex_dask.py --scheduler "$address" --shards "$shards" --binary "$bin" \
  --timeout 60 --partials "$work/partials" -- "$a" "$b" --key id --threads "$threads" -- --summary
timed_run merge-alone "$bin" merge "$work"/partials/*.part --summary
timed_run single-full "$bin" compare "$a" "$b" --key id --export-dir "$work/single-exports" \
  -o "$work/single-report.html"
timed_run dask-full "$python" tools/quorvex_dask.py --scheduler "$address" --shards "$shards" --binary "$bin" \
  --timeout 60 --partials "$work/partials-full" -- "$a" "$b" --key id --threads "$threads" \
  -- --export-dir "$work/exports" -o "$work/report.html"
rm -rf "$work/exports" "$work/report.html"
timed_run merge-full-alone "$bin" merge "$work"/partials-full/*.part --export-dir "$work/exports" \
  -o "$work/report.html"
timed_run duckdb node bench/duckdb_diff.mjs id "$a" "$b"
for name in single one-shard dask-sharded merge-alone single-full dask-full merge-full-alone; do
  echo "--- $name"
  cat "$work/$name.out"
done
for name in dask-sharded dask-full; do
  echo "--- $name progress"
  cat "$work/$name.err"
done
echo "--- partials"
du -ch "$work"/partials/*.part | tail -n 1
du -ch "$work"/partials-full/*.part | tail -n 1
cmp -s "$work/single-exports/changed.csv" "$work/exports/changed.csv" && echo "changed.csv: the same as the single run's" \
  || echo "changed.csv: DIFFERS from the single run's"
echo "--- duckdb"
cat "$work/duckdb.out" "$work/duckdb.err"
