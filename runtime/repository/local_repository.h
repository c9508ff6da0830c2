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

// The accounting snapshot written straight as JSON text, for stores whose
// snapshot is too large to build as a record first.
class AccountingSnapshotWriter {
 public:
  virtual ~AccountingSnapshotWriter() = default;
  // Appends to out exactly the text that WriteJSON writes for the record
  // LoadAccountingSnapshot would return. Fails as LoadAccountingSnapshot
  // does; out may then hold part of the text, which the caller drops.
  [[nodiscard]] virtual Result<void> AppendAccountingSnapshotJSON(std::string& out) = 0;
  // Whether the snapshot would hold anything (a count above 0 or a list
  // entry), without building it.
  [[nodiscard]] virtual Result<bool> HasAccountingData() = 0;
};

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

// A marked copy of an entity record together with the stored payload and
// version it was made from.
struct ConditionalImport {
  QueueItem Record;             // written as ImportApplied writes a record
  std::string ReadPayloadJSON;  // the stored payload the copy was made from
  int64_t ReadVersion = 0;      // the stored version the copy was made from
};

// Writes applied upserts only over records nobody changed since they were
// read. The shop books exchange reads records, waits for the shop, then marks
// what the shop took; a local save or delete that landed in between must win.
class ConditionalImporter {
 public:
  virtual ~ConditionalImporter() = default;
  // Under the store's own atomicity: writes each record (as ImportApplied
  // would) whose stored copy still exists with exactly ReadPayloadJSON and
  // ReadVersion, and leaves every other record as it is. One write, also when
  // nothing matched. Returns how many records were written.
  [[nodiscard]] virtual Result<size_t> ImportAppliedIfUnchanged(std::span<const ConditionalImport> imports) = 0;
};

}  // namespace qov::repository
