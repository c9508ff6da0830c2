#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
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

// Cursor key that keeps, across a restart, the highest queue ID of a push
// whose outcome is unknown (0: none), so the same batch is sent again first.
inline constexpr std::string_view kPushInDoubtKey = "push_in_doubt";

struct WorkerOptions {
  Now now = SystemNow;
  std::chrono::nanoseconds retry_base_delay = std::chrono::seconds(30);
  int64_t max_retry_count = 5;  // caps the doubling, not the number of retries
  int64_t page_limit = 200;     // entries asked for per page
  // Pages one tick reads at most; the rest waits for the next tick, which
  // continues from the saved cursor.
  int64_t max_pages_per_tick = 10000;
  // Changes one push request carries at most, one per record.
  int64_t max_push_changes = 500;
  // Push requests one tick sends at most; the rest waits for the next tick.
  int64_t max_pushes_per_tick = 200;
  // Pages read by a pull or bootstrap are gathered and written to the store
  // together, with the cursor of the last one, once this many records or
  // bytes are gathered, at the end and before a failure ends the tick. A
  // crash loses only the gathered pages, which the next tick reads again.
  int64_t flush_records = 10000;
  int64_t flush_bytes = int64_t{16} * 1024 * 1024;
};

// One push request as built: sent again unchanged, with the same key, while
// the server's answer to it is unknown.
struct PushBatch {
  std::vector<repository::QueueItem> items;
  std::vector<nlohmann::json> changes;
  std::string key;
};

// One sync run per Tick: push pending items in batches and mark them by the
// server's verdicts, then bootstrap (cursor "pull" is 0) or pull the change
// feed.
//
// A push that ends without verdicts (transport error, time limit, 5xx, an
// unreadable answer) may have been applied by the server. That batch stays
// "in doubt" and the next push sends exactly it again, same body and same
// idempotency key, before anything newer, so a server that applied it
// answers from its idempotency record instead of applying it twice. The batch
// is held in memory, and its highest queue ID under the cursor key
// kPushInDoubtKey, from which a restarted program rebuilds the same batch.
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
  // Runs fn while no tick runs and none can start, for replacing the store's
  // data. When fn succeeds the push in doubt kept in memory is dropped: it
  // names queue items of the data that was replaced, and the next tick reads
  // the mark the restored data holds instead.
  [[nodiscard]] Result<void> WhileStopped(const std::function<Result<void>()>& fn);

  std::chrono::nanoseconds Interval() const { return interval_; }
  std::shared_ptr<sync::Client> Client() const { return client_; }

 private:
  struct Failure {
    Error error;
    std::optional<PushResponse> push;
  };

  // Items of this tick that got a final verdict, and those pushed without one.
  struct PushRound {
    std::set<int64_t> done;
    std::set<int64_t> unresolved;
  };

  // Pushes batch after batch; `received` collects every answer of the tick.
  [[nodiscard]] Result<PushResponse> executePush(const std::vector<repository::QueueItem>& items,
                                                 std::optional<PushResponse>& received);
  std::optional<PushBatch> takeInDoubt(const std::vector<repository::QueueItem>& items);
  void keepInDoubt(PushBatch batch);
  void clearInDoubt();
  [[nodiscard]] Result<void> markSynced(const std::vector<repository::QueueItem>& items, const PushResponse& answer,
                                        PushRound& round);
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
  // Guarded by tick_mu_: the push whose outcome is unknown, and whether its
  // mark under kPushInDoubtKey may be set in the store.
  std::optional<PushBatch> in_doubt_;
  bool in_doubt_marked_ = true;  // unknown at start: the last run may have set it
  mutable std::mutex window_mu_;  // guards next_retry_at_
  std::optional<std::chrono::system_clock::time_point> next_retry_at_;
};

std::shared_ptr<Worker> NewWorker(std::shared_ptr<repository::LocalRepository> repo,
                                  std::shared_ptr<ConnectivityMonitor> monitor,
                                  std::shared_ptr<sync::Diagnostics> diagnostics,
                                  std::shared_ptr<sync::Client> client, std::chrono::nanoseconds interval);

// The steps below are exposed for tests.

// The next push from the pending items (queue order): at most `limit`
// items, at most one per (entity type, entity UUID), each the record's
// oldest item still to push, since a later change of a record waits until
// the earlier one has its verdict. Items in `done` are skipped; an item in
// `unresolved` holds back the rest of its record. With max_id above 0 only
// items up to that queue ID count.
std::vector<repository::QueueItem> selectPushBatch(std::span<const repository::QueueItem> pending, size_t limit,
                                                   const std::set<int64_t>& done = {},
                                                   const std::set<int64_t>& unresolved = {}, int64_t max_id = 0);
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
