// Sync passes through App against the in-process development sync server.
#include <gtest/gtest.h>

#include "runtime/app/app.h"
#include "runtime/app/app_test_support.h"
#include "runtime/app/bindings.h"
#include "tools/devsync/devsync_server.h"

namespace qov::app {
namespace {

using namespace qov::app::testing;
using qov::testing::TempDir;

TEST(AppSync, TickPushesTheQueueBootstrapsAndTheStatusTurnsHealthy) {
  devsync::DevSyncServer server;
  ASSERT_TRUE(server.Start());
  // Only this token is accepted. The one remote change at version 1 gives the pull something to
  // apply, so Parties reads 1 afterwards.
  server.RequireDeviceToken("device-token-1");
  ASSERT_TRUE(server.AddChange("parties", "p-remote", "upsert", R"({"name":"Remote customer"})", 1));

  TempDir dir;
  auto cfg = TestConfig(dir, "sqlite-skeleton");
  cfg.APIBaseURL = server.BaseURL();
  cfg.DeviceToken = "device-token-1";
  auto app = MustNew(cfg);
  app->Start();
  ASSERT_TRUE(app->SaveOfflineRecord({"items", "i-local", R"({"name":"Pen"})", 1}));
  // Before any pass the queued item keeps startup health at "warn"; it turns "ok" only once the
  // push has emptied the queue.
  EXPECT_EQ(app->StartupStatus().HealthState, "warn");

  // The local item is queued by the save above before the first pass, so this single pass must
  // both push it and pull the remote row.
  auto outcome = app->RunSyncTick();
  ASSERT_FALSE(outcome.Err);
  EXPECT_EQ(outcome.Result.Status, "ok") << outcome.Result.Message;
  // The first pass, made with no pull cursor yet, reports a bootstrap; the later bound pass
  // reports an ordinary tick.
  EXPECT_EQ(outcome.Result.Message, "sync worker bootstrap completed");
  // The result still counts the one item the pass began with, while the status read afterwards
  // shows zero pending.
  EXPECT_EQ(outcome.Result.PendingCount, 1);
  ASSERT_TRUE(outcome.Result.LastPush);
  EXPECT_EQ(outcome.Result.LastPush->Accepted, 1);

  auto pushed = server.Record("items", "i-local");
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->PayloadJSON, R"({"name":"Pen"})");

  auto s = app->StartupStatus();
  EXPECT_EQ(s.PendingQueueCount, 0);
  EXPECT_GT(s.PullCursor, 0);
  EXPECT_EQ(s.HealthState, "ok");
  auto d = app->GetAccountingDashboardSnapshot();
  EXPECT_EQ(d.LocalData.Counts.Parties, 1);
  EXPECT_EQ(d.LocalData.Counts.Items, 1);
  EXPECT_EQ(d.LastSyncStatus, "ok");
  EXPECT_EQ(d.DiagnosticsCount, 3);  // start-up, the pass, the command
  // 79 is 100 less seven points for each of the three recorded results, with nothing pending; this
  // is the same pattern the dashboard tests pin.
  EXPECT_EQ(d.HealthScore, 79);
  EXPECT_EQ(app->QueueSummary().Health.State, "idle");

  // The bound form reduces the next pass (a pull) to five keys.
  auto bound = Bindings(app.get()).RunSyncTick();
  // The binding returns the next pass's result as a JSON string, or an error whose message is
  // printed here.
  ASSERT_TRUE(bound) << bound.error().message;
  auto j = nlohmann::json::parse(*bound);
  EXPECT_EQ(j["status"], "ok");
  EXPECT_EQ(j["message"], "sync worker tick completed");
  // "5m0s" is the worker's 300-second default interval, used because no retry window is open after
  // a healthy pass.
  EXPECT_EQ(j["next_run_after"], "5m0s");
}

TEST(AppSync, WrongTokenMakesThePassOfflineWithTheServersStatus) {
  devsync::DevSyncServer server;
  ASSERT_TRUE(server.Start());
  server.RequireDeviceToken("right");
  TempDir dir;
  auto cfg = TestConfig(dir);
  cfg.APIBaseURL = server.BaseURL();
  // The server answers 401 to this token; the pass turns that into an "offline" result, and Err
  // stays empty.
  cfg.DeviceToken = "wrong";
  auto app = MustNew(cfg);
  ASSERT_TRUE(app->QueueLocalChange({"sell", "s1", "upsert", "{}", 1}));
  auto outcome = app->RunSyncTick();
  ASSERT_FALSE(outcome.Err);
  EXPECT_EQ(outcome.Result.Status, "offline");
  EXPECT_NE(outcome.Result.Message.find("remote request failed with status 401"), std::string::npos)
      << outcome.Result.Message;
  auto support = app->supportSnapshot();
  // The support record takes its last error straight from the pass's message, so both carry the
  // 401 text.
  EXPECT_EQ(support.LastSyncError, outcome.Result.Message);
  EXPECT_EQ(support.RecommendedAction, "اتصال به سرور و tenant را بررسی کن، سپس یک sync دستی بزن.");
}

}  // namespace
}  // namespace qov::app
