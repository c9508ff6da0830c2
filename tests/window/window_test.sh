#!/usr/bin/env bash
# The real desktop window on a virtual X display under openbox.
#
# First run: the local API is switched off, so every call of the page goes
# through the window's bound object. Checks the title, the start state and
# the size limits, and signs in with a wrong and then the right password.
# Second run: the local API listens on a moved address, which the window
# announces to the page together with the API's token; signing in must work
# there too, and the API must refuse requests without the token. With two
# changes queued through the API, closing the window asks first: "stay"
# keeps it open, "leave" closes it.
#
# The page's text is read back the way a user would take it: select all,
# copy, and read the clipboard.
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
# In the first run the page is told about this address, where nothing
# listens, so its requests fail at once and it turns to the bound object.
DEAD_API="127.0.0.1:9"

for tool in Xvfb openbox xdotool xwininfo xprop xclip import; do
  command -v "$tool" >/dev/null || { echo "window test: $tool not found; run scripts/install-deps.sh" >&2; exit 1; }
done
[ -x "$BIN" ] || { echo "window test: $BIN not built" >&2; exit 1; }
listening() { (exec 3<>"/dev/tcp/${1%:*}/${1#*:}") 2>/dev/null; }
if listening "$DEAD_API"; then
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

# --- the program and its window ---------------------------------------------
WIN=""
LAUNCHED=0 MAPPED=0 LOGIN_VISIBLE=0

# launch_program VAR=VALUE...: starts the program with a fresh data
# directory and web view profile and the given settings.
launch_program() {
  rm -rf "$WORK/data" "$WORK/xdg"
  mkdir -p "$WORK/data" "$WORK/xdg/data" "$WORK/xdg/cache" "$WORK/xdg/config"
  LAUNCHED=$(now_ms)
  env -u QOV_HEADLESS -u QOV_DISABLE_LOCAL_API -u QOV_LOCAL_API_ADDR \
    -u QOV_SHOP_BASE_URL -u QOV_SHOP_ACCESS_KEY -u QOV_DEVICE_TOKEN \
    QOV_DISABLE_GPU=1 QOV_APP_DATA_DIR="$WORK/data" QOV_ADMIN_PASSWORD="$ADMIN_PASSWORD" \
    QOV_API_BASE_URL="http://$DEAD_API/qov/api/v1" \
    XDG_DATA_HOME="$WORK/xdg/data" XDG_CACHE_HOME="$WORK/xdg/cache" XDG_CONFIG_HOME="$WORK/xdg/config" \
    "$@" "$BIN" >"$WORK/program.log" 2>&1 &
  APP_PID=$!
  wait_for 30 find_window || fail "no window titled $TITLE appeared"
  MAPPED=$(now_ms)
  xdotool windowactivate --sync "$WIN" >/dev/null 2>&1 || true
  wait_for 30 page_shows "$LOGIN_PROMPT" "!$EXIT_LABEL" || fail "the login view never showed; page text: $PAGE"
  LOGIN_VISIBLE=$(now_ms)
  pass "login view shows"
}

find_window() {
  kill -0 "$APP_PID" 2>/dev/null || fail "the program ended before its window appeared"
  WIN=$(xdotool search --onlyvisible --name "^${TITLE}\$" 2>/dev/null | head -n 1)
  [ -n "$WIN" ]
}

# Closing the window ends the program normally (openbox closes on Alt+F4).
close_program() {
  xdotool windowactivate --sync "$WIN" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers alt+F4
  program_ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
  wait_for 10 program_ended || fail "the program still runs 10 s after its window was closed"
  local status=0
  wait "$APP_PID" || status=$?
  APP_PID=""
  [ "$status" -eq 0 ] || fail "the program ended with status $status after its window was closed"
  pass "closing the window ends the program with status 0"
}

# Client size as the window manager left it: "W H".
client_size() { xwininfo -id "$WIN" | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w, h}'; }
client_x() { xwininfo -id "$WIN" | awk '/Absolute upper-left X/ {print $4}'; }
client_y() { xwininfo -id "$WIN" | awk '/Absolute upper-left Y/ {print $4}'; }
frame_extents() { xprop -id "$WIN" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g'; }

# --- the page -----------------------------------------------------------------
# A click on the page's bottom-left corner (bare background in both views)
# takes the focus out of any field and clears a selection.
click_background() {
  local w h
  read -r w h < <(client_size)
  xdotool mousemove $(( $(client_x) + 8 )) $(( $(client_y) + h - 8 )) click 1
}
# The page's whole text, through the clipboard.
page_text() {
  click_background
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.2
  timeout 5 xclip -o -selection clipboard 2>/dev/null || true
}
# page_shows TEXT... ("!TEXT" for a text that must be absent); leaves the
# page text in PAGE.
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

# From the bare background, Tab goes to the user name, then the password.
type_into_next_field() {
  xdotool key Tab
  sleep 0.5
  xdotool key ctrl+a BackSpace
  xdotool type --delay 100 "$1"
}
sign_in() {
  click_background
  sleep 0.2
  type_into_next_field "$1"
  type_into_next_field "$2"
  sleep 0.5
  xdotool key Return
}

# Now and then a key typed into the WebKit password field on this virtual
# display is lost (seen only under heavy load, never in a text field): the
# field then holds fewer dots than typed, or the Return that submits never
# arrives. So each sign-in gets three tries, and every try is reported.
# sign_in_until PASSWORD WHAT CHECK...: signs in as admin until the page
# shows what the checks (as for page_shows) ask for.
sign_in_until() {
  local password=$1 what=$2 try; shift 2
  for try in 1 2 3; do
    sign_in admin "$password"
    if wait_for 10 page_shows "$@"; then
      pass "$what (try $try)"
      return 0
    fi
    echo "window test: try $try: not yet $what; page text: $(tr '\n' '|' <<<"$PAGE")"
  done
  fail "never $what; page text: $PAGE"
}
sign_in_as_admin() {
  sign_in_until "$ADMIN_PASSWORD" "the administrator reaches the workspace $1" \
    "$EXIT_LABEL" "$ADMIN_NAME" "!$LOGIN_PROMPT" "!$WRONG_LOGIN"
}

# === first run: bound object only ============================================
launch_program QOV_DISABLE_LOCAL_API=1 QOV_LOCAL_API_ADDR="$DEAD_API" \
  QOV_DEVICE_TOKEN=window-device-token QOV_SHOP_ACCESS_KEY=window-shop-key

# --- title and start state --------------------------------------------------
name=$(xprop -id "$WIN" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
[ "$name" = "$TITLE" ] || fail "window title is '$name', want '$TITLE'"
pass "title is $TITLE"

# The usable screen is the work area; the client fills it less the frame.
read -r _ _ AREA_W AREA_H _ < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g')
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
  local l r t b
  read -r l r t b < <(frame_extents)
  xdotool mousemove $(( $(client_x) + 200 )) $(( $(client_y) - t / 2 - 1 )) click --repeat 2 --delay 80 1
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

# --- the web view's own context menu -----------------------------------------
popup_menu_shown() {
  local w
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    [[ "$(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null)" == *_NET_WM_WINDOW_TYPE_POPUP_MENU* ]] && return 0
  done
  return 1
}
no_popup_menu() { ! popup_menu_shown; }
no_popup_menu || fail "a popup menu shows before any right click"
read -r w h < <(client_size)
xdotool mousemove $(( $(client_x) + w / 4 )) $(( $(client_y) + h / 2 )) click 3
wait_for 10 popup_menu_shown || fail "a right click on the page shows no context menu"
xdotool key Escape
wait_for 10 no_popup_menu || fail "the context menu stays after Escape"
pass "a right click shows the web view's context menu"

# --- signing in through the bound object ------------------------------------
sign_in_until "notthepassword" "a wrong password is refused with '$WRONG_LOGIN'" \
  "$WRONG_LOGIN" "$LOGIN_PROMPT" "!$EXIT_LABEL"

sign_in_as_admin "through the bound object"

# --- the dashboard ------------------------------------------------------------
# "داشبورد" is the first entry of the side menu, which runs down the window's
# right edge; its height shifts a little with the font, so a few rows are tried.
DASHBOARD_TEXTS=("داشبورد عملیاتی روز" "اسناد منتظر" "دریافت/پرداخت" "مغایرت بانک" "نمودار فعالیت ۱۴ روز" "مانده نقد و بانک")
open_dashboard() {
  local w h y
  read -r w h < <(client_size)
  for y in 133 120 146 108 160; do
    xdotool mousemove $(( $(client_x) + w - 150 )) $(( $(client_y) + y )) click 1
    sleep 0.5
    page_shows "${DASHBOARD_TEXTS[@]}" && return 0
  done
  return 1
}
wait_for 20 open_dashboard || fail "the dashboard's tiles never showed; page text: $PAGE"
pass "the dashboard draws its tiles and chart"

# The selection would show in the screenshot; a click on the top bar's bare
# middle clears it (the page's bottom-left corner is the main area's scroll
# bar in the workspace, where a click keeps the selection).
read -r w h < <(client_size)
xdotool mousemove $(( $(client_x) + w / 2 )) $(( $(client_y) + 30 )) click 1
sleep 0.5
shot="$WORK/workspace.png"
import -window root "$shot"
if [ -n "${QOV_WINDOW_TEST_SHOTS:-}" ]; then
  cp "$shot" "$QOV_WINDOW_TEST_SHOTS/qov-window-dashboard.png"
  echo "window test: dashboard screenshot: $QOV_WINDOW_TEST_SHOTS/qov-window-dashboard.png"
fi

# --- figures ----------------------------------------------------------------
# Resident memory of the program and its web view helper processes. The
# RSS sum counts shared libraries once per process; PSS shares them out.
mem_kib() { awk -v key="$2:" '$1 == key {print $2; exit}' "/proc/$1/$3" 2>/dev/null || echo 0; }
main_rss=$(mem_kib "$APP_PID" VmRSS status)
total_rss=$main_rss
total_pss=$(mem_kib "$APP_PID" Pss smaps_rollup)
helpers=""
for child in $(pgrep -P "$APP_PID" || true); do
  kib=$(mem_kib "$child" VmRSS status)
  total_rss=$(( total_rss + kib ))
  total_pss=$(( total_pss + $(mem_kib "$child" Pss smaps_rollup) ))
  helpers+=" $(basename "$(readlink "/proc/$child/exe" 2>/dev/null || echo "$child")")=$(( kib / 1024 ))MiB"
done
# The secrets were taken out of the environment before the web view started
# its helper processes, so none of them holds one.
helper_count=0
for child in $(pgrep -P "$APP_PID" || true); do
  helper_count=$(( helper_count + 1 ))
  if tr '\0' '\n' <"/proc/$child/environ" | grep -qE '^(QOV_ADMIN_PASSWORD|QOV_DEVICE_TOKEN|QOV_SHOP_ACCESS_KEY)='; then
    fail "the web view's helper process $child inherited a secret"
  fi
done
[ "$helper_count" -gt 0 ] || fail "found no web view helper process to look at"
pass "the web view's $helper_count helper processes inherit no secret"
echo "window test: figure: launch to window mapped $(( MAPPED - LAUNCHED )) ms, launch to login view visible $(( LOGIN_VISIBLE - LAUNCHED )) ms"
echo "window test: figure: resident memory in the workspace: program $(( main_rss / 1024 )) MiB,${helpers:- no helpers}; total RSS $(( total_rss / 1024 )) MiB, PSS $(( total_pss / 1024 )) MiB"

close_program

# === second run: the local API on a moved address ============================
api_addr=""
for _ in $(seq 1 20); do
  candidate="127.0.0.1:$(( 20000 + RANDOM % 30000 ))"
  if ! listening "$candidate"; then api_addr=$candidate; break; fi
done
[ -n "$api_addr" ] || fail "found no free loopback port"
launch_program QOV_LOCAL_API_ADDR="$api_addr"
listening "$api_addr" || fail "the local API does not listen on $api_addr"
# The local API wants its token, which only the window's page is given (the
# page sends it in X-Qov-Token); a sign-in that works proves it arrived, since
# a refused request is an answer and never falls back to the bound object.
token_file="$WORK/data/local-api-token"
[ -s "$token_file" ] || fail "no local API token in $token_file"
[ "$(stat -c %a "$token_file")" = 600 ] || fail "the token file is $(stat -c %a "$token_file"), want 600"
if command -v curl >/dev/null; then
  code=$(curl -s -o /dev/null -w '%{http_code}' "http://$api_addr/api/status/panel")
  [ "$code" = 401 ] || fail "the local API answered $code without the token, want 401"
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Qov-Token: $(cat "$token_file")" "http://$api_addr/api/status/panel")
  [ "$code" = 200 ] || fail "the local API answered $code with the token, want 200"
  pass "the local API on $api_addr answers only with its token"
fi
sign_in_as_admin "with the local API on $api_addr"
grep -qF "$(cat "$token_file")" "$WORK/program.log" && fail "the program's output holds the local API token"
pass "the program's output holds no token"

# --- closing with changes the sync server has not taken ----------------------
# Two saves through the local API queue two changes; the sync server address
# is dead, so they stay queued. Closing then asks, naming the count, in a
# dialog titled with the question.
command -v curl >/dev/null || fail "curl is needed to queue changes"
for n in 1 2; do
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Qov-Token: $(cat "$token_file")" \
    -H 'Content-Type: application/json' \
    -d "{\"entity_type\":\"items\",\"entity_uuid\":\"window-item-$n\",\"payload\":{\"name\":\"item $n\"}}" \
    "http://$api_addr/api/offline/save")
  [ "$code" = 200 ] || fail "saving a record through the local API answered $code"
done
CLOSE_QUESTION="۲ تغییر هنوز به سرور نرسیده است. خروج؟"
QUESTION_WIN=""
find_question() {
  QUESTION_WIN=$(xdotool search --onlyvisible --name "^${CLOSE_QUESTION}\$" 2>/dev/null | head -n 1)
  [ -n "$QUESTION_WIN" ]
}
no_question() { ! find_question; }
ask_to_close() {
  xdotool windowactivate --sync "$WIN" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers alt+F4
  wait_for 10 find_question || fail "closing with 2 queued changes asked nothing"
  xdotool windowactivate --sync "$QUESTION_WIN" >/dev/null 2>&1 || true
  sleep 0.5
}
ask_to_close
pass "closing with 2 queued changes asks '$CLOSE_QUESTION'"
# "ماندن" is the focused default answer.
xdotool key --clearmodifiers Return
wait_for 10 no_question || fail "the question stays after answering stay"
sleep 1
kill -0 "$APP_PID" 2>/dev/null || fail "the program ended after answering stay"
find_window || fail "the window is gone after answering stay"
page_shows "$EXIT_LABEL" "$ADMIN_NAME" || fail "the workspace is gone after answering stay; page text: $PAGE"
pass "answering stay keeps the window open and signed in"
grep -q "desktop window close asked with 2 queued changes not yet synced: staying" "$WORK/program.log" \
  || fail "the program did not log the stay answer"

# "خروج" comes next after the focused "ماندن".
ask_to_close
xdotool key --clearmodifiers Tab
sleep 0.3
xdotool key --clearmodifiers Return
program_ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
wait_for 10 program_ended || fail "the program still runs 10 s after answering leave"
status=0
wait "$APP_PID" || status=$?
APP_PID=""
[ "$status" -eq 0 ] || fail "the program ended with status $status after answering leave"
grep -q "desktop window close asked with 2 queued changes not yet synced: leaving" "$WORK/program.log" \
  || fail "the program did not log the leave answer"
pass "answering leave closes the window and ends the program with status 0"

echo "window test: PASS"
