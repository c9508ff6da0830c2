#!/usr/bin/env bash
# Builds the embedded interface into frontend/dist, or with "test" runs its
# Vitest suite. Installs the npm packages only when node_modules is missing or
# older than package-lock.json, and rebuilds only when a source changed, so a
# second run prints nothing.
set -euo pipefail

cd "$(dirname "$0")/../frontend"

if ! command -v npm >/dev/null 2>&1; then
  echo "frontend: npm not found; run scripts/install-deps.sh" >&2
  exit 1
fi

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch node_modules/.package-lock.json
fi

case "${1:-build}" in
  build)
    if [ -f dist/index.html ] && [ -z "$(find src index.html vite.config.ts tsconfig.json package.json package-lock.json \
        -newer dist/index.html -print -quit)" ]; then
      exit 0
    fi
    npm run --silent build -- --logLevel warn
    ;;
  test)
    npm test --silent
    ;;
  *)
    echo "usage: scripts/frontend.sh [build|test]" >&2
    exit 2
    ;;
esac
