// How the worker cuts the queue into push requests, resends a push whose
// answer never came, and gathers pages into few store writes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "runtime/sync/worker.h"
#include "runtime/sync/worker_test_harness.h"

namespace qov::sync {
namespace {

using repository::QueueItem;
using testing::change;
using testing::Harness;
using testing::page;
using testing::queued;
using testing::Reply;
using testing::SeenRequest;
using testing::verdicts;

// Parses a recorded push body and returns the entity_uuid of each entry in "changes", in request
// order, so tests can see how the queue was cut into requests.
std::vector<std::string> uuidsOf(const SeenRequest& push) {
  std::vector<std::string> out;
  const auto body = nlohmann::json::parse(push.body);
  for (const auto& c : body["changes"]) out.push_back(c["entity_uuid"]);
  return out;
}

// Items 1 and 3 share items:a, and items 2 and 6 share items:b. parties:a (4) is a record of its
// own, because a record is the pair of entity type and UUID.
TEST(SyncWorkerBatches, SelectsAtMostTheLimitAndOneChangePerRecord) {
  std::vector<QueueItem> pending = {
      queued(1, "items", "a", "upsert", "{}"), queued(2, "items", "b", "upsert", "{}"),
      queued(3, "items", "a", "upsert", "{}"), queued(4, "parties", "a", "upsert", "{}"),
      queued(5, "items", "c", "delete", ""),   queued(6, "items", "b", "delete", ""),
  };
  // Reduces a batch to its queue IDs, so each case's expectation is a plain list.
  auto ids = [](const std::vector<QueueItem>& items) {
    std::vector<int64_t> out;
    for (const auto& item : items) out.push_back(item.ID);
    return out;
  };
  struct Case {
    size_t limit;
    std::set<int64_t> done, unresolved;
    int64_t max_id;
    std::vector<int64_t> want;
  };
  // Traces: the limit of 2 stops after 1 and 2. Once 1, 2, 4 and 5 are done, 3 and 6 are each
  // record's oldest item left. With 1 unresolved, items:a gets nothing while 6 follows the done 2.
  // With max_id 3, only 1 to 3 count, and 3 waits behind 1. When everything is done the batch is
  // empty.
  std::vector<Case> cases = {
      {500, {}, {}, 0, {1, 2, 4, 5}},  // a second change of items:a or items:b waits
      {2, {}, {}, 0, {1, 2}},
      {500, {1, 2, 4, 5}, {}, 0, {3, 6}},  // the earlier changes have their verdicts
      {500, {2, 4, 5}, {1}, 0, {6}},       // no verdict for 1: items:a waits for it
      {500, {}, {}, 3, {1, 2}},            // only items up to ID 3
      {500, {1, 2, 3, 4, 5, 6}, {}, 0, {}},
  };
  // The case index in the failure message points to the row that broke.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(ids(selectPushBatch(pending, c.limit, c.done, c.unresolved, c.max_id)), c.want) << "case " << i;
  }
}

// With two changes per request, five distinct records need three requests in one tick: 2 + 2 + 1.
TEST(SyncWorkerBatches, PushesBatchAfterBatchWithinOneTick) {
  WorkerOptions options;
  options.max_push_changes = 2;
  Harness h(true, options);
  std::vector<int64_t> ids;
  // Queue returns the new item's ID, kept so the first batch can be rebuilt for the key check
  // below.
  for (const char* uuid : {"u1", "u2", "u3", "u4", "u5"}) ids.push_back(h.repo->Queue("items", uuid, "upsert", "{}"));

  WorkerResult r = h.worker->Tick();
  ASSERT_EQ(r.Status, "ok") << r.Message;
  auto pushes = h.requests("/sync/push");
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(uuidsOf(pushes[0]), (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(uuidsOf(pushes[1]), (std::vector<std::string>{"u3", "u4"}));
  EXPECT_EQ(uuidsOf(pushes[2]), (std::vector<std::string>{"u5"}));
  // Once every change is accepted, the test expects no queue item to be left at all.
  auto all = h.repo->ListQueueItems().value();
  EXPECT_TRUE(all.empty()) << "every item is synced";
  // Each request carries the key of its own changes.
  std::vector<QueueItem> first = {queued(ids[0], "items", "u1", "upsert", "{}"),
                                  queued(ids[1], "items", "u2", "upsert", "{}")};
  // The key depends only on type, UUID, operation and payload of each item. A batch rebuilt with
  // the same values therefore yields the key the worker sent.
  EXPECT_EQ(pushes[0].header("Idempotency-Key"), buildIdempotencyKey(first));
  EXPECT_NE(pushes[0].header("Idempotency-Key"), pushes[1].header("Idempotency-Key"));
  // LastPush sums every answer of the tick: 5 accepted across the three requests. PendingCount is
  // 5 although the queue is now empty, so it reports the count before pushing.
  ASSERT_TRUE(r.LastPush);
  EXPECT_EQ(r.LastPush->Accepted, 5);
  EXPECT_EQ(r.LastPush->Results.size(), 5u);
  EXPECT_EQ(r.PendingCount, 5);
}

// One change per request and two requests per tick. Of three records, the first tick sends two and
// leaves one. The second tick sends the last one.
TEST(SyncWorkerBatches, PushesPerTickAreBounded) {
  WorkerOptions options;
  options.max_push_changes = 1;
  options.max_pushes_per_tick = 2;
  Harness h(true, options);
  for (const char* uuid : {"u1", "u2", "u3"}) h.repo->Queue("items", uuid, "upsert", "{}");
  EXPECT_EQ(h.worker->Tick().Status, "ok");
  EXPECT_EQ(h.requests("/sync/push").size(), 2u);
  EXPECT_EQ(h.repo->ListPendingQueue().value().size(), 1u) << "the rest waits for the next tick";
  EXPECT_EQ(h.worker->Tick().Status, "ok");
  EXPECT_TRUE(h.repo->ListPendingQueue().value().empty());
}

// The verdict is chosen per change by its version: version 2 is the conflict. The two changes of x
// go in separate requests, so each gets its own status.
TEST(SyncWorkerBatches, EachChangeOfARecordGetsItsOwnVerdict) {
  Harness h;
  // The server takes a record's first change and calls its second one a
  // conflict; in one request both would have shared the later verdict.
  h.push = [](const httplib::Request& req) {
    auto changes = nlohmann::json::parse(req.body)["changes"];
    nlohmann::json results = nlohmann::json::array();
    for (const auto& c : changes) {
      const bool second = c["version"] == 2;
      results.push_back({{"entity_type", c["entity_type"]},
                         {"entity_uuid", c["entity_uuid"]},
                         {"status", second ? "conflict" : "accepted"},
                         {"reason", second ? "stale" : ""}});
    }
    return Reply{200, nlohmann::json{{"results", results}}.dump()};
  };
  // The fifth argument is the version the handler looks at. x's second change is queued after y,
  // yet it still waits for a second request.
  int64_t first = h.repo->Queue("items", "x", "upsert", R"({"n":1})", 1);
  int64_t other = h.repo->Queue("items", "y", "upsert", R"({"n":1})", 1);
  int64_t second = h.repo->Queue("items", "x", "upsert", R"({"n":2})", 2);
  ASSERT_EQ(h.worker->Tick().Status, "ok");
  auto pushes = h.requests("/sync/push");
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(uuidsOf(pushes[0]), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(uuidsOf(pushes[1]), (std::vector<std::string>{"x"}));
  EXPECT_EQ(h.status(first), "synced");
  EXPECT_EQ(h.status(other), "synced");
  // The stored status joins the verdict and its reason with "|".
  EXPECT_EQ(h.status(second), "conflict|stale");
}

// A "duplicate" verdict is not final here. Both items of x stay pending, and the delete is not
// sent in the same tick.
TEST(SyncWorkerBatches, ALaterChangeWaitsWhileTheEarlierOneHasNoVerdict) {
  Harness h;
  h.push = [](const httplib::Request& req) { return Reply{200, verdicts(req.body, "duplicate")}; };
  int64_t first = h.repo->Queue("items", "x", "upsert", "{}");
  int64_t second = h.repo->Queue("items", "x", "delete", "");
  ASSERT_EQ(h.worker->Tick().Status, "ok");
  auto pushes = h.requests("/sync/push");
  ASSERT_EQ(pushes.size(), 1u) << "the delete must not overtake the upsert";
  EXPECT_EQ(h.status(first), "pending");
  EXPECT_EQ(h.status(second), "pending");

  h.push = [](const httplib::Request& req) { return Reply{200, verdicts(req.body)}; };
  // Second tick: the upsert is sent again (request 2), gets a final verdict, and only then the
  // delete goes out (request 3).
  ASSERT_EQ(h.worker->Tick().Status, "ok");
  pushes = h.requests("/sync/push");
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(pushes[1].body)["changes"][0]["operation"], "upsert");
  EXPECT_EQ(nlohmann::json::parse(pushes[2].body)["changes"][0]["operation"], "delete");
}

// 5xx answers and a 200 with an unreadable body leave the outcome unknown. A 400 is taken as a
// refusal, so no mark is left.
TEST(SyncWorkerBatches, PushWithoutAnswerIsResentAsItWasBeforeAnythingNewer) {
  struct Case {
    Reply failure;
    bool in_doubt;
  };
  std::vector<Case> cases = {
      {{503, "busy"}, true},
      {{500, ""}, true},
      {{200, "{not json"}, true},
      {{400, "bad request"}, false},  // refused outright: nothing was applied
  };
  for (const auto& c : cases) {
    Harness h;
    h.repo->Queue("items", "a1", "upsert", R"({"n":1})");
    h.repo->Queue("items", "a2", "upsert", R"({"n":2})");
    // Captures c by reference. The harness and its handler live only inside this loop iteration.
    h.push = [&](const httplib::Request&) { return c.failure; };
    ASSERT_EQ(h.worker->Tick().Status, "offline");
    EXPECT_EQ(h.repo->LoadCursor(kPushInDoubtKey).value() != 0, c.in_doubt) << c.failure.body;

    h.repo->Queue("items", "b1", "upsert", R"({"n":3})");
    h.push = [](const httplib::Request& req) { return Reply{200, verdicts(req.body)}; };
    // Closes the retry window opened by the failure. Without this the next tick would return
    // "deferred" and send nothing.
    h.worker->NotifyConnectivityRestored();
    ASSERT_EQ(h.worker->Tick().Status, "ok") << c.failure.body;
    auto pushes = h.requests("/sync/push");
    // In doubt: request 1 repeats request 0 byte for byte with its key, and b1 follows alone.
    // Otherwise a1, a2 and b1 fit in one fresh request.
    if (c.in_doubt) {
      ASSERT_EQ(pushes.size(), 3u) << c.failure.body;
      EXPECT_EQ(pushes[1].body, pushes[0].body);
      EXPECT_EQ(pushes[1].header("Idempotency-Key"), pushes[0].header("Idempotency-Key"));
      EXPECT_EQ(uuidsOf(pushes[2]), (std::vector<std::string>{"b1"}));
    } else {
      ASSERT_EQ(pushes.size(), 2u) << c.failure.body;
      EXPECT_EQ(uuidsOf(pushes[1]), (std::vector<std::string>{"a1", "a2", "b1"}));
    }
    EXPECT_TRUE(h.repo->ListPendingQueue().value().empty());
    EXPECT_EQ(h.repo->LoadCursor(kPushInDoubtKey).value(), 0) << "cleared once answered";
  }
}

// Three requests carry a1: the 504, the refused resend with 401, and the accepted resend. b1 comes
// only after that.
TEST(SyncWorkerBatches, ARefusedResendKeepsTheBatchInDoubt) {
  Harness h;
  h.repo->Queue("items", "a1", "upsert", R"({"n":1})");
  h.push = [](const httplib::Request&) { return Reply{504, ""}; };
  ASSERT_EQ(h.worker->Tick().Status, "offline");
  // The resend is refused, which says nothing about the first send.
  h.push = [](const httplib::Request&) { return Reply{401, "token expired"}; };
  h.worker->NotifyConnectivityRestored();
  ASSERT_EQ(h.worker->Tick().Status, "offline");
  EXPECT_NE(h.repo->LoadCursor(kPushInDoubtKey).value(), 0);

  h.repo->Queue("items", "b1", "upsert", R"({"n":2})");
  h.push = [](const httplib::Request& req) { return Reply{200, verdicts(req.body)}; };
  h.worker->NotifyConnectivityRestored();
  ASSERT_EQ(h.worker->Tick().Status, "ok");
  auto pushes = h.requests("/sync/push");
  ASSERT_EQ(pushes.size(), 4u);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(pushes[i].body, pushes[0].body) << i;
  EXPECT_EQ(uuidsOf(pushes[3]), (std::vector<std::string>{"b1"}));
}

TEST(SyncWorkerBatches, PushInDoubtIsRebuiltAfterARestart) {
  Harness h;
  h.repo->Queue("items", "a1", "upsert", R"({"n":1})");
  // The second change of a1 is not in the first request. The rebuilt batch must leave it out as
  // well.
  h.repo->Queue("items", "a1", "upsert", R"({"n":2})");  // waits: one change per record
  h.repo->Queue("items", "a2", "delete", "");
  h.push = [](const httplib::Request&) { return Reply{502, ""}; };
  ASSERT_EQ(h.worker->Tick().Status, "offline");

  // The program ends; a new item is queued by the next one before it syncs.
  h.worker.reset();
  h.repo->Queue("items", "b1", "upsert", R"({"n":3})");
  h.push = [](const httplib::Request& req) { return Reply{200, verdicts(req.body)}; };
  // A fresh worker with default options. It must rebuild the batch from the mark: items up to that
  // queue ID, one per record. This gives a1 (n:1) and a2 but not b1.
  Worker restarted(h.repo, h.monitor, h.log, h.client, std::chrono::seconds(300));
  ASSERT_EQ(restarted.Tick().Status, "ok");

  auto pushes = h.requests("/sync/push");
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[1].body, pushes[0].body);
  EXPECT_EQ(pushes[1].header("Idempotency-Key"), pushes[0].header("Idempotency-Key"));
  // After the resend is answered, a1's second change and b1 go together, with a1's payload n:2
  // first.
  EXPECT_EQ(uuidsOf(pushes[2]), (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(nlohmann::json::parse(pushes[2].body)["changes"][0]["data"]["n"], 2);
  EXPECT_TRUE(h.repo->ListPendingQueue().value().empty());
}

// WhileStopped replaces the data. Succeeding, it drops the batch held in memory, so the next tick
// pushes the new queue instead of resending a1.
TEST(SyncWorkerBatches, ReplacedDataDropsThePushInDoubtKeptInMemory) {
  Harness h;
  h.repo->Queue("items", "a1", "upsert", R"({"n":1})");
  h.push = [](const httplib::Request&) { return Reply{504, ""}; };
  ASSERT_EQ(h.worker->Tick().Status, "offline");

  // The data is replaced by a copy made before a1 was queued, with no push in doubt.
  auto replaced = h.worker->WhileStopped([&]() -> Result<void> {
    const std::vector<QueueItem> items = h.repo->ListQueueItems().value();
    for (const QueueItem& item : items) {
      // Deletes one item per call through a one-element span. The first failure ends fn and makes
      // WhileStopped fail.
      if (auto dropped = h.repo->DeleteQueueItems(std::span(&item.ID, 1)); !dropped) return dropped;
    }
    h.repo->Queue("items", "r1", "upsert", R"({"n":9})");
    // The replaced data holds no push in doubt, so the mark is set to 0.
    return h.repo->SaveCursor(kPushInDoubtKey, 0);
  });
  ASSERT_TRUE(replaced);

  h.push = [](const httplib::Request& req) { return Reply{200, verdicts(req.body)}; };
  h.worker->NotifyConnectivityRestored();
  ASSERT_EQ(h.worker->Tick().Status, "ok");
  auto pushes = h.requests("/sync/push");
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(uuidsOf(pushes[1]), (std::vector<std::string>{"r1"}));
}

// Without a client a tick returns at once. Any delay in it therefore comes from waiting for
// WhileStopped to release the tick lock.
TEST(SyncWorkerBatches, NoTickRunsWhileStopped) {
  Harness h(/*with_client=*/false);
  std::atomic<bool> ticked{false};
  std::thread ticker;
  ASSERT_TRUE(h.worker->WhileStopped([&]() -> Result<void> {
    // The thread starts inside fn. Its Tick must block until fn returns, and can only finish after
    // the join below.
    ticker = std::thread([&] {
      h.worker->Tick();
      ticked = true;
    });
    // Ample time for a tick without a client, which returns at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ticked.load()) << "a tick ran while the data was being replaced";
    return {};
  }));
  ticker.join();
  EXPECT_TRUE(ticked.load());
}

// The handler treats page n as starting at cursor 10·(n-1) and moving it by 10, with more pages
// until 50. Each page carries one record.
TEST(SyncWorkerBatches, PagesAreGatheredIntoFewStoreWrites) {
  // Five pages of one record each, cursors 0, 10, ... 50; a failing page
  // number makes that request answer 500.
  struct Case {
    int64_t flush_records;
    int64_t flush_bytes;
    int fail_at;
    int want_writes;
    int64_t want_cursor;
  };
  // Far above five records or their byte size, so that threshold never triggers a write.
  const int64_t kBig = 1 << 30;
  // Traces: no threshold gives one write at the end. Flushing every 2 records writes after pages 2
  // and 4 and at the end (3). One byte writes every page (5). A failure at page 4 writes the three
  // read pages once (cursor 30). With 2 records that is 20 and then 30 (2 writes). A failure at
  // page 1 writes nothing.
  std::vector<Case> cases = {
      {kBig, kBig, 0, 1, 50}, {2, kBig, 0, 3, 50},
      {kBig, 1, 0, 5, 50},    {kBig, kBig, 4, 1, 30},  // a failure writes the pages read before it
      {2, kBig, 4, 2, 30},    {kBig, kBig, 1, 0, 0},
  };
  for (const auto& c : cases) {
    WorkerOptions options;
    options.flush_records = c.flush_records;
    options.flush_bytes = c.flush_bytes;
    Harness h(true, options);
    h.bootstrap = [&](const httplib::Request& req) {
      const int64_t at = req.has_param("cursor") ? std::stoll(req.get_param_value("cursor")) : 0;
      const int number = static_cast<int>(at / 10) + 1;
      if (number == c.fail_at) return Reply{500, "down"};
      return Reply{200, page(at, at + 10, at + 10 < 50,
                             {change(at + 1, "items", "u" + std::to_string(number), "upsert", "{}")})};
    };
    WorkerResult r = h.worker->Tick();
    const std::string label = std::to_string(c.flush_records) + "/" + std::to_string(c.fail_at);
    EXPECT_EQ(r.Status, c.fail_at == 0 ? "ok" : "offline") << label;
    EXPECT_EQ(h.repo->BatchCount(), c.want_writes) << label;
    EXPECT_EQ(h.cursor(), c.want_cursor) << label;
    // One record per page, so the entity count must equal cursor / 10. Records never land without
    // their cursor, and the cursor never lands without its records.
    EXPECT_EQ(h.repo->EntityCount(), static_cast<size_t>(c.want_cursor / 10)) << "records land with their cursor";
  }
}

}  // namespace
}  // namespace qov::sync
