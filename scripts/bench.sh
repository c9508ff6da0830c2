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
exit $status
