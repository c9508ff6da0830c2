// Whole journeys through the running program: an offline save that reaches
// the sync server and a server change that comes back, conflicts, a restart
// on the same data, and the shop exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/rig.h"

namespace qov::blackbox {
namespace {

using nlohmann::ordered_json;

// Follows one record out to the sync server and server changes back in. The device token is set
// before Start, because SetEnv takes effect only at the next Spawn, and the sync server gets the
// same value.
TEST(SyncFlow, OfflineSaveReachesTheServerAndServerChangesComeBack) {
  Rig rig;
  const std::string token = "device-token-flow";
  rig.program.SetEnv("QOV_DEVICE_TOKEN", token);
  rig.sync.RequireDeviceToken(token);
  ASSERT_TRUE(rig.Start());

  // 1. Saved offline: applied locally and queued.
  const ordered_json payload = {{"number", "S-100"}, {"pid", "party-1"}, {"total", "2400"}};
  // Version 3 is sent with the save and checked again on the server record below, so the queued
  // version must be pushed unchanged.
  Answer saved = rig.post("/api/offline/save", SaveBody("sell", "sell-1", payload, 3));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(Uuids(saved.json["local_data"]["recent_documents"]), std::vector<std::string>{"sell-1"});
  ordered_json queue = rig.panel()["queue"];
  EXPECT_EQ(queue["pending_count"], 1);
  ASSERT_EQ(queue["records"].size(), 1u);
  EXPECT_EQ(queue["records"][0]["entity_type"], "sell");
  EXPECT_EQ(queue["records"][0]["status"], "pending");
  EXPECT_EQ(queue["entities"], ordered_json::parse(R"([{"entity_type":"sell","count":1}])"));
  // The save touched only local data and the queue, so the server has had no request of any route
  // yet.
  EXPECT_EQ(rig.sync.RequestCount(devsync::Route::Any), 0u) << "saving offline contacts nobody";

  // 2. One sync pass pushes it and bootstraps.
  Answer tick = rig.post("/api/sync/tick", ordered_json::object());
  // The first pass on a fresh data directory bootstraps, which gives the bootstrap message, and
  // pushes the one pending item.
  ASSERT_EQ(tick.status, 200) << tick.body;
  EXPECT_EQ(tick.json["Status"], "ok") << tick.body;
  EXPECT_EQ(tick.json["Message"], "sync worker bootstrap completed");
  EXPECT_EQ(tick.json["PendingCount"], 1);
  EXPECT_EQ(tick.json["LastPush"]["accepted"], 1) << tick.json["LastPush"].dump();
  auto record = rig.sync.Record("sell", "sell-1");
  ASSERT_TRUE(record.has_value()) << "the record is on the server";
  EXPECT_EQ(ordered_json::parse(record->PayloadJSON), payload);
  EXPECT_EQ(record->Version, 3);
  // Once pushed, the item is neither pending nor shown in the queue view.
  queue = rig.panel()["queue"];
  EXPECT_EQ(queue["pending_count"], 0);
  EXPECT_EQ(queue["records"], ordered_json::array()) << "a synced item leaves the queue view";

  // 3. Another device changes data on the server; the next pass pulls it.
  ASSERT_TRUE(rig.sync.AddChange("parties", "party-srv", "upsert", R"({"name":"Server party","mobile":"0912"})", 1));
  // The server's delete of sell-1 carries version 4, above the local 3, and a party arrives from
  // elsewhere. The next pass is a plain tick, not another bootstrap.
  ASSERT_TRUE(rig.sync.AddChange("sell", "sell-1", "delete", "", 4));
  tick = rig.post("/api/sync/tick", ordered_json::object());
  ASSERT_EQ(tick.status, 200) << tick.body;
  EXPECT_EQ(tick.json["Status"], "ok") << tick.body;
  EXPECT_EQ(tick.json["Message"], "sync worker tick completed");
  EXPECT_TRUE(tick.json["LastPull"].is_object());

  // The pulled changes are applied locally: the party appears and the invoice is gone. The stored
  // pull cursor must equal the server's head cursor.
  ordered_json dashboard = rig.dashboard();
  ordered_json local = dashboard["local_data"];
  EXPECT_EQ(Uuids(local["recent_parties"]), std::vector<std::string>{"party-srv"});
  EXPECT_EQ(local["counts"]["parties"], 1);
  EXPECT_EQ(local["recent_documents"], ordered_json::array()) << "the server's delete removed the invoice";
  EXPECT_EQ(local["counts"]["sell"], 0);
  EXPECT_EQ(dashboard["pull_cursor"], rig.sync.HeadCursor());
  EXPECT_EQ(dashboard["last_sync_status"], "ok");
}

// The server holds item-9 at version 5 before the program saves version 2 of the same uuid, so the
// push meets a version mismatch.
TEST(SyncFlow, ConflictIsShownForReviewUntilRetried) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.sync.AddChange("items", "item-9", "upsert", R"({"name":"Server tea"})", 5));
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("items", "item-9", {{"name", "Local tea"}}, 2)).status, 200);

  Answer tick = rig.post("/api/sync/tick", ordered_json::object());
  ASSERT_EQ(tick.status, 200) << tick.body;
  EXPECT_EQ(tick.json["Status"], "ok") << tick.body;
  // A conflicted item stays in the queue view but not in pending_count. Health then reads
  // needs_review and stuck, and retry_count is 1 after the one rejected push.
  ordered_json queue = rig.panel()["queue"];
  ASSERT_EQ(queue["records"].size(), 1u) << queue.dump();
  EXPECT_EQ(queue["records"][0]["status"], "conflict");
  EXPECT_EQ(queue["records"][0]["reason"], "version mismatch: server has version 5");
  EXPECT_EQ(queue["records"][0]["retry_count"], 1);
  EXPECT_EQ(queue["pending_count"], 0);
  EXPECT_EQ(queue["health"]["state"], "needs_review");
  EXPECT_EQ(queue["health"]["stuck"], true);

  // The record id chosen for retry comes from the panel. The retry answer carries the new queue
  // state: the item is pending again, pending_count is 1, and health has left needs_review.
  int64_t id = queue["records"][0]["id"];
  Answer retried = rig.post("/api/queue/retry", {{"ids", {id}}});
  ASSERT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(retried.json["queue"]["records"][0]["status"], "pending");
  EXPECT_EQ(retried.json["queue"]["pending_count"], 1);
  EXPECT_NE(retried.json["queue"]["health"]["state"], "needs_review");
}

// Rig pointed the program at its sync server; this points it back at port 1 before Start.
TEST(SyncFlow, UnreachableServerIsAFailedPassInsideA200Answer) {
  Rig rig;
  rig.program.SetEnv("QOV_API_BASE_URL", "http://127.0.0.1:1/qov/api/v1");
  ASSERT_TRUE(rig.Start());
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("pay", "pay-1", {{"amount", "500"}})).status, 200);

  // A pass that cannot reach the server still answers 200, with the failure in Status and the
  // retry fields: attempt 1, next try after 30s.
  Answer first = rig.post("/api/sync/tick", ordered_json::object());
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["Status"], "offline");
  EXPECT_EQ(first.json["RetryAttempt"], 1);
  EXPECT_EQ(first.json["RetryScheduledAfter"], "30s");
  ordered_json health = rig.panel()["queue"]["health"];
  EXPECT_EQ(health["state"], "retrying") << health.dump();
  EXPECT_EQ(health["retry_attempt"], 1);
  EXPECT_EQ(health["retry_after"], "30s");
  EXPECT_FALSE(health["last_error_friendly"].get<std::string>().empty());

  // A tick inside the retry window does not try the server: it answers deferred and the attempt
  // count stays at 1.
  Answer second = rig.post("/api/sync/tick", ordered_json::object());
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json["Status"], "deferred");
  EXPECT_EQ(second.json["Message"], "sync retry is scheduled after previous failure");
  EXPECT_EQ(rig.panel()["queue"]["health"]["retry_attempt"], 1) << "a deferred pass is not another failure";

  // Connectivity restored closes the window: the next pass tries again.
  Answer restored = rig.post("/api/sync/connectivity-restored", ordered_json::object());
  // After connectivity-restored the next pass runs at once and fails again. It becomes attempt 2,
  // and the wait doubles from 30s to 1m0s.
  EXPECT_EQ(restored.json["PendingCount"], 1);
  Answer third = rig.post("/api/sync/tick", ordered_json::object());
  EXPECT_EQ(third.json["Status"], "offline") << third.body;
  EXPECT_EQ(third.json["RetryAttempt"], 2);
  EXPECT_EQ(third.json["RetryScheduledAfter"], "1m0s");
}

// Bootstrap answers are delayed 3 seconds, so the first tick stays inside its server exchange
// while the test reads and writes.
TEST(SyncFlow, SlowSyncPassDoesNotHoldUpStatusReads) {
  Rig rig;
  rig.sync.InjectFault(devsync::Route::Bootstrap, devsync::Fault::Delay(std::chrono::seconds(3)));
  ASSERT_TRUE(rig.Start());
  auto tick = std::async(std::launch::async, [&] { return rig.post("/api/sync/tick", ordered_json::object()); });
  // Wait until the pass is inside its exchange with the server.
  bool syncing = false;
  // Polls the panel up to 200 times, 10 ms apart, until it reports syncing. Meanwhile the tick
  // runs on another thread through std::async.
  for (int i = 0; i < 200 && !syncing; ++i) {
    syncing = rig.panel()["diagnostics"]["ConnectivityState"] == "syncing";
    if (!syncing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(syncing);
  // Reads and writes are served while the pass waits for the server.
  EXPECT_EQ(rig.get("/api/accounting/dashboard").status, 200);
  // A save made during the pass must also answer at once with 200.
  EXPECT_EQ(rig.post("/api/offline/save", SaveBody("items", "during", {{"name", "x"}})).status, 200);
  // The tick is checked after those calls; had they waited for the pass, it would already be done
  // and this check would fail.
  EXPECT_EQ(tick.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the reads above must not have waited for the pass";
  // The delayed pass itself still ends ok.
  Answer done = tick.get();
  EXPECT_EQ(done.json["Status"], "ok") << done.body;
}

// Restarts within the same Rig, so the second run uses the same data directory and port, and its
// output goes to the child-2 files.
TEST(SyncFlow, RestartKeepsQueueCursorAndRecords) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.sync.AddChange("parties", "party-a", "upsert", R"({"name":"A"})", 1));
  ASSERT_TRUE(rig.sync.AddChange("items", "item-a", "upsert", R"({"name":"Cup","price":"30"})", 1));
  // The first pass bootstraps and pulls both server records, which moves the pull cursor above 0.
  // The two saves made after it stay pending.
  ASSERT_EQ(rig.post("/api/sync/tick", ordered_json::object()).json["Status"], "ok");
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("buy", "buy-1", {{"number", "B-1"}})).status, 200);
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("items", "item-b", {{"name", "Bowl"}})).status, 200);

  ordered_json before = rig.dashboard();
  ordered_json queue_before = rig.panel()["queue"];
  ASSERT_EQ(queue_before["pending_count"], 2);
  ASSERT_GT(before["pull_cursor"].get<int64_t>(), 0);

  // Stop sends SIGTERM. A clean shutdown means an exit with code 0, not a signal death or a kill
  // after the limit.
  auto stopped = rig.program.Stop();
  ASSERT_TRUE(stopped) << rig.program.Output();
  EXPECT_TRUE(stopped->exited);
  EXPECT_EQ(stopped->code, 0);
  ASSERT_TRUE(rig.Start());

  // The cursor, the local data and the queue records read after the restart must equal those read
  // before it.
  ordered_json after = rig.dashboard();
  EXPECT_EQ(after["pull_cursor"], before["pull_cursor"]);
  EXPECT_EQ(after["local_data"], before["local_data"]);
  ordered_json queue_after = rig.panel()["queue"];
  EXPECT_EQ(queue_after["records"], queue_before["records"]);
  EXPECT_EQ(queue_after["pending_count"], 2);

  // The next pass pulls from the kept cursor (no second bootstrap) and pushes
  // what was queued before the restart.
  Answer tick = rig.post("/api/sync/tick", ordered_json::object());
  // The bootstrap route has still been hit only once in all, so this pass pulled from the kept
  // cursor. Both records queued before the restart now reach the server.
  EXPECT_EQ(tick.json["Message"], "sync worker tick completed") << tick.body;
  EXPECT_EQ(rig.sync.RequestCount(devsync::Route::Bootstrap), 1u);
  EXPECT_TRUE(rig.sync.Record("buy", "buy-1").has_value());
  EXPECT_TRUE(rig.sync.Record("items", "item-b").has_value());
}

// Before the program starts, the development shop gets a catalog of two items and one party and
// one online sell document.
TEST(SyncFlow, ShopCatalogAndBooksExchange) {
  Rig rig;
  rig.shop.SetCatalog(ordered_json::parse(R"({
    "parties":[{"uuid":"user-1","name":"Sara","user_id":"1","mobile":"0912"}],
    "items":[{"uuid":"item-5","name":"Tea","code":"T","price":"100"},{"uuid":"item-6","name":"Cup","price":"30"}]})"));
  rig.shop.SetDocuments(ordered_json::parse(R"([
    {"uuid":"online-9","kind":"sell","number":"W-9","total":"240","party":"user-1","method":"card",
     "lines":[{"uuid":"online-9-1","title":"Tea","item":"item-5","qty":"2","unit":"box","amount":"240"}]}])"));
  ASSERT_TRUE(rig.Start());

  // A catalog refresh answers with the counts it imported. Those records are stored locally but
  // not queued for the sync server.
  Answer catalog = rig.post("/api/catalog/refresh", ordered_json::object());
  ASSERT_EQ(catalog.status, 200) << catalog.body;
  EXPECT_EQ(catalog.body, "{\"items\":2,\"parties\":1}\n");
  ordered_json local = rig.dashboard()["local_data"];
  EXPECT_EQ(local["counts"]["items"], 2);
  EXPECT_EQ(local["counts"]["parties"], 1);
  EXPECT_EQ(rig.panel()["queue"]["records"], ordered_json::array()) << "imported records are not queued";

  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("parties", "p-local", {{"name", "Nima"}})).status, 200);
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("sell", "s-local", {{"pid", "user-1"}, {"number", "7"}})).status,
            200);

  // The books exchange pushes the local sell s-local and pulls online-9, and both invoices are
  // then listed locally. A RejectedKeyCount of 0 means the shop saw no request with a wrong key;
  // Rig passes the same key to both sides.
  Answer books = rig.post("/api/catalog/sync", ordered_json::object());
  ASSERT_EQ(books.status, 200) << books.body;
  EXPECT_EQ(books.body, "{\"items\":0,\"parties\":1,\"pulled\":1,\"pushed\":1}\n");
  ASSERT_EQ(rig.shop.PushBodies().size(), 1u);
  EXPECT_EQ(rig.shop.PushBodies()[0]["documents"][0]["uuid"], "s-local");
  EXPECT_EQ(rig.shop.RejectedKeyCount(), 0);
  local = rig.dashboard()["local_data"];
  std::vector<std::string> docs = Uuids(local["recent_documents"]);
  std::sort(docs.begin(), docs.end());
  EXPECT_EQ(docs, (std::vector<std::string>{"online-9", "s-local"}));

  // A shop error is a 400 with the exchange's message.
  rig.shop.SetFault(devshop::kCatalogRoute, devshop::Fault::Status(503));
  // With the catalog route answering 503, the refresh answers 400, with the exchange's message in
  // the error field.
  Answer failed = rig.post("/api/catalog/refresh", ordered_json::object());
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, "{\"error\":\"shop catalog status 503\"}\n");
}

TEST(SyncFlow, ShopExchangeWithoutSettingsIsRefused) {
  Rig rig;
  // Removing both shop variables from env_ before Start leaves the program without shop settings.
  rig.program.SetEnv("QOV_SHOP_BASE_URL", std::nullopt);
  rig.program.SetEnv("QOV_SHOP_ACCESS_KEY", std::nullopt);
  ASSERT_TRUE(rig.Start());
  // Both shop routes must answer 400 with a non-empty error, and the shop must count no catalog or
  // fetch request.
  for (const char* path : {"/api/catalog/refresh", "/api/catalog/sync"}) {
    Answer a = rig.post(path, ordered_json::object());
    EXPECT_EQ(a.status, 400) << path << " " << a.body;
    EXPECT_FALSE(a.json.value("error", "").empty()) << a.body;
  }
  EXPECT_EQ(rig.shop.RequestCount(devshop::kCatalogRoute), 0);
  EXPECT_EQ(rig.shop.RequestCount(devshop::kFetchRoute), 0);
}

TEST(SyncFlow, HostileServerAnswersLeaveEveryStatusRouteAnswering) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  const std::string persian = "\xD8\xB3\xD8\xB1\xD9\x88\xD8\xB1";
  const std::vector<std::pair<std::string, devsync::Fault>> faults = {
      {"error page cut inside a Persian character",
       devsync::Fault::ErrorStatus(500, std::string(2047, 'x') + persian)},
      {"Latin-1 error page", devsync::Fault::ErrorStatus(502, "<p>donn\xE9" "es indisponibles</p>")},
      {"payload nested 300 000 levels", devsync::Fault::DeepPayload(300000)},
  };
  // Each fault is placed on the bootstrap route in turn. Every tick must still answer 200 with
  // Status offline, and every status route must return a JSON object.
  for (const auto& [name, fault] : faults) {
    // SCOPED_TRACE names the fault in any failure raised inside this loop pass.
    SCOPED_TRACE(name);
    rig.sync.InjectFault(devsync::Route::Bootstrap, fault);
    Answer tick = rig.post("/api/sync/tick", ordered_json::object());
    ASSERT_EQ(tick.status, 200) << tick.body;
    EXPECT_EQ(tick.json["Status"], "offline") << tick.body;
    for (const char* path :
         {"/api/status/panel", "/api/runtime/snapshot", "/api/diagnostics/bundle", "/api/accounting/dashboard"}) {
      Answer a = rig.get(path);
      EXPECT_EQ(a.status, 200) << path << ": " << a.body.substr(0, 300);
      EXPECT_TRUE(a.json.is_object()) << path;
    }
    // connectivity-restored ends the retry window opened by the failed pass. Without it, the next
    // fault's tick would be deferred and never reach the server.
    ASSERT_EQ(rig.post("/api/sync/connectivity-restored", ordered_json::object()).status, 200);
  }
  // A final pass after the last restore must end ok.
  Answer tick = rig.post("/api/sync/tick", ordered_json::object());
  EXPECT_EQ(tick.json["Status"], "ok") << "the program is still serving and syncing: " << tick.body;
}

}  // namespace
}  // namespace qov::blackbox
