/*
 * Keeps the sync queue, pull cursors, the device token and the latest copy of each entity record
 * in one SQLite database. Each public method borrows the connection through db_.With, and the
 * methods that write several rows wrap their work in conn.Transaction. Remote and local changes
 * both pass through applyChange: it looks the type up in the fixed table list, turns the payload
 * into an object, sets uuid, version and timestamps, keeps only the listed columns and builds an
 * upsert; a delete becomes a soft-delete UPDATE. Queue lists and counts share the same WHERE
 * fragments, so a count always matches its list. Values go in as bound arguments, and statement
 * text is built only from constant fragments and the fixed table and column names.
 */
#include "runtime/repository/sql_store.h"

#include <array>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/common/clock.h"
#include "runtime/common/json_parse.h"

namespace qov::repository {

using sqlite::Connection;
using sqlite::Row;
using sqlite::Value;

namespace {

// The seven entity tables and their column lists. Nothing else ever becomes
// part of statement text: payload keys outside a table's list are dropped.
const std::array<SQLTable, 7>& entityTables() {
  // Built once on first use (a function-local static, so its initialisation is thread-safe);
  // sqlTableFor hands out pointers into this array, which stay valid for the whole run.
  static const std::array<SQLTable, 7> tables = {{
      {"items",
       {"uuid", "name", "price", "cat_id", "code", "description", "company", "retail_purchase_enabled",
        "wholesale_purchase_enabled", "created_at", "updated_at", "deleted_at", "version", "device_id"}},
      {"parties",
       {"uuid", "type", "name", "user_id", "is_active", "created_at", "updated_at", "deleted_at", "version",
        "device_id"}},
      {"sell",
       {"uuid", "pid", "description", "number", "tprice", "des", "tax", "total", "r_id", "created_at", "updated_at",
        "deleted_at", "version", "device_id"}},
      {"sell_rel",
       {"uuid", "forward", "description", "transfer", "u_id", "s_id", "p_id", "m_status", "created_at",
        "updated_at", "deleted_at", "version", "device_id"}},
      {"buy",
       {"uuid", "pid", "description", "number", "tprice", "des", "tax", "total", "r_id", "created_at", "updated_at",
        "deleted_at", "version", "device_id"}},
      {"buy_rel",
       {"uuid", "forward", "description", "transfer", "unit_cost", "u_id", "s_id", "p_id", "created_at",
        "updated_at", "deleted_at", "version", "device_id"}},
      {"pay",
       {"uuid", "oid", "price", "code", "status", "paid_at", "user_id", "created_by", "installment_id", "method",
        "gateway_ref", "created_at", "updated_at", "deleted_at", "version", "device_id"}},
  }};
  return tables;
}

// Rows a sync pass should send: bare 'pending', 'processing' or empty status, or either word
// followed by "|reason". For example 'pending|retry' matches the LIKE, while 'conflict|dup' and
// 'synced' do not; a NULL status matches none of the tests.
constexpr const char* kPendingWhere =
    "WHERE status IN ('pending', 'processing', '') OR status LIKE 'pending|%' OR status LIKE 'processing|%'";
// Only the exact text 'synced' drops out, so 'synced|late' is still listed; a NULL status is also
// left out because the comparison yields NULL.
constexpr const char* kListedWhere = "WHERE status <> 'synced'";

// The column order is fixed by the row indexes read in listQueue. COALESCE turns a null
// retry_count or timestamp into 0 or '' so those fields never read as null, and the trailing blank
// lets a WHERE fragment be appended directly.
constexpr const char* kQueueColumns =
    "SELECT id, entity_type, entity_uuid, operation, payload_json, version, status, "
    "COALESCE(retry_count, 0), COALESCE(created_at, ''), COALESCE(updated_at, '') FROM sync_queue ";

// Appends one of the two WHERE constants and orders by id, which the database assigns on insert,
// so items come back in the order they were queued. If the query fails, the error is returned and
// any rows already collected are dropped.
Result<std::vector<QueueItem>> listQueue(Connection& conn, std::string_view where) {
  std::vector<QueueItem> items;
  std::string sql = std::string(kQueueColumns) + std::string(where) + " ORDER BY id ASC";
  auto r = conn.Query(sql, {}, [&](const Row& row) -> Result<void> {
    QueueItem item;
    item.ID = row.Int(0);
    item.EntityType = row.Text(1);
    item.EntityUUID = row.Text(2);
    item.Operation = row.Text(3);
    item.PayloadJSON = row.Text(4);
    item.Version = row.Int(5);
    item.Status = row.Text(6);
    item.RetryCount = row.Int(7);
    item.CreatedAt = row.Text(8);
    item.UpdatedAt = row.Text(9);
    items.push_back(std::move(item));
    return {};
  });
  if (!r) return Fail(r.error());
  return items;
}

Result<void> execStatement(Connection& conn, const SQLStatement& stmt) { return conn.Exec(stmt.sql, stmt.args); }

// Parses a payload into its top-level members. Blank text and JSON null are
// the empty object; anything else that is not an object is an error.
Result<nlohmann::json> parsePayload(std::string_view payload_json) {
  // find_first_not_of returns npos for "" as well as for all-whitespace text, so both become {}
  // without reaching the parser.
  if (payload_json.find_first_not_of(" \t\n\r") == std::string_view::npos) return nlohmann::json::object();
  auto read = ParseJson(payload_json);
  if (!read) return Fail(read.error());
  nlohmann::json parsed = std::move(*read);
  if (parsed.is_null()) return nlohmann::json::object();
  // The error names the JSON type: for example, "[1,2]" gives "json: cannot unmarshal array into
  // object".
  if (!parsed.is_object()) return Fail(std::string("json: cannot unmarshal ") + parsed.type_name() + " into object");
  return parsed;
}

// The table lookup comes before the operation check, so an unknown type fails for deletes too.
// Only the exact text "delete" is a delete: the payload of a delete is never read, and any other
// operation, including "DELETE", is an upsert.
Result<void> applyChange(Connection& conn, std::string_view entity_type, std::string_view entity_uuid,
                         std::string_view operation, std::string_view payload_json, int64_t version) {
  const SQLTable* table = sqlTableFor(entity_type);
  if (table == nullptr) return Fail("unsupported remote entity type: " + std::string(entity_type));
  if (operation == "delete") return execStatement(conn, applyDelete(table->name, entity_uuid, version));

  auto payload = parsePayload(payload_json);
  if (!payload) return Fail(payload.error());
  // The argument always wins over a payload uuid; a payload saying "other" for entity "p-1" is
  // stored as "p-1".
  payload->operator[]("uuid") = std::string(entity_uuid);
  // With version 0 or less, a version in the payload is kept; with no payload version either, the
  // column is not written at all and a new row gets NULL.
  if (version > 0) payload->operator[]("version") = version;
  // One clock reading fills both stamps, so a payload with neither gets created_at equal to
  // updated_at. A key that is present stays as it is, even when it is null or "".
  const std::string now = NowRFC3339UTC();
  if (!payload->contains("updated_at")) payload->operator[]("updated_at") = now;
  if (!payload->contains("created_at")) payload->operator[]("created_at") = now;
  // An upsert after a delete brings the record back: left alone, deleted_at
  // would keep an acknowledged save (or a restored server record) hidden.
  if (!payload->contains("deleted_at")) payload->operator[]("deleted_at") = nullptr;

  // Keys outside the table's list (for example "mobile" on parties) are dropped here. Values are
  // normalised before they are bound.
  std::map<std::string, Value> columns;
  for (std::string_view column : table->columns) {
    auto it = payload->find(column);
    if (it != payload->end()) columns.emplace(std::string(column), normalizeSQLiteValue(*it));
  }
  // Because uuid is the conflict target, a second change to the same uuid updates the existing row
  // (same id) instead of inserting a new one.
  return execStatement(conn, buildUpsertStatement(table->name, columns, "uuid"));
}

// One row per cursor_key, overwritten on each save. updated_at uses SQLite's clock and format
// ("YYYY-MM-DD HH:MM:SS"), not the RFC 3339 form used for payload timestamps.
Result<void> saveCursor(Connection& conn, std::string_view key, int64_t position) {
  const Value args[] = {std::string(key), position};
  return conn.Exec(
      "INSERT INTO sync_state (cursor_key, last_cursor, updated_at) VALUES (?, ?, datetime('now')) "
      "ON CONFLICT(cursor_key) DO UPDATE SET last_cursor = excluded.last_cursor, updated_at = datetime('now')",
      args);
}

// NULLIF turns an empty status into NULL, and COALESCE then stores 'pending'. The item's ID,
// RetryCount and timestamps are never bound: the database assigns the id, and both times come from
// datetime('now').
Result<void> insertQueueItem(Connection& conn, const QueueItem& item) {
  const Value args[] = {item.EntityType, item.EntityUUID, item.Operation, item.PayloadJSON, item.Version, item.Status};
  return conn.Exec(
      "INSERT INTO sync_queue (entity_type, entity_uuid, operation, payload_json, version, status, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, COALESCE(NULLIF(?, ''), 'pending'), datetime('now'), datetime('now'))",
      args);
}

}  // namespace

// ---- builders ----

const SQLTable* sqlTableFor(std::string_view entity_type) {
  // A linear scan with exact, case-sensitive comparison: "ITEMS" or a name with extra text never
  // matches.
  for (const auto& table : entityTables()) {
    if (table.name == entity_type) return &table;
  }
  return nullptr;
}

// For ids {3, 1, 2}, the "%s" becomes "?,?,?" and the arguments are 3, 1, 2 in that order. Only
// the first "%s" is replaced. Each caller returns early on an empty list, so no statement is ever
// run with an empty "IN ()".
SQLStatement buildInClause(std::string_view format, std::span<const int64_t> ids) {
  std::string placeholders;
  SQLStatement out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) placeholders += ',';
    placeholders += '?';
    out.args.emplace_back(ids[i]);
  }
  out.sql = std::string(format);
  if (auto at = out.sql.find("%s"); at != std::string::npos) out.sql.replace(at, 2, placeholders);
  return out;
}

// Every column is inserted and bound in map order, so names, placeholders and args always line up.
// The update list skips the conflict column and created_at, so an existing row keeps its first
// created_at. For example, {uuid, created_at} alone leaves nothing to update and gives DO NOTHING.
SQLStatement buildUpsertStatement(std::string_view table, const std::map<std::string, Value>& columns,
                                  std::string_view conflict_column) {
  std::string names, placeholders, assignments;
  SQLStatement out;
  // std::map iterates in ascending byte order of the column names.
  for (const auto& [column, value] : columns) {
    if (!names.empty()) {
      names += ", ";
      placeholders += ", ";
    }
    names += column;
    placeholders += '?';
    out.args.push_back(value);
    if (column == conflict_column || column == "created_at") continue;
    if (!assignments.empty()) assignments += ", ";
    assignments += column + " = excluded." + column;
  }
  out.sql = "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + placeholders + ")";
  if (!assignments.empty()) {
    out.sql += " ON CONFLICT(" + std::string(conflict_column) + ") DO UPDATE SET " + assignments;
  } else {
    out.sql += " ON CONFLICT(" + std::string(conflict_column) + ") DO NOTHING";
  }
  return out;
}

// Nonnegative JSON integers parse as number_unsigned, so "42" goes through the unsigned branch and
// still comes out as int64 42. Object text uses nlohmann's sorted key order: {"b":1,"a":[1,"x"]}
// becomes {"a":[1,"x"],"b":1}.
Value normalizeSQLiteValue(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return int64_t{value.get<bool>() ? 1 : 0};
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      try {
        // A strict dump throws a type_error on invalid UTF-8 in any string; the fallback writes
        // the replacement character for such bytes.
        return value.dump();
      } catch (const nlohmann::json::exception&) {
        // Text that is not valid UTF-8 cannot be written strictly.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::number_integer:
      return value.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto n = value.get<uint64_t>();
      // Values up to 9223372036854775807 stay integers; anything larger is stored as a double, for
      // example 18446744073709551615 as about 1.8e19.
      if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n);
      return static_cast<double>(n);
    }
    case nlohmann::json::value_t::number_float:
      return value.get<double>();
    default:
      // JSON null, and any other kind not listed above, is bound as SQL NULL.
      return nullptr;
  }
}

// A version below 1 leaves the stored version as it is. The arguments are version first, then
// uuid, matching the placeholder order. An unknown uuid updates no row and still succeeds.
SQLStatement applyDelete(std::string_view table, std::string_view uuid, int64_t version) {
  const std::string name(table);
  if (version < 1) {
    return {"UPDATE " + name + " SET deleted_at = datetime('now'), updated_at = datetime('now') WHERE uuid = ?",
            {std::string(uuid)}};
  }
  return {"UPDATE " + name + " SET deleted_at = datetime('now'), version = ?, updated_at = datetime('now') WHERE uuid = ?",
          {version, std::string(uuid)}};
}

// ---- SQLRepository ----

SQLRepository::SQLRepository(sqlite::Database db, std::string path) : db_(std::move(db)), path_(std::move(path)) {}

Result<std::unique_ptr<SQLRepository>> NewSQLRepository(sqlite::Database db, std::string path) {
  // The only check made here; the schema is not inspected, so tables missing from the database
  // surface later as statement errors.
  if (!db.IsOpen()) return Fail("database is not open");
  return std::make_unique<SQLRepository>(std::move(db), std::move(path));
}

std::string SQLRepository::Path() const { return path_; }

Result<void> SQLRepository::ApplyRemoteChange(std::string_view entity_type, std::string_view entity_uuid,
                                              std::string_view operation, std::string_view payload_json,
                                              int64_t version) {
  // A single statement with no explicit transaction around it.
  return db_.With([&](Connection& conn) {
    return applyChange(conn, entity_type, entity_uuid, operation, payload_json, version);
  });
}

Result<void> SQLRepository::ApplyRemoteBatch(std::span<const RemoteChange> changes,
                                             const std::optional<CursorPosition>& cursor) {
  // The cursor is written inside the same transaction after every change has been applied. The
  // first failing change returns its error at once, so the cursor moves only when the whole batch
  // succeeds.
  return db_.With([&](Connection& conn) {
    return conn.Transaction([&]() -> Result<void> {
      for (const auto& change : changes) {
        auto r = applyChange(conn, change.EntityType, change.EntityUUID, change.Operation, change.PayloadJSON,
                             change.Version);
        if (!r) return r;
      }
      if (cursor) return saveCursor(conn, cursor->Key, cursor->Position);
      return {};
    });
  });
}

Result<void> SQLRepository::DeleteQueueItems(std::span<const int64_t> ids) {
  // An empty list returns before touching the database.
  if (ids.empty()) return {};
  const auto stmt = buildInClause("DELETE FROM sync_queue WHERE id IN (%s)", ids);
  return db_.With([&](Connection& conn) { return execStatement(conn, stmt); });
}

Result<std::vector<QueueItem>> SQLRepository::ListPendingQueue() {
  return db_.With([](Connection& conn) { return listQueue(conn, kPendingWhere); });
}

Result<std::vector<QueueItem>> SQLRepository::ListQueueItems() {
  return db_.With([](Connection& conn) { return listQueue(conn, kListedWhere); });
}

Result<QueueCounts> SQLRepository::CountQueue() {
  return db_.With([](Connection& conn) -> Result<QueueCounts> {
    QueueCounts counts;
    // Both counts are taken with the same connection and the same WHERE fragments as the list
    // queries. An entity type with no listed rows has no entry in ListedByType.
    auto pending = conn.Query(std::string("SELECT COUNT(1) FROM sync_queue ") + kPendingWhere, {}, [&](const Row& row) {
      counts.Pending = row.Int(0);
      return Result<void>{};
    });
    if (!pending) return Fail(pending.error());
    auto listed = conn.Query(std::string("SELECT entity_type, COUNT(1) FROM sync_queue ") + kListedWhere +
                                 " GROUP BY entity_type",
                             {}, [&](const Row& row) {
                               counts.ListedByType[row.Text(0)] = row.Int(1);
                               return Result<void>{};
                             });
    if (!listed) return Fail(listed.error());
    return counts;
  });
}

// One scan of the queue in ID order; the collector keeps the last status per
// UUID, which spares a correlated MAX(id) lookup per record.
Result<std::vector<EntitySyncState>> SQLRepository::LatestSyncStates() {
  return db_.With([](Connection& conn) -> Result<std::vector<EntitySyncState>> {
    SyncStateCollector states;
    // Ascending id order is what lets a later row's status replace an earlier one for the same
    // uuid.
    auto r = conn.Query("SELECT entity_uuid, status FROM sync_queue ORDER BY id ASC", {}, [&](const Row& row) {
      states.Add(row.Text(0), row.Text(1));
      return Result<void>{};
    });
    if (!r) return Fail(r.error());
    return states.Take();
  });
}

Result<AccountingSnapshot> SQLRepository::LoadAccountingSnapshot() {
  return db_.With([](Connection& conn) { return buildSQLSnapshot(conn); });
}

Result<void> SQLRepository::AppendAccountingSnapshotJSON(std::string& out) {
  return db_.With([&](Connection& conn) { return appendSQLSnapshotJSON(conn, out); });
}

Result<bool> SQLRepository::HasAccountingData() {
  return db_.With([](Connection& conn) { return sqlHasAccountingData(conn); });
}

Result<int64_t> SQLRepository::LoadCursor(std::string_view key) {
  return db_.With([&](Connection& conn) -> Result<int64_t> {
    // Stays 0 when no row exists for the key, because the callback never runs; callers cannot tell
    // a missing cursor from one saved as 0.
    int64_t position = 0;
    const Value args[] = {std::string(key)};
    auto r = conn.Query("SELECT last_cursor FROM sync_state WHERE cursor_key = ?", args, [&](const Row& row) {
      position = row.Int(0);
      return Result<void>{};
    });
    if (!r) return Fail(r.error());
    return position;
  });
}

Result<void> SQLRepository::MarkQueueItemsSynced(std::span<const int64_t> ids) {
  if (ids.empty()) return {};
  // Sets the exact text 'synced', so these rows leave both the pending and the listed set.
  const auto stmt =
      buildInClause("UPDATE sync_queue SET status = 'synced', updated_at = datetime('now') WHERE id IN (%s)", ids);
  return db_.With([&](Connection& conn) { return execStatement(conn, stmt); });
}

Result<void> SQLRepository::ResetQueueItems(std::span<const int64_t> ids) {
  if (ids.empty()) return {};
  // Puts rows back into the pending set without changing retry_count.
  const auto stmt =
      buildInClause("UPDATE sync_queue SET status = 'pending', updated_at = datetime('now') WHERE id IN (%s)", ids);
  return db_.With([&](Connection& conn) { return execStatement(conn, stmt); });
}

Result<void> SQLRepository::SaveCursor(std::string_view key, int64_t position) {
  return db_.With([&](Connection& conn) { return saveCursor(conn, key, position); });
}

Result<void> SQLRepository::SaveQueueItem(const QueueItem& item) {
  return db_.With([&](Connection& conn) { return insertQueueItem(conn, item); });
}

// Each change updates its entity table first, then gets a queue row carrying the payload exactly
// as given, not the filled-in copy; an empty status makes that row 'pending'. A failure at any
// step returns at once from the transaction.
Result<void> SQLRepository::SaveLocalChanges(std::span<const LocalChange> changes) {
  return db_.With([&](Connection& conn) {
    return conn.Transaction([&]() -> Result<void> {
      for (const LocalChange& c : changes) {
        if (auto r = applyChange(conn, c.EntityType, c.EntityUUID, c.Operation, c.PayloadJSON, c.Version); !r) return r;
        QueueItem item;
        item.EntityType = c.EntityType;
        item.EntityUUID = c.EntityUUID;
        item.Operation = c.Operation;
        item.PayloadJSON = c.PayloadJSON;
        item.Version = c.Version;
        if (auto r = insertQueueItem(conn, item); !r) return r;
      }
      return {};
    });
  });
}

// Every listed id gets the new status and one more retry (NULL counts as 0, so it becomes 1). The
// map visits ids in ascending order. An id with no row updates nothing and is not an error.
Result<void> SQLRepository::UpdateQueueItemStatuses(const std::map<int64_t, std::string>& statuses) {
  if (statuses.empty()) return {};
  return db_.With([&](Connection& conn) {
    return conn.Transaction([&]() -> Result<void> {
      for (const auto& [id, status] : statuses) {
        const Value args[] = {status, id};
        auto r = conn.Exec(
            "UPDATE sync_queue SET status = ?, retry_count = COALESCE(retry_count, 0) + 1, "
            "updated_at = datetime('now') WHERE id = ?",
            args);
        if (!r) return r;
      }
      return {};
    });
  });
}

Result<std::string> SQLRepository::LoadDeviceToken() {
  return db_.With([](Connection& conn) -> Result<std::string> {
    std::string token;
    // Only the row with id 1 is read; when there is none, the token stays "".
    auto r = conn.Query("SELECT device_token FROM device_credentials WHERE id = 1", {}, [&](const Row& row) {
      token = row.Text(0);
      return Result<void>{};
    });
    if (!r) return Fail(r.error());
    return token;
  });
}

// Always writes to row id 1, so there is only ever one stored token.
Result<void> SQLRepository::SaveDeviceToken(std::string_view token) {
  const Value args[] = {std::string(token)};
  return db_.With([&](Connection& conn) {
    return conn.Exec(
        "INSERT INTO device_credentials (id, device_token, updated_at) VALUES (1, ?, datetime('now')) "
        "ON CONFLICT(id) DO UPDATE SET device_token = excluded.device_token, updated_at = excluded.updated_at",
        args);
  });
}

}  // namespace qov::repository
