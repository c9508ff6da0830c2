#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/common/error.h"
#include "runtime/repository/queue_item.h"
#include "runtime/repository/snapshot.h"

namespace qov::repository {

// One change to an entity record as the sync feed delivers it; a tombstone is
// a change with operation "delete" and an empty payload.
struct RemoteChange {
  std::string EntityType;
  std::string EntityUUID;
  std::string Operation;
  std::string PayloadJSON;
  int64_t Version = 0;
};

// One change the user made to an entity record: "upsert" stores the payload
// as the record's new content, "delete" removes the record.
struct LocalChange {
  std::string EntityType;
  std::string EntityUUID;
  std::string Operation;
  std::string PayloadJSON;  // empty for a delete
  int64_t Version = 0;
};

struct CursorPosition {
  std::string Key;
  int64_t Position = 0;
};

// The contract of every local store. Every operation is atomic with respect
// to every other operation of the same store and may be called from any
// thread; callers hold no lock of their own around store calls.
class LocalRepository {
 public:
  virtual ~LocalRepository() = default;

  // Writes the latest copy of one entity record; operation "delete" removes it.
  [[nodiscard]] virtual Result<void> ApplyRemoteChange(std::string_view entity_type, std::string_view entity_uuid,
                                                       std::string_view operation, std::string_view payload_json,
                                                       int64_t version) = 0;
  // Removes the listed queue items; unknown IDs are ignored.
  [[nodiscard]] virtual Result<void> DeleteQueueItems(std::span<const int64_t> ids) = 0;
  // Items whose base status is "pending" or "processing", in increasing ID order.
  [[nodiscard]] virtual Result<std::vector<QueueItem>> ListPendingQueue() = 0;
  // Items whose base status is not "synced", in increasing ID order.
  [[nodiscard]] virtual Result<std::vector<QueueItem>> ListQueueItems() = 0;
  [[nodiscard]] virtual Result<AccountingSnapshot> LoadAccountingSnapshot() = 0;
  // The saved position, 0 when the key was never saved.
  [[nodiscard]] virtual Result<int64_t> LoadCursor(std::string_view key) = 0;
  [[nodiscard]] virtual Result<void> MarkQueueItemsSynced(std::span<const int64_t> ids) = 0;
  [[nodiscard]] virtual Result<void> ResetQueueItems(std::span<const int64_t> ids) = 0;
  [[nodiscard]] virtual Result<void> SaveCursor(std::string_view key, int64_t position) = 0;
  // Appends a new queue item; the store assigns the ID when the given one is 0.
  [[nodiscard]] virtual Result<void> SaveQueueItem(const QueueItem& item) = 0;
  // Sets each listed item's status text, adds 1 to its RetryCount.
  [[nodiscard]] virtual Result<void> UpdateQueueItemStatuses(const std::map<int64_t, std::string>& statuses) = 0;

  // Applies a page of the sync feed: every change in order (as ApplyRemoteChange
  // would), then the cursor when given, made durable together in one write, so
  // that a crash never leaves the cursor ahead of the records it covers.
  [[nodiscard]] virtual Result<void> ApplyRemoteBatch(std::span<const RemoteChange> changes,
                                                      const std::optional<CursorPosition>& cursor) = 0;

  // Applies local changes in order (each as ApplyRemoteChange would) and
  // queues each one as a pending item with its type, UUID, operation, payload
  // and version, all in one atomic step: when it succeeds every change and its
  // queue item are durable; when it fails none of them is stored, neither in
  // memory nor on disk, so an answered error leaves no trace.
  [[nodiscard]] virtual Result<void> SaveLocalChanges(std::span<const LocalChange> changes) = 0;

  // The device credentials: the token the sync server issued to this device.
  // Empty text when none is stored.
  [[nodiscard]] virtual Result<std::string> LoadDeviceToken() = 0;
  [[nodiscard]] virtual Result<void> SaveDeviceToken(std::string_view token) = 0;
};

// Optional capabilities; callers ask with dynamic_cast and fall back when a
// store does not offer them.

// The storage path to report (file store and SQL store: the database path).
class PathSource {
 public:
  virtual ~PathSource() = default;
  virtual std::string Path() const = 0;
};

// Copies of all entity records of the given types (QueueItem shape).
class EntityPayloadSource {
 public:
  virtual ~EntityPayloadSource() = default;
  [[nodiscard]] virtual Result<std::map<std::string, std::vector<QueueItem>>> EntityPayloads(
      std::span<const std::string> entity_types) = 0;
};

// What the status records need of the queue, counted without copying its
// items (they are read after every save, and a copy of every queued payload
// would cost more than the save).
struct QueueCounts {
  int64_t Pending = 0;  // items ListPendingQueue would list
  // Items ListQueueItems would list, per entity type.
  std::map<std::string, int64_t> ListedByType;
  bool operator==(const QueueCounts&) const = default;
};

class QueueCounter {
 public:
  virtual ~QueueCounter() = default;
  [[nodiscard]] virtual Result<QueueCounts> CountQueue() = 0;
};

// Writes each record as an applied upsert (shop catalog and books import).
class AppliedImporter {
 public:
  virtual ~AppliedImporter() = default;
  [[nodiscard]] virtual Result<void> ImportApplied(std::span<const QueueItem> records) = 0;
};

}  // namespace qov::repository
