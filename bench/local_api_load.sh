#!/usr/bin/env bash
# Load check of the local API over loopback. Starts qov-desktop headless on a
# state of N item records with N queued changes (the shape bench/app_bench.cpp
# uses, so the figures compare), drives GET /api/status/panel and
# POST /api/offline/save and a ten-line invoice through
# POST /api/offline/save-batch with wrk, and prints requests per second and
# p99 latency beside app_bench's in-process SaveOfflineRecord and its
# write+fsync+rename floor of the same state file.
#
#   bench/local_api_load.sh [build-dir]
#   QOV_LOAD_RECORDS=10000 QOV_LOAD_DURATION=10s  (defaults)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
records=${QOV_LOAD_RECORDS:-10000}
duration=${QOV_LOAD_DURATION:-10s}
program="$build/qov-desktop"

command -v wrk >/dev/null || { echo "local_api_load: wrk is not installed" >&2; exit 1; }
[ -x "$program" ] || { echo "local_api_load: $program is missing" >&2; exit 1; }

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The state file of the default store, written in one go: saving N records
# through the API would rewrite the file N times.
awk -v n="$records" 'BEGIN {
  printf "{\n  \"cursors\": {},\n  \"queue\": [\n"
  for (i = 1; i <= n; i++) {
    uuid = sprintf("00000000-0000-4000-8000-1%011d", i)
    payload = sprintf("{\\\"name\\\":\\\"Product %d\\\",\\\"code\\\":\\\"P-%d\\\",\\\"price\\\":\\\"125000\\\",\\\"cat_id\\\":\\\"3\\\",\\\"description\\\":\\\"bench item\\\"}", i, i)
    printf "    {\"ID\": %d, \"EntityType\": \"items\", \"EntityUUID\": \"%s\", \"Operation\": \"upsert\", \"PayloadJSON\": \"%s\", \"Version\": 1, \"Status\": \"pending\", \"RetryCount\": 0, \"CreatedAt\": \"2025-03-01T14:05:09+03:30\", \"UpdatedAt\": \"2025-03-01T14:05:09+03:30\"}%s\n", i, uuid, payload, (i < n ? "," : "")
    rec[i] = sprintf("      \"%s\": {\"ID\": 0, \"EntityType\": \"items\", \"EntityUUID\": \"%s\", \"Operation\": \"upsert\", \"PayloadJSON\": \"%s\", \"Version\": 1, \"Status\": \"applied\", \"RetryCount\": 0, \"CreatedAt\": \"2025-03-01T10:35:09Z\", \"UpdatedAt\": \"2025-03-01T10:35:09Z\"}%s", uuid, uuid, payload, (i < n ? "," : ""))
  }
  printf "  ],\n  \"store\": {\n    \"items\": {\n"
  for (i = 1; i <= n; i++) print rec[i]
  printf "    }\n  },\n  \"next_id\": %d\n}", n + 1
}' > "$work/desktop.sqlite.skeleton.json"

# Port 0: the program picks a free port and logs it.
env -i PATH="$PATH" HOME="$work" \
  QOV_APP_DATA_DIR="$work" QOV_HEADLESS=1 QOV_LOCAL_API_ADDR=127.0.0.1:0 \
  QOV_ADMIN_PASSWORD=load-admin QOV_API_BASE_URL=http://127.0.0.1:1/qov/api/v1 \
  "$program" >"$work/stdout" 2>"$work/stderr" &
pid=$!

base=""
for _ in $(seq 1 300); do
  base=$(sed -n 's/.*local api listening on \(http:\/\/[0-9.:]*\).*/\1/p' "$work/stdout" | head -n1)
  [ -n "$base" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$base" ]; then
  echo "local_api_load: the program did not start" >&2
  cat "$work/stdout" "$work/stderr" >&2
  exit 1
fi
# Every /api/ route wants the local API token the program keeps beside its users file.
token_header="X-Qov-Token: $(cat "$work/local-api-token")"
pending=$(curl -sf "$base/health" | sed -n 's/.*"pending_queue_count":\([0-9]*\).*/\1/p')
items=$(curl -sf -H "$token_header" "$base/api/accounting/dashboard" | sed -n 's/.*"counts":{"items":\([0-9]*\).*/\1/p')
if [ "$items" != "$records" ] || [ "$pending" != "$records" ]; then
  echo "local_api_load: the program holds $items records and $pending queued, not $records" >&2
  exit 1
fi
echo "== local API load: $items records, $pending queued, $base, $duration per run"

# wrk's figures: requests/s, p99 and errors of one run.
run() {
  local label=$1 threads=$2 conns=$3
  shift 3
  local out
  # A 10 s timeout: a slow answer counts in the latency, not as an error.
  out=$(wrk -t"$threads" -c"$conns" -d"$duration" --timeout 10s --latency -H "$token_header" "$@")
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx or 3xx responses:/ {print "non-2xx: " $5} /Socket errors:/ {sub(/^ +/, ""); print}' <<<"$out")
  printf '%-34s %4s conns  %10s req/s  p99 %10s  %s\n' "$label" "$conns" "$rps" "$p99" "${errors:-no errors}"
  [ "$label" != "POST /api/offline/save" ] || [ "$conns" != 1 ] || save_rps_1=$rps
  [ "$label" != "POST /api/offline/save-batch" ] || [ "$conns" != 1 ] || batch_rps_1=$rps
}

save_rps_1=""
batch_rps_1=""
run "GET /api/status/panel" 1 1 "$base/api/status/panel"
run "GET /api/status/panel" 2 8 "$base/api/status/panel"
run "POST /api/offline/save" 1 1 -s "$here/local_api_save.lua" "$base"
run "POST /api/offline/save" 2 8 -s "$here/local_api_save.lua" "$base"
run "POST /api/offline/save-batch" 1 1 -s "$here/local_api_batch.lua" "$base"
bytes=$(stat -c %s "$work/desktop.sqlite.skeleton.json")
echo "state file after the runs: $bytes bytes"

# The same save in-process (no HTTP), on the same shape of state.
app_bench="$build/bench/app_bench"
if [ -x "$app_bench" ] && [ -n "$save_rps_1" ]; then
  line=$("$app_bench" --benchmark_filter="BM_SaveOfflineRecord/$records\$" 2>/dev/null | grep "^BM_SaveOfflineRecord/$records" || true)
  if [ -n "$line" ]; then
    echo "in-process: $line"
    awk -v line="$line" -v rps="$save_rps_1" 'BEGIN {
      split(line, f, /[ \t]+/); t = f[2]; u = f[3]
      ms = (u == "ms") ? t : (u == "us") ? t / 1000 : (u == "ns") ? t / 1e6 : (u == "s") ? t * 1000 : t
      http = 1000 / rps
      printf "save over HTTP (1 conn): %.2f ms/request; in-process: %.2f ms/op; ratio %.2f\n", http, ms, http / ms
    }'
  fi
fi

# The floor: one write+fsync+rename of a file as large as the state file.
if [ -x "$app_bench" ] && [ -n "$batch_rps_1" ]; then
  line=$("$app_bench" --benchmark_filter="BM_WriteFsyncRenameFloor/$records\$" 2>/dev/null | grep "^BM_WriteFsyncRenameFloor/$records" || true)
  if [ -n "$line" ]; then
    echo "floor: $line"
    awk -v line="$line" -v rps="$batch_rps_1" 'BEGIN {
      split(line, f, /[ \t]+/); t = f[2]; u = f[3]
      ms = (u == "ms") ? t : (u == "us") ? t / 1000 : (u == "ns") ? t / 1e6 : (u == "s") ? t * 1000 : t
      http = 1000 / rps
      printf "ten-line invoice over HTTP (1 conn): %.2f ms/request; floor %.2f ms; ratio %.2f\n", http, ms, http / ms
    }'
  fi
fi
