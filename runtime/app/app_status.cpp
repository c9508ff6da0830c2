// The status records of App: start-up status, queue summary, status panel,
// dashboard, runtime snapshot, support summary and the diagnostics bundle.
#include <chrono>

#include "runtime/app/app.h"
#include "runtime/app/app_reads.h"
#include "runtime/app/queue_health.h"
#include "runtime/app/record_json.h"
#include "runtime/app/status_rules.h"
#include "runtime/app/support_paths.h"
#include "runtime/app/text_util.h"
#include "runtime/common/clock.h"
#include "runtime/sync/worker.h"

namespace qov::app {

// ---- Reads ----

const int64_t* App::Reads::PullCursor() {
  // The cursor is read under sync::kPullCursorKey and kept for the rest of the call.
  return load(cursor_, [](repository::LocalRepository& r) { return r.LoadCursor(sync::kPullCursorKey); });
}

const std::vector<repository::QueueItem>* App::Reads::Pending() {
  return load(pending_, [](repository::LocalRepository& r) { return r.ListPendingQueue(); });
}

const std::vector<repository::QueueItem>* App::Reads::Queue() {
  return load(queue_, [](repository::LocalRepository& r) { return r.ListQueueItems(); });
}

const repository::AccountingSnapshot* App::Reads::Snapshot() {
  return load(snapshot_, [](repository::LocalRepository& r) { return r.LoadAccountingSnapshot(); });
}

// This returns nullptr for a store that is not a QueueCounter, including a null repo, since a
// dynamic_cast of null yields null. Otherwise CountQueue runs at most once per call.
const repository::QueueCounts* App::Reads::counted() {
  auto* counter = dynamic_cast<repository::QueueCounter*>(repo);
  if (!counter) return nullptr;
  return load(counts_, [counter](repository::LocalRepository&) { return counter->CountQueue(); });
}

// When the store is a counter but its count fails, the answer is nullopt. There is no fallback to
// listing the pending items.
std::optional<int64_t> App::Reads::PendingCount() {
  if (dynamic_cast<repository::QueueCounter*>(repo)) {
    if (const auto* counts = counted()) return counts->Pending;
    return std::nullopt;
  }
  if (const auto* pending = Pending()) return static_cast<int64_t>(pending->size());
  return std::nullopt;
}

// The fallback tallies every listed item by type. For example, items of type sell, sell_rel and
// sell give {sell: 2, sell_rel: 1}.
std::optional<std::map<std::string, int64_t>> App::Reads::ListedByType() {
  if (dynamic_cast<repository::QueueCounter*>(repo)) {
    if (const auto* counts = counted()) return counts->ListedByType;
    return std::nullopt;
  }
  const auto* items = Queue();
  if (!items) return std::nullopt;
  std::map<std::string, int64_t> out;
  for (const auto& item : *items) ++out[item.EntityType];
  return out;
}

// The snapshot is loaded if needed and then moved out. snapshot_.done stays true, so later
// Snapshot() calls return nullptr without reading the store again.
std::optional<repository::AccountingSnapshot> App::Reads::TakeSnapshot() {
  if (!Snapshot()) return std::nullopt;
  std::optional<repository::AccountingSnapshot> out = std::move(snapshot_.value);
  snapshot_.value.reset();
  return out;
}

const std::string* App::Reads::DeviceToken() {
  return load(token_, [](repository::LocalRepository& r) { return r.LoadDeviceToken(); });
}

// When the snapshot has already been tried, or the store is not a writer, the answer comes from
// the snapshot. A failed snapshot read gives false. Otherwise the store's HasAccountingData is
// asked, once.
bool App::Reads::HasLocalData() {
  auto* writer = dynamic_cast<repository::AccountingSnapshotWriter*>(repo);
  if (!writer || snapshot_.done) {
    const auto* snapshot = Snapshot();
    return snapshot && snapshotHasLocalData(*snapshot);
  }
  const bool* has = load(has_data_, [writer](repository::LocalRepository&) { return writer->HasAccountingData(); });
  return has && *has;
}

// ---- Start-up status ----

app::StartupStatus App::startupStatus(Reads& reads) const {
  // A status already built in this call is returned as is, so the panel, dashboard and support
  // summary all share one status.
  if (reads.startup) return *reads.startup;
  app::StartupStatus s;
  s.RepositoryMode = config_.RepositoryMode;
  s.APIBaseURL = config_.APIBaseURL;
  s.LocalAPIBaseURL = kLocalAPIBaseURL;
  s.TenantCode = config_.TenantCode;
  s.DeviceID = config_.DeviceID;

  if (const auto* cursor = reads.PullCursor()) s.PullCursor = *cursor;
  // A pull cursor above zero counts as a local snapshot, even when no local data is present.
  s.HasLocalSnapshot = s.PullCursor > 0 || reads.HasLocalData();
  if (auto pending = reads.PendingCount()) s.PendingQueueCount = *pending;
  if (const auto* token = reads.DeviceToken()) s.DeviceToken = *token;
  s.DeviceTokenLoaded = !s.DeviceToken.empty();
  // Readiness for offline work is unconditional; readiness for sync follows the stored token.
  // applyStartupHealth runs last, so it sees every other field set.
  s.ReadyForOffline = true;
  s.ReadyForSync = s.DeviceTokenLoaded;
  applyStartupHealth(s);
  reads.startup = s;
  return s;
}

app::StartupStatus App::StartupStatus() const {
  Reads reads(parts_.Repository.get());
  return startupStatus(reads);
}

// ---- Queue summary and status panel ----

app::QueueSummary App::queueSummary(Reads& reads) const {
  app::QueueSummary summary;
  // The summary stays empty when either part is missing or the queue read fails.
  if (!parts_.SyncManager || !parts_.Repository) return summary;
  const auto* items = reads.Queue();
  if (!items) return summary;
  // The manager works on the runtime's one store, so its pending list is the
  // store's.
  if (const auto* pending = reads.Pending()) summary.PendingCount = static_cast<int64_t>(pending->size());
  summary.Entities = summarizeQueueByEntity(*items);
  summary.Records = summarizeQueueRecords(*items);

  auto monitor = parts_.SyncManager->Monitor();
  auto diagnostics = parts_.SyncManager->Diagnostics();
  // Health is computed only when a monitor or diagnostics exists. Either one may be missing, and
  // the missing one is passed as nullopt.
  if (monitor || diagnostics) {
    std::optional<MonitorReading> reading;
    if (monitor) {
      auto view = monitor->Read();
      reading = MonitorReading{view.state, view.consecutive_failures, view.last_error};
    }
    std::optional<std::string> retry_after;
    if (diagnostics) retry_after = diagnostics->LastResult().RetryScheduledAfter;
    summary.Health = summarizeQueueHealth(*items, reading, retry_after, std::chrono::system_clock::now());
  }
  return summary;
}

app::QueueSummary App::QueueSummary() const {
  Reads reads(parts_.Repository.get());
  return queueSummary(reads);
}

sync::DiagnosticsSnapshot App::diagnosticsSnapshot() const {
  if (!parts_.SyncManager) return {};
  return parts_.SyncManager->DiagnosticsSnapshot();
}

// The panel carries one entry per queued item, so it is built once per call
// and handed out by reference rather than copied.
const app::StatusPanel& App::statusPanel(Reads& reads) const {
  // The panel is built only on first use. Its startupStatus call reuses reads.startup when it is
  // already present.
  if (!reads.panel) {
    app::StatusPanel panel;
    panel.Startup = startupStatus(reads);
    panel.Queue = queueSummary(reads);
    panel.Diagnostics = diagnosticsSnapshot();
    reads.panel = std::move(panel);
  }
  return *reads.panel;
}

app::StatusPanel App::StatusPanel() const {
  Reads reads(parts_.Repository.get());
  statusPanel(reads);
  // The panel is moved out of reads, which ends with this call.
  return std::move(*reads.panel);
}

// ---- Dashboard ----

AccountingDashboardSnapshot App::dashboard(Reads& reads, bool take_local_data) const {
  // With take_local_data set, the snapshot is moved out and later reads of it get nullptr.
  // Otherwise it is copied, and reads keeps it.
  AccountingDashboardSnapshot d = dashboardHead(reads);
  if (parts_.Repository) {
    if (take_local_data) {
      if (auto snapshot = reads.TakeSnapshot()) d.LocalData = std::move(*snapshot);
    } else if (const auto* snapshot = reads.Snapshot()) {
      d.LocalData = *snapshot;
    }
    // Sync states are read only when a repository exists. They come straight from the store and
    // are not cached in reads.
    d.SyncStates = syncStates();
  }
  return d;
}

std::vector<repository::EntitySyncState> App::syncStates() const {
  auto* source = dynamic_cast<repository::SyncStateSource*>(parts_.Repository.get());
  if (!source) return {};
  auto states = source->LatestSyncStates();
  return states ? std::move(*states) : std::vector<repository::EntitySyncState>{};
}

AccountingDashboardSnapshot App::dashboardHead(Reads& reads) const {
  AccountingDashboardSnapshot d;
  // The start-up status and the queue figures are the panel's own: both come
  // from the same reads, so the dashboard describes one moment. Without a
  // panel at hand only the queue counts are made: the panel's per-item lists
  // cost more than a save with tens of thousands of items queued.
  app::StartupStatus startup;
  int64_t pending = 0;
  std::vector<QueueEntitySummary> entities;
  sync::DiagnosticsSnapshot own_diagnostics;
  const sync::DiagnosticsSnapshot* diagnostics = &own_diagnostics;
  // When a panel exists, its figures are reused, so both records describe the same reads.
  if (reads.panel) {
    startup = reads.panel->Startup;
    pending = reads.panel->Queue.PendingCount;
    entities = reads.panel->Queue.Entities;
    diagnostics = &reads.panel->Diagnostics;
  } else {
    startup = startupStatus(reads);
    if (parts_.SyncManager && parts_.Repository) {
      if (auto listed = reads.ListedByType()) {
        // The pending count is taken only when the per-type listing succeeded. Otherwise it stays
        // 0 and the entity list stays empty.
        if (auto count = reads.PendingCount()) pending = *count;
        entities = summarizeQueueCounts(*listed);
      }
    }
    // diagnostics still points at own_diagnostics, so it sees this assigned value.
    own_diagnostics = diagnosticsSnapshot();
  }
  d.PullCursor = startup.PullCursor;
  d.ReadyForSync = startup.ReadyForSync;
  d.ReadyForOffline = startup.ReadyForOffline;
  d.RepositoryMode = startup.RepositoryMode;
  d.DeviceTokenLoaded = startup.DeviceTokenLoaded;
  d.HasLocalSnapshot = startup.HasLocalSnapshot;
  d.PendingQueueCount = pending;
  d.DiagnosticsCount = static_cast<int64_t>(diagnostics->Events.size());
  d.LastSyncStatus = diagnostics->LastResult.Status;
  d.LastSyncMessage = diagnostics->LastResult.Message;
  for (const auto& entry : entities) d.QueueEntityTypes.push_back(entry.EntityType);
  d.TopAttentionTitles = topAttentionTitles(entities, d.DiagnosticsCount, d.ReadyForSync);
  // The score depends only on the pending count and the number of diagnostic events.
  d.HealthScore = dashboardHealthScore(d.PendingQueueCount, d.DiagnosticsCount);
  d.HealthState = dashboardHealthState(d.HealthScore);
  return d;
}

// This counts every listed queue item, not only the pending ones. A counting store's per-type
// totals are summed, and a missing repository gives 0.
Result<int64_t> App::UnsyncedChangeCount() const {
  if (!parts_.Repository) return 0;
  if (auto* counter = dynamic_cast<repository::QueueCounter*>(parts_.Repository.get())) {
    auto counts = counter->CountQueue();
    if (!counts) return Fail(counts.error());
    int64_t total = 0;
    for (const auto& [type, count] : counts->ListedByType) total += count;
    return total;
  }
  auto items = parts_.Repository->ListQueueItems();
  if (!items) return Fail(items.error());
  return static_cast<int64_t>(items->size());
}

AccountingDashboardSnapshot App::GetAccountingDashboardSnapshot() const {
  Reads reads(parts_.Repository.get());
  // The snapshot is taken by move because nothing reads it after the dashboard is built.
  return dashboard(reads, /*take_local_data=*/true);
}

// ---- Encoded answers ----

// The dashboard's text with the local data written straight from the store
// when it can, so that no record of every local entry is built first.
std::string App::encodeDashboard(size_t size_hint) const {
  Reads reads(parts_.Repository.get());
  const AccountingDashboardSnapshot head = dashboardHead(reads);
  std::string out;
  // Room for the last text and a little more: the next one is usually about
  // as long, and growing a buffer of megabytes copies it each time.
  out.reserve(size_hint + size_hint / 16 + 4096);
  JSONWriter w(out);
  w.BeginObject();
  WriteDashboardHead(w, head);
  w.Key("local_data");
  auto* writer = dynamic_cast<repository::AccountingSnapshotWriter*>(parts_.Repository.get());
  // The mark lets any partial output from a failed store append be cut off before the fallback
  // writes.
  const size_t mark = out.size();
  if (writer && writer->AppendAccountingSnapshotJSON(out)) {
    w.Raw({});  // the store wrote the value
  } else {
    // A failed snapshot leaves the local data empty, as in the record.
    out.resize(mark);
    // A writer store whose append failed is not read again, so it gets an empty snapshot. Only a
    // store that is not a writer is read through Snapshot().
    const auto* snapshot = writer || !parts_.Repository ? nullptr : reads.Snapshot();
    WriteJSON(w, snapshot ? *snapshot : repository::AccountingSnapshot{});
  }
  w.Key("sync_states");
  repository::WriteJSON(w, parts_.Repository ? syncStates() : std::vector<repository::EntitySyncState>{});
  w.EndObject();
  return out;
}

// The panel's oldest-item age is the one part that moves with the clock:
// it is part of the tag, and the kept text is current while the age read
// now is the age it shows.
Encoded App::encodeStatusPanel() const {
  // Each encode makes a fresh Reads, so the text reflects the store at this moment.
  Reads reads(parts_.Repository.get());
  const app::StatusPanel& panel = statusPanel(reads);
  Encoded made;
  made.body = EncodeRecord(panel);
  const auto* items = reads.Queue();
  std::optional<QueueTimestamp> oldest = items ? oldestQueueItemTime(*items) : std::nullopt;
  // A variant and a freshness check are set only when an oldest item exists and the panel shows
  // its creation time. Otherwise the text depends only on changes_.
  if (oldest && panel.Queue.Health.OldestCreatedAt.size() > 0) {
    const int64_t age = panel.Queue.Health.OldestAgeMinutes;
    made.variant = std::to_string(age);
    // Whole minutes are compared. For example, an item created 10 minutes 30 seconds ago shows age
    // 10, and the kept text stays current until 11 minutes have passed.
    made.still_current = [time = oldest->time, age] {
      return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::system_clock::now() - time).count() == age;
    };
  }
  return made;
}

Answer App::DashboardAnswer() const {
  // The dashboard builder uses the size hint and sets no variant or freshness check.
  return dashboard_answer_.Get(changes_, [this](size_t hint) { return Encoded{encodeDashboard(hint), {}, nullptr}; });
}

Answer App::StatusPanelAnswer() const {
  // The hint is ignored; the variant and check come from encodeStatusPanel.
  return panel_answer_.Get(changes_, [this](size_t) { return encodeStatusPanel(); });
}

Answer App::RuntimeSnapshotAnswer() const {
  return runtime_answer_.Get(changes_,
                             [this](size_t) { return Encoded{EncodeRecord(RuntimeSnapshot()), {}, nullptr}; });
}

// ---- Runtime snapshot, paths and support ----

RuntimePaths App::runtimePaths() const {
  RuntimePaths p;
  p.AppDataDir = resolvedAppDataDir(config_.AppDataDir);
  p.LogFile = resolvedLogFile(config_.AppDataDir, config_.LogFile);
  p.SQLiteDatabase = config_.SQLiteDatabase;
  p.WorkingDirectory = workingDirectory();
  p.AppDataDirAbs = absolutePath(p.AppDataDir);
  p.SQLiteDatabaseAbs = absolutePath(p.SQLiteDatabase);
  p.LogFileAbs = absolutePath(p.LogFile);
  // The storage path is filled only when the store is a PathSource.
  if (auto* source = dynamic_cast<repository::PathSource*>(parts_.Repository.get())) {
    p.RepositoryStoragePath = absolutePath(source->Path());
  }
  return p;
}

std::string App::recommendedSupportAction(std::string_view last_sync_error) const {
  Reads reads(parts_.Repository.get());
  // A fresh Reads is made here only to get the pending count.
  return recommendedSupportActionFor(last_sync_error, startupStatus(reads).PendingQueueCount);
}

app::SupportSnapshot App::supportSnapshot(Reads& reads) const {
  app::SupportSnapshot s;
  if (parts_.SyncManager) {
    auto view = parts_.SyncManager->DiagnosticsSnapshot();
    // The trimmed last error is preferred. When it is blank, the trimmed message of the last
    // result is used instead.
    std::string_view error = TrimSpace(view.LastError);
    if (error.empty()) error = TrimSpace(view.LastResult.Message);
    s.LastSyncError = std::string(error);
    s.LastSyncErrorFriendly = friendlyRuntimeError("sync", s.LastSyncError);
  }
  // The pending count comes from the start-up status already held in reads, when one exists.
  s.RecommendedAction = recommendedSupportActionFor(s.LastSyncError, startupStatus(reads).PendingQueueCount);
  return s;
}

app::SupportSnapshot App::supportSnapshot() const {
  Reads reads(parts_.Repository.get());
  return supportSnapshot(reads);
}

app::RuntimeSnapshot App::runtimeSnapshot(Reads& reads) const {
  app::RuntimeSnapshot s;
  // The panel is built through reads, so the start-up status and diagnostics here are the same
  // ones the panel carries.
  const app::StatusPanel& panel = statusPanel(reads);
  s.Startup = panel.Startup;
  s.Diagnostics = panel.Diagnostics;
  s.Paths = runtimePaths();
  s.Support = supportSnapshot(reads);
  return s;
}

app::RuntimeSnapshot App::RuntimeSnapshot() const {
  Reads reads(parts_.Repository.get());
  return runtimeSnapshot(reads);
}

DiagnosticsBundle App::GetDiagnosticsBundle() const {
  DiagnosticsBundle b;
  b.GeneratedAt = NowRFC3339Local();
  Reads reads(parts_.Repository.get());
  // This builds the panel first. statusPanel then returns a copy of that cached panel, and
  // dashboard finds reads.panel set, so its head uses the panel's figures.
  b.RuntimeSnapshot = runtimeSnapshot(reads);
  b.StatusPanel = statusPanel(reads);
  b.AccountingDashboard = dashboard(reads);
  b.Paths = runtimePaths();
  // Support reuses the cached start-up status but asks the SyncManager for diagnostics again.
  b.Support = supportSnapshot(reads);
  // The bundle is meant to be handed to support: the token stays out of it,
  // DeviceTokenLoaded still tells whether one is stored.
  b.RuntimeSnapshot.Startup.DeviceToken.clear();
  // Both copies carry the start-up record, so both are cleared. DeviceTokenLoaded is left
  // untouched in each.
  b.StatusPanel.Startup.DeviceToken.clear();
  return b;
}

}  // namespace qov::app
