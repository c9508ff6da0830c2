/*
 * Runs one sync pass per Tick: reads the pending queue, pushes it in batches, then pulls the
 * change feed from the stored cursor or, with no cursor, bootstraps the data set, and reports the
 * outcome to the monitor and diagnostics. A failed push, pull or bootstrap sets a retry window
 * that makes later ticks return deferred until it passes or connectivity is restored. A push whose
 * answer is lost stays in doubt, in memory and as a stored mark naming its last item ID, so the
 * next push resends the same batch under the same idempotency key. tick_mu_ serialises Tick and
 * WhileStopped; window_mu_ guards the window.
 */
#include "runtime/sync/worker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <utility>

#include "runtime/common/clock.h"
#include "runtime/common/json_parse.h"
#include "runtime/sync/duration.h"

namespace qov::sync {
namespace {

using repository::QueueItem;

constexpr std::string_view kPushStatusAccepted = "accepted";
constexpr std::string_view kPushStatusConflict = "conflict";
constexpr std::string_view kPushStatusRejected = "rejected";

// Joins type and uuid with a colon, giving one key per record in markSynced and selectPushBatch.
std::string entityKey(std::string_view entity_type, std::string_view entity_uuid) {
  return std::string(entity_type) + ":" + std::string(entity_uuid);
}

}  // namespace

Worker::Worker(std::shared_ptr<repository::LocalRepository> repo, std::shared_ptr<ConnectivityMonitor> monitor,
               std::shared_ptr<sync::Diagnostics> diagnostics, std::shared_ptr<sync::Client> client,
               std::chrono::nanoseconds interval, WorkerOptions options)
    : repo_(std::move(repo)),
      monitor_(std::move(monitor)),
      diagnostics_(std::move(diagnostics)),
      client_(std::move(client)),
      interval_(interval),
      options_(std::move(options)) {
  // With no monitor passed in, one on the options' clock is created, so monitor_ is never null
  // afterwards.
  if (!monitor_) monitor_ = std::make_shared<ConnectivityMonitor>(options_.now);
}

WorkerResult Worker::Tick() {
  std::lock_guard tick(tick_mu_);

  // A missing store is reported like a failed read: status error, no retry window, and no push or
  // pull.
  auto pending = repo_ ? repo_->ListPendingQueue() : Fail("local store is not configured");
  if (!pending) {
    monitor_->MarkError(pending.error().message);
    WorkerResult result;
    result.Status = "error";
    result.Message = pending.error().message;
    return finish(std::move(result));
  }
  const auto& items = *pending;
  const auto pending_count = static_cast<int64_t>(items.size());

  std::optional<std::chrono::system_clock::time_point> window_end;
  {
    std::lock_guard lock(window_mu_);
    window_end = next_retry_at_;
  }
  // Deferral needs both a stored window end and time still left; once the window has passed the
  // tick goes ahead, though next_retry_at_ stays set until a success clears it.
  if (auto remaining = retryRemaining(); remaining > std::chrono::nanoseconds::zero() && window_end) {
    WorkerResult result;
    result.Status = "deferred";
    result.Message = "sync retry is scheduled after previous failure";
    result.PendingCount = pending_count;
    result.NextRunAfter = FormatDuration(remaining);
    result.RetryScheduledAt = FormatRFC3339Local(*window_end);
    result.RemoteReady = client_ != nullptr;
    result.RetryAttempt = monitor_->ConsecutiveFailures();
    result.RetryScheduledAfter = result.NextRunAfter;
    return finish(std::move(result));
  }

  monitor_->MarkSyncing();
  // Checked after MarkSyncing; no retry window is set here and the next run is one normal interval
  // away.
  if (!client_) {
    monitor_->MarkOffline("remote client is not configured");
    WorkerResult result;
    result.Status = "offline";
    result.Message = "sync worker is offline because remote client is not configured";
    result.PendingCount = pending_count;
    result.NextRunAfter = FormatDuration(interval_);
    return finish(std::move(result));
  }

  std::optional<PushResponse> received;
  auto push = executePush(items, received);
  // received holds the merged answers of batches sent before the failure, so the result still
  // reports what the server answered.
  if (!push) return fail(push.error(), pending_count, std::move(received));

  // A cursor that cannot be loaded counts as 0 and so leads to a bootstrap.
  int64_t cursor = repo_->LoadCursor(kPullCursorKey).value_or(0);
  WorkerResult result;
  if (cursor != 0) {
    auto page = executePull(cursor);
    if (!page) return fail(page.error(), pending_count, *push);
    result.Message = "sync worker tick completed";
    result.LastPull = std::move(*page);
  } else {
    auto page = executeBootstrap();
    if (!page) return fail(page.error(), pending_count, *push);
    result.Message = "sync worker bootstrap completed";
    result.LastBootstrap = std::move(*page);
  }
  {
    std::lock_guard lock(window_mu_);
    next_retry_at_.reset();
  }
  monitor_->MarkIdle();
  result.Status = "ok";
  result.PendingCount = pending_count;
  result.NextRunAfter = FormatDuration(interval_);
  result.RemoteReady = true;
  result.LastPush = std::move(*push);
  return finish(std::move(result));
}

// After fn succeeds the in-memory in-doubt batch is dropped and the stored mark is treated as
// present, so the next push rebuilds the batch from the store through takeInDoubt, or finds no
// mark and selects fresh batches.
Result<void> Worker::WhileStopped(const std::function<Result<void>()>& fn) {
  std::lock_guard tick(tick_mu_);
  auto done = fn();
  if (done) {
    in_doubt_.reset();
    in_doubt_marked_ = true;
  }
  return done;
}

// Clearing the window lets the next Tick run at once instead of returning deferred.
void Worker::NotifyConnectivityRestored() {
  {
    std::lock_guard lock(window_mu_);
    next_retry_at_.reset();
  }
  monitor_->MarkRestored();
}

namespace {

// Only these three statuses settle an item; any other status, or no result at all, leaves it
// unresolved for this tick.
bool finalVerdict(std::string_view status) {
  return status == kPushStatusAccepted || status == kPushStatusConflict || status == kPushStatusRejected;
}

// The key is derived from the items alone, so rebuilding the same items gives the same key.
PushBatch makeBatch(std::vector<QueueItem> items) {
  PushBatch batch;
  batch.changes = buildPushChanges(items);
  batch.key = buildIdempotencyKey(items);
  batch.items = std::move(items);
  return batch;
}

// Server time and device ID come from the latest answer; counts add up and results append in send
// order.
void mergeAnswer(PushResponse& into, PushResponse answer) {
  into.ServerTime = std::move(answer.ServerTime);
  into.DeviceID = std::move(answer.DeviceID);
  into.Accepted += answer.Accepted;
  into.Rejected += answer.Rejected;
  into.Results.insert(into.Results.end(), std::make_move_iterator(answer.Results.begin()),
                      std::make_move_iterator(answer.Results.end()));
}

}  // namespace

// Sends up to max_pushes_per_tick batches of at most max_push_changes items, the limit being at
// least 1. An in-doubt batch goes first, unchanged; later batches are chosen from items not yet
// settled this round, and an empty selection ends the loop. With max_pushes_per_tick at 0 or less
// nothing is sent and the empty merge is returned.
Result<PushResponse> Worker::executePush(const std::vector<QueueItem>& items, std::optional<PushResponse>& received) {
  PushResponse merged;
  PushRound round;
  const size_t limit = static_cast<size_t>(std::max<int64_t>(options_.max_push_changes, 1));
  std::optional<PushBatch> batch = takeInDoubt(items);
  bool resending = batch.has_value();
  for (int64_t sent = 0; sent < options_.max_pushes_per_tick; ++sent) {
    if (!batch) batch = makeBatch(selectPushBatch(items, limit, round.done, round.unresolved));
    if (batch->items.empty()) break;
    auto answer = client_->Push(batch->changes, batch->key);
    if (!answer) {
      // A 4xx refusal of a first send proves nothing of it was applied; of a
      // resend it says nothing about the send whose answer was lost.
      if (!resending && RefusedByServer(answer.error())) {
        clearInDoubt();
      } else {
        keepInDoubt(std::move(*batch));
      }
      return Fail(answer.error());
    }
    // The answer settles the send, so the in-doubt state goes even if marking the items then
    // fails.
    resending = false;
    clearInDoubt();
    auto marked = markSynced(batch->items, *answer, round);
    mergeAnswer(merged, std::move(*answer));
    // Updated before the marking result is checked, so a failure to mark still reports the answers
    // received.
    received = merged;
    if (!marked) return Fail(marked.error());
    batch.reset();
  }
  return merged;
}

std::optional<PushBatch> Worker::takeInDoubt(const std::vector<QueueItem>& items) {
  // The memory copy, when present, is taken and cleared in one step and wins over the stored mark.
  if (in_doubt_) return std::exchange(in_doubt_, std::nullopt);
  if (!in_doubt_marked_) return std::nullopt;
  // After a restart: the mark names the lost batch's last item, and the same
  // selection over the items up to it gives the same batch again.
  const int64_t last_id = repo_->LoadCursor(kPushInDoubtKey).value_or(0);
  // A mark of 0 or less means nothing is in doubt; dropping the flag spares later pushes the store
  // read.
  if (last_id <= 0) {
    in_doubt_marked_ = false;
    return std::nullopt;
  }
  const size_t limit = static_cast<size_t>(std::max<int64_t>(options_.max_push_changes, 1));
  // Example: pending items 4, 7 and 9 of three records with last_id 7 give the batch 4, 7 when the
  // limit allows; done and unresolved start empty as at the start of a tick.
  PushBatch batch = makeBatch(selectPushBatch(items, limit, {}, {}, last_id));
  // No pending item has an ID up to the mark, so nothing is left to resend and the mark is
  // cleared.
  if (batch.items.empty()) {
    clearInDoubt();
    return std::nullopt;
  }
  return batch;
}

void Worker::keepInDoubt(PushBatch batch) {
  int64_t last_id = 0;
  // The mark is the highest item ID in the batch.
  for (const auto& item : batch.items) last_id = std::max(last_id, item.ID);
  in_doubt_ = std::move(batch);
  // Best effort: should the store refuse the mark, the copy in memory still
  // covers this process, and only a restart would rebuild the batch afresh.
  if (repo_->SaveCursor(kPushInDoubtKey, last_id)) in_doubt_marked_ = true;
}

void Worker::clearInDoubt() {
  in_doubt_.reset();
  // The store is written only while a mark may exist; if that write fails the flag stays set and a
  // later clear tries again.
  if (in_doubt_marked_ && repo_->SaveCursor(kPushInDoubtKey, 0)) in_doubt_marked_ = false;
}

// Each item ends up in round.done or round.unresolved. Accepted items are marked synced together;
// conflict and rejected ones get a status built from the verdict and its reason. If marking synced
// fails, those statuses are not written.
Result<void> Worker::markSynced(const std::vector<QueueItem>& items, const PushResponse& answer, PushRound& round) {
  if (items.empty()) return {};
  // A batch holds one item per record, so (type, uuid) names one item.
  std::map<std::string, const PushResult*> verdicts;
  // Should the answer list a record twice, the later result wins.
  for (const auto& result : answer.Results) verdicts[entityKey(result.EntityType, result.EntityUUID)] = &result;

  std::vector<int64_t> synced;
  std::map<int64_t, std::string> statuses;
  for (const auto& item : items) {
    auto it = verdicts.find(entityKey(item.EntityType, item.EntityUUID));
    if (it == verdicts.end() || !finalVerdict(it->second->Status)) {
      round.unresolved.insert(item.ID);
      continue;
    }
    const PushResult& verdict = *it->second;
    round.done.insert(item.ID);
    if (verdict.Status == kPushStatusAccepted) {
      synced.push_back(item.ID);
    } else {
      statuses[item.ID] = repository::QueueStatusValue(verdict.Status, verdict.Reason);
    }
  }
  if (!synced.empty()) {
    if (auto r = repo_->MarkQueueItemsSynced(synced); !r) return r;
  }
  if (!statuses.empty()) {
    if (auto r = repo_->UpdateQueueItemStatuses(statuses); !r) return r;
  }
  return {};
}

namespace {

// Pages read but not yet written: their records in order and the cursor of
// the last one. Writing several pages at once spares the store a durable
// rewrite per page; the records and the cursor still land together.
class GatheredPages {
 public:
  // Holds references, so repo and options must outlive the object, as they do inside readPages.
  GatheredPages(repository::LocalRepository& repo, const WorkerOptions& options) : repo_(repo), options_(options) {}

  template <class Page>
  void Add(const Page& page) {
    auto add = [&](const RemoteChange& c, std::string operation) {
      // Type, uuid, operation and payload lengths are summed as the size that Full compares with
      // flush_bytes.
      bytes_ += static_cast<int64_t>(c.EntityType.size() + c.EntityUUID.size() + operation.size() + c.Payload.size());
      records_.push_back({c.EntityType, c.EntityUUID, std::move(operation), c.Payload, c.Version});
    };
    // Changes first, then tombstones as deletes whatever operation they name.
    for (const auto& c : page.Changes) add(c, c.Operation);
    for (const auto& t : page.Tombstones) add(t, "delete");
    // Only the latest page's cursor is kept and written with all gathered records on Flush.
    cursor_ = page.NextCursor;
    pending_ = true;
  }

  bool Full() const {
    // Example: with flush_records 500, a page taking the count from 480 to 520 makes it full; the
    // check runs only between pages, so a flush may exceed either limit.
    return static_cast<int64_t>(records_.size()) >= options_.flush_records || bytes_ >= options_.flush_bytes;
  }

  [[nodiscard]] Result<void> Flush() {
    if (!pending_) return {};
    auto applied = repo_.ApplyRemoteBatch(records_, repository::CursorPosition{std::string(kPullCursorKey), cursor_});
    // On failure the gathered records and cursor are kept.
    if (!applied) return applied;
    records_.clear();
    bytes_ = 0;
    pending_ = false;
    return {};
  }

 private:
  repository::LocalRepository& repo_;
  const WorkerOptions& options_;
  std::vector<repository::RemoteChange> records_;
  int64_t bytes_ = 0;
  int64_t cursor_ = 0;
  bool pending_ = false;
};

// Reads pages from the cursor on until the server has no more, gathering
// them into few store writes. A failure first writes what was gathered, so
// the pages read before it stay and the next tick resumes after them.
template <class Page, class Fetch>
Result<Page> readPages(repository::LocalRepository& repo, const WorkerOptions& options, int64_t cursor, Fetch fetch) {
  GatheredPages gathered(repo, options);
  auto failWith = [&](Error error) -> Result<Page> {
    // A failed flush is reported in place of the fetch error.
    if (auto flushed = gathered.Flush(); !flushed) return Fail(flushed.error());
    return Fail(std::move(error));
  };
  std::optional<Page> last;
  for (int64_t pages = 0;; ++pages) {
    // The first page is always fetched, even with max_pages_per_tick at 0 or less, so last is set
    // whenever the loop ends by break.
    if (last && pages >= options.max_pages_per_tick) break;
    Result<Page> page = fetch(cursor);
    if (!page) return failWith(page.error());
    // A page claiming more without moving the cursor would repeat forever. Example: at cursor 25,
    // has_more with next_cursor 25 fails; next_cursor 26 goes on.
    if (page->HasMore && page->NextCursor <= cursor) return failWith(Error(std::string(kNonAdvancingPageMessage)));
    gathered.Add(*page);
    const bool more = page->HasMore;
    cursor = page->NextCursor;
    last = std::move(*page);
    if (!more) break;
    // Flushed only while more pages follow; the last ones are written by the flush after the loop.
    if (gathered.Full()) {
      if (auto flushed = gathered.Flush(); !flushed) return Fail(flushed.error());
    }
  }
  if (auto flushed = gathered.Flush(); !flushed) return Fail(flushed.error());
  // The last page read is returned; every page's records reached the store in this or an earlier
  // flush.
  return std::move(*last);
}

}  // namespace

Result<PullResponse> Worker::executePull(int64_t cursor) {
  return readPages<PullResponse>(*repo_, options_, cursor,
                                 [&](int64_t at) { return client_->Pull(at, options_.page_limit, {}); });
}

Result<BootstrapResponse> Worker::executeBootstrap() {
  // The snapshot cursor of the first page that names one holds for the rest.
  int64_t snapshot_cursor = 0;
  return readPages<BootstrapResponse>(*repo_, options_, 0, [&](int64_t at) {
    auto page = client_->Bootstrap(at, snapshot_cursor, options_.page_limit, {});
    // Set from each page until one names a non-zero snapshot cursor, then fixed and passed on
    // every later request.
    if (page && snapshot_cursor == 0) snapshot_cursor = page->SnapshotCursor;
    return page;
  });
}

std::chrono::nanoseconds Worker::retryRemaining() const {
  std::optional<std::chrono::system_clock::time_point> end;
  {
    std::lock_guard lock(window_mu_);
    end = next_retry_at_;
  }
  if (!end) return std::chrono::nanoseconds::zero();
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*end - options_.now());
  // Never negative; zero with no window.
  return left > std::chrono::nanoseconds::zero() ? left : std::chrono::nanoseconds::zero();
}

WorkerResult Worker::fail(const Error& error, int64_t pending_count, std::optional<PushResponse> push) {
  // The failure number is one more than the monitor's count read before MarkOffline, so with a
  // count of 0 the delay is the base delay.
  auto delay = retryDelay(options_.retry_base_delay, options_.max_retry_count, monitor_->ConsecutiveFailures() + 1);
  auto window_end = options_.now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(delay);
  {
    std::lock_guard lock(window_mu_);
    next_retry_at_ = window_end;
  }
  monitor_->MarkOffline(error.message);
  WorkerResult result;
  result.Status = "offline";
  result.Message = error.message;
  result.PendingCount = pending_count;
  result.NextRunAfter = FormatDuration(delay);
  result.RetryScheduledAt = FormatRFC3339Local(window_end);
  // fail is reached only after the client check, so the remote is reported ready.
  result.RemoteReady = true;
  result.LastPush = std::move(push);
  result.RetryAttempt = monitor_->ConsecutiveFailures();
  result.RetryScheduledAfter = result.NextRunAfter;
  return finish(std::move(result));
}

WorkerResult Worker::finish(WorkerResult result) {
  // Every Tick outcome passes through here, so diagnostics also see deferred, offline and error
  // results.
  if (diagnostics_) diagnostics_->RecordResult(result);
  return result;
}

std::shared_ptr<Worker> NewWorker(std::shared_ptr<repository::LocalRepository> repo,
                                  std::shared_ptr<ConnectivityMonitor> monitor,
                                  std::shared_ptr<sync::Diagnostics> diagnostics,
                                  std::shared_ptr<sync::Client> client, std::chrono::nanoseconds interval) {
  return std::make_shared<Worker>(std::move(repo), std::move(monitor), std::move(diagnostics), std::move(client),
                                  interval);
}

// Walks pending in order and takes at most limit items, one per record: the first not-done item of
// a record claims it, and if that item is unresolved the record's later items wait too. Example:
// items 1 and 2 of record a and 3 of b give 1, 3; with 1 done they give 2, 3; with 1 unresolved
// only 3.
std::vector<QueueItem> selectPushBatch(std::span<const QueueItem> pending, size_t limit,
                                       const std::set<int64_t>& done, const std::set<int64_t>& unresolved,
                                       int64_t max_id) {
  std::vector<QueueItem> batch;
  std::set<std::string> held;  // records with an earlier item taken or waiting
  for (const auto& item : pending) {
    if (batch.size() >= limit) break;
    if (max_id > 0 && item.ID > max_id) continue;
    if (done.contains(item.ID)) continue;
    auto [at, first] = held.insert(entityKey(item.EntityType, item.EntityUUID));
    if (!first || unresolved.contains(item.ID)) continue;
    batch.push_back(item);
  }
  return batch;
}

std::vector<nlohmann::json> buildPushChanges(std::span<const QueueItem> items) {
  std::vector<nlohmann::json> changes;
  changes.reserve(items.size());
  for (const auto& item : items) {
    // nlohmann::json keeps object keys sorted, which gives the alphabetical
    // key order of both the change object and its "data".
    nlohmann::json change = nlohmann::json::object();
    change["entity_type"] = item.EntityType;
    change["entity_uuid"] = item.EntityUUID;
    change["operation"] = item.Operation;
    change["version"] = item.Version;
    // An empty payload, or one whose parsed value is not an object, sends no data key.
    if (!item.PayloadJSON.empty()) {
      auto data = ParseJsonOrDiscarded(item.PayloadJSON);
      if (data.is_object()) change["data"] = std::move(data);
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

// SHA-1 over the type, uuid, operation and payload text of each item in order, with nothing
// between parts, written as lowercase hex; the version is not part of it, and an empty batch gives
// an empty key.
std::string buildIdempotencyKey(std::span<const QueueItem> items) {
  if (items.empty()) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  for (const auto& item : items) {
    for (const std::string* part : {&item.EntityType, &item.EntityUUID, &item.Operation, &item.PayloadJSON}) {
      EVP_DigestUpdate(ctx, part->data(), part->size());
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0f]);
  }
  return out;
}

std::chrono::nanoseconds retryDelay(std::chrono::nanoseconds base, int64_t max_retry_count, int64_t failure_number) {
  // Doubles base once per failure after the first, up to max_retry_count minus one doublings,
  // returning the largest duration instead of overflowing. Example: base 30s, max_retry_count 4:
  // failure 1 gives 30s, failure 3 gives 120s, failure 9 is capped at 240s; with max_retry_count 1
  // or less it is always 30s.
  int64_t exponent = failure_number > 1 ? failure_number - 1 : 0;
  int64_t cap = max_retry_count > 1 ? max_retry_count - 1 : 0;
  if (exponent > cap) exponent = cap;
  auto delay = base;
  for (int64_t i = 0; i < exponent; ++i) {
    if (delay.count() > std::numeric_limits<int64_t>::max() / 2) return std::chrono::nanoseconds::max();
    delay *= 2;
  }
  return delay;
}

}  // namespace qov::sync
