// The worker against the development sync server and the real stores.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/repository/file_store.h"
#include "runtime/repository/memory_store.h"
#include "runtime/sync/worker.h"
#include "testsupport/testsupport.h"
#include "tools/devsync/devsync_server.h"

namespace qov::sync {
namespace {

using namespace std::chrono_literals;
using devsync::DevSyncServer;
using devsync::Fault;
using devsync::Route;
using repository::QueueItem;

// A development sync server, the store under test, and a worker pushing and pulling through a
// curl-backed client at the server's base URL.
struct Rig {
  DevSyncServer server;
  std::shared_ptr<repository::LocalRepository> repo;
  std::shared_ptr<ConnectivityMonitor> monitor = std::make_shared<ConnectivityMonitor>();
  std::shared_ptr<Diagnostics> log = std::make_shared<Diagnostics>(100);
  std::shared_ptr<Client> client;
  std::unique_ptr<Worker> worker;

  // Constructors cannot ASSERT, so a failed server start is only recorded and the test goes on.
  // The token defaults to empty.
  explicit Rig(std::shared_ptr<repository::LocalRepository> store, std::string token = "") : repo(std::move(store)) {
    auto port = server.Start();
    EXPECT_TRUE(port) << (port ? "" : port.error().message);
    client = std::make_shared<Client>(server.BaseURL(), "acme", "device-1", NewCurlTransport(), 5s);
    client->SetDeviceToken(std::move(token));
    worker = std::make_unique<Worker>(repo, monitor, log, client, 300s);
  }

  // Saves a queue item at version 1. The ASSERT inside this void helper ends only the helper, not
  // the calling test.
  void queue(const std::string& type, const std::string& uuid, const std::string& op, const std::string& payload) {
    QueueItem item;
    item.EntityType = type;
    item.EntityUUID = uuid;
    item.Operation = op;
    item.PayloadJSON = payload;
    item.Version = 1;
    ASSERT_TRUE(repo->SaveQueueItem(item));
  }
  size_t pending() { return repo->ListPendingQueue().value().size(); }
};

// The same temp directory and file name let a second store reopen the first one's data.
std::unique_ptr<repository::SQLiteRepository> openFileStore(const testing::TempDir& dir) {
  auto store = repository::NewSQLiteRepository(dir.file("desktop.sqlite"));
  EXPECT_TRUE(store) << (store ? "" : store.error().message);
  return std::move(*store);
}

// Maps each stored record of one entity type from UUID to payload. It returns an empty map if
// reading fails.
std::map<std::string, std::string> payloadsOf(repository::SQLiteRepository& store, const std::string& type) {
  std::vector<std::string> types = {type};
  std::map<std::string, std::string> out;
  auto payloads = store.EntityPayloads(types);
  EXPECT_TRUE(payloads);
  if (!payloads) return out;
  for (const auto& record : (*payloads)[type]) out[record.EntityUUID] = record.PayloadJSON;
  return out;
}

// 451 changes at the default page limit of 200 take three bootstrap requests (200, 200, 51). The
// later delete of item-7 leaves 449 items.
TEST(SyncWorkerWithServer, BootstrapsManyPagesIntoTheFileStoreThenPulls) {
  testing::TempDir dir;
  std::shared_ptr<repository::SQLiteRepository> store = openFileStore(dir);
  Rig s(store);
  for (int i = 0; i < 450; ++i) {
    ASSERT_TRUE(s.server.AddChange("items", "item-" + std::to_string(i), "upsert",
                                   R"({"name":"Item )" + std::to_string(i) + R"(","price":)" + std::to_string(i) + "}",
                                   1));
  }
  ASSERT_TRUE(s.server.AddChange("items", "item-7", "delete", "", 2));

  WorkerResult first = s.worker->Tick();
  ASSERT_EQ(first.Status, "ok") << first.Message;
  EXPECT_EQ(first.Message, "sync worker bootstrap completed");
  EXPECT_EQ(s.server.RequestCount(Route::Bootstrap), 3u);
  EXPECT_EQ(s.server.RequestCount(Route::Push), 0u);
  auto items = payloadsOf(*store, "items");
  EXPECT_EQ(items.size(), 449u);
  EXPECT_FALSE(items.contains("item-7"));
  EXPECT_EQ(items["item-12"], R"({"name":"Item 12","price":12})");
  EXPECT_EQ(store->LoadCursor("pull").value(), s.server.HeadCursor());

  // The second tick both pushes s-1 and pulls p-1. PendingCount 1 reports the queue before the
  // push.
  ASSERT_TRUE(s.server.AddChange("parties", "p-1", "upsert", R"({"name":"Sara"})", 1));
  s.queue("sell", "s-1", "upsert", R"({"number":"100","total":"5000"})");
  WorkerResult second = s.worker->Tick();
  ASSERT_EQ(second.Status, "ok") << second.Message;
  EXPECT_EQ(second.Message, "sync worker tick completed");
  EXPECT_EQ(second.PendingCount, 1);
  EXPECT_EQ(s.pending(), 0u);
  EXPECT_EQ(payloadsOf(*store, "parties")["p-1"], R"({"name":"Sara"})");
  auto record = s.server.Record("sell", "s-1");
  ASSERT_TRUE(record);
  EXPECT_EQ(nlohmann::json::parse(record->PayloadJSON), nlohmann::json::parse(R"({"number":"100","total":"5000"})"));
  EXPECT_EQ(store->LoadCursor("pull").value(), s.server.HeadCursor());

  // The cursor survives a restart: a new store over the same file pulls on.
  store.reset();
  s.repo.reset();
  s.worker.reset();
  std::shared_ptr<repository::SQLiteRepository> reopened = openFileStore(dir);
  EXPECT_EQ(reopened->LoadCursor("pull").value(), s.server.HeadCursor());
  Worker after_restart(reopened, s.monitor, s.log, s.client, 300s);
  EXPECT_EQ(after_restart.Tick().Message, "sync worker tick completed");
}

// Keeps only push-route requests, in the order the server recorded them.
std::vector<devsync::RequestRecord> pushesTo(const DevSyncServer& server) {
  std::vector<devsync::RequestRecord> out;
  for (const auto& r : server.Requests())
    if (r.route == Route::Push) out.push_back(r);
  return out;
}

TEST(SyncWorkerWithServer, LostPushAnswerIsResentWithTheSameKeyBeforeNewerChanges) {
  Rig s(std::make_shared<repository::MemoryRepository>());
  // Bootstraps the empty server first, so the following ticks push and then pull.
  ASSERT_EQ(s.worker->Tick().Status, "ok");  // bootstrap of the empty server
  s.queue("items", "a1", "upsert", R"({"name":"Tea"})");
  s.queue("parties", "a2", "upsert", R"({"name":"Ali"})");
  // The server applies the next push but drops its answer. The client sees a push whose outcome is
  // unknown.
  s.server.InjectFault(Route::Push, Fault::DropAfterApply());

  WorkerResult lost = s.worker->Tick();
  EXPECT_EQ(lost.Status, "offline");
  EXPECT_FALSE(lost.LastPush);
  EXPECT_EQ(s.pending(), 2u) << "without an answer nothing is marked";
  ASSERT_TRUE(s.server.Record("items", "a1"));
  EXPECT_EQ(s.server.Record("items", "a1")->PushApplied, 1);

  // A change queued after the lost answer must not alter the resent batch.
  s.queue("sell", "b1", "upsert", R"({"number":"7"})");
  s.worker->NotifyConnectivityRestored();
  WorkerResult retried = s.worker->Tick();
  ASSERT_EQ(retried.Status, "ok") << retried.Message;
  EXPECT_EQ(s.pending(), 0u);
  ASSERT_TRUE(retried.LastPush);
  // Accepted counts the replayed answer for a1 and a2 plus b1's request: 3.
  EXPECT_EQ(retried.LastPush->Accepted, 3);

  auto pushes = pushesTo(s.server);
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0].Headers["idempotency-key"], pushes[1].Headers["idempotency-key"]);
  EXPECT_EQ(pushes[0].Body, pushes[1].Body);
  // The server answers the resend from its idempotency record (Replayed) instead of applying it
  // again.
  EXPECT_TRUE(pushes[1].Replayed);
  EXPECT_FALSE(pushes[2].Replayed);
  EXPECT_NE(pushes[2].Headers["idempotency-key"], pushes[0].Headers["idempotency-key"]);
  for (const auto& [type, uuid] : std::vector<std::pair<std::string, std::string>>{
           {"items", "a1"}, {"parties", "a2"}, {"sell", "b1"}}) {
    ASSERT_TRUE(s.server.Record(type, uuid)) << uuid;
    EXPECT_EQ(s.server.Record(type, uuid)->PushApplied, 1) << uuid << " applied once";
  }
  EXPECT_EQ(s.server.PushedChanges().size(), 3u);
}

// 1202 items: 1200 new records plus two later changes of i7. The first push takes the original i7.
TEST(SyncWorkerWithServer, LargeQueueGoesOutInPushesOf500WithOneChangePerRecord) {
  Rig s(std::make_shared<repository::MemoryRepository>());
  ASSERT_EQ(s.worker->Tick().Status, "ok");
  for (int i = 0; i < 1200; ++i) s.queue("items", "i" + std::to_string(i), "upsert", R"({"name":"x"})");
  // A second and third change of one record, the second with a stale version.
  s.queue("items", "i7", "upsert", R"({"name":"newer"})");
  // A third change of i7 with version 0, below the version the server holds.
  s.repo->SaveQueueItem([] {
    QueueItem stale;
    stale.EntityType = "items";
    stale.EntityUUID = "i7";
    stale.Operation = "upsert";
    stale.PayloadJSON = R"({"name":"stale"})";
    stale.Version = 0;
    return stale;
  }()).value();
  // Forgets the bootstrap request, so only this tick's pushes are counted.
  s.server.ClearRequests();

  WorkerResult r = s.worker->Tick();
  ASSERT_EQ(r.Status, "ok") << r.Message;
  EXPECT_EQ(r.PendingCount, 1202);
  auto pushes = pushesTo(s.server);
  std::vector<size_t> sizes;
  for (const auto& p : pushes) {
    auto changes = nlohmann::json::parse(p.Body)["changes"];
    sizes.push_back(changes.size());
    std::set<std::string> records;
    for (const auto& c : changes) records.insert(c["entity_type"].get<std::string>() + ":" + c["entity_uuid"].get<std::string>());
    EXPECT_EQ(records.size(), changes.size()) << "one change per record in a push";
  }
  // 500 + 500 + 200 originals. The newer i7 joins the third request once the original i7 has its
  // verdict, making 201. The stale one waits and goes alone.
  EXPECT_EQ(sizes, (std::vector<size_t>{500, 500, 201, 1}));
  EXPECT_EQ(s.server.Record("items", "i7")->PayloadJSON, R"({"name":"newer"})");
  // Each change has its own verdict: the stale one alone is a conflict.
  auto left = s.repo->ListQueueItems().value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].PayloadJSON, R"({"name":"stale"})");
  // The conflict's reason comes from the server. A conflicted item no longer counts as pending.
  EXPECT_EQ(left[0].Status, "conflict|version mismatch: server has version 1");
  EXPECT_EQ(s.pending(), 0u);
}

// A required tenant and token that match give "ok". A wrong token ends "offline" with the 401
// prefix, and the message never echoes the token.
TEST(SyncWorkerWithServer, SendsTenantAndTokenTheServerRequires) {
  {
    Rig s(std::make_shared<repository::MemoryRepository>(), "good-token");
    s.server.RequireTenant("acme");
    s.server.RequireDeviceToken("good-token");
    EXPECT_EQ(s.worker->Tick().Status, "ok");
  }
  {
    Rig s(std::make_shared<repository::MemoryRepository>(), "stale-token");
    s.server.RequireDeviceToken("good-token");
    WorkerResult r = s.worker->Tick();
    EXPECT_EQ(r.Status, "offline");
    EXPECT_TRUE(r.Message.starts_with("remote request failed with status 401: ")) << r.Message;
    EXPECT_EQ(r.Message.find("stale-token"), std::string::npos) << r.Message;
  }
}

// Bootstrap leaves the cursor at 1. A pull fault ends the tick after the push, so the queue is
// empty in every case, while the cursor stays at 1 unless the tick is "ok".
TEST(SyncWorkerWithServer, ServerFaultsEndTheTickAsTheirCauseSays) {
  struct Case {
    Route route;
    Fault fault;
    std::string want_status;
    std::string want_message_part;
  };
  std::vector<Case> cases = {
      {Route::Pull, Fault::StuckPage(), "offline", "sync server returned a page that does not advance the cursor"},
      {Route::Pull, Fault::MalformedJson(), "offline", "parse error"},
      {Route::Pull, Fault::ErrorStatus(503, "maintenance"), "offline",
       "remote request failed with status 503: maintenance"},
      {Route::Pull, Fault::Redirect(), "ok", "sync worker tick completed"},
      {Route::Push, Fault::Redirect(307), "ok", "sync worker tick completed"},
  };
  for (const auto& c : cases) {
    Rig s(std::make_shared<repository::MemoryRepository>());
    ASSERT_TRUE(s.server.AddChange("items", "a", "upsert", R"({"name":"A"})", 1));
    ASSERT_EQ(s.worker->Tick().Status, "ok");  // bootstrap; the cursor is now 1
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.server.AddChange("items", "b" + std::to_string(i), "upsert", "{}", 1));
    s.queue("items", "mine", "upsert", R"({"name":"Mine"})");
    s.server.InjectFault(c.route, c.fault);
    WorkerResult r = s.worker->Tick();
    EXPECT_EQ(r.Status, c.want_status) << c.want_message_part;
    EXPECT_NE(r.Message.find(c.want_message_part), std::string::npos) << r.Message;
    // A redirect is followed and the pull reaches the server's head cursor. Every failed pull
    // leaves the bootstrap cursor of 1.
    int64_t want_cursor = c.want_status == "ok" ? s.server.HeadCursor() : 1;
    EXPECT_EQ(s.repo->LoadCursor("pull").value(), want_cursor);
    EXPECT_EQ(s.pending(), 0u) << "the push went through before the pull";
  }
}

}  // namespace
}  // namespace qov::sync
