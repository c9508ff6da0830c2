/*
 * Gives the runtime one object over the local store, the diagnostics log and the connectivity
 * monitor. Each is held by shared pointer, and any of them may be null. Queue calls go straight to
 * the store and recorded results go to the log. DiagnosticsSnapshot merges one read of the monitor
 * with one read of the log into a single value.
 */
#include "runtime/sync/manager.h"

#include <utility>

#include "runtime/common/clock.h"

namespace qov::sync {

Manager::Manager(std::shared_ptr<repository::LocalRepository> repo, std::shared_ptr<sync::Diagnostics> diagnostics,
                 std::shared_ptr<ConnectivityMonitor> monitor)
    : repo_(std::move(repo)), diagnostics_(std::move(diagnostics)), monitor_(std::move(monitor)) {}

Result<void> Manager::QueueChange(const repository::QueueItem& item) {
  if (!repo_) return Fail("local store is not configured");
  return repo_->SaveQueueItem(item);
}

Result<std::vector<repository::QueueItem>> Manager::PendingChanges() {
  if (!repo_) return Fail("local store is not configured");
  return repo_->ListPendingQueue();
}

void Manager::RecordResult(const WorkerResult& result) {
  if (diagnostics_) diagnostics_->RecordResult(result);
}

sync::DiagnosticsSnapshot Manager::DiagnosticsSnapshot() const {
  sync::DiagnosticsSnapshot snapshot;
  // The monitor is read once through Read, so state, failure count, error and both times come from
  // one lock. Times that were never set stay as empty text.
  if (monitor_) {
    auto view = monitor_->Read();
    snapshot.ConnectivityState = view.state;
    snapshot.ConsecutiveFailures = view.consecutive_failures;
    snapshot.LastError = view.last_error;
    if (view.last_success_at) snapshot.LastSuccessAt = FormatRFC3339Local(*view.last_success_at);
    if (view.last_failure_at) snapshot.LastFailureAt = FormatRFC3339Local(*view.last_failure_at);
  }
  if (diagnostics_) {
    // The last result and the events are taken together in one Read of the log. That read is
    // separate from the monitor read above, so the two halves need not be from the same moment.
    auto copy = diagnostics_->Read();
    snapshot.LastResult = std::move(copy.last_result);
    snapshot.Events = std::move(copy.events);
  }
  return snapshot;
}

std::shared_ptr<Manager> NewManager(std::shared_ptr<repository::LocalRepository> repo,
                                    std::shared_ptr<sync::Diagnostics> diagnostics,
                                    std::shared_ptr<ConnectivityMonitor> monitor) {
  return std::make_shared<Manager>(std::move(repo), std::move(diagnostics), std::move(monitor));
}

}  // namespace qov::sync
