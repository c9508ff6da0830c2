/*
 * Keeps the whole repository in one Impl behind a single mutex: a queue of local changes in save
 * order, a per-type map of prepared entity records keyed by UUID, named cursors and one device
 * token. Remote and local changes both reach the record maps through applyChangeLocked, and local
 * changes are also appended to the queue as pending items with IDs from next_id. Every public
 * method holds the lock for its whole body, so a batch is applied or read as one step relative to
 * other callers. The Impl helpers do not lock; their callers do.
 */
#include "runtime/repository/memory_store.h"

#include <mutex>
#include <unordered_set>

#include "runtime/common/clock.h"
#include "runtime/repository/snapshot_builders.h"

namespace qov::repository {

class MemoryRepository::Impl {
 public:
  std::mutex mu;  // guards every member below
  // Items are appended and never reordered, so every list comes out in save order.
  std::vector<QueueItem> queue;
  // Next ID to hand out; it starts at 1, so the first saved item gets 1 and SaveQueueItem can
  // treat ID 0 as no ID yet.
  int64_t next_id = 1;
  // std::less<> lets find take a string_view key without building a string.
  std::map<std::string, int64_t, std::less<>> cursors;
  std::string device_token;
  // Records keep their snapshot fields, read once when written.
  std::map<std::string, std::map<std::string, PreparedRecord, std::less<>>, std::less<>> store;

  // Caller must hold mu. The type bucket is created even for a delete, so a delete can leave an
  // empty bucket behind.
  void applyChangeLocked(std::string_view type, std::string_view uuid, std::string_view operation,
                         std::string_view payload_json, int64_t version) {
    auto type_it = store.find(type);
    if (type_it == store.end()) type_it = store.emplace(std::string(type), decltype(store)::mapped_type()).first;
    auto& records = type_it->second;
    auto existing = records.find(uuid);
    // Only the exact text "delete" removes a record, and any other operation is stored as an
    // upsert. Deleting an absent UUID does nothing.
    if (operation == "delete") {
      if (existing != records.end()) records.erase(existing);
      return;
    }
    // The record gets ID 0, RetryCount 0 and empty timestamps; only the fields set here reach
    // PrepareRecord.
    QueueItem record;
    record.EntityType = type;
    record.EntityUUID = uuid;
    record.Operation = operation;
    record.PayloadJSON = payload_json;
    record.Version = version;
    record.Status = "applied";
    PreparedRecord prepared = PrepareRecord(std::move(record));
    // An existing record is replaced whole whatever its version, so an upsert at version 2
    // overwrites one at version 5.
    if (existing != records.end())
      existing->second = std::move(prepared);
    else
      records.emplace(std::string(uuid), std::move(prepared));
  }

  // Caller must hold mu. Duplicate and unknown IDs are harmless: the set collapses duplicates, and
  // only items present in the queue are touched.
  template <class Change>
  void updateItems(std::span<const int64_t> ids, Change change) {
    std::unordered_set<int64_t> wanted(ids.begin(), ids.end());
    std::string now;
    for (QueueItem& item : queue) {
      if (!wanted.contains(item.ID)) continue;
      // The clock is read at most once, and only when some item matches, so every item changed in
      // one call gets the same UpdatedAt.
      if (now.empty()) now = NowRFC3339Local();
      change(item);
      item.UpdatedAt = now;
    }
  }

  // Caller must hold mu. The filter sees the parsed status, so "" reads as pending and "synced|x"
  // as synced; matching items are copied out in queue order.
  template <class Keep>
  std::vector<QueueItem> listItems(Keep keep) const {
    std::vector<QueueItem> out;
    for (const QueueItem& item : queue)
      if (keep(ParseQueueStatus(item.Status).status)) out.push_back(item);
    return out;
  }
};

MemoryRepository::MemoryRepository() : impl_(std::make_unique<Impl>()) {}
MemoryRepository::~MemoryRepository() = default;

Result<void> MemoryRepository::ApplyRemoteChange(std::string_view entity_type, std::string_view entity_uuid,
                                                 std::string_view operation, std::string_view payload_json,
                                                 int64_t version) {
  std::lock_guard lock(impl_->mu);
  impl_->applyChangeLocked(entity_type, entity_uuid, operation, payload_json, version);
  return {};
}

Result<void> MemoryRepository::ApplyRemoteBatch(std::span<const RemoteChange> changes,
                                                const std::optional<CursorPosition>& cursor) {
  // The lock is held across the loop and the cursor write, so no reader sees part of a page
  // without the rest, or the cursor moved ahead of its changes.
  std::lock_guard lock(impl_->mu);
  for (const RemoteChange& c : changes)
    impl_->applyChangeLocked(c.EntityType, c.EntityUUID, c.Operation, c.PayloadJSON, c.Version);
  // Without a cursor, the stored positions stay as they were.
  if (cursor) impl_->cursors.insert_or_assign(cursor->Key, cursor->Position);
  return {};
}

Result<void> MemoryRepository::SaveLocalChanges(std::span<const LocalChange> changes) {
  std::lock_guard lock(impl_->mu);
  // One timestamp serves the whole batch, so all its items share CreatedAt and UpdatedAt.
  const std::string now = NowRFC3339Local();
  for (const LocalChange& c : changes) {
    // Each change updates the record store first and is then queued as pending with a fresh ID, so
    // the snapshot shows it before it is sent.
    impl_->applyChangeLocked(c.EntityType, c.EntityUUID, c.Operation, c.PayloadJSON, c.Version);
    QueueItem item;
    item.ID = impl_->next_id++;
    item.EntityType = c.EntityType;
    item.EntityUUID = c.EntityUUID;
    item.Operation = c.Operation;
    item.PayloadJSON = c.PayloadJSON;
    item.Version = c.Version;
    item.Status = "pending";
    item.CreatedAt = now;
    item.UpdatedAt = now;
    impl_->queue.push_back(std::move(item));
  }
  return {};
}

Result<void> MemoryRepository::DeleteQueueItems(std::span<const int64_t> ids) {
  std::lock_guard lock(impl_->mu);
  std::unordered_set<int64_t> wanted(ids.begin(), ids.end());
  // Unknown IDs are ignored, and the remaining items keep their order.
  std::erase_if(impl_->queue, [&](const QueueItem& item) { return wanted.contains(item.ID); });
  return {};
}

Result<std::vector<QueueItem>> MemoryRepository::ListPendingQueue() {
  std::lock_guard lock(impl_->mu);
  return impl_->listItems([](const std::string& s) { return s == "pending" || s == "processing"; });
}

Result<std::vector<QueueItem>> MemoryRepository::ListQueueItems() {
  std::lock_guard lock(impl_->mu);
  return impl_->listItems([](const std::string& s) { return s != "synced"; });
}

Result<QueueCounts> MemoryRepository::CountQueue() {
  std::lock_guard lock(impl_->mu);
  QueueCounts counts;
  for (const QueueItem& item : impl_->queue) {
    const std::string status = ParseQueueStatus(item.Status).status;
    // Same rules as the two lists: Pending matches ListPendingQueue, and the per-type counts match
    // ListQueueItems.
    if (status == "pending" || status == "processing") ++counts.Pending;
    if (status != "synced") ++counts.ListedByType[item.EntityType];
  }
  return counts;
}

Result<std::vector<EntitySyncState>> MemoryRepository::LatestSyncStates() {
  std::lock_guard lock(impl_->mu);
  SyncStateCollector states;
  // Items are fed in queue order with their raw Status text.
  for (const QueueItem& item : impl_->queue) states.Add(item.EntityUUID, item.Status);
  return states.Take();
}

Result<AccountingSnapshot> MemoryRepository::LoadAccountingSnapshot() {
  std::lock_guard lock(impl_->mu);
  // The index holds pointers into store, so buildMemorySnapshot must run while the lock is held;
  // the returned value is built before the lock_guard releases.
  PreparedIndex index;
  for (const auto& [type, records] : impl_->store) {
    // Types outside kEntityTypes, such as buckets left by changes to other types, are left out of
    // the snapshot.
    if (!IsKnownEntityType(type)) continue;
    auto& list = index[type];
    list.reserve(records.size());
    for (const auto& [key, record] : records) list.push_back(&record);
  }
  return buildMemorySnapshot(index);
}

Result<int64_t> MemoryRepository::LoadCursor(std::string_view key) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->cursors.find(key);
  // A key that was never saved reads as position 0.
  return it == impl_->cursors.end() ? 0 : it->second;
}

Result<void> MemoryRepository::MarkQueueItemsSynced(std::span<const int64_t> ids) {
  std::lock_guard lock(impl_->mu);
  impl_->updateItems(ids, [](QueueItem& item) { item.Status = "synced"; });
  return {};
}

Result<void> MemoryRepository::ResetQueueItems(std::span<const int64_t> ids) {
  std::lock_guard lock(impl_->mu);
  impl_->updateItems(ids, [](QueueItem& item) { item.Status = "pending"; });
  return {};
}

Result<void> MemoryRepository::UpdateQueueItemStatuses(const std::map<int64_t, std::string>& statuses) {
  std::lock_guard lock(impl_->mu);
  std::vector<int64_t> ids;
  for (const auto& [id, status] : statuses) ids.push_back(id);
  impl_->updateItems(ids, [&](QueueItem& item) {
    // at cannot throw, because only IDs taken from statuses are wanted. The text is stored as
    // given, without the trimming QueueStatusValue does.
    item.Status = statuses.at(item.ID);
    // Each status update counts as one retry; MarkQueueItemsSynced and ResetQueueItems leave
    // RetryCount alone.
    item.RetryCount += 1;
  });
  return {};
}

Result<void> MemoryRepository::SaveCursor(std::string_view key, int64_t position) {
  std::lock_guard lock(impl_->mu);
  impl_->cursors.insert_or_assign(std::string(key), position);
  return {};
}

Result<void> MemoryRepository::SaveQueueItem(const QueueItem& item) {
  std::lock_guard lock(impl_->mu);
  QueueItem stored = item;
  // A caller-given ID is kept as is, and next_id is not moved.
  if (stored.ID == 0) stored.ID = impl_->next_id++;
  stored.UpdatedAt = NowRFC3339Local();
  // A given CreatedAt is kept, while UpdatedAt is always reset to now.
  if (stored.CreatedAt.empty()) stored.CreatedAt = stored.UpdatedAt;
  // An empty status stays empty here; every reader takes it as "pending".
  impl_->queue.push_back(std::move(stored));
  return {};
}

Result<std::string> MemoryRepository::LoadDeviceToken() {
  std::lock_guard lock(impl_->mu);
  // Empty until SaveDeviceToken is called.
  return impl_->device_token;
}

Result<void> MemoryRepository::SaveDeviceToken(std::string_view token) {
  std::lock_guard lock(impl_->mu);
  impl_->device_token = token;
  return {};
}

}  // namespace qov::repository
