#!/usr/bin/env bash
# Browser tests of the report page: writes real reports with the given tool (and
# with the quorvex binary itself), opens them in Debian's chromium through
# playwright-core and checks what the page does.
#   tests/browser/run.sh --install       installs playwright-core (npm ci) when missing
#   tests/browser/run.sh TEST PATH/TO/report_fixture PATH/TO/quorvex [I/N]
# TEST is report, report_details or report_whole_row (the file TEST.test.mjs); I/N
# runs the I-th of N slices of its tests (QUORVEX_BROWSER_SHARD).
# (The README's pictures of the report: node tests/browser/screenshots.mjs PATH/TO/quorvex.)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1

if [ "${1:-}" = "--install" ]; then
  if [ ! -f "$here/node_modules/playwright-core/package.json" ]; then
    echo "run.sh: installing playwright-core"
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
  fi
  exit 0
fi

usage="usage: run.sh TEST PATH/TO/report_fixture PATH/TO/quorvex [I/N]"
test_name="${1:?$usage}"
tool="${2:?$usage}"
binary="${3:?$usage}"
export QUORVEX_BROWSER_SHARD="${4:-1/1}"
[ -f "$here/$test_name.test.mjs" ] || { echo "run.sh: no test file $test_name.test.mjs"; exit 1; }
[ -x "$binary" ] || { echo "run.sh: $binary is not an executable quorvex binary"; exit 1; }
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"
chromium="${QUORVEX_CHROMIUM:-/usr/bin/chromium}"
# scripts/install-deps.sh --test installs Debian's chromium.
[ -x "$chromium" ] || { echo "run.sh: $chromium is missing (sh scripts/install-deps.sh --test)"; exit 1; }
[ -f "$here/node_modules/playwright-core/package.json" ] || { echo "run.sh: playwright-core is missing (run.sh --install)"; exit 1; }

export QUORVEX_CHROMIUM="$chromium"
if [ "$test_name" = report ]; then
  # The hand-made pages of the report fixture tool, beside what the binary writes.
  out="$(mktemp -d "${TMPDIR:-/tmp}/quorvex-browser.XXXXXX")"
  trap 'rm -rf "$out"' EXIT
  "$tool" "$out"
  node "$here/report.test.mjs" "$out" --quorvex "$binary"
else
  node "$here/$test_name.test.mjs" --quorvex "$binary"
fi
