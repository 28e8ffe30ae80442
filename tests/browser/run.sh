#!/usr/bin/env bash
# Browser tests of the report page: writes real reports with the given tool, opens
# them in Debian's chromium through playwright-core and checks what the page does.
#   tests/browser/run.sh PATH/TO/report_fixture
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tool="${1:?usage: run.sh PATH/TO/report_fixture}"

export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
chromium="${QUORVEX_CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
    echo "run.sh: installing Debian's chromium"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q chromium > /dev/null ||
      { apt-get update -q > /dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q chromium > /dev/null; }
  fi
  [ -x "$chromium" ] || { echo "run.sh: $chromium is missing (apt-get install -y chromium)"; exit 1; }
fi
if [ ! -f "$here/node_modules/playwright-core/package.json" ]; then
  echo "run.sh: installing playwright-core"
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

out="$(mktemp -d "${TMPDIR:-/tmp}/quorvex-browser.XXXXXX")"
trap 'rm -rf "$out"' EXIT
"$tool" "$out"
QUORVEX_CHROMIUM="$chromium" node "$here/report.test.mjs" "$out" "${@:2}"
