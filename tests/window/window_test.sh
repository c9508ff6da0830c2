#!/usr/bin/env bash
# The real desktop window on a virtual X display under openbox: its title,
# start state and size limits, and a sign-in typed into the page. The local
# API is switched off, so every call of the page goes through the window's
# bound object. The page's text is read back the way a user would take it:
# select all, copy, and read the clipboard.
#
# Needs Xvfb, openbox, xdotool, xwininfo/xprop (x11-utils), xclip and
# ImageMagick's import. QOV_DESKTOP_BIN overrides the program; a failure
# leaves a screenshot in ${QOV_WINDOW_TEST_SHOTS:-/tmp}; set
# QOV_WINDOW_TEST_SHOTS to keep the workspace screenshot of a passing run too.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BIN="${QOV_DESKTOP_BIN:-$ROOT/build/qov-desktop}"
TITLE="حسابداری نیلوا"
ADMIN_PASSWORD="windowadmin2026"
LOGIN_PROMPT="ابتدا با نام کاربری و رمز حسابدار وارد شو."
WRONG_LOGIN="نام کاربری یا رمز عبور اشتباه است"
ADMIN_NAME="مدیر آفلاین"
EXIT_LABEL="خروج"
SCREEN_W=1600
SCREEN_H=1000
# The page is told about this address, where nothing listens, so its
# requests fail at once and it turns to the bound object.
DEAD_API="127.0.0.1:9"

for tool in Xvfb openbox xdotool xwininfo xprop xclip import; do
  command -v "$tool" >/dev/null || { echo "window test: $tool not found; run scripts/install-deps.sh" >&2; exit 1; }
done
[ -x "$BIN" ] || { echo "window test: $BIN not built" >&2; exit 1; }
if (exec 3<>"/dev/tcp/${DEAD_API%:*}/${DEAD_API#*:}") 2>/dev/null; then
  echo "window test: something listens on $DEAD_API; the page would not use the bound object" >&2
  exit 1
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/qov-window.XXXXXX")"
XVFB_PID="" WM_PID="" APP_PID=""

now_ms() { date +%s%3N; }

cleanup() {
  # Only the processes started here, youngest first.
  for pid in "$APP_PID" "$WM_PID" "$XVFB_PID"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "$APP_PID" "$WM_PID" "$XVFB_PID"; do
    [ -n "$pid" ] || continue
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "window test: FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then
    local shot="${QOV_WINDOW_TEST_SHOTS:-/tmp}/qov-window-failure-$$.png"
    import -window root "$shot" 2>/dev/null && echo "window test: screen at failure: $shot" >&2
  fi
  if [ -f "$WORK/program.log" ]; then
    echo "--- program output ---" >&2
    tail -n 20 "$WORK/program.log" >&2
  fi
  exit 1
}
pass() { echo "window test: ok: $*"; }

# wait_for SECONDS COMMAND...: runs the command every 0.2 s until it succeeds
# or the time is up (a deadline, since one try may itself take a while).
wait_for() {
  local deadline=$(( $(now_ms) + $1 * 1000 )); shift
  while :; do
    "$@" && return 0
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# --- display and window manager ---------------------------------------------
exec 5>"$WORK/display"
Xvfb -displayfd 5 -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 5>&-
wait_for 10 test -s "$WORK/display" || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
export DISPLAY=":$(tr -d '[:space:]' <"$WORK/display")"

openbox >"$WORK/openbox.log" 2>&1 &
WM_PID=$!
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 10 wm_ready || fail "openbox did not start"

# --- the program ------------------------------------------------------------
mkdir -p "$WORK/data" "$WORK/xdg-data" "$WORK/xdg-cache" "$WORK/xdg-config"
launched=$(now_ms)
env -u QOV_HEADLESS -u QOV_SHOP_BASE_URL -u QOV_SHOP_ACCESS_KEY -u QOV_DEVICE_TOKEN \
  QOV_DISABLE_LOCAL_API=1 QOV_DISABLE_GPU=1 \
  QOV_APP_DATA_DIR="$WORK/data" QOV_ADMIN_PASSWORD="$ADMIN_PASSWORD" \
  QOV_LOCAL_API_ADDR="$DEAD_API" QOV_API_BASE_URL="http://$DEAD_API/qov/api/v1" \
  XDG_DATA_HOME="$WORK/xdg-data" XDG_CACHE_HOME="$WORK/xdg-cache" XDG_CONFIG_HOME="$WORK/xdg-config" \
  "$BIN" >"$WORK/program.log" 2>&1 &
APP_PID=$!

# Client size as the window manager left it: "W H".
client_size() { xwininfo -id "$WIN" | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w, h}'; }
WIN=""
find_window() {
  kill -0 "$APP_PID" 2>/dev/null || fail "the program ended before its window appeared"
  WIN=$(xdotool search --onlyvisible --name "^${TITLE}\$" 2>/dev/null | head -n 1)
  [ -n "$WIN" ]
}
wait_for 30 find_window || fail "no window titled $TITLE appeared"
mapped=$(now_ms)

# --- the page, through the bound object -------------------------------------
# Copies the page's whole text to the clipboard and prints it. The click on
# the page's bottom-left corner (bare background in both views) takes the
# focus out of any field first.
background_x() { echo $(( $(xwininfo -id "$WIN" | awk '/Absolute upper-left X/ {print $4}') + 8 )); }
background_y() {
  local y w h
  y=$(xwininfo -id "$WIN" | awk '/Absolute upper-left Y/ {print $4}')
  read -r w h < <(client_size)
  echo $(( y + h - 8 ))
}
page_text() {
  xdotool mousemove "$(background_x)" "$(background_y)" click 1
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.2
  timeout 5 xclip -o -selection clipboard 2>/dev/null || true
}
PAGE=""
page_shows() {
  PAGE=$(page_text)
  local text
  for text in "$@"; do
    if [[ "$text" == !* ]]; then
      [[ "$PAGE" != *"${text#!}"* ]] || return 1
    else
      [[ "$PAGE" == *"$text"* ]] || return 1
    fi
  done
}

# The page loads while the window manager settles the window.
xdotool windowactivate --sync "$WIN" >/dev/null 2>&1 || true
wait_for 30 page_shows "$LOGIN_PROMPT" "!$EXIT_LABEL" || fail "the login view never showed; page text: $PAGE"
login_visible=$(now_ms)
pass "login view shows"

# --- title and start state --------------------------------------------------
name=$(xprop -id "$WIN" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
[ "$name" = "$TITLE" ] || fail "window title is '$name', want '$TITLE'"
pass "title is $TITLE"

# The usable screen: the work area, less the frame around the client.
read -r _ _ AREA_W AREA_H _ < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g')
frame_extents() { xprop -id "$WIN" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g'; }
is_maximised() {
  local state; state=$(xprop -id "$WIN" _NET_WM_STATE)
  [[ "$state" == *_NET_WM_STATE_MAXIMIZED_VERT* && "$state" == *_NET_WM_STATE_MAXIMIZED_HORZ* ]] || return 1
  local l r t b w h
  read -r l r t b < <(frame_extents)
  read -r w h < <(client_size)
  [ $(( w + l + r )) -eq "$AREA_W" ] && [ $(( h + t + b )) -eq "$AREA_H" ]
}
wait_for 10 is_maximised || fail "window is not maximised: $(xprop -id "$WIN" _NET_WM_STATE), size $(client_size), frame $(frame_extents), work area ${AREA_W}x${AREA_H}"
pass "opens maximised to the usable ${AREA_W}x${AREA_H} (client $(client_size | tr ' ' x))"

hints=$(xprop -id "$WIN" WM_NORMAL_HINTS)
[[ "$hints" == *"minimum size: 960 by 640"* ]] || fail "minimum size hint missing: $hints"

# --- restoring and resizing -------------------------------------------------
# openbox toggles maximisation on a double click on the title bar.
toggle_maximise() {
  local l r t b x y
  read -r l r t b < <(frame_extents)
  x=$(xwininfo -id "$WIN" | awk '/Absolute upper-left X/ {print $4}')
  y=$(xwininfo -id "$WIN" | awk '/Absolute upper-left Y/ {print $4}')
  xdotool mousemove $(( x + 200 )) $(( y - t / 2 - 1 )) click --repeat 2 --delay 80 1
}
has_size() { [ "$(client_size)" = "$1 $2" ]; }

toggle_maximise
wait_for 10 has_size 1360 860 || fail "restored window is $(client_size | tr ' ' x), want 1360x860"
! is_maximised || fail "window still maximised after restoring"
pass "restores to 1360x860"

for want in "500 400:960 640" "900 900:960 900" "1200 700:1200 700"; do
  ask=${want%%:*} expect=${want#*:}
  xdotool windowsize "$WIN" ${ask% *} ${ask#* }
  wait_for 10 has_size ${expect% *} ${expect#* } \
    || fail "asked for ${ask/ /x}: window is $(client_size | tr ' ' x), want ${expect/ /x}"
  pass "asked for ${ask/ /x}, got ${expect/ /x}"
done

toggle_maximise
wait_for 10 is_maximised || fail "window did not maximise again"
pass "maximises again"

# --- signing in, through the bound object --------------------------------
# From the bare background, Tab goes to the user name, then the password.
type_into_next_field() {
  xdotool key Tab
  sleep 0.5
  xdotool key ctrl+a BackSpace
  xdotool type --delay 100 "$1"
}
sign_in() {
  xdotool mousemove "$(background_x)" "$(background_y)" click 1
  sleep 0.2
  type_into_next_field "$1"
  type_into_next_field "$2"
  sleep 0.5
  xdotool key Return
}

sign_in admin "notthepassword"
wait_for 20 page_shows "$WRONG_LOGIN" "$LOGIN_PROMPT" "!$EXIT_LABEL" \
  || fail "a wrong password did not bring '$WRONG_LOGIN'; page text: $PAGE"
pass "a wrong password is refused with '$WRONG_LOGIN'"

# Now and then a key typed into the WebKit password field on this virtual
# display is lost (seen under heavy load, never in a text field), and the
# page then rightly refuses the password; so the right password gets three
# tries. A page that never reaches the workspace fails.
in_workspace() { page_shows "$EXIT_LABEL" "$ADMIN_NAME" "!$LOGIN_PROMPT" "!$WRONG_LOGIN"; }
reached=""
for try in 1 2 3; do
  sign_in admin "$ADMIN_PASSWORD"
  if wait_for 10 in_workspace; then reached=$try; break; fi
  echo "window test: sign-in try $try did not reach the workspace; page text: $(tr '\n' '|' <<<"$PAGE")"
done
[ -n "$reached" ] || fail "the page never reached the workspace; page text: $PAGE"
pass "the administrator reaches the workspace (try $reached)"

# The selection would show in the screenshot; a click clears it.
xdotool mousemove $(( AREA_W / 2 )) $(( AREA_H - 10 )) click 1
sleep 0.5
shot="$WORK/workspace.png"
import -window root "$shot"
if [ -n "${QOV_WINDOW_TEST_SHOTS:-}" ]; then
  cp "$shot" "$QOV_WINDOW_TEST_SHOTS/qov-window-workspace.png"
  echo "window test: workspace screenshot: $QOV_WINDOW_TEST_SHOTS/qov-window-workspace.png"
fi

# --- figures ----------------------------------------------------------------
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
main_rss=$(rss_kib "$APP_PID")
total_rss=$main_rss
helpers=""
for child in $(pgrep -P "$APP_PID" || true); do
  kib=$(rss_kib "$child")
  total_rss=$(( total_rss + kib ))
  helpers+=" $(basename "$(readlink "/proc/$child/exe" 2>/dev/null || echo "$child")")=$(( kib / 1024 ))MiB"
done
echo "window test: figure: launch to window mapped $(( mapped - launched )) ms, launch to login view visible $(( login_visible - launched )) ms"
echo "window test: figure: resident memory in the workspace: program $(( main_rss / 1024 )) MiB,${helpers:- no helpers}; total $(( total_rss / 1024 )) MiB"

# --- closing ----------------------------------------------------------------
# Closing the window ends the program normally (openbox closes on Alt+F4).
xdotool windowactivate --sync "$WIN" >/dev/null 2>&1 || true
xdotool key --clearmodifiers alt+F4
program_ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
wait_for 10 program_ended || fail "the program still runs 10 s after its window was closed"
status=0
wait "$APP_PID" || status=$?
APP_PID=""
[ "$status" -eq 0 ] || fail "the program ended with status $status after its window was closed"
pass "closing the window ends the program with status 0"
echo "window test: PASS"
