#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/common/error.h"
#include "runtime/common/json_writer.h"
#include "runtime/repository/queue_item.h"

namespace qov::repository {

// Where the latest local change of one entity record stands with the sync
// server: the base status and reason of the newest queue item (highest ID)
// that names the record's UUID, "synced" items included.
struct EntitySyncState {
  std::string EntityUUID;
  std::string Status;  // "pending", "processing", "synced", "conflict", "rejected", ...
  std::string Reason;  // the server's verdict on a refused change; often empty
  bool operator==(const EntitySyncState&) const = default;
};

// Optional store capability: the sync state of every record with a queue
// item, in one pass over the queue (no per-record queries).
class SyncStateSource {
 public:
  virtual ~SyncStateSource() = default;
  // One entry per entity UUID, in the order of each record's first queue item
  // (increasing ID), so the same queue gives the same list in every store.
  [[nodiscard]] virtual Result<std::vector<EntitySyncState>> LatestSyncStates() = 0;
};

// Collects the latest state per UUID from queue items offered in increasing
// ID order (later offers replace earlier ones); Take lists them in order of
// first offer. The list is not sorted: it is read as a lookup by the page,
// and a sort of every record on every answer costs more than the scan.
class SyncStateCollector {
 public:
  void Add(std::string_view entity_uuid, std::string_view encoded_status);
  std::vector<EntitySyncState> Take();

 private:
  std::unordered_map<std::string, size_t> index_;  // UUID -> position in states_
  std::vector<EntitySyncState> states_;
};

// The list as the dashboard carries it: [["uuid","status"],["uuid","status","reason"],...].
// Arrays rather than a mapping keyed by UUID, because the page rewrites
// mapping keys into snake case and a UUID in capitals would not survive.
void WriteJSON(JSONWriter& w, const std::vector<EntitySyncState>& states);

}  // namespace qov::repository
