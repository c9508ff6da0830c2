#pragma once

// The runtime aggregate. One App per process, created by New and never
// replaced; it owns the store, the sync engine and the local user store for
// the life of the process, and every command and status record works through
// them.
//
// Thread safety: every operation may run on any thread at the same time (the
// local HTTP API serves each connection on its own thread and the window host
// runs each bound call on its own). Its parts are set once at construction
// and each part serialises its own operations (the store, the monitor, the
// log, the worker's tick, the user store). App's own locks keep shop books
// exchanges from overlapping and keep every change out while a restore
// replaces the data (data_mu_: a command that changes the store or the users
// holds it shared; a new command of that kind must too).
// Status records are computed afresh on every call. Their encoded answers
// (the ...Answer operations) are kept until the next change: every operation
// that changes what they show holds a ChangeCounter::Scope (answer_cache.h)
// for its whole run; a new operation of that kind must hold one too.
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "runtime/app/answer_cache.h"
#include "runtime/app/backup_records.h"
#include "runtime/app/backup_shelf.h"
#include "runtime/app/inputs.h"
#include "runtime/app/local_auth_records.h"
#include "runtime/app/shop_exchange.h"
#include "runtime/app/status_records.h"
#include "runtime/common/error.h"
#include "runtime/config/config.h"
#include "runtime/localauth/store.h"
#include "runtime/repository/local_repository.h"
#include "runtime/sync/diagnostics.h"
#include "runtime/sync/http_transport.h"
#include "runtime/sync/manager.h"
#include "runtime/sync/monitor.h"
#include "runtime/sync/records.h"
#include "runtime/sync/worker.h"

namespace qov::app {

// The parts App assembles. Any of them may be null; the operations that need
// a missing part fail with their "... is not initialized" text, and the status
// records leave its fields empty.
struct AppParts {
  std::shared_ptr<repository::LocalRepository> Repository;
  std::shared_ptr<sync::ConnectivityMonitor> Connectivity;
  std::shared_ptr<sync::Diagnostics> Diagnostics;
  std::shared_ptr<sync::Manager> SyncManager;
  std::shared_ptr<sync::Worker> SyncWorker;
  std::shared_ptr<localauth::Store> AuthStore;
  // The HTTP client of the shop exchange (the sync client holds its own).
  std::shared_ptr<sync::HttpTransport> Http;
  // The backups folder; backups work only with a store that offers
  // repository::BackupCapable.
  std::shared_ptr<BackupShelf> Backups;
};

// Choices New leaves to its caller; the program uses the defaults.
struct AppOptions {
  // Used for the sync server and the shop server; null means libcurl.
  std::shared_ptr<sync::HttpTransport> Transport;
  // bcrypt cost of new password hashes (tests lower it to stay fast).
  int BcryptCost = localauth::kBcryptCost;
  // The clock that names backups and decides which are kept.
  sync::Now Clock = sync::SystemNow;
};

// A sync command's answer: the result is filled also when the command fails.
struct SyncCommandOutcome {
  sync::WorkerResult Result;
  std::optional<Error> Err;
};

class App {
 public:
  // Assembles an App from parts that are already built. New is the normal way.
  App(config::Config config, AppParts parts);

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The configuration with DeviceID filled in. The initial administrator
  // password and the configured device token are not kept here: they were
  // handed to the user store and the store's device credentials at New.
  const config::Config& Config() const { return config_; }
  const std::shared_ptr<repository::LocalRepository>& Repository() const { return parts_.Repository; }
  const std::shared_ptr<sync::ConnectivityMonitor>& Connectivity() const { return parts_.Connectivity; }
  const std::shared_ptr<sync::Manager>& SyncManager() const { return parts_.SyncManager; }
  const std::shared_ptr<sync::Worker>& SyncWorker() const { return parts_.SyncWorker; }
  const std::shared_ptr<localauth::Store>& AuthStore() const { return parts_.AuthStore; }

  // Records one "startup" result in the diagnostics log. Reports no
  // failure; the start-up result needs a store and a sync manager.
  void Start();
  // The backup at start: BackupIfDue in a store mode with backups, a failure
  // only logged. Apart from Start, so that the program can make it beside the
  // window's start rather than before it (a large store takes a good part of
  // a second to copy).
  void StartBackup();

  // ---- Status records (never fail) ----
  app::StartupStatus StartupStatus() const;
  app::QueueSummary QueueSummary() const;
  app::StatusPanel StatusPanel() const;
  AccountingDashboardSnapshot GetAccountingDashboardSnapshot() const;
  app::RuntimeSnapshot RuntimeSnapshot() const;
  // How many queued changes the sync server has not accepted yet (pending or
  // refused items): asked before the window closes and logged when a
  // headless run stops. Without a store 0; a failed read is the store's error.
  [[nodiscard]] Result<int64_t> UnsyncedChangeCount() const;
  // A support document; the device token inside it is always blank.
  DiagnosticsBundle GetDiagnosticsBundle() const;
  RuntimePaths runtimePaths() const;
  app::SupportSnapshot supportSnapshot() const;
  std::string recommendedSupportAction(std::string_view last_sync_error) const;

  // ---- Encoded answers (JSON text and entity tag), for the local API and
  // the bound object. Each is the record above written by WriteJSON; it is
  // kept until the next change, and its tag changes whenever its content
  // does (the status panel's also when the age of its oldest item moves to
  // the next minute). ----
  Answer DashboardAnswer() const;
  Answer StatusPanelAnswer() const;
  Answer RuntimeSnapshotAnswer() const;
  // SaveOfflineRecord, DeleteOfflineRecord and SaveOfflineBatch answering with the encoded
  // dashboard, which the next DashboardAnswer then hands out again.
  [[nodiscard]] Result<Answer> SaveOfflineRecordAnswer(const OfflineRecordInput& input);
  [[nodiscard]] Result<Answer> DeleteOfflineRecordAnswer(const OfflineRecordInput& input);
  [[nodiscard]] Result<Answer> SaveOfflineBatchAnswer(const OfflineBatchInput& input);
  // RetryQueueItems and DeleteQueueItems answering with the encoded panel.
  [[nodiscard]] Result<Answer> RetryQueueItemsAnswer(const QueueRecordActionInput& input);
  [[nodiscard]] Result<Answer> DeleteQueueItemsAnswer(const QueueRecordActionInput& input);

  // ---- Offline record and queue commands ----
  // Applies the record to the store as "upsert" and queues it in one store
  // operation; answers with the dashboard computed after the write. Fails
  // with "app runtime is not initialized", "entity_type and entity_uuid are
  // required", "payload must be valid JSON" or the store's error, in which
  // case neither the record nor its queue item was stored.
  [[nodiscard]] Result<AccountingDashboardSnapshot> SaveOfflineRecord(const OfflineRecordInput& input);
  // The same with "delete" and an empty payload; the payload is not looked at.
  [[nodiscard]] Result<AccountingDashboardSnapshot> DeleteOfflineRecord(const OfflineRecordInput& input);
  // Saves and deletes several records as one store write: every record is
  // checked first (as SaveOfflineRecord and DeleteOfflineRecord check theirs;
  // an operation other than "upsert" or "delete" is refused), then all of
  // them land with their queue items or, on any error, none does. Fails with
  // "app runtime is not initialized", the batch size error (more than
  // kMaxBatchRecords), the first bad record's error prefixed with its place
  // ("records[3]: payload must be valid JSON") or the store's error. Answers
  // with the dashboard; an empty batch writes nothing.
  [[nodiscard]] Result<AccountingDashboardSnapshot> SaveOfflineBatch(const OfflineBatchInput& input);
  // Queues one change as given (any non-empty type and operation). Fails with
  // "sync manager is not initialized", "entity_type, entity_uuid, and
  // operation are required", "payload must be valid JSON" or the store's error.
  [[nodiscard]] Result<app::QueueSummary> QueueLocalChange(const QueueLocalChangeRequest& input);
  // Resets the listed items to pending and closes the worker's retry window.
  // Fails with "app repository is not initialized" or the store's error.
  [[nodiscard]] Result<app::StatusPanel> RetryQueueItems(const QueueRecordActionInput& input);
  // Drops the listed items. Same failures as RetryQueueItems.
  [[nodiscard]] Result<app::StatusPanel> DeleteQueueItems(const QueueRecordActionInput& input);
  // One sync pass on the caller's thread (a second caller waits for the
  // running one). A failed pass is reported inside the result; the only error
  // is "sync worker is not initialized".
  SyncCommandOutcome RunSyncTick();
  // Closes the retry window ("offline" becomes "idle") without a sync pass.
  SyncCommandOutcome NotifyConnectivityRestored();

  // ---- Local users; each fails with "local auth store is not initialized"
  // without a user store, else with the store's error unchanged ----
  [[nodiscard]] Result<LocalAuthStatus> GetLocalAuthStatus();
  [[nodiscard]] Result<LocalUserSummary> LoginLocalUser(const LocalAuthLoginInput& input);
  [[nodiscard]] Result<LocalAuthStatus> SaveLocalUser(const LocalAuthUserSaveInput& input);
  [[nodiscard]] Result<LocalAuthStatus> DeleteLocalUser(const LocalAuthUserDeleteInput& input);

  // ---- Backups (app_backup.cpp). Each fails with "backups are not
  // available in this store mode" without a backups folder or a store that
  // can be copied, and "local auth store is not initialized" without a user
  // store. ----
  // Newest first.
  [[nodiscard]] Result<BackupList> ListBackups() const;
  // Writes a backup of the store and the users file now, then applies the
  // retention (a failure to remove an old backup is logged, not returned).
  [[nodiscard]] Result<BackupCreated> CreateBackup();
  // CreateBackup when the newest backup is more than a day old or there is
  // none; nullopt when none was due.
  [[nodiscard]] Result<std::optional<BackupSummary>> BackupIfDue();
  // Checks the named backup whole (format, checksum, store kind, and that the
  // store and the user store accept its parts), writes a safety backup of the
  // current data, then replaces the store's data and the users file while no
  // change and no sync pass runs. Fails with the shelf's name errors, the
  // backup format's errors, "backup was made in the "<kind>" store mode and
  // cannot be restored in the "<kind>" store mode", "backup file is damaged:
  // <reason>", or a write error; every failure before the replacement leaves
  // the data as it was, and a failed users file write puts the store back.
  [[nodiscard]] Result<BackupRestored> RestoreBackup(const BackupRestoreInput& input);

  // ---- Shop exchange (see shop_exchange.h) ----
  [[nodiscard]] Result<ShopCounts> RefreshShopCatalog();
  // One exchange at a time: a call while another runs fails at once with
  // "shop books exchange is already running" (no result) and sends nothing.
  [[nodiscard]] ShopBooksOutcome SyncShopBooks();

 private:
  struct Reads;

  // One store write of checked local changes; the caller holds a change scope.
  [[nodiscard]] Result<void> saveLocalChanges(std::span<const repository::LocalChange> changes);
  // QueueLocalChange without the summary.
  [[nodiscard]] Result<void> queueChange(const QueueLocalChangeRequest& input);
  // The commands without their answers; each holds a change scope.
  [[nodiscard]] Result<void> saveOfflineRecord(const OfflineRecordInput& input);
  [[nodiscard]] Result<void> deleteOfflineRecord(const OfflineRecordInput& input);
  [[nodiscard]] Result<void> saveOfflineBatch(const OfflineBatchInput& input);
  [[nodiscard]] Result<void> retryQueueItems(const QueueRecordActionInput& input);
  [[nodiscard]] Result<void> deleteQueueItems(const QueueRecordActionInput& input);

  app::StartupStatus startupStatus(Reads& reads) const;
  app::QueueSummary queueSummary(Reads& reads) const;
  const app::StatusPanel& statusPanel(Reads& reads) const;
  // take_local_data moves the accounting snapshot out of reads instead of
  // copying it (nothing may read it afterwards).
  AccountingDashboardSnapshot dashboard(Reads& reads, bool take_local_data = false) const;
  // The dashboard without LocalData.
  AccountingDashboardSnapshot dashboardHead(Reads& reads) const;
  std::string encodeDashboard(size_t size_hint) const;
  // The store's latest queue state per record; empty when the store does not
  // offer them or the read fails (the lists then show no badge).
  std::vector<repository::EntitySyncState> syncStates() const;
  Encoded encodeStatusPanel() const;
  app::RuntimeSnapshot runtimeSnapshot(Reads& reads) const;
  app::SupportSnapshot supportSnapshot(Reads& reads) const;
  sync::DiagnosticsSnapshot diagnosticsSnapshot() const;
  ShopSettings shopSettings() const;

  const config::Config config_;
  const AppParts parts_;

  // Changes to what the answers show, and the answers kept between them.
  mutable ChangeCounter changes_;
  mutable AnswerSlot dashboard_answer_{"dashboard"};
  mutable AnswerSlot panel_answer_{"panel"};
  mutable AnswerSlot runtime_answer_{"runtime"};
  // Held for the whole of one books exchange; a second caller does not wait.
  std::mutex shop_books_mu_;
  // Shared by every command that changes the store or the users; a restore
  // holds it exclusively while it copies and replaces the data, so no change
  // lands between its safety backup and the replacement.
  std::shared_mutex data_mu_;
  // One backup or restore at a time. Taken before data_mu_.
  std::mutex backup_mu_;

  struct BackupParts;
  [[nodiscard]] Result<BackupParts> backupParts() const;
  // Copies the store and the users file into a new backup. REQUIRES: backup_mu_.
  [[nodiscard]] Result<BackupSummary> writeBackup(const BackupParts& parts, std::string* store_copy = nullptr);
  void pruneBackups();
};

// Loads the configuration (config::Load) and assembles the runtime.
[[nodiscard]] Result<std::unique_ptr<App>> New();

// Assembles the runtime from the given configuration: the store chosen by
// the store mode (storing Config.DeviceToken as the device token when it is
// set), the monitor, a diagnostics log of 100 events, the sync manager, the
// sync client (device identifier = the device fingerprint, 20-second limit,
// the stored device token), the worker (interval SyncIntervalSec, 300 s when
// that is 0 or less), the user store and the backups folder beside the
// database. Fails with the
// store's error, "unsupported repository mode: %s", the token write's error
// or the user store's error.
[[nodiscard]] Result<std::unique_ptr<App>> New(config::Config config, AppOptions options = {});

// The store for Config.RepositoryMode, compared exactly: "sqlite-skeleton"
// or "" the file store, "memory" the memory store, "sql" buildSQLRepository;
// anything else fails with "unsupported repository mode: <mode>".
[[nodiscard]] Result<std::shared_ptr<repository::LocalRepository>> buildRepository(const config::Config& config);
// Opens the SQL database, applies the "wave1" schema and wraps it.
[[nodiscard]] Result<std::shared_ptr<repository::LocalRepository>> buildSQLRepository(const config::Config& config);

// The users file for a database path: the cleaned path ("desktop.sqlite"
// when empty) followed by ".users.json".
std::string usersFilePath(std::string_view sqlite_database);

}  // namespace qov::app
