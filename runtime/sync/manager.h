#pragma once

#include <memory>
#include <vector>

#include "runtime/common/error.h"
#include "runtime/repository/local_repository.h"
#include "runtime/sync/diagnostics.h"
#include "runtime/sync/monitor.h"
#include "runtime/sync/records.h"

namespace qov::sync {

// The runtime's handle on the sync engine's state. Any of the three parts may
// be null: the store operations then fail with "local store is not
// configured", recording does nothing and the snapshot leaves the part empty.
class Manager {
 public:
  Manager(std::shared_ptr<repository::LocalRepository> repo, std::shared_ptr<sync::Diagnostics> diagnostics,
          std::shared_ptr<ConnectivityMonitor> monitor);

  // The store's SaveQueueItem; its error passes up unchanged.
  [[nodiscard]] Result<void> QueueChange(const repository::QueueItem& item);
  // The store's ListPendingQueue.
  [[nodiscard]] Result<std::vector<repository::QueueItem>> PendingChanges();
  // Makes the result the log's last result and records one event for it.
  void RecordResult(const WorkerResult& result);
  sync::DiagnosticsSnapshot DiagnosticsSnapshot() const;

  std::shared_ptr<sync::Diagnostics> Diagnostics() const { return diagnostics_; }
  std::shared_ptr<ConnectivityMonitor> Monitor() const { return monitor_; }

 private:
  std::shared_ptr<repository::LocalRepository> repo_;
  std::shared_ptr<sync::Diagnostics> diagnostics_;
  std::shared_ptr<ConnectivityMonitor> monitor_;
};

std::shared_ptr<Manager> NewManager(std::shared_ptr<repository::LocalRepository> repo,
                                    std::shared_ptr<sync::Diagnostics> diagnostics,
                                    std::shared_ptr<ConnectivityMonitor> monitor);

}  // namespace qov::sync
