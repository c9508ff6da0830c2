/*
 * Tests App, the runtime that joins a repository, a sync manager and worker, a connectivity
 * tracker and a local user store. Commands first check their input, then write through the
 * repository, and answer with status records rebuilt from fresh store reads: startup status, queue
 * summary, status panel, dashboard, support snapshot and diagnostics bundle. Sync passes run
 * through the worker, whose failures become results rather than errors and move connectivity and a
 * retry window that later passes and NotifyConnectivityRestored consult. Each test uses its own
 * TempDir; FaultyRepository wraps a real store, counts calls and can make chosen operations fail.
 */
#include "runtime/app/app.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "runtime/app/app_test_support.h"
#include "runtime/repository/file_store.h"
#include "runtime/repository/sql_store.h"
#include "runtime/sync/client.h"

namespace qov::app {
namespace {

using namespace qov::app::testing;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// Startup health messages are compared as exact strings.
const std::string kRestoredMessage = "هسته آفلاین آماده است و snapshot محلی هم بازیابی شده است.";
// Startup health messages are compared as exact strings.
const std::string kPendingMessage = "برنامه آماده است ولی تغییرات معوق دارد؛ بعد از اتصال یک sync دستی بزن.";

// Reads the whole queue through the repository. A failed read marks the test as failed and yields
// an empty list, so the callers' size checks fail instead of dereferencing an error.
std::vector<repository::QueueItem> queueOf(App& app) {
  auto items = app.Repository()->ListQueueItems();
  EXPECT_TRUE(items);
  return items ? *items : std::vector<repository::QueueItem>{};
}

// The version defaults to 0, which the save commands replace with 1, as the version test below
// shows.
OfflineRecordInput record(std::string type, std::string uuid, std::string payload, int64_t version = 0) {
  return OfflineRecordInput{std::move(type), std::move(uuid), std::move(payload), version};
}

TEST(App, BuildRepositoryComparesTheModeExactly) {
  TempDir dir;
  struct Case {
    std::string mode;
    std::string kind;  // "file", "memory", "sql" or the error text
  };
  // The mode is compared byte for byte. Empty and "sqlite-skeleton" both give the SQLite file
  // store, while a change of case or a leading space gives the error with the mode quoted as
  // given.
  const std::vector<Case> cases = {
      {"", "file"},
      {"sqlite-skeleton", "file"},
      {"memory", "memory"},
      {"sql", "sql"},
      {"Memory", "unsupported repository mode: Memory"},
      {"SQL", "unsupported repository mode: SQL"},
      {" memory", "unsupported repository mode:  memory"},
  };
  for (const auto& c : cases) {
    // Each case gets its own directory, so file-backed stores never share a database between
    // cases.
    TempDir own;
    auto repo = buildRepository(TestConfig(own, c.mode));
    if (c.kind == "file" || c.kind == "memory" || c.kind == "sql") {
      ASSERT_TRUE(repo) << c.mode << ": " << repo.error().message;
      auto* raw = repo->get();
      // For an accepted mode exactly one of the three casts succeeds; the other two must return
      // null.
      EXPECT_EQ(dynamic_cast<repository::SQLiteRepository*>(raw) != nullptr, c.kind == "file") << c.mode;
      EXPECT_EQ(dynamic_cast<repository::MemoryRepository*>(raw) != nullptr, c.kind == "memory") << c.mode;
      EXPECT_EQ(dynamic_cast<repository::SQLRepository*>(raw) != nullptr, c.kind == "sql") << c.mode;
    } else {
      ASSERT_FALSE(repo) << c.mode;
      EXPECT_EQ(repo.error().message, c.kind);
    }
  }
}

TEST(App, NewFailsWithTheModeErrorAndWithABrokenUsersFile) {
  TempDir dir;
  auto bad_mode = New(TestConfig(dir, "Memory"), FastOptions());
  ASSERT_FALSE(bad_mode);
  EXPECT_EQ(bad_mode.error().message, "unsupported repository mode: Memory");

  // The users file sits beside the configured SQLite path even in the default mode, so an
  // unparsable one makes New fail as well; only a non-empty message is required.
  qov::testing::WriteFile(dir.file("desktop.sqlite.users.json"), "{broken");
  auto bad_users = New(TestConfig(dir), FastOptions());
  ASSERT_FALSE(bad_users);
  EXPECT_FALSE(bad_users.error().message.empty());
}

TEST(App, DeviceIdentityShowsTheConfiguredIDButTheClientSendsTheFingerprint) {
  TempDir dir;
  const std::string fingerprint = sync::BuildDeviceFingerprint().fingerprint;

  auto plain = MustNew(TestConfig(dir));
  // With no DeviceID configured, New fills the configuration with the machine fingerprint, and
  // status shows it.
  EXPECT_EQ(plain->Config().DeviceID, fingerprint);
  EXPECT_EQ(plain->StartupStatus().DeviceID, fingerprint);

  auto c = TestConfig(dir);
  c.DeviceID = "desktop-device-001";
  auto configured = MustNew(c);
  EXPECT_EQ(configured->StartupStatus().DeviceID, "desktop-device-001");
  ASSERT_TRUE(configured->SyncWorker()->Client());
  // A configured ID is only what status shows; the sync client always identifies itself by the
  // fingerprint.
  EXPECT_EQ(configured->SyncWorker()->Client()->DeviceID(), fingerprint);
}

TEST(App, WorkerIntervalComesFromTheConfigurationWith300AsFallback) {
  struct Case {
    int64_t configured;
    std::chrono::nanoseconds want;
  };
  // Zero and negative intervals fall back to 300 seconds; a positive value is used as given.
  for (const auto& c : std::vector<Case>{{0, std::chrono::seconds(300)},
                                         {-5, std::chrono::seconds(300)},
                                         {45, std::chrono::seconds(45)}}) {
    TempDir dir;
    auto cfg = TestConfig(dir);
    cfg.SyncIntervalSec = c.configured;
    EXPECT_EQ(MustNew(cfg)->SyncWorker()->Interval(), c.want) << c.configured;
  }
}

TEST(App, FreshInstallationWarnsAndStartRecordsTheStartupResult) {
  TempDir dir;
  ScopedEnv addr("QOV_LOCAL_API_ADDR", "127.0.0.1:23456");
  auto app = MustNew(TestConfig(dir, "sqlite-skeleton"));
  auto s = app->StartupStatus();
  EXPECT_EQ(s.RepositoryMode, "sqlite-skeleton");
  EXPECT_EQ(s.APIBaseURL, kClosedSyncURL);
  EXPECT_EQ(s.LocalAPIBaseURL, "http://127.0.0.1:17891");
  // A fresh install has no token, cursor or local rows, so health is "warn" and it is not ready
  // for sync, though offline use is ready.
  EXPECT_EQ(s.HealthState, "warn");
  EXPECT_FALSE(s.HealthMessage.empty());
  EXPECT_FALSE(s.ReadyForSync);
  EXPECT_FALSE(s.DeviceTokenLoaded);
  EXPECT_EQ(s.DeviceToken, "");
  EXPECT_FALSE(s.HasLocalSnapshot);
  EXPECT_TRUE(s.ReadyForOffline);
  EXPECT_EQ(s.PullCursor, 0);
  EXPECT_EQ(s.PendingQueueCount, 0);

  // Start records one result with status "startup" and one "info" event carrying that same
  // message.
  app->Start();
  auto diag = app->SyncManager()->DiagnosticsSnapshot();
  EXPECT_EQ(diag.LastResult.Status, "startup");
  EXPECT_FALSE(diag.LastResult.RemoteReady);
  EXPECT_EQ(diag.LastResult.PendingCount, 0);
  ASSERT_EQ(diag.Events.size(), 1u);
  EXPECT_EQ(diag.Events[0].Level, "info");
  EXPECT_EQ(diag.Events[0].Status, "startup");
  EXPECT_EQ(diag.Events[0].Message, diag.LastResult.Message);
}

TEST(App, ConfiguredDeviceTokenIsStoredReplacesAnOlderOneAndIsReadBack) {
  TempDir dir;
  auto cfg = TestConfig(dir, "sqlite-skeleton");
  cfg.DeviceToken = "token-one";
  {
    auto app = MustNew(cfg);
    // New moves the configured token into the store and empties it in the configuration; the
    // client and status read it back from the store.
    EXPECT_EQ(app->Config().DeviceToken, "");  // the store is its only home
    EXPECT_EQ(app->Config().AdminPassword, "");
    EXPECT_EQ(app->SyncWorker()->Client()->DeviceToken(), "token-one");
    auto s = app->StartupStatus();
    EXPECT_EQ(s.DeviceToken, "token-one");
    EXPECT_TRUE(s.DeviceTokenLoaded);
    EXPECT_TRUE(s.ReadyForSync);
    app->Start();
    EXPECT_TRUE(app->SyncManager()->DiagnosticsSnapshot().LastResult.RemoteReady);
  }
  // A new non-empty token replaces the stored one, while an empty one leaves the stored
  // "token-two" in place for both status and client.
  cfg.DeviceToken = "token-two";
  EXPECT_EQ(MustNew(cfg)->StartupStatus().DeviceToken, "token-two");
  cfg.DeviceToken.clear();
  auto later = MustNew(cfg);
  EXPECT_EQ(later->StartupStatus().DeviceToken, "token-two");
  EXPECT_EQ(later->SyncWorker()->Client()->DeviceToken(), "token-two");
}

TEST(App, StartupHealthFollowsCursorLocalDataAndPendingItems) {
  TempDir dir;
  auto cfg = TestConfig(dir);
  cfg.DeviceToken = "tok";

  auto with_cursor = MustNew(cfg);
  // A saved pull cursor alone counts as a local snapshot; with the token loaded, health becomes
  // "ok" with the restored message.
  ASSERT_TRUE(with_cursor->Repository()->SaveCursor("pull", 12));
  auto s = with_cursor->StartupStatus();
  EXPECT_EQ(s.PullCursor, 12);
  EXPECT_TRUE(s.HasLocalSnapshot);
  EXPECT_EQ(s.HealthState, "ok");
  EXPECT_EQ(s.HealthMessage, kRestoredMessage);

  auto one_line = MustNew(cfg);
  // A single applied remote row is also enough for HasLocalSnapshot, even with the cursor still at
  // 0.
  ASSERT_TRUE(one_line->Repository()->ApplyRemoteChange("sell_rel", "line-1", "upsert",
                                                        R"({"s_id":"doc-1","description":"x"})", 1));
  EXPECT_TRUE(one_line->StartupStatus().HasLocalSnapshot);

  auto pending = MustNew(cfg);
  // Three pending items turn health back to "warn" with the pending message, even though a token
  // is loaded.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pending->QueueLocalChange({"sell", "u" + std::to_string(i), "upsert", "{}", 1}));
  }
  s = pending->StartupStatus();
  EXPECT_EQ(s.PendingQueueCount, 3);
  EXPECT_EQ(s.HealthState, "warn");
  EXPECT_EQ(s.HealthMessage, kPendingMessage);
}

TEST(App, SaveOfflineRecordAppliesThenQueuesWithTheEffectiveVersion) {
  struct Case {
    int64_t given, want;
  };
  // Versions 0 and -3 become 1 and 7 is kept; the same effective version is written to both the
  // stored record and its queue item.
  for (const auto& c : std::vector<Case>{{0, 1}, {-3, 1}, {7, 7}}) {
    TempDir dir;
    auto app = MustNew(TestConfig(dir, "sqlite-skeleton"));
    const std::string payload = R"({"name":"Pen","code":"P-1","price":  2.5})";
    auto dashboard = app->SaveOfflineRecord(record("items", "item-1", payload, c.given));
    ASSERT_TRUE(dashboard) << dashboard.error().message;
    auto queue = queueOf(*app);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].Operation, "upsert");
    EXPECT_EQ(queue[0].Version, c.want);
    // The double space survives, so the payload is stored as sent and never re-serialized.
    EXPECT_EQ(queue[0].PayloadJSON, payload);  // bytes unchanged
    // Stored payloads are read through the separate EntityPayloadSource interface, which the file
    // store must implement.
    auto* payloads = dynamic_cast<repository::EntityPayloadSource*>(app->Repository().get());
    ASSERT_TRUE(payloads);
    std::vector<std::string> types = {"items"};
    auto stored = payloads->EntityPayloads(types);
    ASSERT_TRUE(stored);
    ASSERT_EQ((*stored)["items"].size(), 1u);
    EXPECT_EQ((*stored)["items"][0].Version, c.want);
    EXPECT_EQ((*stored)["items"][0].PayloadJSON, payload);
    // The answer is computed after both writes.
    EXPECT_EQ(dashboard->PendingQueueCount, 1);
    EXPECT_EQ(dashboard->LocalData.Counts.Items, 1);
    EXPECT_EQ(dashboard->QueueEntityTypes, std::vector<std::string>{"items"});
  }
}

TEST(App, OfflineCommandsCheckTheirInputBeforeAnyStoreCall) {
  TempDir dir;
  auto repo = std::make_shared<FaultyRepository>();
  auto app = AppOver(repo, TestConfig(dir));
  struct Case {
    const char* name;
    OfflineRecordInput input;
    bool remove;
    std::string want;
  };
  // Identity fields are checked before the payload: the case with neither type nor payload gets
  // the identity message. Delete checks identity as well.
  const std::vector<Case> cases = {
      {"empty payload", record("sell", "u", ""), false, "payload must be valid JSON"},
      {"broken payload", record("sell", "u", "{abc"), false, "payload must be valid JSON"},
      {"no type and no payload", record("", "u", ""), false, "entity_type and entity_uuid are required"},
      {"no uuid", record("sell", "", "{}"), false, "entity_type and entity_uuid are required"},
      {"delete without uuid", record("sell", "", "{}"), true, "entity_type and entity_uuid are required"},
  };
  for (const auto& c : cases) {
    // The counter is reset per case, so a count of zero shows each rejection happened before any
    // store access.
    repo->calls = 0;
    auto r = c.remove ? app->DeleteOfflineRecord(c.input) : app->SaveOfflineRecord(c.input);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.want) << c.name;
    EXPECT_EQ(repo->calls, 0) << c.name;
  }
}

TEST(App, NullPayloadIsAValidPayload) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  // "null" parses as JSON, so it is accepted and queued verbatim.
  ASSERT_TRUE(app->SaveOfflineRecord(record("notes", "n1", "null")));
  auto queue = queueOf(*app);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].PayloadJSON, "null");
}

TEST(App, FailedSaveLeavesNeitherRecordNorQueueItemAndASecondSaveQueuesOnce) {
  TempDir dir;
  auto repo = std::make_shared<FaultyRepository>();
  auto app = AppOver(repo, TestConfig(dir));
  // With local writes failing, save and delete both return the store's own message. Delete gets
  // that far despite its empty payload because it never checks the payload.
  repo->fail_local_changes = true;
  for (bool remove : {false, true}) {
    auto r = remove ? app->DeleteOfflineRecord(record("items", "i1", ""))
                    : app->SaveOfflineRecord(record("items", "i1", R"({"name":"Pen"})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "injected failure");  // the store's error unchanged
  }
  // Read through the inner store: there is neither a record nor a queue item, so the record and
  // its queue item are written together or not at all.
  EXPECT_EQ(repo->inner->LoadAccountingSnapshot()->Counts.Items, 0);
  EXPECT_TRUE(repo->inner->ListQueueItems()->empty());

  repo->fail_local_changes = false;
  // After the failure is switched off, one save yields exactly one queue item; the failed attempts
  // left nothing behind.
  ASSERT_TRUE(app->SaveOfflineRecord(record("items", "i1", R"({"name":"Pen"})")));
  EXPECT_EQ(repo->inner->ListQueueItems()->size(), 1u);
  EXPECT_EQ(repo->inner->LoadAccountingSnapshot()->Counts.Items, 1);
}

TEST(App, DeleteOfflineRecordIgnoresThePayloadAndQueuesADelete) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  ASSERT_TRUE(app->SaveOfflineRecord(record("parties", "p1", R"({"name":"Ali"})", 2)));
  // Delete skips the unparsable payload and the version 0. The queued delete has an empty payload
  // and version 1, although the record was saved at version 2.
  auto r = app->DeleteOfflineRecord(record("parties", "p1", "{not json", 0));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->LocalData.Counts.Parties, 0);
  auto queue = queueOf(*app);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[1].Operation, "delete");
  EXPECT_EQ(queue[1].PayloadJSON, "");
  EXPECT_EQ(queue[1].Version, 1);
}

TEST(App, QueueLocalChangeQueuesAnyTextAndChecksItsInput) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  // Unlike SaveOfflineRecord, this accepts any operation text and an empty payload, and a version
  // of 0 becomes 1.
  auto summary = app->QueueLocalChange({"notes", "n1", "archive", "", 0});
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->PendingCount, 1);
  ASSERT_EQ(summary->Records.size(), 1u);
  EXPECT_EQ(summary->Records[0].EntityType, "notes");
  EXPECT_EQ(summary->Records[0].Operation, "archive");
  auto queue = queueOf(*app);
  EXPECT_EQ(queue[0].PayloadJSON, "");
  EXPECT_EQ(queue[0].Version, 1);

  struct Case {
    QueueLocalChangeRequest in;
    std::string want;
  };
  // All three identity fields are required; a non-empty payload must also parse as JSON.
  const std::string required = "entity_type, entity_uuid, and operation are required";
  for (const auto& c : std::vector<Case>{{{"", "u", "upsert", "{}", 1}, required},
                                         {{"sell", "", "upsert", "{}", 1}, required},
                                         {{"sell", "u", "", "{}", 1}, required},
                                         {{"sell", "u", "upsert", "{abc", 1}, "payload must be valid JSON"}}) {
    auto r = app->QueueLocalChange(c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
  }
  // None of the rejected requests reached the queue, which still holds its single item.
  EXPECT_EQ(queueOf(*app).size(), 1u);
}

TEST(App, CommandsWithoutTheirPartsFailWithTheirTexts) {
  TempDir dir;
  // AppParts{} gives a runtime with no repository, sync manager, worker or user store.
  App empty(TestConfig(dir), AppParts{});
  auto save = empty.SaveOfflineRecord(record("sell", "u", "{}"));
  auto remove = empty.DeleteOfflineRecord(record("sell", "u", "{}"));
  auto queue = empty.QueueLocalChange({"sell", "u", "upsert", "{}", 1});
  auto retry = empty.RetryQueueItems({{1}});
  auto drop = empty.DeleteQueueItems({{1}});
  auto tick = empty.RunSyncTick();
  auto restored = empty.NotifyConnectivityRestored();
  auto auth = empty.GetLocalAuthStatus();
  auto login = empty.LoginLocalUser({"admin", "x"});
  auto save_user = empty.SaveLocalUser({});
  auto delete_user = empty.DeleteLocalUser({});
  // Each command names the part it needs first: record commands report the runtime, queue changes
  // the sync manager, queue-item commands the repository.
  EXPECT_EQ(save.error().message, "app runtime is not initialized");
  EXPECT_EQ(remove.error().message, "app runtime is not initialized");
  EXPECT_EQ(queue.error().message, "sync manager is not initialized");
  EXPECT_EQ(retry.error().message, "app repository is not initialized");
  EXPECT_EQ(drop.error().message, "app repository is not initialized");
  // Sync commands return an outcome instead of an error: the missing worker appears both in Err
  // and as an "error" result with the same message.
  for (const auto* outcome : {&tick, &restored}) {
    ASSERT_TRUE(outcome->Err);
    EXPECT_EQ(outcome->Err->message, "sync worker is not initialized");
    EXPECT_EQ(outcome->Result.Status, "error");
    EXPECT_EQ(outcome->Result.Message, "sync worker is not initialized");
  }
  for (const auto* r : {&auth, &save_user, &delete_user}) EXPECT_EQ(r->error().message, "local auth store is not initialized");
  EXPECT_EQ(login.error().message, "local auth store is not initialized");

  // Status records of a runtime without parts are empty but well formed.
  auto panel = empty.StatusPanel();
  EXPECT_TRUE(panel.Queue.Entities.empty());
  EXPECT_EQ(panel.Queue.Health.State, "");
  EXPECT_TRUE(panel.Startup.ReadyForOffline);
  // With nothing to read, the score stays at its starting 100 with no deductions.
  EXPECT_EQ(empty.GetAccountingDashboardSnapshot().HealthScore, 100);
}

TEST(App, RetryQueueItemsResetsItemsAndClearsTheOfflineState) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  ASSERT_TRUE(app->QueueLocalChange({"sell", "u1", "upsert", "{}", 1}));
  auto id = queueOf(*app)[0].ID;
  // A status of the form "rejected|price" marks the item rejected, with the text after the bar as
  // its reason.
  ASSERT_TRUE(app->Repository()->UpdateQueueItemStatuses({{id, "rejected|price"}}));
  app->Connectivity()->MarkOffline("connection refused");

  // An empty list changes nothing: the queue still needs review and connectivity stays offline.
  auto untouched = app->RetryQueueItems({});
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->Queue.Health.State, "needs_review");
  EXPECT_EQ(app->Connectivity()->State(), "offline");

  // The listed item goes back to pending with RetryCount 1, and connectivity returns to idle.
  auto panel = app->RetryQueueItems({{id}});
  ASSERT_TRUE(panel) << panel.error().message;
  EXPECT_EQ(panel->Queue.PendingCount, 1);
  EXPECT_EQ(panel->Queue.Records[0].Status, "pending");
  EXPECT_EQ(panel->Queue.Records[0].RetryCount, 1);
  EXPECT_EQ(panel->Diagnostics.ConnectivityState, "idle");
  // RetryCount 1 is the failure still counted, which gives "retrying" instead of "needs_review".
  EXPECT_EQ(panel->Queue.Health.State, "retrying");  // one failure still counted
}

TEST(App, QueueStoreErrorsPassThroughUnchanged) {
  TempDir dir;
  auto repo = std::make_shared<FaultyRepository>();
  auto app = AppOver(repo, TestConfig(dir));
  repo->fail_reset = true;
  repo->fail_delete = true;
  auto retry = app->RetryQueueItems({{1}});
  auto drop = app->DeleteQueueItems({{1}});
  ASSERT_FALSE(retry);
  ASSERT_FALSE(drop);
  EXPECT_EQ(retry.error().message, "injected failure");
  EXPECT_EQ(drop.error().message, "injected failure");
  // An empty list succeeds even with the delete failure switched on, since it never reaches the
  // store.
  EXPECT_TRUE(app->DeleteQueueItems({}));  // an empty list makes no store write
}

TEST(App, DeleteQueueItemsDropsTheListedItems) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  for (const char* uuid : {"a", "b", "c"}) ASSERT_TRUE(app->QueueLocalChange({"sell", uuid, "upsert", "{}", 1}));
  auto queue = queueOf(*app);
  // The unknown ID 999 is skipped without an error; only "b" is left.
  auto panel = app->DeleteQueueItems({{queue[0].ID, queue[2].ID, 999}});
  ASSERT_TRUE(panel);
  ASSERT_EQ(panel->Queue.Records.size(), 1u);
  EXPECT_EQ(panel->Queue.Records[0].EntityUUID, "b");
  EXPECT_EQ(panel->Startup.PendingQueueCount, 1);
}

TEST(App, SyncTickAgainstAClosedPortReportsOfflineInsideTheResult) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  app->Start();
  ASSERT_TRUE(app->QueueLocalChange({"sell", "u1", "upsert", "{}", 1}));
  auto outcome = app->RunSyncTick();
  EXPECT_FALSE(outcome.Err);
  EXPECT_EQ(outcome.Result.Status, "offline");
  EXPECT_EQ(outcome.Result.PendingCount, 1);
  // The first failed contact opens a 30-second retry window at attempt 1.
  EXPECT_EQ(outcome.Result.NextRunAfter, "30s");
  EXPECT_EQ(outcome.Result.RetryAttempt, 1);
  // One event from the pass, one from the command: both "warn".
  auto diag = app->SyncManager()->DiagnosticsSnapshot();
  // The three events are the startup event, then one event from the pass and one from the command.
  ASSERT_EQ(diag.Events.size(), 3u);
  EXPECT_EQ(diag.Events[1].Level, "warn");
  EXPECT_EQ(diag.Events[2].Level, "warn");
  EXPECT_EQ(diag.Events[2].Message, outcome.Result.Message);

  auto panel = app->StatusPanel();
  EXPECT_EQ(panel.Queue.Health.State, "retrying");  // one failure, item younger than a minute
  EXPECT_FALSE(panel.Queue.Health.Stuck);
  EXPECT_EQ(panel.Diagnostics.ConnectivityState, "offline");
  EXPECT_EQ(panel.Queue.Health.RetryAfter, "30s");
  EXPECT_EQ(panel.Queue.Health.RetryAttempt, 1);

  // Inside the retry window the next pass is deferred.
  EXPECT_EQ(app->RunSyncTick().Result.Status, "deferred");

  // Restoring connectivity closes the retry window, sets connectivity to idle and records an
  // "idle" result that is still remote-ready.
  auto restored = app->NotifyConnectivityRestored();
  EXPECT_FALSE(restored.Err);
  EXPECT_EQ(restored.Result.Status, "idle");
  EXPECT_EQ(restored.Result.Message, "connectivity restored and retry window cleared");
  EXPECT_EQ(restored.Result.PendingCount, 1);
  EXPECT_TRUE(restored.Result.RemoteReady);
  EXPECT_EQ(app->Connectivity()->State(), "idle");
  EXPECT_EQ(app->SyncManager()->DiagnosticsSnapshot().LastResult.Status, "idle");
  // The window is closed: the next pass contacts the server again.
  auto again = app->RunSyncTick();
  EXPECT_EQ(again.Result.Status, "offline");
  // The attempt counter survives the restore, so the second failure is attempt 2 and the wait
  // doubles from 30s to 1m0s.
  EXPECT_EQ(again.Result.RetryAttempt, 2);
  EXPECT_EQ(again.Result.NextRunAfter, "1m0s");
}

TEST(App, ConnectivityRestoredKeepsTheErrorState) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  // Restoring only moves an offline state back to idle; an error state is kept.
  app->Connectivity()->MarkError("disk read failed");
  auto outcome = app->NotifyConnectivityRestored();
  EXPECT_FALSE(outcome.Err);
  EXPECT_EQ(app->Connectivity()->State(), "error");
}

TEST(App, UnsyncedChangesCountPendingAndRefusedItemsButNotSyncedOnes) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  ASSERT_EQ(app->UnsyncedChangeCount(), 0);
  for (const char* uuid : {"a", "b", "c", "d"}) ASSERT_TRUE(app->QueueLocalChange({"sell", uuid, "upsert", "{}", 1}));
  auto queue = queueOf(*app);
  // Of four queued items one is marked synced and one rejected: pending and rejected items count
  // as unsynced and synced ones do not, giving 3.
  ASSERT_TRUE(app->Repository()->MarkQueueItemsSynced(std::vector<int64_t>{queue[0].ID}));
  ASSERT_TRUE(app->Repository()->UpdateQueueItemStatuses({{queue[1].ID, "rejected|price"}}));
  EXPECT_EQ(app->UnsyncedChangeCount(), 3);
}

TEST(App, UnsyncedChangeCountPassesTheStoreErrorUp) {
  TempDir dir;
  auto repo = std::make_shared<FaultyRepository>();
  auto app = AppOver(repo, TestConfig(dir));
  repo->fail_list_queue = true;
  auto count = app->UnsyncedChangeCount();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message, "injected failure");
}

TEST(App, DashboardCarriesEachRecordsLatestQueueState) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  ASSERT_TRUE(app->SaveOfflineRecord({"items", "i1", R"({"name":"Tea"})", 1}));
  ASSERT_TRUE(app->SaveOfflineRecord({"parties", "p1", R"({"name":"Ali"})", 1}));
  auto queue = queueOf(*app);
  // The second item becomes rejected with reason "name taken"; the pending item has an empty
  // reason.
  ASSERT_TRUE(app->Repository()->UpdateQueueItemStatuses({{queue[1].ID, "rejected|name taken"}}));
  const std::vector<repository::EntitySyncState> want = {{"i1", "pending", ""}, {"p1", "rejected", "name taken"}};
  EXPECT_EQ(app->GetAccountingDashboardSnapshot().SyncStates, want);
  // The encoded answer of the next save carries the same list.
  auto saved = app->SaveOfflineRecordAnswer({"items", "i2", R"({"name":"Salt"})", 1});
  ASSERT_TRUE(saved) << saved.error().message;
  auto body = nlohmann::json::parse((*saved)->Body);
  // States are encoded as arrays in queue order, with an empty reason left out; i2 is already
  // there because the save's answer is built after its own write.
  EXPECT_EQ(body["sync_states"],
            nlohmann::json::parse(R"([["i1","pending"],["p1","rejected","name taken"],["i2","pending"]])"));
}

TEST(App, DashboardScoresPendingItemsAndEvents) {
  struct Case {
    int pending;
    int events;  // recorded results besides none
    int64_t score;
    std::string state;
  };
  // In the first three rows the score falls seven points per pending item and per event, e.g. 100
  // - 2*7 - 1*7 = 79. The nine-item row pins 42, so the pending deduction is not linear that far.
  for (const auto& c : std::vector<Case>{{0, 1, 93, "خوب"},
                                         {2, 1, 79, "متوسط"},
                                         {5, 1, 58, "نیازمند رسیدگی"},
                                         {9, 0, 42, "نیازمند رسیدگی"}}) {
    TempDir dir;
    auto app = MustNew(TestConfig(dir));
    // Each Start records one result, and so one diagnostics event.
    for (int i = 0; i < c.events; ++i) app->Start();
    for (int i = 0; i < c.pending; ++i) {
      ASSERT_TRUE(app->QueueLocalChange({"sell", "u" + std::to_string(i), "upsert", "{}", 1}));
    }
    auto d = app->GetAccountingDashboardSnapshot();
    EXPECT_EQ(d.HealthScore, c.score) << c.pending << "+" << c.events;
    EXPECT_EQ(d.HealthState, c.state);
    EXPECT_EQ(d.PendingQueueCount, c.pending);
    EXPECT_EQ(d.DiagnosticsCount, c.events);
  }
}

TEST(App, DashboardListsQueuedTypesThenDiagnosticsThenSync) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  // Three starts give three events; with three pending the score is 100 - 21 - 21 = 58.
  for (int i = 0; i < 3; ++i) app->Start();
  ASSERT_TRUE(app->QueueLocalChange({"sell", "s1", "upsert", "{}", 1}));
  ASSERT_TRUE(app->QueueLocalChange({"sell", "s2", "upsert", "{}", 1}));
  ASSERT_TRUE(app->QueueLocalChange({"items", "i1", "upsert", "{}", 1}));
  auto d = app->GetAccountingDashboardSnapshot();
  // Queued types appear in order of first appearance, each only once; the attention titles list
  // them, then "diagnostics", then "sync".
  EXPECT_EQ(d.QueueEntityTypes, (std::vector<std::string>{"sell", "items"}));
  EXPECT_EQ(d.TopAttentionTitles, (std::vector<std::string>{"sell", "items", "diagnostics", "sync"}));
  EXPECT_EQ(d.LastSyncStatus, "startup");
  EXPECT_EQ(d.HealthScore, 58);

  // Rejected items are listed but are not pending, so they cost nothing.
  auto queue = queueOf(*app);
  // The third item, the only "items" entry, becomes rejected.
  ASSERT_TRUE(app->Repository()->UpdateQueueItemStatuses({{queue[2].ID, "rejected|bad"}}));
  d = app->GetAccountingDashboardSnapshot();
  EXPECT_EQ(d.QueueEntityTypes, (std::vector<std::string>{"sell", "items"}));
  EXPECT_EQ(d.PendingQueueCount, 2);
  // The rejected "items" entry keeps its type in the list but leaves the pending count, so 100 -
  // 2*7 - 3*7 = 65.
  EXPECT_EQ(d.HealthScore, 65);
}

TEST(App, DashboardOfAFreshStartWithoutTokenAsksForSync) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  app->Start();
  auto d = app->GetAccountingDashboardSnapshot();
  EXPECT_EQ(d.HealthScore, 93);
  // With nothing queued, only the diagnostics and sync titles remain; 93 is the single startup
  // event's deduction.
  EXPECT_EQ(d.TopAttentionTitles, (std::vector<std::string>{"diagnostics", "sync"}));
  EXPECT_TRUE(d.QueueEntityTypes.empty());
  EXPECT_EQ(d.RepositoryMode, "memory");
  EXPECT_TRUE(d.ReadyForOffline);
}

TEST(App, StatusCallsReadEachStorePartOnce) {
  TempDir dir;
  auto repo = std::make_shared<FaultyRepository>();
  auto app = AppOver(repo, TestConfig(dir));
  // Reset after construction so that only the status call's own store calls are counted.
  repo->calls = 0;
  (void)app->GetAccountingDashboardSnapshot();
  // cursor, snapshot, pending list, device token, whole queue
  EXPECT_EQ(repo->calls, 5);
  repo->calls = 0;
  (void)app->GetDiagnosticsBundle();
  EXPECT_EQ(repo->calls, 5);
  // A save: one write of the record with its queue item, and one
  // dashboard's reads; a batch the same.
  repo->calls = 0;
  ASSERT_TRUE(app->SaveOfflineRecord({"items", "i1", "{}", 1}));
  // Six is one combined write of the record and its queue item plus the dashboard's five reads.
  EXPECT_EQ(repo->calls, 6);
  repo->calls = 0;
  // The batch holds an upsert with an empty operation and a delete. Both are written in one store
  // call, so the total is also six.
  ASSERT_TRUE(app->SaveOfflineBatch({{{"items", "i2", "", "{}", 1}, {"items", "i1", "delete", "", 1}}}));
  EXPECT_EQ(repo->calls, 6);
}

TEST(App, StatusRecordsToleratesFailedStoreReads) {
  TempDir dir;
  auto repo = std::make_shared<FaultyRepository>();
  auto app = AppOver(repo, TestConfig(dir));
  ASSERT_TRUE(app->QueueLocalChange({"sell", "u1", "upsert", "{}", 1}));
  ASSERT_TRUE(repo->inner->SaveDeviceToken("tok"));

  // The pending count and token reads fail: those fields fall back to zero and false while the
  // rest of the panel is still built.
  repo->fail_pending = true;
  repo->fail_token = true;
  auto panel = app->StatusPanel();
  EXPECT_EQ(panel.Startup.PendingQueueCount, 0);
  EXPECT_FALSE(panel.Startup.DeviceTokenLoaded);
  EXPECT_EQ(panel.Queue.PendingCount, 0);
  EXPECT_EQ(panel.Queue.Records.size(), 1u);  // the rest is still filled

  // When the queue list fails, QueueSummary returns a default-built summary instead of an error.
  repo->fail_list_queue = true;
  auto summary = app->QueueSummary();
  EXPECT_EQ(summary, app::QueueSummary{});
}

TEST(App, RuntimePathsReportStoreAndResolvedFiles) {
  TempDir dir;
  auto memory = MustNew(TestConfig(dir));
  // The memory store has no storage path, so the field is empty.
  EXPECT_EQ(memory->runtimePaths().RepositoryStoragePath, "");

  TempDir other;
  auto cfg = TestConfig(other, "sqlite-skeleton");
  // A LogFile of only spaces counts as unset; the default is placed under the application data
  // directory.
  cfg.LogFile = "   ";
  auto file = MustNew(cfg);
  auto p = file->runtimePaths();
  EXPECT_EQ(p.RepositoryStoragePath, cfg.SQLiteDatabase);
  EXPECT_EQ(p.LogFile, other.path() + "/logs/qov-desktop.log");
  EXPECT_EQ(p.AppDataDir, other.path());
  EXPECT_EQ(p.WorkingDirectory, std::filesystem::current_path().string());
}

TEST(App, RelativeDatabasePathIsShownAsConfiguredAndAbsolute) {
  TempDir dir;
  auto old = std::filesystem::current_path();
  // The working directory changes only around New and around runtimePaths, and is restored before
  // each assertion, so a failing assertion never leaves the process inside the temporary
  // directory.
  std::filesystem::current_path(dir.path());
  auto cfg = TestConfig(dir, "sqlite-skeleton");
  cfg.SQLiteDatabase = "desktop.sqlite";
  auto app = New(cfg, FastOptions());
  std::filesystem::current_path(old);
  ASSERT_TRUE(app) << app.error().message;
  std::filesystem::current_path(dir.path());
  auto p = (*app)->runtimePaths();
  std::filesystem::current_path(old);
  EXPECT_EQ(p.SQLiteDatabase, "desktop.sqlite");
  // The configured relative form is kept as given, while the absolute form and the storage path
  // are resolved against the directory in force at these calls.
  EXPECT_EQ(p.SQLiteDatabaseAbs, dir.path() + "/desktop.sqlite");
  EXPECT_EQ(p.RepositoryStoragePath, dir.path() + "/desktop.sqlite");
  // The users file was created beside the relative database path, in the temporary directory.
  EXPECT_TRUE(std::filesystem::exists(dir.file("desktop.sqlite.users.json")));
}

TEST(App, SupportFallsBackToTheLastResultMessage) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  app->Start();
  const std::string startup_message = app->SyncManager()->DiagnosticsSnapshot().LastResult.Message;
  // With nothing pending and no error, the recommended action is the ready-state text.
  EXPECT_EQ(app->supportSnapshot().RecommendedAction, "وضعیت هسته پایدار است و برای استفاده روزمره آماده است.");

  ASSERT_TRUE(app->QueueLocalChange({"sell", "a", "upsert", "{}", 1}));
  ASSERT_TRUE(app->QueueLocalChange({"sell", "b", "upsert", "{}", 1}));
  auto s = app->supportSnapshot();
  // With no connectivity error, the last result's message, here the startup message, stands in as
  // both the raw and the friendly error.
  EXPECT_EQ(s.LastSyncError, startup_message);
  EXPECT_EQ(s.LastSyncErrorFriendly, startup_message);
  EXPECT_EQ(s.RecommendedAction, "اتصال به سرور و tenant را بررسی کن، سپس یک sync دستی بزن.");
  // Given an empty error with items pending, the queue text is chosen; the snapshot above passes a
  // non-empty error and so gets the connection text.
  EXPECT_EQ(app->recommendedSupportAction(""), "برای خالی شدن صف، یک sync دستی اجرا کن.");

  // The offline reason is trimmed, and a refused connection maps to its own friendly text.
  app->Connectivity()->MarkOffline("  dial tcp: connection refused  ");
  s = app->supportSnapshot();
  EXPECT_EQ(s.LastSyncError, "dial tcp: connection refused");
  EXPECT_EQ(s.LastSyncErrorFriendly, "سرور در دسترس نیست؛ داده ها محلی مانده اند و بعداً باید دوباره sync شوند.");

  auto snapshot = app->RuntimeSnapshot();
  // RuntimeSnapshot embeds the same support record as supportSnapshot, alongside startup and
  // diagnostics data.
  EXPECT_EQ(snapshot.Support, s);
  EXPECT_EQ(snapshot.Startup.PendingQueueCount, 2);
  EXPECT_EQ(snapshot.Diagnostics.ConnectivityState, "offline");
}

TEST(App, DiagnosticsBundleBlanksTheDeviceTokenAndCarriesTheLocalOffset) {
  TempDir dir;
  DiagnosticsBundle b;
  std::unique_ptr<App> app;
  {
    // TZ is set and tzset called so local-time conversion uses this zone; it is restored at the
    // end of the block, and the tzset below reloads the restored zone.
    ScopedEnv tz("TZ", "Asia/Tehran");
    tzset();
    auto cfg = TestConfig(dir);
    cfg.DeviceToken = "secret-device-token";
    app = MustNew(cfg);
    app->Start();
    b = app->GetDiagnosticsBundle();
  }
  tzset();
  // GeneratedAt is local time with its numeric UTC offset, expected here as +03:30.
  EXPECT_TRUE(std::regex_match(b.GeneratedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+03:30)")))
      << b.GeneratedAt;
  // The bundle blanks the token in both embedded records but keeps DeviceTokenLoaded true, so its
  // JSON never contains the token.
  EXPECT_EQ(b.RuntimeSnapshot.Startup.DeviceToken, "");
  EXPECT_EQ(b.StatusPanel.Startup.DeviceToken, "");
  EXPECT_TRUE(b.RuntimeSnapshot.Startup.DeviceTokenLoaded);
  EXPECT_TRUE(b.StatusPanel.Startup.DeviceTokenLoaded);
  // 93 is the single startup event's deduction; nothing is pending.
  EXPECT_EQ(b.AccountingDashboard.HealthScore, 93);
  EXPECT_EQ(b.Paths, app->runtimePaths());
  nlohmann::ordered_json j = b;
  EXPECT_EQ(j.dump().find("secret-device-token"), std::string::npos);
  // The ordinary status records still carry it for the interface.
  EXPECT_EQ(app->StatusPanel().Startup.DeviceToken, "secret-device-token");
}

TEST(App, LocalUsersBootstrapLoginSaveAndDelete) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  auto status = app->GetLocalAuthStatus();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->DefaultAdminUsername, "admin");
  EXPECT_EQ(status->StoragePath, dir.file("desktop.sqlite.users.json"));
  // Twenty permission keys run from "dashboard" to "others", and the bootstrapped admin holds all
  // of them.
  ASSERT_EQ(status->PermissionKeys.size(), 20u);
  EXPECT_EQ(status->PermissionKeys.front(), "dashboard");
  EXPECT_EQ(status->PermissionKeys.back(), "others");
  ASSERT_EQ(status->Users.size(), 1u);
  EXPECT_EQ(status->Users[0].Username, "admin");
  EXPECT_EQ(status->Users[0].DisplayName, "مدیر آفلاین");
  EXPECT_TRUE(status->Users[0].IsAdmin);
  EXPECT_EQ(status->Users[0].Permissions.size(), 20u);

  // The username is trimmed and case-folded before matching, but the password is compared exactly,
  // so a leading space fails; every kind of failure returns the same message.
  auto login = app->LoginLocalUser({"  Admin ", kAdminPassword});
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ(login->ID, status->Users[0].ID);
  for (const LocalAuthLoginInput& bad : {LocalAuthLoginInput{"admin", "wrong"},
                                         LocalAuthLoginInput{"admin", std::string(" ") + kAdminPassword},
                                         LocalAuthLoginInput{"nobody", kAdminPassword}}) {
    auto r = app->LoginLocalUser(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "نام کاربری یا رمز عبور اشتباه است");
  }

  // A new non-admin user with no permissions given gets the defaults, "dashboard" on and "sales"
  // off, and the username is stored lower-cased.
  auto saved = app->SaveLocalUser({0, "Sara", "", "pw-1", false, std::nullopt});
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_EQ(saved->Users.size(), 2u);
  const auto& sara = saved->Users[1];
  EXPECT_EQ(sara.Username, "sara");
  EXPECT_TRUE(sara.Permissions.at("dashboard"));
  EXPECT_FALSE(sara.Permissions.at("sales"));
  EXPECT_EQ(sara.Permissions.size(), 20u);
  ASSERT_TRUE(app->LoginLocalUser({"sara", "pw-1"}));

  // The duplicate check ignores case, so "SARA" collides with "sara".
  auto taken = app->SaveLocalUser({0, "SARA", "", "pw-2", false, std::nullopt});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "این نام کاربری قبلاً ثبت شده است");

  // The only admin cannot be deleted, and the store keeps it.
  auto last_admin = app->DeleteLocalUser({status->Users[0].ID});
  ASSERT_FALSE(last_admin);
  EXPECT_EQ(last_admin.error().message, "آخرین مدیر آفلاین را نمیتوان حذف یا غیرفعال کرد");

  auto removed = app->DeleteLocalUser({sara.ID});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->Users.size(), 1u);
  // A second delete of the same ID returns the not-found message instead of succeeding silently.
  auto missing = app->DeleteLocalUser({sara.ID});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "کاربر آفلاین پیدا نشد");
}

}  // namespace
}  // namespace qov::app
