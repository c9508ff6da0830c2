#pragma once

// The rules that turn counts into the health texts of the status records.
// Pure functions; App gathers the inputs.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app/status_records.h"
#include "runtime/repository/snapshot.h"

namespace qov::app {

// Whether a store's accounting snapshot holds any local data: a count above
// zero or any recent record or document line.
bool snapshotHasLocalData(const repository::AccountingSnapshot& snapshot);

// Fills HealthState and HealthMessage of a start-up status from its other
// fields: a missing device token first, then pending changes, then whether
// local data was restored.
void applyStartupHealth(StartupStatus& status);

// The dashboard score: 100 - 7 per pending item or diagnostics event, never
// below 42.
int64_t dashboardHealthScore(int64_t pending_queue_count, int64_t diagnostics_count);
// "خوب" from 80, "متوسط" from 60, "نیازمند رسیدگی" below.
std::string dashboardHealthState(int64_t score);
// The queued entity types in the panel's order, then "diagnostics" when the
// log has events, then "sync" when the runtime cannot sync.
std::vector<std::string> topAttentionTitles(std::span<const QueueEntitySummary> entities, int64_t diagnostics_count,
                                            bool ready_for_sync);

// The next step the support summary recommends, from the last sync error text
// and the number of pending items.
std::string recommendedSupportActionFor(std::string_view last_sync_error, int64_t pending_queue_count);

}  // namespace qov::app
