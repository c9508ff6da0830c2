/*
 * Drives Bindings against three setups: no runtime, a real App built from TestConfig in a
 * temporary folder, and an App over a FaultyRepository. Each result is checked as parsed JSON. The
 * tests confirm that status methods fall back to empty records and other methods fail with the
 * not-initialized message. They also check that decode errors come before any repository call and
 * that raw payload bytes survive both Call and CallWithArgumentList. parsed and keysOf are the
 * shared helpers: the first turns a result into ordered JSON, the second lists keys in written
 * order so that key order can be asserted.
 */
#include "runtime/app/bindings.h"

#include <gtest/gtest.h>

#include "runtime/app/app_test_support.h"
#include "runtime/app/record_json.h"

namespace qov::app {
namespace {

using namespace qov::app::testing;
using qov::testing::TempDir;

// A failed result is recorded as a test failure with its message, but a null JSON value is still
// returned. The test goes on, and later lookups simply mismatch instead of stopping the run.
nlohmann::ordered_json parsed(const Result<std::string>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? nlohmann::ordered_json::parse(*r) : nlohmann::ordered_json();
}

// items() on ordered_json follows insertion order, so the vector shows the exact order in which
// the encoder wrote the keys.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(Bindings, WithoutRuntimeStatusMethodsAnswerEmptyRecordsAndOthersFail) {
  Bindings b(nullptr);
  // The fallback must be byte-identical to encoding a default record, not merely equivalent JSON.
  EXPECT_EQ(*b.StatusPanel(), EncodeRecord(StatusPanel{}));
  EXPECT_EQ(*b.RuntimeSnapshot(), EncodeRecord(RuntimeSnapshot{}));
  EXPECT_EQ(*b.AccountingDashboardSnapshot(), EncodeRecord(AccountingDashboardSnapshot{}));
  auto panel = parsed(b.StatusPanel());
  EXPECT_EQ(panel["startup"]["RepositoryMode"], "");
  EXPECT_EQ(panel["startup"]["ReadyForOffline"], false);

  // Every decoder in this list must accept "{}". Because bound decodes first, a decoder that
  // refused it would surface its own message instead of the not-initialized one.
  for (std::string_view method : {"LocalAuthStatus", "LoginLocalUser", "SaveLocalUser", "DeleteLocalUser",
                                  "QueueLocalChange", "SaveOfflineRecord", "DeleteOfflineRecord", "RunSyncTick",
                                  "ListBackups", "CreateBackup", "RestoreBackup"}) {
    auto r = b.Call(method, "{}");
    ASSERT_FALSE(r) << method;
    EXPECT_EQ(r.error().message, "app bindings are not initialized") << method;
  }
}

TEST(Bindings, StatusMethodsReturnTheSameRecordsAsTheRuntime) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  app->Start();
  Bindings b(app.get());
  EXPECT_EQ(*b.StatusPanel(), EncodeRecord(app->StatusPanel()));
  auto panel = parsed(b.StatusPanel());
  EXPECT_TRUE(panel["startup"].contains("RepositoryMode"));
  EXPECT_TRUE(panel["startup"].contains("APIBaseURL"));
  // Field names keep the record form's spelling, such as RepositoryMode, and are not turned into
  // snake_case.
  EXPECT_FALSE(panel["startup"].contains("repository_mode"));
  EXPECT_EQ(panel["diagnostics"]["Events"].size(), 1u);

  auto snapshot = parsed(b.RuntimeSnapshot());
  // keysOf makes this compare the order of the snapshot's top-level keys, not just the set.
  EXPECT_EQ(keysOf(snapshot), (std::vector<std::string>{"Startup", "Diagnostics", "Paths", "Support"}));
  auto dashboard = parsed(b.AccountingDashboardSnapshot());
  EXPECT_EQ(dashboard["health_score"], 93);
}

TEST(Bindings, RunSyncTickReturnsExactlyFiveKeys) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  Bindings b(app.get());
  auto tick = parsed(b.RunSyncTick());
  // The exact list checks both that only five keys are sent and that RunSyncTick inserts them
  // alphabetically.
  EXPECT_EQ(keysOf(tick),
            (std::vector<std::string>{"message", "next_run_after", "pending_count", "remote_ready", "status"}));
  EXPECT_EQ(tick["status"], "offline");
  EXPECT_EQ(tick["pending_count"], 0);
  EXPECT_EQ(tick["remote_ready"], true);
  EXPECT_EQ(tick["next_run_after"], "30s");
}

TEST(Bindings, SaveOfflineRecordForwardsAndPassesErrorsThrough) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  Bindings b(app.get());
  // entity_uuid is missing here. The App's validation message reaches the caller unchanged, so
  // Bindings adds no wording of its own.
  auto missing = b.SaveOfflineRecord(R"({"entity_type":"sell","payload":{}})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "entity_type and entity_uuid are required");

  // The extra ui_only key is accepted. The payload keeps the trailing zero of 2.50 in the queue,
  // which shows that the payload text is stored without re-encoding.
  auto saved = parsed(b.Call("SaveOfflineRecord",
                             R"({"entity_type":"items","entity_uuid":"i1","payload":{"name":"Pen","price":2.50},"version":0,"ui_only":1})"));
  EXPECT_EQ(saved["pending_queue_count"], 1);
  EXPECT_EQ(saved["local_data"]["counts"]["items"], 1);
  auto queue = app->Repository()->ListQueueItems();
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 1u);
  EXPECT_EQ((*queue)[0].PayloadJSON, R"({"name":"Pen","price":2.50})");

  // A delete still accepts the input when the payload is a string instead of an object.
  auto removed = parsed(b.DeleteOfflineRecord(R"({"entity_type":"items","entity_uuid":"i1","payload":"ignored"})"));
  EXPECT_EQ(removed["local_data"]["counts"]["items"], 0);
  auto summary = parsed(b.QueueLocalChange(R"({"entity_type":"notes","entity_uuid":"n","operation":"archive"})"));
  // By this point three changes have been sent (save, delete, archive), and the summary counts 3.
  EXPECT_EQ(summary["pending_count"], 3);
}

TEST(Bindings, UndecodableArgumentFailsBeforeTheOperationRuns) {
  TempDir dir;
  auto repo = std::make_shared<FaultyRepository>();
  auto app = AppOver(repo, TestConfig(dir));
  Bindings b(app.get());
  // Counting restarts after the App is built, so only repository calls caused by the three
  // attempts below are counted.
  repo->calls = 0;
  // A version given as a string, a JSON list, and text that is not JSON; each of them must fail
  // while decoding.
  for (const char* args : {R"({"entity_type":"sell","entity_uuid":"u","payload":{},"version":"1"})", "[1]", "{x"}) {
    auto r = b.SaveOfflineRecord(args);
    ASSERT_FALSE(r) << args;
    EXPECT_NE(r.error().message, "");
  }
  EXPECT_EQ(repo->calls, 0);
  // Decoding comes first also without a runtime.
  auto hollow = Bindings(nullptr).SaveOfflineRecord("[1]");
  ASSERT_FALSE(hollow);
  EXPECT_NE(hollow.error().message, "app bindings are not initialized");
}

TEST(Bindings, LocalUserMethodsForwardToTheUserStore) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  Bindings b(app.get());
  auto status = parsed(b.LocalAuthStatus());
  EXPECT_EQ(status["default_admin_username"], "admin");
  EXPECT_EQ(status["users"].size(), 1u);
  // No key or value anywhere in the status text may contain "password".
  EXPECT_EQ(status.dump().find("password"), std::string::npos);

  auto login = parsed(b.LoginLocalUser(std::string(R"({"username":"admin","password":")") + kAdminPassword + "\"}"));
  EXPECT_EQ(login["username"], "admin");
  auto bad = b.LoginLocalUser(R"({"username":"admin","password":"nope"})");
  ASSERT_FALSE(bad);
  // The user store's own wrong-credentials message passes through as is.
  EXPECT_EQ(bad.error().message, "نام کاربری یا رمز عبور اشتباه است");

  auto saved = parsed(b.SaveLocalUser(R"({"username":"reza","password":"pw","permissions":{}})"));
  ASSERT_EQ(saved["users"].size(), 2u);
  // An empty permissions object leaves every permission of the new user false.
  for (const auto& [key, allowed] : saved["users"][1]["permissions"].items()) EXPECT_FALSE(allowed) << key;
  auto id = saved["users"][1]["id"].get<int64_t>();
  auto deleted = parsed(b.DeleteLocalUser("{\"id\":" + std::to_string(id) + "}"));
  EXPECT_EQ(deleted["users"].size(), 1u);
}

TEST(Bindings, BackupMethodsAnswerAsTheRoutesDo) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir, "sqlite-skeleton"));
  Bindings b(app.get());
  // An empty argument is enough for the argument-free CreateBackup and ListBackups.
  auto created = parsed(b.Call("CreateBackup", ""));
  const std::string name = created["backup"]["name"];
  EXPECT_TRUE(name.starts_with("nilva-backup-")) << name;
  auto listed = parsed(b.Call("ListBackups", ""));
  ASSERT_EQ(listed["backups"].size(), 1u);
  // The listed entry must equal the created one field for field.
  EXPECT_EQ(listed["backups"][0], created["backup"]);

  // Restore goes through the argument-list path, using the name of the backup just created.
  auto restored = parsed(b.CallWithArgumentList("RestoreBackup", R"([{"name":")" + name + R"("}])"));
  EXPECT_EQ(restored["restored"]["name"], name);
  EXPECT_TRUE(restored["safety_backup"].is_object());
  EXPECT_EQ(restored["pending_queue_count"], 0);

  // A relative path that reaches out of the backups folder fails the name check and returns
  // kErrBackupName's text.
  auto outside = b.Call("RestoreBackup", R"({"name":"../desktop.sqlite"})");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "backup name is not valid");
  // A name that is not a string fails to decode.
  EXPECT_FALSE(b.Call("RestoreBackup", R"({"name":7})"));
}

TEST(Bindings, ArgumentListsPassTheFirstElementUnchanged) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  Bindings b(app.get());
  // The spaces around the colon and the 1.0 are kept in the stored payload, which shows the list
  // element was cut out rather than re-encoded.
  ASSERT_TRUE(b.CallWithArgumentList("SaveOfflineRecord",
                                     R"([{"entity_type":"items","entity_uuid":"i1","payload":{"a" : 1.0}}])"));
  auto queue = app->Repository()->ListQueueItems();
  ASSERT_TRUE(queue);
  EXPECT_EQ((*queue)[0].PayloadJSON, R"({"a" : 1.0})");
  // "[]" and "" both mean no argument; "{}" is refused because it is not a list.
  EXPECT_TRUE(b.CallWithArgumentList("StatusPanel", "[]"));
  EXPECT_TRUE(b.CallWithArgumentList("StatusPanel", ""));
  EXPECT_FALSE(b.CallWithArgumentList("StatusPanel", "{}"));
  auto unknown = b.Call("Shutdown", "{}");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown bound method: Shutdown");
}

}  // namespace
}  // namespace qov::app
