#!/bin/sh
# Installs what is missing, builds, and compares the two example files.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh
mkdir -p out
set +e
./build/quorvex compare examples/orders_jan.csv examples/orders_feb.csv --key order_id \
  --out out/orders_jan__vs__orders_feb.html --json out/summary.json --export-dir out/export
status=$?
set -e
echo "exit status $status (0 identical, 1 differences found, 2 error, 3 duplicate keys)"
[ "$status" -le 1 ]
