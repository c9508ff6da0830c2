#include "runtime/sync/worker.h"

#include <openssl/evp.h>

#include <limits>
#include <map>
#include <utility>

#include "runtime/common/clock.h"
#include "runtime/sync/duration.h"

namespace qov::sync {
namespace {

using repository::QueueItem;

constexpr std::string_view kPushStatusAccepted = "accepted";
constexpr std::string_view kPushStatusConflict = "conflict";
constexpr std::string_view kPushStatusRejected = "rejected";

std::string entityKey(std::string_view entity_type, std::string_view entity_uuid) {
  return std::string(entity_type) + ":" + std::string(entity_uuid);
}

// Changes first, then tombstones as deletes whatever operation they name.
template <class Page>
std::vector<repository::RemoteChange> pageRecords(const Page& page) {
  std::vector<repository::RemoteChange> out;
  out.reserve(page.Changes.size() + page.Tombstones.size());
  for (const auto& c : page.Changes) out.push_back({c.EntityType, c.EntityUUID, c.Operation, c.Payload, c.Version});
  for (const auto& t : page.Tombstones) out.push_back({t.EntityType, t.EntityUUID, "delete", t.Payload, t.Version});
  return out;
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
  if (!monitor_) monitor_ = std::make_shared<ConnectivityMonitor>(options_.now);
}

WorkerResult Worker::Tick() {
  std::lock_guard tick(tick_mu_);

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
  if (!client_) {
    monitor_->MarkOffline("remote client is not configured");
    WorkerResult result;
    result.Status = "offline";
    result.Message = "sync worker is offline because remote client is not configured";
    result.PendingCount = pending_count;
    result.NextRunAfter = FormatDuration(interval_);
    return finish(std::move(result));
  }

  auto push = executePush(items);
  if (!push) return fail(push.error(), pending_count, std::nullopt);
  if (auto marked = markSynced(items, *push); !marked) return fail(marked.error(), pending_count, *push);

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

void Worker::NotifyConnectivityRestored() {
  {
    std::lock_guard lock(window_mu_);
    next_retry_at_.reset();
  }
  monitor_->MarkRestored();
}

Result<PushResponse> Worker::executePush(const std::vector<QueueItem>& items) {
  if (items.empty()) return PushResponse{};
  return client_->Push(buildPushChanges(items), buildIdempotencyKey(items));
}

Result<void> Worker::markSynced(const std::vector<QueueItem>& items, const PushResponse& answer) {
  if (items.empty()) return {};
  std::map<std::string, const PushResult*> verdicts;
  for (const auto& result : answer.Results) verdicts[entityKey(result.EntityType, result.EntityUUID)] = &result;

  std::vector<int64_t> synced;
  std::map<int64_t, std::string> statuses;
  for (const auto& item : items) {
    auto it = verdicts.find(entityKey(item.EntityType, item.EntityUUID));
    if (it == verdicts.end()) continue;
    const PushResult& verdict = *it->second;
    if (verdict.Status == kPushStatusAccepted) {
      synced.push_back(item.ID);
    } else if (verdict.Status == kPushStatusConflict || verdict.Status == kPushStatusRejected) {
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

// Reads pages from the cursor on until the server has no more. Each page's
// records land with its cursor in one store write, so a failure on a later
// page keeps the earlier ones and the next tick resumes after them.
template <class Page, class Fetch>
Result<Page> readPages(repository::LocalRepository& repo, const WorkerOptions& options, int64_t cursor, Fetch fetch) {
  std::optional<Page> last;
  for (int64_t pages = 0;; ++pages) {
    if (last && pages >= options.max_pages_per_tick) return std::move(*last);
    Result<Page> page = fetch(cursor);
    if (!page) return Fail(page.error());
    if (page->HasMore && page->NextCursor <= cursor) return Fail(std::string(kNonAdvancingPageMessage));
    auto records = pageRecords(*page);
    auto applied =
        repo.ApplyRemoteBatch(records, repository::CursorPosition{std::string(kPullCursorKey), page->NextCursor});
    if (!applied) return Fail(applied.error());
    if (!page->HasMore) return std::move(*page);
    cursor = page->NextCursor;
    last = std::move(*page);
  }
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
  return left > std::chrono::nanoseconds::zero() ? left : std::chrono::nanoseconds::zero();
}

WorkerResult Worker::fail(const Error& error, int64_t pending_count, std::optional<PushResponse> push) {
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
  result.RemoteReady = true;
  result.LastPush = std::move(push);
  result.RetryAttempt = monitor_->ConsecutiveFailures();
  result.RetryScheduledAfter = result.NextRunAfter;
  return finish(std::move(result));
}

WorkerResult Worker::finish(WorkerResult result) {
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
    if (!item.PayloadJSON.empty()) {
      auto data = nlohmann::json::parse(item.PayloadJSON, nullptr, /*allow_exceptions=*/false);
      if (data.is_object()) change["data"] = std::move(data);
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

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
