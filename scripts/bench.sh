#!/usr/bin/env bash
# Runs every benchmark executable under <build>/bench.
set -euo pipefail
build="$1"
status=0
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || status=1
done
# The real window's launch to its login form (needs Xvfb and openbox).
if [ -x "$build/qov-desktop" ] && command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
  echo "== window launch"
  "$(dirname "$0")/../bench/window_launch.sh" "$build" || status=1
fi
# The local API under load, over loopback (needs wrk).
if command -v wrk >/dev/null; then
  "$(dirname "$0")/../bench/local_api_load.sh" "$build" || status=1
fi
# The invoice screen's speed in Chromium with a large local catalogue (needs
# the e2e packages and Chromium, see scripts/ui-tests.sh).
e2e="$(dirname "$0")/../tests/e2e"
if [ -x "$build/qov-desktop" ] && [ -d "$e2e/node_modules/playwright-core" ] && [ -x "${QOV_CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "== invoice screen speed"
  QOV_DESKTOP_BIN="$(cd "$build" && pwd)/qov-desktop" node "$e2e/invoice-speed.bench.mjs" || status=1
  # The parties and items lists: file store caps, then the SQL store with every record.
  if [ -x "$build/qov-devsync" ]; then
    echo "== parties and items lists speed"
    export QOV_DESKTOP_BIN="$(cd "$build" && pwd)/qov-desktop" QOV_DEVSYNC_BIN="$(cd "$build" && pwd)/qov-devsync"
    node "$e2e/records-speed.bench.mjs" 8000 || status=1
    node "$e2e/records-speed.bench.mjs" 50000 sql || status=1
    # A save's reload while typing: the file store at 10 000 records, the SQL
    # store at 50 000 parties and 50 000 items.
    echo "== a save's reload while typing"
    node "$(dirname "$0")/../bench/ui_save_typing.mjs" 10000 file || status=1
    node "$(dirname "$0")/../bench/ui_save_typing.mjs" 100000 sql || status=1
  fi
fi
exit $status
