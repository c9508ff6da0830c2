/*
 * Drives DevSyncServer over real loopback HTTP: the fixture starts a fresh server on a free port
 * before each test, an httplib client sends bootstrap, pull and push requests, and each test
 * checks both the JSON answers and what the inspection methods (Record, HeadCursor, PushedChanges,
 * Requests, RequestCount) report afterwards. A fault only hits requests made after InjectFault, so
 * each test injects first and sends second. Because every test starts from an empty feed, seeded
 * feed IDs run 1, 2, 3 in seeding order, and the expected cursors below follow from that. Two
 * tests outside the fixture cover Start failures and the standalone program, which is spawned as a
 * child process and stopped with SIGTERM.
 */
#include "tools/devsync/devsync_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// posix_spawn takes the environment explicitly; passing this hands the child the test's own
// environment.
extern char** environ;

namespace qov::devsync {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each test gets its own server, so HeadCursor starts at 0 and the destructor stops the server
// when the test ends.
class DevSyncServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Default host and port 0 let the server pick a free loopback port, so parallel test runs
    // cannot collide on a port.
    auto port = server_.Start();
    ASSERT_TRUE(port.has_value()) << port.error().message;
    port_ = *port;
  }

  // A client that sends the headers every request of the protocol carries.
  httplib::Client client(const httplib::Headers& extra = {}) {
    // Every call builds a new client, so no connection or setting carries over from one use to the
    // next.
    httplib::Client cli("127.0.0.1", port_);
    // Content-Type goes on GETs too, which the server accepts; X-Device-Id satisfies the one
    // header check that is always on.
    httplib::Headers headers{{"Content-Type", "application/json"}, {"X-Device-Id", "device-1"}};
    // httplib::Headers is a multimap, so extra headers are added next to the defaults rather than
    // replacing them.
    headers.insert(extra.begin(), extra.end());
    cli.set_default_headers(headers);
    // A ten second read limit keeps a stuck server from hanging the suite; the delay test lowers
    // it on its own client.
    cli.set_read_timeout(10, 0);
    return cli;
  }

  // For example path("/sync/pull?cursor=0") yields "/qov/api/v1/sync/pull?cursor=0".
  static std::string path(const std::string& tail) { return std::string(DevSyncServer::kBasePath) + tail; }

  // The payload is {"name": uuid}, so a test can tell records apart by payload; for a delete the
  // server ignores it. A failed ASSERT here returns only from seed, not from the calling test.
  void seed(const std::string& type, const std::string& uuid, int64_t version = 1, const std::string& op = "upsert") {
    ASSERT_TRUE(server_.AddChange(type, uuid, op, R"({"name":")" + uuid + R"("})", version).has_value());
  }

  // An empty vector yields {"changes": []}, which the server treats as a valid push with nothing
  // to apply.
  static json pushBody(const std::vector<json>& changes) { return json{{"changes", changes}}; }
  static json change(const std::string& type, const std::string& uuid, int64_t version,
                     const std::string& op = "upsert") {
    // Only upserts carry "data"; a delete has none, which is what leaves PushedChange::DataJSON
    // empty.
    json c{{"entity_type", type}, {"entity_uuid", uuid}, {"operation", op}, {"version", version}};
    if (op == "upsert") c["data"] = {{"name", uuid}};
    return c;
  }

  DevSyncServer server_;
  int port_ = 0;
};

TEST_F(DevSyncServerTest, BaseURLNamesTheBoundLoopbackPortAndApiPath) {
  EXPECT_GT(port_, 0);
  EXPECT_EQ(server_.BaseURL(), "http://127.0.0.1:" + std::to_string(port_) + "/qov/api/v1");
}

// Five records with limit=2 give pages of 2, 2 and 1, hence three pages in total.
TEST_F(DevSyncServerTest, BootstrapFollowedByItsCursorsDeliversEveryRecordOnce) {
  for (int i = 1; i <= 5; ++i) seed("items", "i" + std::to_string(i));
  auto cli = client();

  auto first = cli.Get(path("/sync/bootstrap?limit=2"));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  json page = json::parse(first->body);
  EXPECT_EQ(page["device_id"], "device-1");
  EXPECT_EQ(page["mode"], "snapshot");
  // The first request names no cursor, so the page starts at 0 and pins snapshot_cursor to the
  // feed head, here 5.
  EXPECT_EQ(page["cursor"], 0);
  EXPECT_EQ(page["snapshot_cursor"], 5);
  EXPECT_FALSE(page["server_time"].get<std::string>().empty());
  const json& entry = page["changes"][0];
  EXPECT_EQ(entry["id"], 1);
  EXPECT_EQ(entry["entity_type"], "items");
  EXPECT_EQ(entry["entity_uuid"], "i1");
  EXPECT_EQ(entry["operation"], "upsert");
  EXPECT_EQ(entry["version"], 1);
  EXPECT_EQ(entry["payload"], json({{"name", "i1"}}));

  std::vector<std::string> seen;
  int pages = 0;
  while (true) {
    for (const json& c : page["changes"]) seen.push_back(c["entity_uuid"]);
    ++pages;
    if (!page["has_more"].get<bool>()) break;
    // Each follow-up sends back the previous next_cursor (2, then 4) and the pinned
    // snapshot_cursor; the last page ends at 5 with has_more false.
    auto next = cli.Get(path("/sync/bootstrap?cursor=" + std::to_string(page["next_cursor"].get<int64_t>()) +
                             "&limit=2&snapshot_cursor=5"));
    ASSERT_TRUE(next);
    ASSERT_EQ(next->status, 200) << next->body;
    page = json::parse(next->body);
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"i1", "i2", "i3", "i4", "i5"}));
  // The walk ends exactly at the snapshot cursor handed out on the first page.
  EXPECT_EQ(page["next_cursor"], 5);
}

TEST_F(DevSyncServerTest, PagesGoOutUncompressedWhateverTheClientOffers) {
  // Fifty records make a body large enough that a compressing server would compress it, so the
  // empty Content-Encoding header is a real check.
  for (int i = 1; i <= 50; ++i) seed("items", "i" + std::to_string(i));
  auto res = client({{"Accept-Encoding", "gzip, deflate, br"}}).Get(path("/sync/bootstrap?limit=200"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
  // rfind at position 0 is a prefix test, so a charset parameter after the media type still
  // passes.
  EXPECT_EQ(res->get_header_value("Content-Type").rfind("application/json", 0), 0u);
  EXPECT_EQ(json::parse(res->body)["changes"].size(), 50u);
}

TEST_F(DevSyncServerTest, PullReturnsChangesAndTombstonesAfterTheCursor) {
  seed("items", "old");
  // The cursor is 1 here; p1 then gets feed ID 2 and the delete of "old" gets ID 3.
  const int64_t cursor = server_.HeadCursor();
  seed("parties", "p1");
  seed("items", "old", 2, "delete");
  auto cli = client();

  auto res = cli.Get(path("/sync/pull?cursor=" + std::to_string(cursor) + "&limit=200"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  json page = json::parse(res->body);
  // Pull pages omit the bootstrap-only fields instead of sending them empty.
  EXPECT_FALSE(page.contains("mode"));
  EXPECT_FALSE(page.contains("snapshot_cursor"));
  EXPECT_EQ(page["cursor"], cursor);
  EXPECT_EQ(page["next_cursor"], 3);
  EXPECT_FALSE(page["has_more"]);
  ASSERT_EQ(page["changes"].size(), 1u);
  EXPECT_EQ(page["changes"][0]["entity_uuid"], "p1");
  ASSERT_EQ(page["tombstones"].size(), 1u);
  EXPECT_EQ(page["tombstones"][0]["entity_uuid"], "old");
  EXPECT_EQ(page["tombstones"][0]["operation"], "delete");
  // A delete goes into "tombstones" without a payload, while upserts stay in "changes".
  EXPECT_FALSE(page["tombstones"][0].contains("payload"));

  // A cursor at the head, with no limit given, still yields both arrays, empty, and next_cursor
  // stays 3.
  auto empty = cli.Get(path("/sync/pull?cursor=3"));
  ASSERT_TRUE(empty);
  json none = json::parse(empty->body);
  EXPECT_EQ(none["changes"], json::array());
  EXPECT_EQ(none["tombstones"], json::array());
  EXPECT_EQ(none["next_cursor"], 3);
}

TEST_F(DevSyncServerTest, EntityTypesFilterThePage) {
  seed("items", "i1");
  seed("parties", "p1");
  seed("pay", "y1");
  // %2C is an encoded comma, so the filter is the list items,pay; p1 is left out and the kept
  // entries stay in feed order.
  auto res = client().Get(path("/sync/pull?cursor=0&entity_types=items%2Cpay"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  json page = json::parse(res->body);
  ASSERT_EQ(page["changes"].size(), 2u);
  EXPECT_EQ(page["changes"][0]["entity_uuid"], "i1");
  EXPECT_EQ(page["changes"][1]["entity_uuid"], "y1");
}

TEST_F(DevSyncServerTest, MalformedQueriesAreRefusedWithAnErrorBody) {
  struct Case {
    std::string target;
    std::string error;
  };
  // The feed is empty in this test, so HeadCursor is 0 and a snapshot_cursor of 7 is ahead of it,
  // while 1.5 fails as a non-integer.
  const std::vector<Case> cases = {
      {"/sync/pull?cursor=-1", "cursor must be a non-negative integer"},
      {"/sync/pull?cursor=abc", "cursor must be a non-negative integer"},
      {"/sync/pull?cursor=0&limit=10x", "limit must be a non-negative integer"},
      {"/sync/bootstrap?snapshot_cursor=1.5", "snapshot_cursor must be a non-negative integer"},
      {"/sync/bootstrap?snapshot_cursor=7", "snapshot_cursor is ahead of the change feed"},
      {"/sync/pull?cursor=0&entity_types=items%2Corders", "unknown entity type: orders"},
  };
  auto cli = client();
  for (const Case& c : cases) {
    auto res = cli.Get(path(c.target));
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, 400) << c.target;
    EXPECT_EQ(json::parse(res->body)["error"], c.error) << c.target;
  }
}

TEST_F(DevSyncServerTest, IdentityHeadersAreCheckedAsConfigured) {
  server_.RequireTenant("shop-7");
  server_.RequireDeviceToken("s3cret");
  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
    std::string error;
  };
  const httplib::Headers good_tenant{{"X-Tenant-Code", "shop-7"}};
  // Adds the matching tenant header so a case gets past the tenant check and reaches the token
  // check.
  auto with = [&](httplib::Headers extra) {
    extra.insert(good_tenant.begin(), good_tenant.end());
    return extra;
  };
  // The cases also show the order of the checks: "no device id" fails with 400 despite a good
  // tenant and token, and "other tenant" gets 403 with no token sent, so the device id comes
  // first, then the tenant, then the token.
  const std::vector<Case> cases = {
      {"no device id", {{"X-Tenant-Code", "shop-7"}, {"Authorization", "Bearer s3cret"}}, 400,
       "missing X-Device-Id header"},
      {"no tenant", {{"X-Device-Id", "d"}, {"Authorization", "Bearer s3cret"}}, 400, "missing X-Tenant-Code header"},
      {"other tenant", {{"X-Device-Id", "d"}, {"X-Tenant-Code", "shop-8"}}, 403, "unknown tenant"},
      {"no token", with({{"X-Device-Id", "d"}}), 401, "missing device token"},
      {"wrong bearer", with({{"X-Device-Id", "d"}, {"Authorization", "Bearer s3cre"}}), 401, "invalid device token"},
      {"not a bearer", with({{"X-Device-Id", "d"}, {"Authorization", "Basic s3cret"}}), 401, "invalid device token"},
      {"tokens disagree",
       with({{"X-Device-Id", "d"}, {"Authorization", "Bearer s3cret"}, {"X-Device-Token", "other"}}), 401,
       "invalid device token"},
      {"both tokens", with({{"X-Device-Id", "d"}, {"Authorization", "Bearer s3cret"}, {"X-Device-Token", "s3cret"}}),
       200, ""},
      {"device token alone", with({{"X-Device-Id", "d"}, {"X-Device-Token", "s3cret"}}), 200, ""},
  };
  for (const Case& c : cases) {
    // A plain client without the fixture's default headers, so each case sends exactly the headers
    // it lists.
    httplib::Client cli("127.0.0.1", port_);
    auto res = cli.Get(path("/sync/pull?cursor=0"), c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    // Cases that expect 200 carry no error text and their body is not read.
    if (!c.error.empty()) {
      EXPECT_EQ(json::parse(res->body)["error"], c.error) << c.name;
    }
  }
}

TEST_F(DevSyncServerTest, WithoutRequiredTenantOrTokenOnlyTheDeviceIdIsNeeded) {
  httplib::Client cli("127.0.0.1", port_);
  // A bare "?" with an empty query is accepted as no parameters; the only refusal left is the
  // missing device id.
  auto bare = cli.Get(path("/sync/bootstrap?"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 400);
  auto res = cli.Get(path("/sync/bootstrap?"), {{"X-Device-Id", "d"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(DevSyncServerTest, PushAnswersOneVerdictPerChangeAndAppliesTheAccepted) {
  seed("items", "stored", 5);
  auto cli = client();
  // Traced against the stored version 5: "new" at 1 is accepted, "stored" at 4 is a conflict,
  // "orders" has an unknown type and is rejected, and "stored" at 6 is accepted.
  json body = pushBody({change("items", "new", 1), change("items", "stored", 4), change("orders", "o1", 1),
                        change("items", "stored", 6)});
  auto res = cli.Post(path("/sync/push"), body.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  json answer = json::parse(res->body);
  EXPECT_EQ(answer["device_id"], "device-1");
  EXPECT_EQ(answer["accepted"], 2);
  EXPECT_EQ(answer["rejected"], 2);
  const json want = json::array({
      {{"entity_type", "items"}, {"entity_uuid", "new"}, {"status", "accepted"}, {"reason", ""}},
      {{"entity_type", "items"},
       {"entity_uuid", "stored"},
       {"status", "conflict"},
       {"reason", "version mismatch: server has version 5"}},
      {{"entity_type", "orders"}, {"entity_uuid", "o1"}, {"status", "rejected"}, {"reason", "unknown entity type"}},
      {{"entity_type", "items"}, {"entity_uuid", "stored"}, {"status", "accepted"}, {"reason", ""}},
  });
  // Results come in request order, one per change, with an empty reason on acceptance.
  EXPECT_EQ(answer["results"], want);

  auto stored = server_.Record("items", "stored");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->Version, 6);
  // Only the version 6 push counts here; the seeded version 5 came through AddChange, not a push.
  EXPECT_EQ(stored->PushApplied, 1);
  EXPECT_FALSE(server_.Record("orders", "o1").has_value());
  auto pushed = server_.PushedChanges();
  // PushedChanges keeps rejected and conflicting changes too, in request order.
  ASSERT_EQ(pushed.size(), 4u);
  EXPECT_EQ(pushed[1].Status, "conflict");
  EXPECT_EQ(pushed[1].Version, 4);
  EXPECT_EQ(pushed[0].DataJSON, R"({"name":"new"})");

  // What one device pushed is in the feed for everyone.
  auto pulled = cli.Get(path("/sync/pull?cursor=1"));
  ASSERT_TRUE(pulled);
  json page = json::parse(pulled->body);
  ASSERT_EQ(page["changes"].size(), 2u);
  EXPECT_EQ(page["changes"][0]["entity_uuid"], "new");
  EXPECT_EQ(page["changes"][1]["version"], 6);
}

TEST_F(DevSyncServerTest, PushRequestsOfTheWrongShapeAreRefused) {
  struct Case {
    std::string name;
    std::string body;
    std::string content_type;
    int status;
    std::string error;
  };
  // The content type is checked before the body is parsed, so the form body gets 415 and never a
  // JSON error.
  const std::vector<Case> cases = {
      {"form body", "changes=1", "application/x-www-form-urlencoded", 415, "content type must be application/json"},
      {"not JSON", "{changes", "application/json", 400, "request body must be valid JSON"},
      {"no changes", R"({"items": []})", "application/json", 400,
       "request body must be an object with a changes list"},
      {"changes not a list", R"({"changes": {}})", "application/json", 400,
       "request body must be an object with a changes list"},
  };
  httplib::Client cli("127.0.0.1", port_);
  for (const Case& c : cases) {
    auto res = cli.Post(path("/sync/push"), {{"X-Device-Id", "d"}}, c.body, c.content_type.c_str());
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(json::parse(res->body)["error"], c.error) << c.name;
  }
  // Refused pushes add nothing to the feed and nothing to PushedChanges.
  EXPECT_EQ(server_.HeadCursor(), 0);
  EXPECT_TRUE(server_.PushedChanges().empty());
}

TEST_F(DevSyncServerTest, WrongMethodsAndUnknownPathsGetJsonErrors) {
  auto cli = client();
  auto get_push = cli.Get(path("/sync/push"));
  ASSERT_TRUE(get_push);
  EXPECT_EQ(get_push->status, 405);
  auto post_pull = cli.Post(path("/sync/pull"), "{}", "application/json");
  ASSERT_TRUE(post_pull);
  EXPECT_EQ(post_pull->status, 405);
  // Only paths under kBasePath belong to the protocol; any other path gets 404 with a JSON error
  // body.
  auto unknown = cli.Get("/qov/api/v2/sync/pull?cursor=0");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(json::parse(unknown->body)["error"], "not found");
}

TEST_F(DevSyncServerTest, RepeatedIdempotencyKeyReplaysTheFirstAnswerWithoutApplyingAgain) {
  auto cli = client();
  const std::string body = pushBody({change("parties", "p1", 1)}).dump();
  auto first = cli.Post(path("/sync/push"), {{"Idempotency-Key", "k1"}}, body, "application/json");
  auto again = cli.Post(path("/sync/push"), {{"Idempotency-Key", "k1"}}, body, "application/json");
  ASSERT_TRUE(first);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  // The replay returns the first answer byte for byte, and nothing is applied again: one apply,
  // head cursor 1, one pushed change.
  EXPECT_EQ(again->body, first->body);
  EXPECT_EQ(server_.Record("parties", "p1")->PushApplied, 1);
  EXPECT_EQ(server_.HeadCursor(), 1);
  EXPECT_EQ(server_.PushedChanges().size(), 1u);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].Replayed);
  EXPECT_TRUE(requests[1].Replayed);
  // Recorded header names are lower case, so the lookup must use the lower-case name.
  EXPECT_EQ(requests[1].Headers["idempotency-key"], "k1");

  // Another key, or the same key from another device, is a new push.
  ASSERT_TRUE(cli.Post(path("/sync/push"), {{"Idempotency-Key", "k2"}}, body, "application/json"));
  // This client has no default headers, so it sends only device-2 as its device id.
  httplib::Client other("127.0.0.1", port_);
  ASSERT_TRUE(other.Post(path("/sync/push"), {{"X-Device-Id", "device-2"}, {"Idempotency-Key", "k1"}}, body,
                         "application/json"));
  // No key at all: every request applies.
  ASSERT_TRUE(cli.Post(path("/sync/push"), body, "application/json"));
  EXPECT_EQ(server_.Record("parties", "p1")->PushApplied, 4);
}

TEST_F(DevSyncServerTest, ErrorStatusFaultsAnswerOnceOnTheirRouteThenStop) {
  struct Case {
    std::string name;
    Fault fault;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"500 with body", Fault::ErrorStatus(500, "boom"), 500, "boom"},
      {"503 without body", Fault::ErrorStatus(503), 503, ""},
      {"200 without body", Fault::ErrorStatus(200), 200, ""},
  };
  auto cli = client();
  for (const Case& c : cases) {
    // Each case injects a fresh single-use fault, since the previous one was spent by its first
    // pull.
    server_.InjectFault(Route::Pull, c.fault);
    auto boot = cli.Get(path("/sync/bootstrap?"));
    ASSERT_TRUE(boot) << c.name;
    EXPECT_EQ(boot->status, 200) << c.name << ": a pull fault leaves bootstrap alone";
    auto faulty = cli.Get(path("/sync/pull?cursor=0"));
    ASSERT_TRUE(faulty) << c.name;
    EXPECT_EQ(faulty->status, c.status) << c.name;
    // A Status fault sends only its own body, empty when none was given, even with status 200, and
    // never a real page.
    EXPECT_EQ(faulty->body, c.body) << c.name;
    auto after = cli.Get(path("/sync/pull?cursor=0"));
    ASSERT_TRUE(after) << c.name;
    EXPECT_EQ(after->status, 200) << c.name << ": the fault was used up";
    EXPECT_TRUE(json::accept(after->body)) << c.name;
  }
}

TEST_F(DevSyncServerTest, FaultsWithTimesHitThatManyRequestsAndNegativeTimesUntilCleared) {
  auto cli = client();
  // A Route::Any fault is spent on whichever route comes next: Times(2) hits the pull and the
  // push, and the third request is served normally.
  server_.InjectFault(Route::Any, Fault::ErrorStatus(502).Times(2));
  EXPECT_EQ(cli.Get(path("/sync/pull?cursor=0"))->status, 502);
  EXPECT_EQ(cli.Post(path("/sync/push"), pushBody({}).dump(), "application/json")->status, 502);
  EXPECT_EQ(cli.Get(path("/sync/pull?cursor=0"))->status, 200);

  // Times(-1) never runs out; only ClearFaults removes it.
  server_.InjectFault(Route::Push, Fault::ErrorStatus(500).Times(-1));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cli.Post(path("/sync/push"), pushBody({}).dump(), "application/json")->status, 500);
  }
  server_.ClearFaults();
  EXPECT_EQ(cli.Post(path("/sync/push"), pushBody({}).dump(), "application/json")->status, 200);
}

TEST_F(DevSyncServerTest, ErrorFaultOnPushAppliesNothing) {
  server_.InjectFault(Route::Push, Fault::ErrorStatus(500, "down"));
  auto res = client().Post(path("/sync/push"), pushBody({change("items", "a", 1)}).dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  // A Status fault answers before the push is applied, so no record appears.
  EXPECT_FALSE(server_.Record("items", "a").has_value());
}

TEST_F(DevSyncServerTest, MalformedJsonFaultSendsAnUnreadableSuccessBody) {
  server_.InjectFault(Route::Bootstrap, Fault::MalformedJson());
  auto res = client().Get(path("/sync/bootstrap?"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->body.empty());
  // The body is not empty, yet it does not parse, so a client that only checks the status is
  // fooled.
  EXPECT_FALSE(json::accept(res->body));
}

TEST_F(DevSyncServerTest, DelayFaultOutlastsTheClientLimitAndStillAppliesThePush) {
  server_.InjectFault(Route::Push, Fault::Delay(1500ms));
  auto cli = client();
  // A 300 ms read limit against a 1500 ms delay makes the client give up first; the 1400 ms bound
  // shows it did not wait out the delay.
  cli.set_read_timeout(0, 300 * 1000);
  const auto start = std::chrono::steady_clock::now();
  auto res = cli.Post(path("/sync/push"), pushBody({change("items", "slow", 1)}).dump(), "application/json");
  EXPECT_FALSE(res) << "the client should give up before the answer";
  EXPECT_EQ(res.error(), httplib::Error::Read);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);

  // The server carries on after the client left, as a real one would.
  for (int i = 0; i < 100 && !server_.Record("items", "slow"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(server_.Record("items", "slow").has_value());
}

TEST_F(DevSyncServerTest, StopEndsAWaitingDelayAtOnce) {
  server_.InjectFault(Route::Pull, Fault::Delay(60s));
  std::thread caller([this] { (void)client().Get(path("/sync/pull?cursor=0")); });
  // Allows up to about a second for the request to appear in the count, plus 100 ms more, so the
  // handler is most likely waiting in its delay when Stop runs.
  for (int i = 0; i < 100 && server_.RequestCount(Route::Any) == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  server_.Stop();
  caller.join();
  // A bound far below the 60 s delay shows that Stop woke the waiting handler instead of
  // outlasting it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(server_.BaseURL(), "");
}

TEST_F(DevSyncServerTest, RedirectFaultPointsBackToTheSameTarget) {
  seed("items", "i1");
  server_.InjectFault(Route::Pull, Fault::Redirect());
  auto cli = client();
  auto res = cli.Get(path("/sync/pull?cursor=0&limit=5"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 307);
  // The Location is an absolute URL on this same server, with the path and query of the request
  // unchanged.
  EXPECT_EQ(res->get_header_value("Location"),
            "http://127.0.0.1:" + std::to_string(port_) + path("/sync/pull?cursor=0&limit=5"));

  server_.InjectFault(Route::Push, Fault::Redirect(307));
  // With redirects followed, the client sends the push again; the single-use fault was spent on
  // the first try, so the second is applied.
  cli.set_follow_location(true);
  auto pushed = cli.Post(path("/sync/push"), pushBody({change("items", "r1", 1)}).dump(), "application/json");
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->status, 200);
  EXPECT_EQ(json::parse(pushed->body)["accepted"], 1);
  // Both the redirected request and the followed one count as pushes.
  EXPECT_EQ(server_.RequestCount(Route::Push), 2u);
}

TEST_F(DevSyncServerTest, HostileAnswerFaultsSendWhatTheyName) {
  auto cli = client();
  server_.InjectFault(Route::Pull, Fault::RedirectTo("http://other.invalid:81"));
  auto moved = cli.Get(path("/sync/pull?cursor=3"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 307);
  // RedirectTo puts the configured origin in front of the original path and query.
  EXPECT_EQ(moved->get_header_value("Location"), "http://other.invalid:81" + path("/sync/pull?cursor=3"));

  server_.InjectFault(Route::Bootstrap, Fault::DeepPayload(5000));
  auto deep = cli.Get(path("/sync/bootstrap?"));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->status, 200);
  // 5000 opening brackets, 5000 closing ones, then the brace that closes the change object.
  EXPECT_NE(deep->body.find(R"("payload":)" + std::string(5000, '[') + std::string(5000, ']') + "}"),
            std::string::npos);
  EXPECT_TRUE(json::accept(deep->body)) << "valid JSON, only deep";

  server_.InjectFault(Route::Push, Fault::Oversized(3 * 1024 * 1024 + 7));
  auto big = cli.Post(path("/sync/push"), pushBody({}).dump(), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 200);
  // The body has exactly the requested size, 3 MiB plus 7 bytes.
  EXPECT_EQ(big->body.size(), 3u * 1024 * 1024 + 7);
  EXPECT_FALSE(big->has_header("Content-Length")) << "sent in chunks, its size unannounced";
  EXPECT_TRUE(json::accept(big->body));
  EXPECT_FALSE(server_.Record("items", "deep")) << "faults touch no data";
}

TEST_F(DevSyncServerTest, StuckPageRepeatsTheRequestCursorWithMoreToCome) {
  // Three records with cursor 1 give a normal page of IDs 2 and 3, yet next_cursor stays 1, so a
  // client that trusts it would ask for the same page forever.
  for (int i = 1; i <= 3; ++i) seed("items", "i" + std::to_string(i));
  auto cli = client();
  struct Case {
    Route route;
    std::string target;
  };
  for (const Case& c : std::vector<Case>{{Route::Pull, "/sync/pull?cursor=1&limit=200"},
                                         {Route::Bootstrap, "/sync/bootstrap?cursor=1&limit=200&snapshot_cursor=3"}}) {
    server_.InjectFault(c.route, Fault::StuckPage());
    auto res = cli.Get(path(c.target));
    ASSERT_TRUE(res) << c.target;
    json page = json::parse(res->body);
    EXPECT_EQ(page["next_cursor"], 1) << c.target;
    EXPECT_TRUE(page["has_more"]) << c.target;
    EXPECT_EQ(page["changes"].size(), 2u) << c.target;
  }
}

TEST_F(DevSyncServerTest, DropAfterApplyLeavesTheClientWithoutAnAnswerButTheKeyRemembered) {
  // Injected on Route::Any, but the fault applies only to pushes, so the pull leaves it in place.
  server_.InjectFault(Route::Any, Fault::DropAfterApply());
  auto cli = client();
  const std::string body = pushBody({change("sell", "s1", 1)}).dump();

  auto pull = cli.Get(path("/sync/pull?cursor=0"));
  ASSERT_TRUE(pull);
  EXPECT_EQ(pull->status, 200) << "a push-only fault is not spent on a pull";

  auto dropped = cli.Post(path("/sync/push"), {{"Idempotency-Key", "k"}}, body, "application/json");
  EXPECT_FALSE(dropped) << "the client must see a transport failure";
  ASSERT_TRUE(server_.Record("sell", "s1").has_value());
  EXPECT_EQ(server_.Record("sell", "s1")->PushApplied, 1);

  // The retry with the same key gets the stored first answer; the change is not applied a second
  // time.
  auto retry = cli.Post(path("/sync/push"), {{"Idempotency-Key", "k"}}, body, "application/json");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->status, 200);
  EXPECT_EQ(json::parse(retry->body)["results"][0]["status"], "accepted");
  EXPECT_EQ(server_.Record("sell", "s1")->PushApplied, 1);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Requests holds the pull, the dropped push with Status 0 and the replayed retry, in that order.
  EXPECT_EQ(requests[1].Status, 0);
  EXPECT_TRUE(requests[2].Replayed);
}

TEST_F(DevSyncServerTest, RequestLogKeepsQueryHeadersAndCountsPerRoute) {
  // The tenant header is sent although no tenant is required; it is accepted and still recorded.
  auto cli = client({{"X-Tenant-Code", "t1"}});
  ASSERT_TRUE(cli.Get(path("/sync/bootstrap?limit=200")));
  ASSERT_TRUE(cli.Get(path("/sync/pull?cursor=0&limit=200")));
  ASSERT_TRUE(cli.Get(path("/sync/pull?cursor=0&limit=200")));
  EXPECT_EQ(server_.RequestCount(Route::Bootstrap), 1u);
  EXPECT_EQ(server_.RequestCount(Route::Pull), 2u);
  EXPECT_EQ(server_.RequestCount(Route::Push), 0u);
  EXPECT_EQ(server_.RequestCount(Route::Any), 3u);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Path, path("/sync/bootstrap"));
  // Path is kept without the query, which is parsed into the Query map.
  EXPECT_EQ(requests[0].Query, (std::map<std::string, std::string>{{"limit", "200"}}));
  EXPECT_EQ(requests[0].Headers["x-tenant-code"], "t1");
  server_.ClearRequests();
  EXPECT_TRUE(server_.Requests().empty());
  // ClearRequests resets the per-route counts as well as the log.
  EXPECT_EQ(server_.RequestCount(Route::Any), 0u);
}

TEST_F(DevSyncServerTest, AddChangeRefusesInvalidPayloadText) {
  auto added = server_.AddChange("items", "a", "upsert", "{not json", 1);
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message, "payload must be valid JSON");
  // A delete needs no payload, so empty text passes; "null" is valid JSON and is sent back as a
  // literal null payload.
  EXPECT_TRUE(server_.AddChange("items", "a", "delete", "", 2).has_value()) << "a delete needs no payload";
  EXPECT_TRUE(server_.AddChange("items", "b", "upsert", "null", 1).has_value());
  auto res = client().Get(path("/sync/pull?cursor=0"));
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find(R"("payload":null)"), std::string::npos) << res->body;
}

TEST(DevSyncServer, StartTwiceFailsAndAnOccupiedPortIsReported) {
  DevSyncServer first;
  auto port = first.Start();
  ASSERT_TRUE(port.has_value());
  // A second Start on a running server fails without touching the bound port.
  EXPECT_EQ(first.Start().error().message, "server is already started");
  DevSyncServer second;
  // The first server still holds this port, so binding it again must fail, and the message names
  // host and port.
  auto clash = second.Start("127.0.0.1", *port);
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().message, "cannot listen on 127.0.0.1:" + std::to_string(*port));
}

// The program: started on a free port through QOV_DEVSYNC_ADDR, it prints its
// base address, serves seeded records, and exits cleanly on SIGTERM.
TEST(DevSyncProgram, ServesSeededRecordsAndStopsOnSigterm) {
  // QOV_BINARY_DIR comes from the build; access with X_OK fails the test early when the program is
  // missing or not executable.
  const std::string program = std::string(QOV_BINARY_DIR) + "/qov-devsync";
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes its stdout into the pipe and closes its copy of the read end.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Port 0 lets the program choose a free port; "--seed 3" should yield three records, which the
  // bootstrap below checks.
  std::vector<std::string> args_text = {program, "127.0.0.1:0", "--seed", "3"};
  std::vector<char*> args;
  for (auto& a : args_text) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so reading sees end of file if the child exits early.
  close(out[1]);

  FILE* stream = fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
  const std::string text = line;
  const std::string prefix = "qov-devsync listening on http://127.0.0.1:";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  // stoi reads the leading digits and stops at the slash, so ":40123/qov/api/v1" yields 40123.
  const int port = std::stoi(text.substr(prefix.size()));
  EXPECT_NE(text.find("/qov/api/v1"), std::string::npos) << text;

  httplib::Client cli("127.0.0.1", port);
  auto res = cli.Get("/qov/api/v1/sync/bootstrap?limit=200", {{"X-Device-Id", "d"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body)["changes"].size(), 3u);

  // A clean SIGTERM shutdown must end in a normal exit with status 0, not in death by the signal.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fclose(stream);
}

}  // namespace
}  // namespace qov::devsync
