#!/usr/bin/env bash
# Browser tests of the report page: writes real reports with the given tool (and,
# when given, with the quorvex binary itself), opens them in Debian's chromium
# through playwright-core and checks what the page does.
#   tests/browser/run.sh PATH/TO/report_fixture [PATH/TO/quorvex]
# (The README's pictures of the report: node tests/browser/screenshots.mjs PATH/TO/quorvex.)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tool="${1:?usage: run.sh PATH/TO/report_fixture [PATH/TO/quorvex]}"
shift
binary=()
if [ $# -gt 0 ]; then
  [ -x "$1" ] || { echo "run.sh: $1 is not an executable quorvex binary"; exit 1; }
  binary=(--quorvex "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")")
  shift
fi

export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
chromium="${QUORVEX_CHROMIUM:-/usr/bin/chromium}"
# scripts/install-deps.sh --test installs Debian's chromium.
[ -x "$chromium" ] || { echo "run.sh: $chromium is missing (sh scripts/install-deps.sh --test)"; exit 1; }
if [ ! -f "$here/node_modules/playwright-core/package.json" ]; then
  echo "run.sh: installing playwright-core"
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

out="$(mktemp -d "${TMPDIR:-/tmp}/quorvex-browser.XXXXXX")"
trap 'rm -rf "$out"' EXIT
"$tool" "$out"
status=0
QUORVEX_CHROMIUM="$chromium" node "$here/report.test.mjs" "$out" "${binary[@]}" || status=$?
# The details of reports the binary writes: white space, cut sections, settings, downloads.
QUORVEX_CHROMIUM="$chromium" node "$here/report_details.test.mjs" "${binary[@]}" || status=$?
# Whole rows and the columns that are not compared.
QUORVEX_CHROMIUM="$chromium" node "$here/report_whole_row.test.mjs" "${binary[@]}" || status=$?
exit "$status"
