// Many commands, status reads and sync passes on one App at once: no change
// may be lost and every queue item must be accounted for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "runtime/app/app.h"
#include "runtime/app/app_test_support.h"
#include "runtime/app/bindings.h"
#include "runtime/app/record_json.h"
#include "runtime/repository/file_store.h"

namespace qov::app {
namespace {

using namespace qov::app::testing;
using qov::testing::TempDir;

constexpr int kWriters = 3;
constexpr int kRecordsPerWriter = 30;
constexpr int kQueueOps = 30;
constexpr int kUsers = 4;

TEST(AppConcurrency, ParallelCommandsLoseNoChangeAndAccountForEveryQueueItem) {
  TempDir dir;
  auto cfg = TestConfig(dir, "sqlite-skeleton");
  auto app = MustNew(cfg);
  app->Start();
  Bindings bindings(app.get());

  std::atomic<bool> writers_done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;

  // Writers save records and delete every third one again, half of them
  // through the bound object.
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRecordsPerWriter; ++i) {
        std::string uuid = "w" + std::to_string(w) + "-r" + std::to_string(i);
        std::string payload = R"({"name":")" + uuid + R"(","price":")" + std::to_string(i) + R"("})";
        bool ok = (i % 2 == 0) ? bool(app->SaveOfflineRecord({"items", uuid, payload, 1}))
                               : bool(bindings.SaveOfflineRecord(R"({"entity_type":"items","entity_uuid":")" + uuid +
                                                                 R"(","payload":)" + payload + "}"));
        if (!ok) ++failures;
        if (i % 3 == 2 && !app->DeleteOfflineRecord({"items", uuid, "", 2})) ++failures;
      }
    });
  }

  // A queue worker: queues raw changes, drops every fourth one it queued and
  // retries the others.
  std::atomic<int> dropped{0};
  threads.emplace_back([&] {
    for (int i = 0; i < kQueueOps; ++i) {
      std::string uuid = "q-" + std::to_string(i);
      if (!app->QueueLocalChange({"notes", uuid, "archive", "", 1})) ++failures;
      if (i % 4 != 3) continue;
      auto items = app->Repository()->ListQueueItems();
      if (!items) {
        ++failures;
        continue;
      }
      std::vector<int64_t> drop, retry;
      for (const auto& item : *items) {
        if (item.EntityUUID == uuid) drop.push_back(item.ID);
        else if (item.EntityType == "notes") retry.push_back(item.ID);
      }
      if (!app->DeleteQueueItems({drop})) ++failures;
      dropped += static_cast<int>(drop.size());
      if (!app->RetryQueueItems({retry})) ++failures;
    }
  });

  // Local users saved at the same time.
  threads.emplace_back([&] {
    for (int i = 0; i < kUsers; ++i) {
      if (!app->SaveLocalUser({0, "user" + std::to_string(i), "", "pw", false, std::nullopt})) ++failures;
    }
  });

  // Readers and sync passes run until the writers are done.
  std::atomic<int> reads{0}, ticks{0};
  threads.emplace_back([&] {
    while (!writers_done) {
      auto panel = app->StatusPanel();
      auto dashboard = app->GetAccountingDashboardSnapshot();
      auto bundle = app->GetDiagnosticsBundle();
      auto encoded = EncodeRecord(bundle);
      if (encoded.empty() || panel.Queue.Health.State.empty() || dashboard.HealthScore < 42) ++failures;
      if (!bindings.RuntimeSnapshot()) ++failures;
      ++reads;
    }
  });
  threads.emplace_back([&] {
    while (!writers_done) {
      auto tick = app->RunSyncTick();
      if (tick.Err || (tick.Result.Status != "offline" && tick.Result.Status != "deferred")) ++failures;
      if (ticks % 3 == 0) app->NotifyConnectivityRestored();
      ++ticks;
    }
  });

  const size_t background = 2;
  for (size_t i = 0; i + background < threads.size(); ++i) threads[i].join();
  writers_done = true;
  for (size_t i = threads.size() - background; i < threads.size(); ++i) threads[i].join();

  EXPECT_EQ(failures, 0);
  EXPECT_GT(reads, 0);
  EXPECT_GT(ticks, 0);

  // Every record that was saved and not deleted is stored.
  std::set<std::string> want_records;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kRecordsPerWriter; ++i) {
      if (i % 3 != 2) want_records.insert("w" + std::to_string(w) + "-r" + std::to_string(i));
    }
  }
  auto* payloads = dynamic_cast<repository::EntityPayloadSource*>(app->Repository().get());
  ASSERT_TRUE(payloads);
  std::vector<std::string> types = {"items"};
  auto stored = payloads->EntityPayloads(types);
  ASSERT_TRUE(stored);
  std::set<std::string> got_records;
  for (const auto& r : (*stored)["items"]) got_records.insert(r.EntityUUID);
  EXPECT_EQ(got_records, want_records);

  // Every queued change is there exactly once, minus the dropped ones.
  const int deletes = kWriters * (kRecordsPerWriter / 3);
  const int want_items = kWriters * kRecordsPerWriter + deletes + kQueueOps - dropped;
  auto queue = app->Repository()->ListQueueItems();
  ASSERT_TRUE(queue);
  EXPECT_EQ(static_cast<int>(queue->size()), want_items);
  std::map<std::string, int> per_op;
  std::set<int64_t> ids;
  for (const auto& item : *queue) {
    ++per_op[item.EntityType + "/" + item.Operation];
    ids.insert(item.ID);
  }
  EXPECT_EQ(ids.size(), queue->size());  // identifiers are unique
  EXPECT_EQ(per_op["items/upsert"], kWriters * kRecordsPerWriter);
  EXPECT_EQ(per_op["items/delete"], deletes);
  EXPECT_EQ(per_op["notes/archive"], kQueueOps - dropped);
  auto pending = app->Repository()->ListPendingQueue();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->size(), queue->size());  // nothing was synced or rejected

  auto users = app->GetLocalAuthStatus();
  ASSERT_TRUE(users);
  EXPECT_EQ(users->Users.size(), 1u + kUsers);

  // What the store holds in memory also reached its state file.
  app.reset();
  auto reopened = repository::NewSQLiteRepository(cfg.SQLiteDatabase);
  ASSERT_TRUE(reopened) << reopened.error().message;
  auto disk_queue = (*reopened)->ListQueueItems();
  ASSERT_TRUE(disk_queue);
  EXPECT_EQ(*disk_queue, *queue);
}

}  // namespace
}  // namespace qov::app
