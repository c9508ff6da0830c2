/*
 * Drives the sync worker's Tick through its main paths and checks both the returned WorkerResult
 * and what it leaves behind in the store, monitor and diagnostics log. The paths are paged
 * bootstrap of an empty store, push of pending queue items followed by cursor-based pull, marking
 * items by the server's per-entity verdicts, and the failure path that opens a doubling retry
 * window. The helpers buildPushChanges, buildIdempotencyKey and retryDelay are also tested
 * directly, outside any worker. Most tests use a Harness whose clock moves only through advance,
 * so delays and RFC3339 timestamps can be compared exactly.
 */
#include "runtime/sync/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/common/clock.h"
#include "runtime/sync/sync_test_support.h"
#include "runtime/sync/worker_test_harness.h"

namespace qov::sync {
namespace {

using namespace std::chrono_literals;
using repository::QueueItem;
using testing::FakeRepository;
using testing::Harness;
using testing::Reply;
using testing::ScriptedServer;
using testing::SeenRequest;
using testing::change;
using testing::page;
using testing::queued;
using testing::verdicts;
using TimePoint = std::chrono::system_clock::time_point;

// An empty queue with cursor 0 selects bootstrap instead of push and pull. The pages run 0→10,
// 10→20 and 20→30, and the snapshot cursor 30 from the first page is echoed on every later
// request.
TEST(SyncWorker, BootstrapReadsEveryPageWhenQueueIsEmptyAndCursorIsZero) {
  Harness h;
  h.bootstrap = [](const httplib::Request& req) {
    // Only the first request omits the cursor parameter, so an empty string selects the first
    // page.
    std::string cursor = req.has_param("cursor") ? req.get_param_value("cursor") : "";
    if (cursor.empty())
      return Reply{200, page(0, 10, true,
                             {change(1, "items", "u1", "upsert", R"({"name": "Tea",  "price": 2.50})"),
                              change(2, "parties", "p1", "upsert", R"({"name":"Ali"})")},
                             {}, 30)};
    // The second page carries no changes, only a tombstone for items/u1, so the entity upserted on
    // the first page is gone after the tick.
    if (cursor == "10")
      return Reply{200, page(10, 20, true, {}, {change(3, "items", "u1", "upsert", "")}, 30)};
    // has_more is false here, which ends the paging loop; the literal payload null is stored as
    // the text "null".
    return Reply{200, page(20, 30, false, {change(4, "sell", "s1", "upsert", "null")}, {}, 30)};
  };

  WorkerResult result = h.worker->Tick();

  EXPECT_EQ(h.requests("/sync/push").size(), 0u);
  auto boots = h.requests("/sync/bootstrap");
  ASSERT_EQ(boots.size(), 3u);
  EXPECT_EQ(boots[0].target, "/qov/api/v1/sync/bootstrap?limit=200");
  // Query parameters come out in alphabetical order, and snapshot_cursor appears only once a
  // previous page has supplied it.
  EXPECT_EQ(boots[1].target, "/qov/api/v1/sync/bootstrap?cursor=10&limit=200&snapshot_cursor=30");
  EXPECT_EQ(boots[2].target, "/qov/api/v1/sync/bootstrap?cursor=20&limit=200&snapshot_cursor=30");

  EXPECT_EQ(result.Status, "ok");
  EXPECT_EQ(result.Message, "sync worker bootstrap completed");
  EXPECT_EQ(result.PendingCount, 0);
  // With no retry window open, the next run is the worker's 300s interval, written as minutes and
  // seconds.
  EXPECT_EQ(result.NextRunAfter, "5m0s");
  EXPECT_EQ(result.RetryScheduledAt, "");
  EXPECT_TRUE(result.RemoteReady);
  // No push request goes out with nothing pending, yet LastPush still compares equal to a default
  // PushResponse.
  EXPECT_EQ(result.LastPush, PushResponse{});
  ASSERT_TRUE(result.LastBootstrap);
  EXPECT_EQ(result.LastBootstrap->NextCursor, 30);
  EXPECT_FALSE(result.LastBootstrap->HasMore);
  EXPECT_FALSE(result.LastPull);
  EXPECT_EQ(result.RetryAttempt, 0);
  EXPECT_EQ(result.RetryScheduledAfter, "");

  EXPECT_EQ(h.cursor(), 30);
  EXPECT_FALSE(h.repo->Entity("items", "u1")) << "a tombstone removes whatever operation it names";
  ASSERT_TRUE(h.repo->Entity("parties", "p1"));
  EXPECT_EQ(h.repo->Entity("parties", "p1")->PayloadJSON, R"({"name":"Ali"})");
  ASSERT_TRUE(h.repo->Entity("sell", "s1"));
  EXPECT_EQ(h.repo->Entity("sell", "s1")->PayloadJSON, "null");
  EXPECT_EQ(h.repo->BatchCount(), 1) << "the three pages land in one store write";

  EXPECT_EQ(h.monitor->State(), "idle");
  // The harness clock does not move during Tick, so the success time equals the current fake time
  // exactly.
  EXPECT_EQ(h.monitor->LastSuccessAt(), *h.now);
  EXPECT_EQ(h.log->LastResult(), result);
  ASSERT_EQ(h.log->Events().size(), 1u);
  EXPECT_EQ(h.log->Events()[0].Level, "info");
  EXPECT_EQ(h.log->Events()[0].Message, "sync worker bootstrap completed");
}

// The payload has odd spacing, a trailing zero, an exponent and a unicode escape; all of them
// would change if the worker re-serialised it.
TEST(SyncWorker, RawPayloadsReachTheStoreByteForByte) {
  Harness h;
  const std::string raw = R"({"z": 1.50,"a" :[1e2, "\u0041"]})";
  h.bootstrap = [&](const httplib::Request&) {
    return Reply{200, page(0, 5, false, {change(1, "items", "u1", "upsert", raw)})};
  };
  ASSERT_EQ(h.worker->Tick().Status, "ok");
  ASSERT_TRUE(h.repo->Entity("items", "u1"));
  EXPECT_EQ(h.repo->Entity("items", "u1")->PayloadJSON, raw);
}

// Three pending items are pushed in one request, all accepted by the default verdicts route, and
// then pull pages run from the stored cursor 17 until has_more is false.
TEST(SyncWorker, PushesPendingItemsThenPullsFromTheCursor) {
  Harness h;
  h.repo->SetCursor(17);
  // The explicit version 2 must appear in the pushed change object.
  int64_t a = h.repo->Queue("items", "u1", "upsert", R"({"name":"Tea","code":"T1"})", 2);
  int64_t b = h.repo->Queue("parties", "p1", "upsert", R"({"name":"Ali"})");
  int64_t c = h.repo->Queue("sell", "s1", "delete", "");
  h.pull = [](const httplib::Request& req) {
    if (req.get_param_value("cursor") == "17")
      return Reply{200, page(17, 19, true, {change(18, "items", "x1", "upsert", R"({"n":1})")})};
    return Reply{200, page(19, 21, false, {}, {change(20, "parties", "p9", "delete", "")})};
  };

  // Computed before Tick because afterwards every item is synced and the pending list is empty.
  std::string want_key = buildIdempotencyKey(h.repo->ListPendingQueue().value());

  WorkerResult result = h.worker->Tick();

  auto pushes = h.requests("/sync/push");
  ASSERT_EQ(pushes.size(), 1u);
  auto body = nlohmann::json::parse(pushes[0].body);
  ASSERT_EQ(body["changes"].size(), 3u);
  // The payload goes out as a parsed object with sorted keys, so "code" precedes "name" although
  // it was queued second.
  EXPECT_EQ(body["changes"][0].dump(),
            R"({"data":{"code":"T1","name":"Tea"},"entity_type":"items","entity_uuid":"u1","operation":"upsert","version":2})");
  // The delete was queued with an empty payload, so its change has no data member.
  EXPECT_FALSE(body["changes"][2].contains("data"));
  std::string key = pushes[0].header("Idempotency-Key");
  // Forty lowercase hex characters is the length of a SHA-1 digest in hex.
  EXPECT_EQ(key.size(), 40u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(key, want_key);
  // "t1" is the tenant code the Harness gives the Client.
  EXPECT_EQ(pushes[0].header("X-Tenant-Code"), "t1");

  for (int64_t id : {a, b, c}) EXPECT_EQ(h.status(id), "synced");
  auto pulls = h.requests("/sync/pull");
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].target, "/qov/api/v1/sync/pull?cursor=17&limit=200");
  EXPECT_EQ(pulls[1].target, "/qov/api/v1/sync/pull?cursor=19&limit=200");
  // Cursor trace: 17 → 19 on the first page, 19 → 21 on the second, which stops with has_more
  // false.
  EXPECT_EQ(h.cursor(), 21);
  EXPECT_TRUE(h.repo->Entity("items", "x1"));

  EXPECT_EQ(result.Status, "ok");
  EXPECT_EQ(result.Message, "sync worker tick completed");
  // PendingCount reports the items listed at the start of the tick, before they were marked
  // synced.
  EXPECT_EQ(result.PendingCount, 3);
  ASSERT_TRUE(result.LastPush);
  EXPECT_EQ(result.LastPush->Accepted, 3);
  ASSERT_TRUE(result.LastPull);
  EXPECT_EQ(result.LastPull->NextCursor, 21);
  EXPECT_FALSE(result.LastBootstrap);
  EXPECT_EQ(h.requests("/sync/bootstrap").size(), 0u);
}

// Matching of verdicts is exact: "ACCEPTED", an unknown status, an empty list or a verdict for
// another uuid all leave the item pending. Reasons are trimmed and joined to the status with "|",
// conflict and rejected bump RetryCount, and when two verdicts name the same entity the later one
// decides.
TEST(SyncWorker, MarksItemsByTheServersVerdicts) {
  struct Case {
    std::string results;  // JSON array text naming entity "items:u1"
    std::string want_status;
    int64_t want_retries;
    bool want_pending;
  };
  // The reason is pasted in unescaped, so it must not contain quotes.
  auto verdict = [](const std::string& status, const std::string& reason) {
    return R"({"entity_type":"items","entity_uuid":"u1","status":")" + status + R"(","reason":")" + reason + R"("})";
  };
  std::vector<Case> cases = {
      {"[" + verdict("accepted", "") + "]", "synced", 0, false},
      {"[" + verdict("conflict", " version mismatch ") + "]", "conflict|version mismatch", 1, false},
      {"[" + verdict("rejected", "") + "]", "rejected", 1, false},
      {"[" + verdict("rejected", "bad | price") + "]", "rejected|bad | price", 1, false},
      {"[" + verdict("ACCEPTED", "") + "]", "pending", 0, true},
      {"[" + verdict("duplicate", "seen") + "]", "pending", 0, true},
      {"[]", "pending", 0, true},
      {R"([{"entity_type":"items","entity_uuid":"u2","status":"accepted"}])", "pending", 0, true},
      {"[" + verdict("accepted", "") + "," + verdict("conflict", "later wins") + "]", "conflict|later wins", 1, false},
      {"[" + verdict("conflict", "x") + "," + verdict("accepted", "") + "]", "synced", 0, false},
  };
  for (const auto& c : cases) {
    Harness h;
    int64_t id = h.repo->Queue("items", "u1", "upsert", R"({"name":"Tea"})");
    // A fresh Harness per case gives each case its own queue, ids and server answer.
    h.push = [&](const httplib::Request&) { return Reply{200, R"({"results":)" + c.results + "}"}; };
    WorkerResult result = h.worker->Tick();
    EXPECT_EQ(result.Status, "ok") << c.results;
    QueueItem item = h.repo->Item(id);
    EXPECT_EQ(item.Status, c.want_status) << c.results;
    EXPECT_EQ(item.RetryCount, c.want_retries) << c.results;
    EXPECT_EQ(h.repo->ListPendingQueue().value().size(), c.want_pending ? 1u : 0u) << c.results;
  }
}

// data is emitted only when the payload parses to a JSON object; arrays, strings and invalid text
// drop it. Keys are sorted at every depth, and 1.50 dumps as 1.5.
TEST(SyncWorker, BuildsChangeObjectsWithSortedKeysAndDataOnlyForObjects) {
  std::vector<QueueItem> items(5);
  items[0] = queued(1, "items", "u1", "upsert", R"({"b":2,"a":1.50,"c":{"y":1,"x":true}})", 3);
  items[1] = queued(2, "sell", "s1", "delete", "", 4);
  items[2] = queued(3, "pay", "p1", "upsert", "[1,2]", 1);
  items[3] = queued(4, "pay", "p2", "upsert", "not json", 1);
  items[4] = queued(5, "pay", "p3", "upsert", R"("text")", 1);
  auto changes = buildPushChanges(items);
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_EQ(changes[0].dump(),
            R"({"data":{"a":1.5,"b":2,"c":{"x":true,"y":1}},"entity_type":"items","entity_uuid":"u1","operation":"upsert","version":3})");
  EXPECT_EQ(changes[1].dump(), R"({"entity_type":"sell","entity_uuid":"s1","operation":"delete","version":4})");
  for (size_t i = 2; i < 5; ++i) EXPECT_FALSE(changes[i].contains("data")) << items[i].PayloadJSON;
}

// The key ignores ID, Version, Status and CreatedAt but changes with the payload, so a retried
// push of unchanged content reuses the key.
TEST(SyncWorker, IdempotencyKeyIsSha1OfTheQueuedChangesOnly) {
  std::vector<QueueItem> items(2);
  items[0] = queued(1, "items", "u1", "upsert", R"({"a":1})", 1);
  items[1] = queued(2, "parties", "p2", "delete", "", 1);
  EXPECT_EQ(buildIdempotencyKey(items), "256c4e6446363754a1d0f359b2000d20d30b9260");

  auto renumbered = items;
  renumbered[0].ID = 90;
  renumbered[0].Version = 7;
  renumbered[1].Status = "processing";
  renumbered[1].CreatedAt = "2025-01-01T00:00:00Z";
  EXPECT_EQ(buildIdempotencyKey(renumbered), buildIdempotencyKey(items));

  auto edited = items;
  edited[0].PayloadJSON = R"({"a":2})";
  EXPECT_NE(buildIdempotencyKey(edited), buildIdempotencyKey(items));
  // An empty list yields an empty string, not a digest of empty input.
  EXPECT_EQ(buildIdempotencyKey(std::vector<QueueItem>{}), "");
}

// The delay doubles from the base per failure and the second argument bounds the doublings. With
// 5, failure 5 gives 30s·2⁴ = 8m and later failures stay there; with 3, failure 9 gives 30s·2² =
// 2m; with 1 or 0 the delay stays 30s. Failure 0 behaves like failure 1.
TEST(SyncWorker, RetryDelayDoublesUpToTheCap) {
  struct Case {
    int64_t failure;
    std::chrono::nanoseconds want;
  };
  std::vector<Case> cases = {{1, 30s}, {2, 1min}, {3, 2min}, {4, 4min},  {5, 8min},
                             {6, 8min}, {7, 8min}, {40, 8min}, {100, 8min}, {0, 30s}};
  for (const auto& c : cases) EXPECT_EQ(retryDelay(30s, 5, c.failure), c.want) << c.failure;
  EXPECT_EQ(retryDelay(30s, 1, 9), 30s);
  EXPECT_EQ(retryDelay(30s, 0, 9), 30s);
  EXPECT_EQ(retryDelay(30s, 3, 9), 2min);
}

// Trace: the first failure opens a 30s window, and a tick 10s later is deferred with 20s left.
// Restoring connectivity closes the window but keeps the count, so the next tick sends again and
// fails as attempt 2 with 1m. After 61s attempt 3 gets 2m, and a success after 121s clears
// everything.
TEST(SyncWorker, FailureOpensARetryWindowThatDefersTicksUntilRestored) {
  Harness h;
  int64_t id = h.repo->Queue("items", "u1", "upsert", R"({"name":"Tea"})");
  h.push = [](const httplib::Request&) { return Reply{500, ""}; };
  TimePoint start = *h.now;

  WorkerResult first = h.worker->Tick();
  EXPECT_EQ(first.Status, "offline");
  // With an empty response body the message stops at the status; a non-empty body is appended
  // after ": ".
  EXPECT_EQ(first.Message, "remote request failed with status 500");
  EXPECT_EQ(first.PendingCount, 1);
  EXPECT_EQ(first.NextRunAfter, "30s");
  EXPECT_EQ(first.RetryScheduledAfter, "30s");
  // The retry time is the fake start plus 30s, rendered in local time.
  EXPECT_EQ(first.RetryScheduledAt, FormatRFC3339Local(start + 30s));
  EXPECT_TRUE(first.RemoteReady);
  EXPECT_EQ(first.RetryAttempt, 1);
  // The push itself failed, so there is no push answer to report.
  EXPECT_FALSE(first.LastPush);
  EXPECT_EQ(h.status(id), "pending");
  EXPECT_EQ(h.monitor->State(), "offline");
  EXPECT_EQ(h.monitor->LastError(), "remote request failed with status 500");
  EXPECT_EQ(h.log->Events().back().Level, "warn");

  h.advance(10s);
  WorkerResult deferred = h.worker->Tick();
  EXPECT_EQ(deferred.Status, "deferred");
  EXPECT_EQ(deferred.Message, "sync retry is scheduled after previous failure");
  EXPECT_EQ(deferred.PendingCount, 1);
  // 30s window minus the 10s advanced.
  EXPECT_EQ(deferred.NextRunAfter, "20s");
  EXPECT_EQ(deferred.RetryScheduledAfter, "20s");
  EXPECT_EQ(deferred.RetryScheduledAt, FormatRFC3339Local(start + 30s));
  EXPECT_TRUE(deferred.RemoteReady);
  EXPECT_EQ(deferred.RetryAttempt, 1);
  EXPECT_FALSE(deferred.LastPush);
  EXPECT_EQ(h.requests("/sync/push").size(), 1u) << "a deferred tick sends nothing";
  EXPECT_EQ(h.monitor->State(), "offline");
  EXPECT_EQ(h.log->Events().back().Level, "warn");
  EXPECT_EQ(h.log->LastResult(), deferred);

  // The monitor leaves offline at once, while the failure count stays at 1 and feeds the next
  // delay.
  h.worker->NotifyConnectivityRestored();
  EXPECT_EQ(h.monitor->State(), "idle");
  EXPECT_EQ(h.monitor->ConsecutiveFailures(), 1);
  WorkerResult again = h.worker->Tick();
  EXPECT_EQ(again.Status, "offline");
  EXPECT_EQ(again.NextRunAfter, "1m0s") << "the kept failure count continues the doubling";
  EXPECT_EQ(again.RetryAttempt, 2);
  EXPECT_EQ(h.requests("/sync/push").size(), 2u);

  // After the window runs out, the next failure doubles again.
  h.advance(61s);
  WorkerResult third = h.worker->Tick();
  EXPECT_EQ(third.Status, "offline");
  EXPECT_EQ(third.NextRunAfter, "2m0s");

  // A success closes the window and resets the count.
  h.advance(121s);
  h.push = [](const httplib::Request& req) { return Reply{200, verdicts(req.body)}; };
  WorkerResult ok = h.worker->Tick();
  EXPECT_EQ(ok.Status, "ok");
  EXPECT_EQ(ok.RetryAttempt, 0);
  EXPECT_EQ(h.monitor->ConsecutiveFailures(), 0);
  EXPECT_EQ(h.status(id), "synced");
  // A second tick with no time advanced still runs, so no window remains after success.
  EXPECT_EQ(h.worker->Tick().Status, "ok") << "no window after a success";
}

// Advancing 9min each round outlasts even the 8m cap, so every tick reaches the server and fails
// again instead of being deferred. The empty queue means the failing request is the bootstrap.
TEST(SyncWorker, ConsecutiveFailuresBackOffFrom30sTo8m) {
  Harness h;
  h.bootstrap = [](const httplib::Request&) { return Reply{503, "busy"}; };
  std::vector<std::string> delays;
  for (int i = 0; i < 7; ++i) {
    WorkerResult r = h.worker->Tick();
    ASSERT_EQ(r.Status, "offline");
    EXPECT_EQ(r.Message, "remote request failed with status 503: busy");
    EXPECT_EQ(r.RetryAttempt, i + 1);
    EXPECT_EQ(r.LastPush, PushResponse{}) << "the empty push answer was received before the bootstrap failed";
    delays.push_back(r.NextRunAfter);
    h.advance(9min);
  }
  EXPECT_EQ(delays, (std::vector<std::string>{"30s", "1m0s", "2m0s", "4m0s", "8m0s", "8m0s", "8m0s"}));
}

// The port belongs to a server destroyed at the end of its scope, so the curl transport gets a
// refused connection.
TEST(SyncWorker, TransportFailureReportsTheTransportText) {
  int port;
  {
    ScriptedServer gone;
    port = gone.Port();
  }
  auto repo = std::make_shared<FakeRepository>();
  repo->Queue("items", "u1", "upsert", "{}");
  auto client = std::make_shared<Client>("http://127.0.0.1:" + std::to_string(port), "", "", NewCurlTransport(),
                                         std::chrono::seconds(5));
  auto monitor = std::make_shared<ConnectivityMonitor>();
  // This worker uses the default clock, so its 30s window is still open when the second tick runs
  // immediately after.
  Worker worker(repo, monitor, std::make_shared<Diagnostics>(10), client, 300s);
  WorkerResult r = worker.Tick();
  EXPECT_EQ(r.Status, "offline");
  EXPECT_NE(r.Message.find("connection refused"), std::string::npos) << r.Message;
  EXPECT_EQ(r.NextRunAfter, "30s");
  EXPECT_EQ(monitor->ConsecutiveFailures(), 1);
  WorkerResult deferred = worker.Tick();
  EXPECT_EQ(deferred.Status, "deferred");
}

// Items are marked synced as soon as the push is accepted; the later pull failure neither reverts
// them nor moves the cursor from 5.
TEST(SyncWorker, PushAcceptedButPullFailingKeepsItemsSynced) {
  Harness h;
  h.repo->SetCursor(5);
  int64_t id = h.repo->Queue("items", "u1", "upsert", "{}");
  h.pull = [](const httplib::Request&) { return Reply{502, "bad gateway"}; };
  WorkerResult r = h.worker->Tick();
  EXPECT_EQ(r.Status, "offline");
  EXPECT_EQ(r.Message, "remote request failed with status 502: bad gateway");
  ASSERT_TRUE(r.LastPush);
  EXPECT_EQ(r.LastPush->Accepted, 1);
  EXPECT_FALSE(r.LastPull);
  EXPECT_EQ(h.status(id), "synced");
  EXPECT_EQ(h.cursor(), 5);
}

// Three injected store errors, one per write path: marking accepted items synced, recording
// conflict statuses, and applying a pulled batch. Each ends offline with the store's text as the
// message.
TEST(SyncWorker, StoreFailuresWhileMarkingOrApplyingEndOffline) {
  {
    Harness h;
    int64_t id = h.repo->Queue("items", "u1", "upsert", "{}");
    h.repo->fail_mark_synced = Error("disk full");
    WorkerResult r = h.worker->Tick();
    EXPECT_EQ(r.Status, "offline");
    EXPECT_EQ(r.Message, "disk full");
    EXPECT_TRUE(r.LastPush);
    EXPECT_EQ(r.NextRunAfter, "30s");
    // Marking failed, so the item stays pending and is pushed again later.
    EXPECT_EQ(h.status(id), "pending");
  }
  {
    Harness h;
    h.repo->Queue("items", "u1", "upsert", "{}");
    h.push = [](const httplib::Request&) {
      // A conflict verdict sends the item through the status-update path instead of the
      // mark-synced path.
      return Reply{200, R"({"results":[{"entity_type":"items","entity_uuid":"u1","status":"conflict"}]})"};
    };
    h.repo->fail_update_statuses = Error("database is locked");
    WorkerResult r = h.worker->Tick();
    EXPECT_EQ(r.Status, "offline");
    EXPECT_EQ(r.Message, "database is locked");
  }
  {
    Harness h;
    h.repo->SetCursor(3);
    h.pull = [](const httplib::Request&) { return Reply{200, page(3, 4, false)}; };
    h.repo->fail_apply_batch = Error("disk I/O error");
    WorkerResult r = h.worker->Tick();
    EXPECT_EQ(r.Status, "offline");
    EXPECT_EQ(r.Message, "disk I/O error");
    // The cursor is still 3 after the failed apply, so the pulled page is read again next time.
    EXPECT_EQ(h.cursor(), 3);
  }
}

// The first page's change and its cursor 10 survive even though the second page fails to parse.
TEST(SyncWorker, FailureOnALaterPageKeepsEarlierPages) {
  Harness h;
  h.bootstrap = [](const httplib::Request& req) {
    if (!req.has_param("cursor")) return Reply{200, page(0, 10, true, {change(1, "items", "u1", "upsert", "{}")})};
    return Reply{200, "{not json"};
  };
  WorkerResult r = h.worker->Tick();
  EXPECT_EQ(r.Status, "offline");
  // The text comes from the JSON parser, so only its "parse error" part is checked.
  EXPECT_NE(r.Message.find("parse error"), std::string::npos) << r.Message;
  EXPECT_EQ(h.cursor(), 10);
  EXPECT_TRUE(h.repo->Entity("items", "u1"));

  // The next tick reads the change feed from where the bootstrap stopped.
  h.worker->NotifyConnectivityRestored();
  EXPECT_EQ(h.worker->Tick().Status, "ok");
  auto pulls = h.requests("/sync/pull");
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].target, "/qov/api/v1/sync/pull?cursor=10&limit=200");
}

// Cases cover a page ending where it started at zero, at a nonzero cursor, and moving backwards.
// Each has has_more true, which would otherwise ask for the same page forever. Both routes are set
// because cursor 0 goes to bootstrap and the others go to pull.
TEST(SyncWorker, PageThatDoesNotAdvanceTheCursorEndsTheTick) {
  struct Case {
    int64_t start_cursor;
    int64_t next;
  };
  for (const auto& c : std::vector<Case>{{0, 0}, {8, 8}, {8, 3}}) {
    Harness h;
    h.repo->SetCursor(c.start_cursor);
    auto stuck = [&](const httplib::Request&) {
      return Reply{200, page(c.start_cursor, c.next, true, {change(1, "items", "u1", "upsert", "{}")})};
    };
    h.pull = stuck;
    h.bootstrap = stuck;
    WorkerResult r = h.worker->Tick();
    EXPECT_EQ(r.Status, "offline") << c.start_cursor;
    EXPECT_EQ(r.Message, "sync server returned a page that does not advance the cursor");
    EXPECT_EQ(h.cursor(), c.start_cursor);
    EXPECT_EQ(h.server.Seen().size(), 1u) << "one request, not an endless loop";
  }
}

// A final page with has_more false may end at 0; the cursor stays 0, so every tick bootstraps
// again and pull is never reached.
TEST(SyncWorker, BootstrapEndingAtCursorZeroBootstrapsAgain) {
  Harness h;
  h.bootstrap = [](const httplib::Request&) { return Reply{200, page(0, 0, false)}; };
  EXPECT_EQ(h.worker->Tick().Message, "sync worker bootstrap completed");
  EXPECT_EQ(h.worker->Tick().Message, "sync worker bootstrap completed");
  EXPECT_EQ(h.requests("/sync/bootstrap").size(), 2u);
  EXPECT_EQ(h.requests("/sync/pull").size(), 0u);
}

// Two pages per tick: the first tick pulls 1→2→3 and stops while has_more is still true. The
// second pulls 3→4→5, where cursor 4 yields has_more false.
TEST(SyncWorker, PageBoundLeavesTheRestForTheNextTick) {
  WorkerOptions options;
  options.max_pages_per_tick = 2;
  Harness h(true, options);
  h.repo->SetCursor(1);
  h.pull = [](const httplib::Request& req) {
    int64_t cursor = std::stoll(req.get_param_value("cursor"));
    return Reply{200, page(cursor, cursor + 1, cursor < 4)};
  };
  WorkerResult first = h.worker->Tick();
  EXPECT_EQ(first.Status, "ok");
  EXPECT_EQ(h.requests("/sync/pull").size(), 2u);
  EXPECT_EQ(h.cursor(), 3);
  ASSERT_TRUE(first.LastPull);
  EXPECT_EQ(first.LastPull->NextCursor, 3);

  EXPECT_EQ(h.worker->Tick().Status, "ok");
  EXPECT_EQ(h.cursor(), 5);
  EXPECT_EQ(h.requests("/sync/pull").size(), 4u);
}

TEST(SyncWorker, UnchangedQueueIsPushedAgainWithTheSameKey) {
  Harness h;
  h.repo->Queue("items", "u1", "upsert", R"({"name":"Tea"})");
  h.repo->Queue("sell", "s1", "upsert", R"({"number":"7"})");
  h.push = [](const httplib::Request&) { return Reply{500, "down"}; };
  EXPECT_EQ(h.worker->Tick().Status, "offline");
  // Closes the retry window so the second tick pushes at once.
  h.worker->NotifyConnectivityRestored();
  EXPECT_EQ(h.worker->Tick().Status, "offline");
  auto pushes = h.requests("/sync/push");
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_FALSE(pushes[0].header("Idempotency-Key").empty());
  // The same unchanged queue produces the same key and a byte-identical body.
  EXPECT_EQ(pushes[0].header("Idempotency-Key"), pushes[1].header("Idempotency-Key"));
  EXPECT_EQ(pushes[0].body, pushes[1].body);
}

// The hook queues u2 after the worker has listed pending items, so u2 misses the first push and
// stays pending until the next tick.
TEST(SyncWorker, ItemQueuedDuringATickGoesOutWithTheNextTick) {
  Harness h;
  int64_t first = h.repo->Queue("items", "u1", "upsert", "{}");
  int64_t late = 0;
  h.repo->after_list_pending = [&] {
    if (late == 0) late = h.repo->Queue("items", "u2", "upsert", "{}");
  };
  // The server accepts everything it is sent, naming each change.
  EXPECT_EQ(h.worker->Tick().PendingCount, 1);
  EXPECT_EQ(h.status(first), "synced");
  ASSERT_NE(late, 0);
  EXPECT_EQ(h.status(late), "pending");

  WorkerResult second = h.worker->Tick();
  EXPECT_EQ(second.PendingCount, 1);
  EXPECT_EQ(h.status(late), "synced");
  auto pushes = h.requests("/sync/push");
  ASSERT_EQ(pushes.size(), 2u);
  auto sent = nlohmann::json::parse(pushes[1].body)["changes"];
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["entity_uuid"], "u2");
}

// Without a client every tick ends offline on the plain 300s interval and opens no retry window.
// The monitor still counts each tick as a failure.
TEST(SyncWorker, WithoutClientEveryTickEndsOfflineWithoutAWindow) {
  Harness h(false);
  h.repo->Queue("items", "u1", "upsert", "{}");
  for (int i = 1; i <= 2; ++i) {
    WorkerResult r = h.worker->Tick();
    EXPECT_EQ(r.Status, "offline");
    EXPECT_EQ(r.Message, "sync worker is offline because remote client is not configured");
    EXPECT_EQ(r.PendingCount, 1);
    EXPECT_EQ(r.NextRunAfter, "5m0s");
    EXPECT_EQ(r.RetryScheduledAt, "");
    EXPECT_FALSE(r.RemoteReady);
    EXPECT_EQ(r.RetryAttempt, 0);
    EXPECT_EQ(h.monitor->State(), "offline");
    EXPECT_EQ(h.monitor->ConsecutiveFailures(), i);
    EXPECT_EQ(h.monitor->LastError(), "remote client is not configured");
  }
  EXPECT_EQ(h.worker->Client(), nullptr);
  EXPECT_EQ(h.worker->Interval(), 300s);
}

// A pending-queue read error ends the tick before any request.
TEST(SyncWorker, UnreadableStoreEndsInErrorAndRetriesAtOnce) {
  Harness h;
  h.repo->fail_list_pending = Error("database disk image is malformed");
  for (int i = 1; i <= 2; ++i) {
    WorkerResult r = h.worker->Tick();
    WorkerResult want;
    want.Status = "error";
    want.Message = "database disk image is malformed";
    // Apart from Status and Message the result is default-constructed, so NextRunAfter is empty
    // and no retry window or attempt is recorded.
    EXPECT_EQ(r, want);
    EXPECT_EQ(h.monitor->State(), "error");
    EXPECT_EQ(h.monitor->ConsecutiveFailures(), i);
    EXPECT_EQ(h.log->Events().back().Level, "error");
  }
  EXPECT_TRUE(h.server.Seen().empty());
}

// Four threads call Tick at once while the pull handler sleeps 50ms and counts concurrent
// requests. A peak of 1 together with cursor 1→5 shows that the ticks ran one after another, each
// resuming from the cursor the previous one saved.
TEST(SyncWorker, TicksNeverOverlap) {
  Harness h;
  h.repo->SetCursor(1);
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  h.pull = [&](const httplib::Request& req) {
    int now_in = ++in_flight;
    most = std::max(most.load(), now_in);
    std::this_thread::sleep_for(50ms);
    --in_flight;
    int64_t cursor = std::stoll(req.get_param_value("cursor"));
    return Reply{200, page(cursor, cursor + 1, false)};
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_EQ(h.worker->Tick().Status, "ok"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(h.cursor(), 5) << "each tick started from the cursor the previous one saved";
}

}  // namespace
}  // namespace qov::sync
