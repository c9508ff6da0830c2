/*
 * Test scaffolding for the App. TestConfig builds a configuration whose files all sit in a
 * temporary folder and whose sync URL is a closed loopback port. MustNew turns a failed App
 * construction into an exception. AppOver assembles an App by hand around a store the caller
 * supplies. FaultyRepository wraps a MemoryRepository: each override bumps a shared counter, then
 * either forwards or returns an error when its switch is on. This lets a FaultyRepository be given
 * to AppOver and its switches flipped to push the App into failure paths.
 */
#pragma once

// Helpers for the App tests: a test configuration and a store wrapper that
// counts calls and fails chosen operations.
#include <atomic>
#include <memory>
#include <string>

#include "runtime/app/app.h"
#include "runtime/repository/memory_store.h"
#include "testsupport/testsupport.h"

namespace qov::app::testing {

// A loopback port nothing listens on: sync passes fail at once with
// "connection refused".
inline constexpr const char* kClosedSyncURL = "http://127.0.0.1:1/qov/api/v1";
// TestConfig uses this as the configured admin password, so tests can supply or compare against
// the same constant.
inline constexpr const char* kAdminPassword = "initial-admin-pw";

// Every file path lands inside dir, so each test's database, log and app data stay apart. The mode
// defaults to "memory", and a caller may pass another mode string to select a different store.
inline config::Config TestConfig(const qov::testing::TempDir& dir, std::string mode = "memory") {
  config::Config c;
  c.APIBaseURL = kClosedSyncURL;
  c.RepositoryMode = std::move(mode);
  c.SQLiteDatabase = dir.file("desktop.sqlite");
  c.SQLiteDriver = "sqlite";
  c.AppDataDir = dir.path();
  c.LogFile = dir.file("logs/qov-desktop.log");
  c.SyncIntervalSec = 300;
  c.AdminPassword = kAdminPassword;
  return c;
}

// bcrypt at its lowest cost keeps the user tests fast.
inline AppOptions FastOptions() {
  AppOptions o;
  o.BcryptCost = 4;
  return o;
}

// Unwraps the Result from New and throws with its message on failure, so a setup error stops the
// test instead of yielding a null App.
inline std::unique_ptr<App> MustNew(config::Config c) {
  auto app = New(std::move(c), FastOptions());
  if (!app) throw std::runtime_error("New failed: " + app.error().message);
  return std::move(*app);
}

// Forwards to a memory store; counts calls and fails the switched-on ones
// with "injected failure".
class FaultyRepository final : public repository::LocalRepository {
 public:
  // This is the store that actually holds the data. Reaching it through this pointer bypasses both
  // the counter and the failure switches.
  std::shared_ptr<repository::MemoryRepository> inner = std::make_shared<repository::MemoryRepository>();
  // There is one switch per failable operation, and each is read on every call, so a test can turn
  // a failure on or off between steps. They are atomic, so one thread may set them while another
  // calls in without a data race.
  std::atomic<bool> fail_apply{false}, fail_save_queue{false}, fail_list_queue{false}, fail_pending{false},
      fail_reset{false}, fail_delete{false}, fail_token{false}, fail_local_changes{false};
  // Every override below increments this, including those with no switch, so it counts all traffic
  // into the store.
  std::atomic<int> calls{0};

  Result<void> ApplyRemoteChange(std::string_view t, std::string_view u, std::string_view op, std::string_view p,
                                 int64_t v) override {
    ++calls;
    // The switch is tested before forwarding, so a failed call leaves the inner store untouched.
    if (fail_apply) return Fail("injected failure");
    return inner->ApplyRemoteChange(t, u, op, p, v);
  }
  Result<void> DeleteQueueItems(std::span<const int64_t> ids) override {
    ++calls;
    if (fail_delete) return Fail("injected failure");
    return inner->DeleteQueueItems(ids);
  }
  Result<std::vector<repository::QueueItem>> ListPendingQueue() override {
    ++calls;
    if (fail_pending) return Fail("injected failure");
    return inner->ListPendingQueue();
  }
  Result<std::vector<repository::QueueItem>> ListQueueItems() override {
    ++calls;
    if (fail_list_queue) return Fail("injected failure");
    return inner->ListQueueItems();
  }
  Result<repository::AccountingSnapshot> LoadAccountingSnapshot() override {
    ++calls;
    return inner->LoadAccountingSnapshot();
  }
  Result<int64_t> LoadCursor(std::string_view key) override {
    ++calls;
    return inner->LoadCursor(key);
  }
  Result<void> MarkQueueItemsSynced(std::span<const int64_t> ids) override {
    ++calls;
    return inner->MarkQueueItemsSynced(ids);
  }
  Result<void> ResetQueueItems(std::span<const int64_t> ids) override {
    ++calls;
    if (fail_reset) return Fail("injected failure");
    return inner->ResetQueueItems(ids);
  }
  Result<void> SaveCursor(std::string_view key, int64_t position) override {
    ++calls;
    return inner->SaveCursor(key, position);
  }
  Result<void> SaveQueueItem(const repository::QueueItem& item) override {
    ++calls;
    if (fail_save_queue) return Fail("injected failure");
    return inner->SaveQueueItem(item);
  }
  Result<void> UpdateQueueItemStatuses(const std::map<int64_t, std::string>& statuses) override {
    ++calls;
    return inner->UpdateQueueItemStatuses(statuses);
  }
  // fail_apply does not govern this method; it only covers ApplyRemoteChange, so batches always
  // reach the inner store.
  Result<void> ApplyRemoteBatch(std::span<const repository::RemoteChange> changes,
                                const std::optional<repository::CursorPosition>& cursor) override {
    ++calls;
    return inner->ApplyRemoteBatch(changes, cursor);
  }
  Result<void> SaveLocalChanges(std::span<const repository::LocalChange> changes) override {
    ++calls;
    if (fail_local_changes) return Fail("injected failure");
    return inner->SaveLocalChanges(changes);
  }
  Result<std::string> LoadDeviceToken() override {
    ++calls;
    if (fail_token) return Fail("injected failure");
    return inner->LoadDeviceToken();
  }
  Result<void> SaveDeviceToken(std::string_view token) override {
    ++calls;
    return inner->SaveDeviceToken(token);
  }
};

// An App over the given store with a monitor, a log of 100, a manager and a
// worker whose client points at the closed port; no user store.
inline std::unique_ptr<App> AppOver(std::shared_ptr<repository::LocalRepository> repo, config::Config c) {
  AppParts parts;
  parts.Repository = repo;
  parts.Connectivity = sync::NewConnectivityMonitor();
  parts.Diagnostics = sync::NewDiagnostics(100);
  // The manager and the worker are built over the same store, diagnostics log and connectivity
  // monitor instances.
  parts.SyncManager = sync::NewManager(repo, parts.Diagnostics, parts.Connectivity);
  auto client = sync::NewClient(c.APIBaseURL, c.TenantCode, "test-device");
  // The pass interval is fixed at 300 seconds here rather than read from c.SyncIntervalSec.
  parts.SyncWorker = sync::NewWorker(repo, parts.Connectivity, parts.Diagnostics, client, std::chrono::seconds(300));
  return std::make_unique<App>(std::move(c), std::move(parts));
}

}  // namespace qov::app::testing
