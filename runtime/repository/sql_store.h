#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/common/error.h"
#include "runtime/repository/local_repository.h"
#include "runtime/repository/store_backup.h"
#include "runtime/repository/sync_state.h"
#include "runtime/sqlite/database.h"

namespace qov::repository {

// The store of repository mode "sql": queue, cursors, device token and the
// latest copy of every entity record in tables of one SQLite database.
//
// Build it after the schema is in place:
//   auto db = sqlite::OpenDatabase(cfg.SQLiteDriver, cfg.SQLiteDatabase);
//   sqlite::NewMigrator("wave1").Bootstrap(*db);
//   auto store = NewSQLRepository(*db, cfg.SQLiteDatabase);
//
// Thread safety: every operation may run from any thread; the database
// handle serialises statements on its one connection, and the operations
// that write several rows (UpdateQueueItemStatuses, ApplyRemoteBatch,
// SaveLocalChanges) are
// transactions. Entity records are soft-deleted: a delete sets deleted_at and
// the row is hidden from the snapshot from then on.
class SQLRepository final : public LocalRepository, public PathSource, public AccountingSnapshotWriter,
                            public QueueCounter, public BackupCapable, public SyncStateSource {
 public:
  SQLRepository(sqlite::Database db, std::string path);

  [[nodiscard]] Result<void> ApplyRemoteChange(std::string_view entity_type, std::string_view entity_uuid,
                                 std::string_view operation, std::string_view payload_json,
                                 int64_t version) override;
  [[nodiscard]] Result<void> DeleteQueueItems(std::span<const int64_t> ids) override;
  [[nodiscard]] Result<std::vector<QueueItem>> ListPendingQueue() override;
  [[nodiscard]] Result<std::vector<QueueItem>> ListQueueItems() override;
  [[nodiscard]] Result<AccountingSnapshot> LoadAccountingSnapshot() override;
  [[nodiscard]] Result<int64_t> LoadCursor(std::string_view key) override;
  [[nodiscard]] Result<void> MarkQueueItemsSynced(std::span<const int64_t> ids) override;
  [[nodiscard]] Result<void> ResetQueueItems(std::span<const int64_t> ids) override;
  [[nodiscard]] Result<void> SaveCursor(std::string_view key, int64_t position) override;
  // ID, RetryCount, CreatedAt and UpdatedAt of the item are ignored: the
  // database assigns the ID and stamps both times with datetime('now').
  [[nodiscard]] Result<void> SaveQueueItem(const QueueItem& item) override;
  [[nodiscard]] Result<void> UpdateQueueItemStatuses(const std::map<int64_t, std::string>& statuses) override;
  // One transaction: a failing change rolls back every change and the cursor.
  [[nodiscard]] Result<void> ApplyRemoteBatch(std::span<const RemoteChange> changes,
                                const std::optional<CursorPosition>& cursor) override;
  // One transaction: every change and its queue row, or nothing.
  [[nodiscard]] Result<void> SaveLocalChanges(std::span<const LocalChange> changes) override;
  [[nodiscard]] Result<std::string> LoadDeviceToken() override;
  [[nodiscard]] Result<void> SaveDeviceToken(std::string_view token) override;
  // The same rows as the two list statements, counted by the database.
  [[nodiscard]] Result<QueueCounts> CountQueue() override;
  [[nodiscard]] Result<std::vector<EntitySyncState>> LatestSyncStates() override;

  // The database path as given at construction.
  std::string Path() const override;

  // The snapshot's JSON text written row by row as the queries step.
  [[nodiscard]] Result<void> AppendAccountingSnapshotJSON(std::string& out) override;
  [[nodiscard]] Result<bool> HasAccountingData() override;

  // Backups ("sql", sql_backup.cpp): the copy is a whole SQLite database file
  // made with the online backup. A copy is accepted when it passes SQLite's
  // integrity check and holds this program's schema; restoring copies it over
  // the open database in one transaction, keeping the stored device token.
  std::string_view BackupKind() const override { return "sql"; }
  [[nodiscard]] Result<std::string> ExportBackup() override;
  [[nodiscard]] Result<void> CheckBackup(std::string_view data) override;
  [[nodiscard]] Result<void> RestoreBackup(std::string_view data) override;

 private:
  sqlite::Database db_;
  std::string path_;
};

// Wraps an open (and migrated) database; fails only when db was never opened.
[[nodiscard]] Result<std::unique_ptr<SQLRepository>> NewSQLRepository(sqlite::Database db, std::string path);

// ---- Statement builders, exposed for tests ----

// The table and its columns for an entity type; nullptr for an unknown type.
// These fixed lists are the only names that ever reach statement text.
struct SQLTable {
  std::string_view name;
  std::vector<std::string_view> columns;
};
const SQLTable* sqlTableFor(std::string_view entity_type);

struct SQLStatement {
  std::string sql;
  std::vector<sqlite::Value> args;
  bool operator==(const SQLStatement&) const = default;
};

// Puts one "?" per ID, joined by ",", in place of the "%s" of format, with
// the IDs as arguments in list order.
SQLStatement buildInClause(std::string_view format, std::span<const int64_t> ids);

// INSERT INTO table (sorted columns) VALUES (?, ...) ON CONFLICT(conflict)
// DO UPDATE SET c = excluded.c, ... for every column but the conflict column
// and created_at (or DO NOTHING when none is left).
SQLStatement buildUpsertStatement(std::string_view table, const std::map<std::string, sqlite::Value>& columns,
                                  std::string_view conflict_column);

// A payload value as stored: booleans as 1/0, objects and arrays as their
// JSON text, text, numbers and null unchanged (integers stay integers).
sqlite::Value normalizeSQLiteValue(const nlohmann::json& value);

// Soft delete of one row: sets deleted_at and updated_at, and the version
// when it is at least 1.
SQLStatement applyDelete(std::string_view table, std::string_view uuid, int64_t version);

// The snapshot of live rows (deleted_at IS NULL), newest first, no caps.
[[nodiscard]] Result<AccountingSnapshot> buildSQLSnapshot(sqlite::Connection& conn);
// The same snapshot as JSON text appended to out, without the record.
[[nodiscard]] Result<void> appendSQLSnapshotJSON(sqlite::Connection& conn, std::string& out);
// Whether any live row exists in the seven entity tables.
[[nodiscard]] Result<bool> sqlHasAccountingData(sqlite::Connection& conn);

}  // namespace qov::repository
