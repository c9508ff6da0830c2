#!/usr/bin/env bash
# Launch of the real window to a usable login form, on a virtual X display.
#
#   bench/window_launch.sh [BUILD_DIR] [RUNS] [OTHER_PROGRAM]
#
# The program logs its start-up steps as "desktop start-up: <step> N ms after
# launch" (the page's steps come from its performance marks; the login form
# counts once it is marked ready and painted). The first launch makes the data
# folder and the administrator and is reported on its own; then the program is
# launched RUNS times (default 9) on the same data, as a user starting it
# again would, and the median of every step is printed. Each launch waits
# for its login form, then the program is stopped. With OTHER_PROGRAM (say, a
# build of an earlier version) the two take turns, each on its own data, and
# both medians are printed: on a busy machine only launches made side by side
# compare.
#
# Needs Xvfb and openbox (scripts/install-deps.sh installs both).
set -euo pipefail

BUILD="${1:-build}"
RUNS="${2:-9}"
BINS=("$(cd "$BUILD" && pwd)/qov-desktop")
[ -n "${3:-}" ] && BINS+=("$(cd "$(dirname "$3")" && pwd)/$(basename "$3")")
for bin in "${BINS[@]}"; do
  [ -x "$bin" ] || { echo "window launch: $bin not built" >&2; exit 1; }
done
for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "window launch: $tool not found" >&2; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/qov-launch.XXXXXX")"
XVFB_PID="" WM_PID="" APP_PID=""
cleanup() {
  for pid in "$APP_PID" "$WM_PID" "$XVFB_PID"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "$APP_PID" "$WM_PID" "$XVFB_PID"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

exec 5>"$WORK/display"
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 5>&-
for _ in $(seq 1 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { echo "window launch: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$WORK/display")"
openbox >/dev/null 2>&1 &
WM_PID=$!
sleep 1

# A loopback port nothing listens on, for the local API.
port=""
for _ in $(seq 1 20); do
  candidate=$(( 20000 + RANDOM % 30000 ))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "window launch: found no free loopback port" >&2; exit 1; }

STEPS=("runtime ready" "window shown" "page committed" "page script started" "login form usable")

# launch B N: launch N of program B (0 or 1), on that program's own data;
# leaves its start-up lines in $WORK/launch-B-N.log.
launch() {
  local log="$WORK/launch-$1-$2.log" home="$WORK/program-$1"
  mkdir -p "$home/data" "$home/xdg/data" "$home/xdg/cache" "$home/xdg/config"
  : >"$log"
  env -u QOV_HEADLESS -u QOV_DISABLE_LOCAL_API QOV_DISABLE_GPU=1 QOV_APP_DATA_DIR="$home/data" \
    QOV_ADMIN_PASSWORD=launchbench2026 QOV_API_BASE_URL="http://127.0.0.1:9/qov/api/v1" \
    QOV_LOCAL_API_ADDR="127.0.0.1:$port" \
    XDG_DATA_HOME="$home/xdg/data" XDG_CACHE_HOME="$home/xdg/cache" XDG_CONFIG_HOME="$home/xdg/config" \
    "${BINS[$1]}" >"$log" 2>&1 &
  APP_PID=$!
  local deadline=$(( $(date +%s) + 30 ))
  until grep -q "desktop start-up: login form usable" "$log"; do
    if ! kill -0 "$APP_PID" 2>/dev/null || [ "$(date +%s)" -gt "$deadline" ]; then
      echo "window launch: launch $2 of ${BINS[$1]} never showed a usable login form" >&2
      tail -n 20 "$log" >&2
      exit 1
    fi
    sleep 0.05
  done
  kill "$APP_PID" 2>/dev/null || true
  wait "$APP_PID" 2>/dev/null || true
  APP_PID=""
}

# step_ms B N STEP: the step's figure in launch N of program B.
step_ms() { sed -n "s/.*desktop start-up: $3 \(-\{0,1\}[0-9]*\) ms after launch.*/\1/p" "$WORK/launch-$1-$2.log" | head -n 1; }

median() { sort -n | awk '{v[NR] = $1} END {if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

for b in "${!BINS[@]}"; do
  launch "$b" 0
  printf 'window launch: %s, first launch (new data folder):' "${BINS[$b]}"
  for step in "${STEPS[@]}"; do printf ' %s %s ms;' "$step" "$(step_ms "$b" 0 "$step")"; done
  echo
done
for i in $(seq 1 "$RUNS"); do
  for b in "${!BINS[@]}"; do launch "$b" "$i"; done
done

for b in "${!BINS[@]}"; do
  echo "window launch: ${BINS[$b]}: median of $RUNS launches on the same data (ms after launch; load average $(cut -d' ' -f1-3 /proc/loadavg)):"
  for step in "${STEPS[@]}"; do
    values=$(for i in $(seq 1 "$RUNS"); do step_ms "$b" "$i" "$step"; done | tr '\n' ' ')
    printf '  %-22s %6s   (runs: %s)\n' "$step" "$(for v in $values; do echo "$v"; done | median)" "$values"
  done
done
