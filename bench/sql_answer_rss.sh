#!/usr/bin/env bash
# Resident memory of the headless program in "sql" mode while it answers
# the dashboard, beside the answer's size. The database gets N items, N
# parties and N/10 documents (3/5 sales, 1/5 purchases, 1/5 payments, two
# lines per invoice), written straight into SQLite.
# Usage: bench/sql_answer_rss.sh [build dir] [N]   (run from the source tree)
set -euo pipefail
build=${1:-build}
n=${2:-50000}
port=${PORT:-18991}
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT

start() {
  QOV_HEADLESS=1 QOV_REPOSITORY_MODE=sql QOV_SQLITE_DATABASE="$dir/desktop.sqlite" QOV_APP_DATA_DIR="$dir" \
    QOV_ADMIN_PASSWORD=bench-admin-pw QOV_LOCAL_API_ADDR=127.0.0.1:$port \
    "$build/qov-desktop" >"$dir/out.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && return; sleep 0.2; done
  echo "program did not start"; cat "$dir/out.log"; exit 1
}
field() { awk -v f="$1:" '$1 == f { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }

start  # creates the schema
kill "$pid"; wait "$pid" || true

docs=$((n / 10))
sqlite3 "$dir/desktop.sqlite" <<SQL
BEGIN;
WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < $n)
INSERT INTO items (uuid, name, price, cat_id, code, description, company, created_at, updated_at, version)
SELECT 'item-' || i, 'کالای شماره ' || i, 125000 + i, '3', 'P-' || i, 'شرح کالا', 'شرکت',
       '2025-03-01T10:00:00Z', '2025-03-01T10:00:00Z', 1 FROM k;
WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < $n)
INSERT INTO parties (uuid, type, name, user_id, is_active, created_at, updated_at, version)
SELECT 'party-' || i, 'customer', 'مشتری ' || i, i, 1, '2025-03-01T10:00:00Z', '2025-03-01T10:00:00Z', 1 FROM k;
WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < $docs)
INSERT INTO sell (uuid, pid, description, number, total, tax, r_id, created_at, updated_at, version)
SELECT 'sell-' || i, 'party-' || i, 'فاکتور', 'F-' || i, '500000', '0', '{"sides":[]}',
       '2025-03-01T10:00:00Z', '2025-03-01T10:00:00Z', 1 FROM k WHERE i % 5 < 3;
WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < $docs)
INSERT INTO buy (uuid, pid, description, number, total, tax, r_id, created_at, updated_at, version)
SELECT 'buy-' || i, 'party-' || i, 'خرید', 'B-' || i, '500000', '0', '{"sides":[]}',
       '2025-03-01T10:00:00Z', '2025-03-01T10:00:00Z', 1 FROM k WHERE i % 5 = 3;
WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < $docs)
INSERT INTO pay (uuid, oid, price, code, status, paid_at, method, created_at, updated_at, version)
SELECT 'pay-' || i, 'party-' || i, '250000', 'R-' || i, 'paid', '2025-03-01T10:00:00Z', 'cash',
       '2025-03-01T10:00:00Z', '2025-03-01T10:00:00Z', 1 FROM k WHERE i % 5 = 4;
INSERT INTO sell_rel (uuid, forward, description, transfer, u_id, s_id, p_id, created_at, updated_at, version)
SELECT uuid || '-line-' || j, '250000', 'ردیف', '1', 'عدد', uuid, 'item-1', created_at, updated_at, 1
FROM sell, (SELECT 0 AS j UNION ALL SELECT 1);
INSERT INTO buy_rel (uuid, unit_cost, description, transfer, u_id, s_id, p_id, created_at, updated_at, version)
SELECT uuid || '-line-' || j, '250000', 'ردیف', '1', 'عدد', uuid, 'item-1', created_at, updated_at, 1
FROM buy, (SELECT 0 AS j UNION ALL SELECT 1);
COMMIT;
SQL

start
before=$(field VmRSS)
echo 5 >"/proc/$pid/clear_refs"
token_header="X-Qov-Token: $(cat "$dir/local-api-token")"
first=$(curl -s -H "$token_header" -o "$dir/answer.json" -w '%{time_total}' "http://127.0.0.1:$port/api/accounting/dashboard")
peak=$(field VmHWM)
size=$(stat -c %s "$dir/answer.json")
tag=$(curl -s -H "$token_header" -D - -o /dev/null "http://127.0.0.1:$port/api/accounting/dashboard" | awk 'tolower($1) == "etag:" { print $2 }' | tr -d '\r')
again=$(curl -s -H "$token_header" -o /dev/null -w '%{time_total} %{http_code}' -H "If-None-Match: $tag" "http://127.0.0.1:$port/api/accounting/dashboard")
save=$(curl -s -H "$token_header" -o /dev/null -w '%{time_total}' -H 'Content-Type: application/json' \
  -d '{"entity_type":"items","entity_uuid":"item-new","payload":{"name":"new"},"version":1}' \
  "http://127.0.0.1:$port/api/offline/save")
reload=$(curl -s -H "$token_header" -o /dev/null -w '%{time_total} %{http_code}' "http://127.0.0.1:$port/api/accounting/dashboard")
peak_after=$(field VmHWM)
printf 'records: %s items, %s parties, %s documents\n' "$n" "$n" "$docs"
printf 'answer: %.1f MB, first GET %ss\n' "$(echo "$size / 1048576" | bc -l)" "$first"
printf 'resident: %s MB before, %s MB peak while answering, %s MB peak after a save and its reload\n' \
  "$before" "$peak" "$peak_after"
printf 'GET with its tag: %s; save (answer included): %ss; reload after the save: %s\n' "$again" "$save" "$reload"
