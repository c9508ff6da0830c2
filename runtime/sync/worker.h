#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/common/error.h"
#include "runtime/repository/local_repository.h"
#include "runtime/sync/client.h"
#include "runtime/sync/diagnostics.h"
#include "runtime/sync/monitor.h"
#include "runtime/sync/now.h"
#include "runtime/sync/records.h"

namespace qov::sync {

// Cursor key of the server's change feed.
inline constexpr std::string_view kPullCursorKey = "pull";

inline constexpr std::string_view kNonAdvancingPageMessage =
    "sync server returned a page that does not advance the cursor";

struct WorkerOptions {
  Now now = SystemNow;
  std::chrono::nanoseconds retry_base_delay = std::chrono::seconds(30);
  int64_t max_retry_count = 5;  // caps the doubling, not the number of retries
  int64_t page_limit = 200;     // entries asked for per page
  // Pages one tick reads at most; the rest waits for the next tick, which
  // continues from the saved cursor.
  int64_t max_pages_per_tick = 10000;
};

// One sync run per Tick: push pending items, mark them by the server's
// verdicts, then bootstrap (cursor "pull" is 0) or pull the change feed.
// After a failure a retry window opens whose length doubles per failure;
// ticks inside it return "deferred" without a request.
//
// Tick runs on the caller's thread; a second caller waits for the running
// tick (tick_mu_). NotifyConnectivityRestored and the readers may run during
// a tick. No lock is held across a network call except tick_mu_.
class Worker {
 public:
  // `client` may be null: every tick then ends "offline" without a window.
  Worker(std::shared_ptr<repository::LocalRepository> repo, std::shared_ptr<ConnectivityMonitor> monitor,
         std::shared_ptr<sync::Diagnostics> diagnostics, std::shared_ptr<sync::Client> client,
         std::chrono::nanoseconds interval, WorkerOptions options = {});

  // Never fails as an operation: every outcome is a result, also recorded as
  // the log's last result with one event.
  WorkerResult Tick();
  // Closes the retry window; "offline" becomes "idle" (failure count kept).
  void NotifyConnectivityRestored();

  std::chrono::nanoseconds Interval() const { return interval_; }
  std::shared_ptr<sync::Client> Client() const { return client_; }

 private:
  struct Failure {
    Error error;
    std::optional<PushResponse> push;
  };

  [[nodiscard]] Result<PushResponse> executePush(const std::vector<repository::QueueItem>& items);
  [[nodiscard]] Result<void> markSynced(const std::vector<repository::QueueItem>& items,
                                        const PushResponse& answer);
  [[nodiscard]] Result<PullResponse> executePull(int64_t cursor);
  [[nodiscard]] Result<BootstrapResponse> executeBootstrap();
  std::chrono::nanoseconds retryRemaining() const;
  WorkerResult fail(const Error& error, int64_t pending_count, std::optional<PushResponse> push);
  WorkerResult finish(WorkerResult result);

  std::shared_ptr<repository::LocalRepository> repo_;
  std::shared_ptr<ConnectivityMonitor> monitor_;
  std::shared_ptr<sync::Diagnostics> diagnostics_;
  std::shared_ptr<sync::Client> client_;
  std::chrono::nanoseconds interval_;
  WorkerOptions options_;

  std::mutex tick_mu_;  // held for a whole Tick; two ticks never overlap
  mutable std::mutex window_mu_;  // guards next_retry_at_
  std::optional<std::chrono::system_clock::time_point> next_retry_at_;
};

std::shared_ptr<Worker> NewWorker(std::shared_ptr<repository::LocalRepository> repo,
                                  std::shared_ptr<ConnectivityMonitor> monitor,
                                  std::shared_ptr<sync::Diagnostics> diagnostics,
                                  std::shared_ptr<sync::Client> client, std::chrono::nanoseconds interval);

// The steps below are exposed for tests.

// One change object per item, keys in alphabetical order; "data" only when
// PayloadJSON parses as a JSON object.
std::vector<nlohmann::json> buildPushChanges(std::span<const repository::QueueItem> items);
// SHA-1 (40 lower-case hex digits) over EntityType, EntityUUID, Operation and
// PayloadJSON of every item in order; empty for no items.
std::string buildIdempotencyKey(std::span<const repository::QueueItem> items);
// Delay for the failure_number-th failure in a row (1-based): base doubled
// per failure, the exponent capped at max_retry_count - 1.
std::chrono::nanoseconds retryDelay(std::chrono::nanoseconds base, int64_t max_retry_count, int64_t failure_number);

}  // namespace qov::sync
