#!/bin/sh
# Installs the Debian packages quorvex needs, only those that are missing.
#   scripts/install-deps.sh          what building needs
#   scripts/install-deps.sh --test   also what the test suite needs (browser, fuzzing, Dask)
set -eu
packages="g++ cmake ninja-build pkg-config libzstd-dev zlib1g-dev libcsv-dev libicu-dev libgtest-dev"
if [ "${1:-}" = "--test" ]; then
  packages="$packages chromium clang-19 libclang-rt-19-dev python3-distributed"
fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# Node.js may come from elsewhere than Debian; only a missing command is installed.
if [ "${1:-}" = "--test" ]; then
  command -v node >/dev/null 2>&1 || missing="$missing nodejs"
  command -v npm >/dev/null 2>&1 || missing="$missing npm"
fi
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
