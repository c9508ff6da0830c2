#pragma once

#include <memory>

#include "runtime/repository/local_repository.h"
#include "runtime/repository/sync_state.h"

namespace qov::repository {

// The store of repository mode "memory": the file store's contract with all
// state in memory only, lost when the process ends. No operation fails and
// of the optional capabilities only the queue counts and sync states are offered. Differences from the file
// store: an empty status is stored as given, an upsert stores a fresh record
// (ID 0, RetryCount 0, empty timestamps), and the snapshot is the memory
// builder's (UUID order, small caps, fixed subtitles).
//
// One mutex guards the whole state for each whole operation; lists are
// returned as copies.
class MemoryRepository final : public LocalRepository, public QueueCounter, public SyncStateSource {
 public:
  MemoryRepository();
  ~MemoryRepository() override;
  MemoryRepository(const MemoryRepository&) = delete;
  MemoryRepository& operator=(const MemoryRepository&) = delete;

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
  [[nodiscard]] Result<std::string> LoadDeviceToken() override;
  [[nodiscard]] Result<void> SaveDeviceToken(std::string_view token) override;
  [[nodiscard]] Result<QueueCounts> CountQueue() override;
  [[nodiscard]] Result<std::vector<EntitySyncState>> LatestSyncStates() override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qov::repository
