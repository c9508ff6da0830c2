#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runtime/common/error.h"
#include "runtime/common/durable_file.h"
#include "runtime/repository/local_repository.h"
#include "runtime/repository/store_backup.h"
#include "runtime/repository/sync_state.h"

namespace qov::repository {

// The default local store (repository mode "sqlite-skeleton"). It keeps the
// queue, the cursors and the latest copy of every entity record in memory and
// rewrites the state file "<db>.skeleton.json" whole after every change. The
// device token lives apart from it in "<db>.device.json", because the state
// file gets copied into support material.
//
// Every write is durable before the operation returns (ReplaceFile). A failed
// write returns its error and leaves the file on disk as it was. For local
// changes (SaveLocalChanges) the change is then undone in memory too, so an
// answered error leaves no trace; for every other change (pulled pages, queue
// statuses, cursors) the change stays in memory, visible to later operations,
// and reaches the file with the next successful write.
//
// One mutex guards the whole state and is held for each whole operation,
// including the file write; lists and payload maps are returned as copies.
class SQLiteRepository final : public LocalRepository,
                               public PathSource,
                               public EntityPayloadSource,
                               public AppliedImporter,
                               public AccountingSnapshotWriter,
                               public ConditionalImporter,
                               public QueueCounter,
                               public BackupCapable, public SyncStateSource {
 public:
  ~SQLiteRepository() override;
  SQLiteRepository(const SQLiteRepository&) = delete;
  SQLiteRepository& operator=(const SQLiteRepository&) = delete;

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
  [[nodiscard]] Result<void> SaveQueueItem(const QueueItem& item) override;
  [[nodiscard]] Result<void> UpdateQueueItemStatuses(const std::map<int64_t, std::string>& statuses) override;
  [[nodiscard]] Result<void> ApplyRemoteBatch(std::span<const RemoteChange> changes,
                                              const std::optional<CursorPosition>& cursor) override;
  [[nodiscard]] Result<void> SaveLocalChanges(std::span<const LocalChange> changes) override;
  // Fails with the device file's read or parse error when that file is
  // damaged; a later SaveDeviceToken replaces it.
  [[nodiscard]] Result<std::string> LoadDeviceToken() override;
  [[nodiscard]] Result<void> SaveDeviceToken(std::string_view token) override;

  // The database path as cleaned at construction (not the state path).
  std::string Path() const override;
  [[nodiscard]] Result<std::map<std::string, std::vector<QueueItem>>> EntityPayloads(
      std::span<const std::string> entity_types) override;
  [[nodiscard]] Result<void> ImportApplied(std::span<const QueueItem> records) override;
  [[nodiscard]] Result<void> AppendAccountingSnapshotJSON(std::string& out) override;
  [[nodiscard]] Result<bool> HasAccountingData() override;
  [[nodiscard]] Result<size_t> ImportAppliedIfUnchanged(std::span<const ConditionalImport> imports) override;
  [[nodiscard]] Result<QueueCounts> CountQueue() override;
  [[nodiscard]] Result<std::vector<EntitySyncState>> LatestSyncStates() override;

  // Backups ("file"): the copy is the state file's content as the store
  // would write it now; restoring checks it decodes, writes it durably in
  // place of the state file and loads it. The device file is left alone.
  std::string_view BackupKind() const override { return "file"; }
  [[nodiscard]] Result<std::string> ExportBackup() override;
  [[nodiscard]] Result<void> CheckBackup(std::string_view data) override;
  [[nodiscard]] Result<void> RestoreBackup(std::string_view data) override;

  // The whole state as one compact JSON object with the members "cursors",
  // "path", "queue", "state_path" and "store". For diagnostics only.
  [[nodiscard]] Result<std::string> DebugSnapshot();

  // "<db>.skeleton.json" and "<db>.device.json".
  std::string StatePath() const;
  std::string DevicePath() const;

  class Impl;

 private:
  explicit SQLiteRepository(std::unique_ptr<Impl> impl);
  friend Result<std::unique_ptr<SQLiteRepository>> NewSQLiteRepository(std::string_view, std::shared_ptr<FileOps>);

  std::unique_ptr<Impl> impl_;
};

// Opens the store for `database_path` ("desktop.sqlite" when empty): creates
// the directory (0700) and an empty database file (0600) when missing, then
// loads the state file. Fails with the underlying error when the directory or
// the database file cannot be created or the state file cannot be read or
// parsed. When the state file is missing but a complete "<state>.tmp" is
// there (a replacement that never finished), that copy is taken and put in
// place.
[[nodiscard]] Result<std::unique_ptr<SQLiteRepository>> NewSQLiteRepository(std::string_view database_path);
// The same with the given file operations (tests inject failures with it).
[[nodiscard]] Result<std::unique_ptr<SQLiteRepository>> NewSQLiteRepository(std::string_view database_path,
                                                                          std::shared_ptr<FileOps> file_ops);

}  // namespace qov::repository
