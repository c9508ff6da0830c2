#!/usr/bin/env bash
# Runs the interface tests against an already built build/qov-desktop (and
# build/qov-devsync, the sync server the workspace tests talk to): the
# end-to-end tests in Chromium (tests/e2e) and the real window under a
# virtual display (tests/window). Installs the e2e npm packages when they
# are missing or older than the lock file; builds nothing. Exits non-zero when
# either test fails; both run either way.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
QOV_DESKTOP_BIN="${QOV_DESKTOP_BIN:-$ROOT/build/qov-desktop}"
# The e2e tests run from their own folder, so a relative path would miss.
case "$QOV_DESKTOP_BIN" in /*) ;; *) QOV_DESKTOP_BIN="$PWD/$QOV_DESKTOP_BIN" ;; esac
export QOV_DESKTOP_BIN
QOV_DEVSYNC_BIN="${QOV_DEVSYNC_BIN:-$(dirname "$QOV_DESKTOP_BIN")/qov-devsync}"
case "$QOV_DEVSYNC_BIN" in /*) ;; *) QOV_DEVSYNC_BIN="$PWD/$QOV_DEVSYNC_BIN" ;; esac
export QOV_DEVSYNC_BIN

if [ ! -x "$QOV_DESKTOP_BIN" ]; then
  echo "ui-tests: $QOV_DESKTOP_BIN is not built; run make build" >&2
  exit 1
fi
if [ ! -x "$QOV_DEVSYNC_BIN" ]; then
  echo "ui-tests: $QOV_DEVSYNC_BIN is not built; run make build" >&2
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

# Each suite's output is kept so that a failure's own lines are printed
# again at the end, where a shortened log still shows them.
LOGS="$(mktemp -d)"
trap 'rm -rf "$LOGS"' EXIT
failed=()
echo "== interface in Chromium (tests/e2e)"
(cd "$E2E" && node --test) 2>&1 | tee "$LOGS/e2e.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || failed+=(e2e)
echo "== desktop window (tests/window)"
"$ROOT/tests/window/window_test.sh" 2>&1 | tee "$LOGS/window.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || failed+=(window)

if [ ${#failed[@]} -eq 0 ]; then
  echo "ui-tests: all passed"
  exit 0
fi
for suite in "${failed[@]}"; do
  echo "== the end of the failed $suite output" >&2
  tail -n 60 "$LOGS/$suite.log" >&2
done
echo "ui-tests: FAILED: ${failed[*]}" >&2
exit 1
