#!/usr/bin/env bash
# Runs the interface tests against an already built build/qov-desktop: the
# end-to-end tests in Chromium (tests/e2e) and the real window under a
# virtual display (tests/window). Installs the e2e npm packages when they
# are missing or older than the lock file; builds nothing. Exits non-zero when
# either test fails; both run either way.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export QOV_DESKTOP_BIN="${QOV_DESKTOP_BIN:-$ROOT/build/qov-desktop}"

if [ ! -x "$QOV_DESKTOP_BIN" ]; then
  echo "ui-tests: $QOV_DESKTOP_BIN is not built; run make build" >&2
  exit 1
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "ui-tests: npm not found; run scripts/install-deps.sh" >&2
  exit 1
fi

E2E="$ROOT/tests/e2e"
if [ ! -f "$E2E/node_modules/.package-lock.json" ] || [ "$E2E/package-lock.json" -nt "$E2E/node_modules/.package-lock.json" ]; then
  (cd "$E2E" && npm ci --no-audit --no-fund --loglevel=error && touch node_modules/.package-lock.json) || {
    echo "ui-tests: npm ci in tests/e2e failed" >&2
    exit 1
  }
fi

status=0
echo "== interface in Chromium (tests/e2e)"
(cd "$E2E" && node --test --test-reporter=spec) || status=1
echo "== desktop window (tests/window)"
"$ROOT/tests/window/window_test.sh" || status=1

[ "$status" -eq 0 ] && echo "ui-tests: all passed" || echo "ui-tests: FAILED" >&2
exit "$status"
