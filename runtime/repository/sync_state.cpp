/*
 * Gathers, per entity UUID, the status and reason of its newest queue item, then writes the list
 * as nested arrays for the dashboard; Add is fed items in increasing ID order and Take hands the
 * list out and resets the UUID index.
 */
#include "runtime/repository/sync_state.h"

namespace qov::repository {

void SyncStateCollector::Add(std::string_view entity_uuid, std::string_view encoded_status) {
  // try_emplace keeps a UUID's first position, so later items overwrite its entry in place and the
  // list stays in first-offer order.
  auto [it, added] = index_.try_emplace(std::string(entity_uuid), states_.size());
  if (added) states_.push_back({it->first, {}, {}});
  EntitySyncState& state = states_[it->second];
  // Most items carry a bare status word; only a "|" needs the full parse.
  if (encoded_status.find('|') == std::string_view::npos && !encoded_status.empty() &&
      encoded_status.front() > ' ' && encoded_status.back() > ' ') {
    state.Status.assign(encoded_status);
    state.Reason.clear();
    return;
  }
  QueueStatus parsed = ParseQueueStatus(encoded_status);
  state.Status = std::move(parsed.status);
  state.Reason = std::move(parsed.reason);
}

// index_ is cleared because its positions point into the list being handed out.
std::vector<EntitySyncState> SyncStateCollector::Take() {
  index_.clear();
  return std::move(states_);
}

void WriteJSON(JSONWriter& w, const std::vector<EntitySyncState>& states) {
  w.BeginArray();
  for (const EntitySyncState& state : states) {
    w.BeginArray();
    w.String(state.EntityUUID);
    w.String(state.Status);
    // An empty reason is left out, giving a two-element array.
    if (!state.Reason.empty()) w.String(state.Reason);
    w.EndArray();
  }
  w.EndArray();
}

}  // namespace qov::repository
