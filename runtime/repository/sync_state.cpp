#include "runtime/repository/sync_state.h"

#include <algorithm>

namespace qov::repository {

void SyncStateCollector::Add(std::string_view entity_uuid, std::string_view encoded_status) {
  QueueStatus parsed = ParseQueueStatus(encoded_status);
  auto [it, added] = index_.try_emplace(std::string(entity_uuid), states_.size());
  if (added) states_.push_back({std::string(entity_uuid), {}, {}});
  EntitySyncState& state = states_[it->second];
  state.Status = std::move(parsed.status);
  state.Reason = std::move(parsed.reason);
}

std::vector<EntitySyncState> SyncStateCollector::Take() {
  std::sort(states_.begin(), states_.end(),
            [](const EntitySyncState& a, const EntitySyncState& b) { return a.EntityUUID < b.EntityUUID; });
  index_.clear();
  return std::move(states_);
}

void WriteJSON(JSONWriter& w, const std::vector<EntitySyncState>& states) {
  w.BeginArray();
  for (const EntitySyncState& state : states) {
    w.BeginArray();
    w.String(state.EntityUUID);
    w.String(state.Status);
    if (!state.Reason.empty()) w.String(state.Reason);
    w.EndArray();
  }
  w.EndArray();
}

}  // namespace qov::repository
