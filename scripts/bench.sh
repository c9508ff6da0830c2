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
fi
exit $status
