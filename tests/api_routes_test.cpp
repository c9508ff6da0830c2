// The local API of a running program: every route's answers and error
// shapes, the body decoding rules and the user routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/rig.h"

namespace qov::blackbox {
namespace {

using nlohmann::ordered_json;

// Top-level keys in the order the answer wrote them, which ordered_json keeps; a non-object gives
// an empty list.
std::vector<std::string> Keys(const ordered_json& object) {
  std::vector<std::string> keys;
  if (!object.is_object()) return keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Routes that accept only POST; the method and body tests run over each.
const std::vector<std::string> kPostRoutes = {
    "/api/local-auth/login",      "/api/local-auth/users/save", "/api/local-auth/users/delete",
    "/api/sync/tick",             "/api/sync/connectivity-restored",
    "/api/catalog/refresh",       "/api/catalog/sync",
    "/api/offline/save",          "/api/offline/delete",
    "/api/queue/retry",           "/api/queue/delete",
    "/api/backup/create",         "/api/backup/restore",
};

TEST(LocalApi, ReadRoutesAnswerTheirRecordWhateverTheMethod) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  struct Case {
    std::string path;
    std::vector<std::string> keys;  // top-level keys in the order written
  };
  // Each read route with the exact order of its top-level keys.
  const std::vector<Case> cases = {
      {"/health",
       {"has_local_snapshot", "local_api_base_url", "log_file", "message", "pending_queue_count", "ready_for_offline",
        "ready_for_sync", "status"}},
      {"/api/runtime/snapshot", {"Startup", "Diagnostics", "Paths", "Support"}},
      {"/api/status/panel", {"startup", "queue", "diagnostics"}},
      {"/api/accounting/dashboard",
       {"health_score", "health_state", "pending_queue_count", "diagnostics_count", "pull_cursor", "ready_for_sync",
        "ready_for_offline", "repository_mode", "device_token_loaded", "has_local_snapshot", "last_sync_status",
        "last_sync_message", "queue_entity_types", "top_attention_titles", "local_data", "sync_states"}},
      {"/api/local-auth/status", {"default_admin_username", "storage_path", "permission_keys", "users"}},
      {"/api/diagnostics/bundle",
       {"generated_at", "runtime_snapshot", "status_panel", "accounting_dashboard", "paths", "support"}},
  };
  for (const Case& c : cases) {
    // Read routes are matched by path alone: every method gets the same 200 answer.
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
      Answer a = Send(rig.program, method, c.path);
      SCOPED_TRACE(std::string(method) + " " + c.path);
      ASSERT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(a.content_type, "application/json");
      ASSERT_FALSE(a.body.empty());
      // JSON answers end in a single line break, which the exact-body check for 405 also relies
      // on.
      EXPECT_EQ(a.body.back(), '\n') << "a JSON answer ends with one line break";
      EXPECT_EQ(Keys(a.json), c.keys) << a.body;
    }
  }
  // A query string does not change the match.
  EXPECT_EQ(rig.get("/api/status/panel?x=1&y").status, 200);
}

TEST(LocalApi, HealthReportsTheFixedInterfaceAddressAndTheAbsoluteLogFile) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  ordered_json health = rig.get("/health").json;
  // The program listens on a test port, yet the interface is told the fixed one.
  EXPECT_NE(rig.program.Port(), 17891);
  // The listening port differs, yet the interface is told the fixed address.
  EXPECT_EQ(health["local_api_base_url"], "http://127.0.0.1:17891");
  std::string log_file = health["log_file"].get<std::string>();
  EXPECT_TRUE(std::filesystem::path(log_file).is_absolute()) << log_file;
  // Both sides are resolved the same way, so a relative log path or a symlinked folder cannot make
  // equal files compare unequal.
  EXPECT_EQ(std::filesystem::weakly_canonical(log_file),
            std::filesystem::weakly_canonical(rig.program.DefaultLogFile()));
  EXPECT_TRUE(std::filesystem::exists(log_file)) << "the log file is opened at start";
  // A fresh store: empty queue, ready offline; with no device token sync is not ready and the
  // status is "warn".
  EXPECT_EQ(health["pending_queue_count"], 0);
  EXPECT_EQ(health["ready_for_offline"], true);
  // No device token is stored: sync is not ready and health warns.
  EXPECT_EQ(health["ready_for_sync"], false);
  EXPECT_EQ(health["status"], "warn");
  EXPECT_TRUE(health["message"].is_string() && !health["message"].get<std::string>().empty());
}

// Every method but POST gets a 405 with a fixed body, before the body is read or the operation
// runs.
TEST(LocalApi, PostRoutesRefuseEveryOtherMethodAndRunNothing) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  for (const std::string& path : kPostRoutes) {
    for (const char* method : {"GET", "PUT", "DELETE", "PATCH"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      // The body is a valid save, so a route that ran anyway would leave a visible item.
      Answer a = Send(rig.program, method, path, R"({"entity_type":"items","entity_uuid":"m-1","payload":{}})");
      EXPECT_EQ(a.status, 405);
      EXPECT_EQ(a.content_type, "application/json");
      EXPECT_EQ(a.body, "{\"error\":\"method not allowed\"}\n");
    }
  }
  // No sync, catalog or save happened through any refused method.
  EXPECT_EQ(rig.sync.RequestCount(devsync::Route::Any), 0u) << "a refused sync route must not sync";
  EXPECT_EQ(rig.shop.RequestCount(devshop::kCatalogRoute), 0);
  EXPECT_EQ(rig.dashboard()["local_data"]["counts"]["items"], 0) << "a refused save must not save";
}

TEST(LocalApi, UnknownPathsAnswerThePlainNotFound) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  // Matching is exact: trailing slashes, extra or missing segments and a change of letter case all
  // miss.
  for (const char* path : {"/health/", "/api/status", "/api/status/panel/", "/Health", "/api/offline/save/x",
                           "/api", "/api/sync/tick/"}) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      Answer a = Send(rig.program, method, path, "{}");
      EXPECT_EQ(a.status, 404);
      // The 404 is plain text, unlike the JSON errors of known routes.
      EXPECT_TRUE(a.content_type.starts_with("text/plain")) << a.content_type;
      EXPECT_NE(a.body.find("not found"), std::string::npos) << a.body;
      EXPECT_FALSE(a.has("Access-Control-Allow-Origin"));
    }
  }
  // From the interface page the 404 carries the cross-origin headers.
  Answer a = Get(rig.program, "/api/status", {{"Origin", kInterfaceOrigin}});
  // From the interface origin even a 404 carries the cross-origin headers.
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), kInterfaceOrigin);
  EXPECT_EQ(rig.sync.RequestCount(devsync::Route::Any), 0u);
}

// Bodies that fail to decode or that the operation refuses: 400 with the
// error body, and the store and the servers are left alone.
TEST(LocalApi, RefusedBodiesAnswer400AndChangeNothing) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  struct Case {
    std::string path;
    std::string body;
    std::string error;  // exact error text; empty: any non-empty text (the decoder's)
  };
  // Wrong JSON shapes and types fail in decoding, whose text is not pinned; missing save fields
  // and a missing payload get fixed English texts; the user routes give their own Persian texts,
  // one of them for deleting user 1, the default admin.
  const std::vector<Case> cases = {
      {"/api/sync/tick", "[]", ""},
      {"/api/sync/tick", "{", ""},
      {"/api/sync/tick", "\"tick\"", ""},
      {"/api/sync/connectivity-restored", "[1]", ""},
      {"/api/catalog/refresh", "[]", ""},
      {"/api/catalog/sync", "5", ""},
      {"/api/offline/save", "", "entity_type and entity_uuid are required"},
      {"/api/offline/save", R"({"entity_type":"items"})", "entity_type and entity_uuid are required"},
      {"/api/offline/save", R"({"payload":{"name":"x"}})", "entity_type and entity_uuid are required"},
      {"/api/offline/save", R"({"entity_type":"items","entity_uuid":"i-1"})", "payload must be valid JSON"},
      {"/api/offline/save", R"({"entity_type":"items","entity_uuid":"i-1","payload":{},"version":"7"})", ""},
      {"/api/offline/save", R"({"entity_type":5,"entity_uuid":"i-1","payload":{}})", ""},
      {"/api/offline/save", R"({"entity_type":"items","entity_uuid":"i-1","payload":{})", ""},
      {"/api/offline/delete", R"({"entity_uuid":"i-1"})", "entity_type and entity_uuid are required"},
      {"/api/offline/delete", "[]", ""},
      {"/api/queue/retry", R"({"ids":"1"})", ""},
      {"/api/queue/delete", R"({"ids":["a"]})", ""},
      {"/api/local-auth/login", R"({"username":"admin","password":"wrong"})", "نام کاربری یا رمز عبور اشتباه است"},
      {"/api/local-auth/login", "", "نام کاربری یا رمز عبور اشتباه است"},
      {"/api/local-auth/login", R"({"username":["admin"]})", ""},
      {"/api/local-auth/users/save", R"({"username":"  ","password":"x"})", "نام کاربری الزامی است"},
      {"/api/local-auth/users/save", R"({"username":"sara","password":"   "})", "رمز عبور الزامی است"},
      {"/api/local-auth/users/delete", R"({"id":999})", "کاربر آفلاین پیدا نشد"},
      {"/api/local-auth/users/delete", R"({"id":1})", "آخرین مدیر آفلاین را نمیتوان حذف یا غیرفعال کرد"},
      {"/api/local-auth/users/delete", R"({"id":"1"})", ""},
  };
  // The users file is kept as bytes, to prove no refused user call rewrote it.
  const std::string users_before = qov::testing::ReadFile(rig.dir.file("desktop.sqlite.users.json"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    Answer a = Send(rig.program, "POST", c.path, c.body);
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.content_type, "application/json");
    ASSERT_TRUE(a.json.is_object()) << a.body;
    // An error answer holds exactly one key, "error".
    EXPECT_EQ(Keys(a.json), std::vector<std::string>{"error"});
    std::string error = a.json.value("error", "");
    if (c.error.empty()) {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  // No refused body reached the sync or shop servers, queued anything or saved an item.
  EXPECT_EQ(rig.sync.RequestCount(devsync::Route::Any), 0u) << "a refused sync body must not sync";
  EXPECT_EQ(rig.shop.RequestCount(devshop::kCatalogRoute) + rig.shop.RequestCount(devshop::kFetchRoute), 0);
  ordered_json panel = rig.panel();
  EXPECT_EQ(panel["queue"]["records"], ordered_json::array()) << "nothing may be queued";
  EXPECT_EQ(rig.dashboard()["local_data"]["counts"]["items"], 0);
  EXPECT_EQ(qov::testing::ReadFile(rig.dir.file("desktop.sqlite.users.json")), users_before);
  // The only diagnostics event is the start-up one: no sync pass was run.
  EXPECT_EQ(panel["diagnostics"]["Events"].size(), 1u) << panel["diagnostics"].dump();
}

TEST(LocalApi, AcceptedBodiesForTheRoutesThatIgnoreTheirInput) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  struct Case {
    std::string path;
    std::string body;
  };
  // An empty body is no input; after the first JSON value nothing is read.
  const std::vector<Case> cases = {
      {"/api/sync/connectivity-restored", ""},
      {"/api/sync/connectivity-restored", "{}"},
      {"/api/sync/connectivity-restored", R"({"ignored":[1,2,{"x":null}]})"},
      {"/api/sync/connectivity-restored", "{} trailing text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    Answer a = Send(rig.program, "POST", c.path, c.body);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json["Status"], "idle");
    EXPECT_EQ(a.json["Message"], "connectivity restored and retry window cleared");
    EXPECT_EQ(a.json["RemoteReady"], true);
  }
  // Text after the first JSON value is not read, so this retry with no ids succeeds and answers
  // the panel.
  Answer retry = Send(rig.program, "POST", "/api/queue/retry", R"({"ids":[]} and more)");
  ASSERT_EQ(retry.status, 200) << retry.body;
  EXPECT_EQ(Keys(retry.json), (std::vector<std::string>{"startup", "queue", "diagnostics"}));
}

TEST(LocalApi, EmptyBodyOnSyncTickRunsOnePass) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  // An empty body counts as no input, so the tick runs one full pass.
  Answer a = Send(rig.program, "POST", "/api/sync/tick", "");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Keys(a.json), (std::vector<std::string>{"Status", "Message", "PendingCount", "NextRunAfter",
                                                    "RetryScheduledAt", "RemoteReady", "LastBootstrap", "LastPush",
                                                    "LastPull", "RetryAttempt", "RetryScheduledAfter"}));
  EXPECT_EQ(a.json["Status"], "ok") << a.body;
  EXPECT_EQ(a.json["Message"], "sync worker bootstrap completed");
  // A pass with a fresh store makes one bootstrap call and, with an empty queue, no push.
  EXPECT_EQ(rig.sync.RequestCount(devsync::Route::Bootstrap), 1u);
  EXPECT_EQ(rig.sync.RequestCount(devsync::Route::Push), 0u) << "nothing was queued";
}

TEST(LocalApi, SaveDeleteRetryAndDropThroughTheQueueRoutes) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  Answer saved = rig.post("/api/offline/save", SaveBody("items", "item-1", {{"name", "چای"}, {"price", "1200"}}, 0));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json["pending_queue_count"], 1);
  EXPECT_EQ(saved.json["local_data"]["counts"]["items"], 1);
  EXPECT_EQ(Uuids(saved.json["local_data"]["recent_items"]), std::vector<std::string>{"item-1"});

  // The payload is a plain string here: a delete does not look at it.
  Answer deleted = rig.post("/api/offline/delete", SaveBody("items", "item-1", "not looked at"));
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.json["local_data"]["counts"]["items"], 0);
  // The delete removes the item locally and adds a second queue record instead of cancelling the
  // first.
  EXPECT_EQ(deleted.json["pending_queue_count"], 2);

  ordered_json records = rig.panel()["queue"]["records"];
  ASSERT_EQ(records.size(), 2u) << records.dump();
  std::vector<std::string> operations;
  std::vector<int64_t> ids;
  for (const auto& r : records) {
    EXPECT_EQ(r["entity_uuid"], "item-1");
    EXPECT_EQ(r["status"], "pending");
    operations.push_back(r["operation"]);
    ids.push_back(r["id"]);
  }
  // The panel's order of records is not pinned, so the operations are sorted before comparing.
  std::sort(operations.begin(), operations.end());
  EXPECT_EQ(operations, (std::vector<std::string>{"delete", "upsert"}));

  // Retrying with no ids returns the panel and changes nothing.
  Answer retry = rig.post("/api/queue/retry", {{"ids", ordered_json::array()}});
  ASSERT_EQ(retry.status, 200) << retry.body;
  EXPECT_EQ(retry.json["queue"]["records"], records);

  // Dropping the first id leaves only the second record, with one pending.
  Answer dropped = rig.post("/api/queue/delete", {{"ids", {ids[0]}}});
  ASSERT_EQ(dropped.status, 200) << dropped.body;
  ASSERT_EQ(dropped.json["queue"]["records"].size(), 1u);
  EXPECT_EQ(dropped.json["queue"]["records"][0]["id"], ids[1]);
  EXPECT_EQ(dropped.json["queue"]["pending_count"], 1);
}

TEST(LocalApi, LocalUsersSignInSaveAndDelete) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  Answer status = rig.get("/api/local-auth/status");
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.json["default_admin_username"], "admin");
  // Twenty permission keys, and a single user, "admin", on a fresh store.
  EXPECT_EQ(status.json["permission_keys"].size(), 20u);
  ASSERT_EQ(status.json["users"].size(), 1u);
  EXPECT_EQ(status.json["users"][0]["username"], "admin");

  // The username is matched after trimming spaces and ignoring letter case.
  Answer admin = rig.post("/api/local-auth/login", {{"username", " ADMIN "}, {"password", "blackbox-admin"}});
  ASSERT_EQ(admin.status, 200) << admin.body;
  EXPECT_EQ(Keys(admin.json), (std::vector<std::string>{"id", "username", "display_name", "is_admin", "permissions",
                                                        "created_at", "updated_at"}));
  EXPECT_EQ(admin.json["is_admin"], true);

  Answer saved = rig.post("/api/local-auth/users/save",
                          {{"username", "Sara"}, {"display_name", "سارا"}, {"password", "sara-pass"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  ASSERT_EQ(saved.json["users"].size(), 2u);
  // The new user comes second, after the admin.
  ordered_json sara = saved.json["users"][1];
  // Usernames are stored lower-case, and a new user gets dashboard but not settings by default.
  EXPECT_EQ(sara["username"], "sara");
  EXPECT_EQ(sara["permissions"]["dashboard"], true);
  EXPECT_EQ(sara["permissions"]["settings"], false);

  Answer login = rig.post("/api/local-auth/login", {{"username", "sara"}, {"password", "sara-pass"}});
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.json["id"], sara["id"]);

  // No answer and no file carries a password in clear.
  for (const std::string& text : {saved.body, login.body, rig.get("/api/diagnostics/bundle").body,
                                  qov::testing::ReadFile(rig.dir.file("desktop.sqlite.users.json"))}) {
    EXPECT_EQ(text.find("sara-pass"), std::string::npos);
    EXPECT_EQ(text.find("blackbox-admin"), std::string::npos);
  }

  // After the delete only the admin is left, and the deleted user can no longer sign in.
  Answer removed = rig.post("/api/local-auth/users/delete", {{"id", sara["id"]}});
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.json["users"].size(), 1u);
  EXPECT_EQ(rig.post("/api/local-auth/login", {{"username", "sara"}, {"password", "sara-pass"}}).status, 400);
}

TEST(LocalApi, BrokenUsersFileMakesTheStatusRouteAnswer400) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  std::string users = rig.get("/api/local-auth/status").json["storage_path"];
  // The path comes from the status route, so the test breaks the very file the program reads.
  qov::testing::WriteFile(users, "{ not json");
  Answer a = rig.get("/api/local-auth/status");
  // A users file that is not JSON gives a JSON error answer, not a crash.
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Keys(a.json), std::vector<std::string>{"error"}) << a.body;
  EXPECT_FALSE(a.json.value("error", "").empty());
  // The server keeps serving.
  EXPECT_EQ(rig.get("/health").status, 200);
}

TEST(LocalApi, DiagnosticsBundleAndLogKeepTheDeviceTokenSecret) {
  Rig rig;
  const std::string token = "tok-5d1e0c7a-blackbox";
  // The token reaches the program through its environment, and the fake sync server accepts only
  // that token.
  rig.program.SetEnv("QOV_DEVICE_TOKEN", token);
  rig.sync.RequireDeviceToken(token);
  ASSERT_TRUE(rig.Start());
  ordered_json health = rig.get("/health").json;
  EXPECT_EQ(health["ready_for_sync"], true);
  EXPECT_EQ(health["status"], "ok") << health.dump();
  // The stored token reaches the sync server.
  Answer tick = rig.post("/api/sync/tick", ordered_json::object());
  EXPECT_EQ(tick.json["Status"], "ok") << tick.body;

  // The bundle must not carry the token anywhere in its text.
  Answer bundle = rig.get("/api/diagnostics/bundle");
  ASSERT_EQ(bundle.status, 200);
  EXPECT_EQ(bundle.body.find(token), std::string::npos) << "the support bundle carries no token";
  EXPECT_EQ(bundle.json["status_panel"]["startup"]["DeviceTokenLoaded"], true);
  // The token shows as loaded while its value is blanked to an empty string.
  EXPECT_EQ(bundle.json["status_panel"]["startup"]["DeviceToken"], "");
  EXPECT_EQ(bundle.json["runtime_snapshot"]["Startup"]["DeviceToken"], "");
  // Stopped first, so the output and log file are complete before they are searched.
  auto stopped = rig.program.Stop();
  ASSERT_TRUE(stopped);
  // Neither the device token, the admin password nor the shop key appears in the output or the
  // log.
  for (const std::string& text : {rig.program.Stdout(), rig.program.Stderr(),
                                  qov::testing::ReadFile(rig.program.DefaultLogFile())}) {
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(text.find("blackbox-admin"), std::string::npos);
    EXPECT_EQ(text.find(kShopKey), std::string::npos);
  }
}

}  // namespace
}  // namespace qov::blackbox

namespace qov::blackbox {
namespace {

// The three reloaded answers carry a tag; a reload naming it gets 304 with
// no body until something they show changes.
TEST(LocalApi, ConditionalReloadsAnswer304UntilAChange) {
  Rig rig;
  rig.program.SetEnv("QOV_DEVICE_TOKEN", "blackbox-device-token");
  rig.sync.RequireDeviceToken("blackbox-device-token");
  ASSERT_TRUE(rig.Start());
  // The three answers that carry a tag.
  const char* paths[] = {"/api/accounting/dashboard", "/api/status/panel", "/api/runtime/snapshot"};
  std::map<std::string, std::string> tags;
  // A reload naming the stored tag from the interface origin must get 304 with no body, the same
  // tag and the cross-origin header.
  auto expectUnchanged = [&](const char* why) {
    for (const char* path : paths) {
      SCOPED_TRACE(std::string(why) + " " + path);
      Answer again = Get(rig.program, path, {{"If-None-Match", tags[path]}, {"Origin", kInterfaceOrigin}});
      EXPECT_EQ(again.status, 304);
      EXPECT_EQ(again.body, "");
      EXPECT_EQ(again.header("ETag"), tags[path]);
      EXPECT_EQ(again.header("Access-Control-Allow-Origin"), kInterfaceOrigin);
    }
  };
  // A reload naming the stored tag must get a full 200 with a new tag, which is stored for the
  // next check; on first load the stored tag is empty, so it matches nothing.
  auto expectChanged = [&](const char* why) {
    for (const char* path : paths) {
      SCOPED_TRACE(std::string(why) + " " + path);
      Answer fresh = Get(rig.program, path, {{"If-None-Match", tags[path]}});
      EXPECT_EQ(fresh.status, 200);
      EXPECT_TRUE(fresh.json.is_object()) << fresh.body;
      EXPECT_EQ(fresh.header("Cache-Control"), "no-cache");
      EXPECT_NE(fresh.header("ETag"), tags[path]);
      EXPECT_FALSE(fresh.header("ETag").empty());
      tags[path] = fresh.header("ETag");
    }
  };
  expectChanged("first load");
  expectUnchanged("nothing happened");

  // A save changes all three answers.
  Answer saved = rig.post("/api/offline/save", SaveBody("items", "item-1", {{"name", "چای"}}));
  ASSERT_EQ(saved.status, 200) << saved.body;
  expectChanged("after a save");
  // The save's answer is the dashboard the reload gets, tag and all.
  EXPECT_EQ(saved.header("ETag"), tags["/api/accounting/dashboard"]);
  expectUnchanged("after the reload");

  // Retrying queue record 1 counts as a change for all three answers.
  ASSERT_EQ(rig.post("/api/queue/retry", {{"ids", {1}}}).status, 200);
  expectChanged("after a queue action");

  // The fake sync server holds a remote party; the tick below pulls it in.
  ASSERT_TRUE(rig.sync.AddChange("parties", "p-remote", "upsert", R"({"name":"Remote"})", 1));
  Answer tick = rig.post("/api/sync/tick", ordered_json::object());
  ASSERT_EQ(tick.status, 200) << tick.body;
  expectChanged("after a pulled change");
  EXPECT_EQ(Uuids(rig.dashboard()["local_data"]["recent_parties"]), std::vector<std::string>{"p-remote"});

  // A user change alters the tags too.
  Answer user = rig.post("/api/local-auth/users/save",
                         {{"username", "clerk"}, {"display_name", "Clerk"}, {"password", "clerk-password-1"}});
  ASSERT_EQ(user.status, 200) << user.body;
  expectChanged("after a user change");
  // Once reloaded, all three are steady again.
  expectUnchanged("at the end");
}

}  // namespace
}  // namespace qov::blackbox
