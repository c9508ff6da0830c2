#!/usr/bin/env bash
# Starts the program. Without a display it runs headless and the program
# prints the address of the interface.
set -euo pipefail
binary="$1"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QOV_HEADLESS=1
  echo "no display found: running headless (QOV_HEADLESS=1)"
fi
exec "$binary"
