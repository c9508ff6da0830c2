// The encoded answers of App: the same text as the records, kept until the
// next change, with a tag that moves with every change of what they show.
#include "runtime/app/answer_cache.h"

#include <gtest/gtest.h>

#include "runtime/app/app.h"
#include "runtime/app/app_test_support.h"
#include "runtime/app/record_json.h"
#include "runtime/common/clock.h"
#include "tools/devsync/devsync_server.h"

namespace qov::app {
namespace {

using namespace qov::app::testing;
using qov::testing::TempDir;

// The r_id value is JSON written inside a JSON string, escaped once; the attributes test below
// expects it back unescaped as `{"sides":["a"],"discount":5}`.
const OfflineRecordInput kInvoice{"sell", "s-1",
                                  R"({"number":"F-1","total":"900","r_id":"{\"sides\":[\"a\"],\"discount\":5}"})", 1};

// Saves one item, one party, the invoice s-1 and a line tying s-1 to item i-1; a failed ASSERT
// here returns only from seed, and the test goes on past it.
void seed(App& app) {
  ASSERT_TRUE(app.SaveOfflineRecord({"items", "i-1", R"({"name":"قلم","price":2500})", 1}));
  ASSERT_TRUE(app.SaveOfflineRecord({"parties", "p-1", R"({"name":"علی","type":"customer"})", 1}));
  ASSERT_TRUE(app.SaveOfflineRecord(kInvoice));
  ASSERT_TRUE(app.SaveOfflineRecord({"sell_rel", "l-1", R"({"s_id":"s-1","p_id":"i-1","transfer":"2"})", 1}));
}

TEST(Answers, AreTheRecordsInTheirJSONFormForEveryStore) {
  // Each store is compared both empty, before seed, and filled, after it, so the answer text must
  // match the record encoding in both states.
  for (const char* mode : {"memory", "sqlite-skeleton", "sql"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    auto app = MustNew(TestConfig(dir, mode));
    app->Start();
    EXPECT_EQ(app->DashboardAnswer()->Body, EncodeRecord(app->GetAccountingDashboardSnapshot()));
    seed(*app);
    EXPECT_EQ(app->DashboardAnswer()->Body, EncodeRecord(app->GetAccountingDashboardSnapshot()));
    // The panel's ages are read at different moments, so it is compared
    // without them being able to differ: every item is seconds old.
    EXPECT_EQ(app->StatusPanelAnswer()->Body, EncodeRecord(app->StatusPanel()));
    EXPECT_EQ(app->RuntimeSnapshotAnswer()->Body, EncodeRecord(app->RuntimeSnapshot()));
  }
}

TEST(Answers, InvoicesCarryTheirAttributesInEveryStoreWithAText) {
  for (const char* mode : {"sqlite-skeleton", "sql"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    auto app = MustNew(TestConfig(dir, mode));
    seed(*app);
    auto dashboard = app->GetAccountingDashboardSnapshot();
    // Seed saves a single sell record, so exactly one recent document is expected.
    ASSERT_EQ(dashboard.LocalData.RecentDocuments.size(), 1u);
    EXPECT_EQ(dashboard.LocalData.RecentDocuments[0].Details.at("r_id"), R"({"sides":["a"],"discount":5})");
  }
}

TEST(Answers, UnchangedStateKeepsTheAnswerAndItsTag) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir, "sqlite-skeleton"));
  app->Start();
  seed(*app);
  Answer first = app->DashboardAnswer();
  ASSERT_FALSE(first->ETag.empty());
  // EXPECT_EQ on the shared pointers compares addresses, so equality means Get returned the kept
  // object.
  EXPECT_EQ(app->DashboardAnswer(), first);  // the same kept text, not a new encoding
  // The tag holds the generation, so two reads with no change between them give the same tag.
  EXPECT_EQ(app->StatusPanelAnswer()->ETag, app->StatusPanelAnswer()->ETag);
  EXPECT_EQ(app->RuntimeSnapshotAnswer()->ETag, app->RuntimeSnapshotAnswer()->ETag);
  // Reads and failed logins change nothing shown.
  (void)app->GetLocalAuthStatus();
  (void)app->LoginLocalUser({"admin", "wrong"});
  EXPECT_EQ(app->DashboardAnswer(), first);
}

// No Start here: the save alone must leave an answer that the next dashboard read returns as the
// very same object.
TEST(Answers, ASavesAnswerIsTheReloadThatFollowsIt) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir, "sqlite-skeleton"));
  auto saved = app->SaveOfflineRecordAnswer(kInvoice);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(app->DashboardAnswer(), *saved);
  EXPECT_NE((*saved)->Body.find("F-1"), std::string::npos);
}

TEST(Answers, EveryChangeGivesNewTags) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir, "sqlite-skeleton"));
  app->Start();
  seed(*app);
  struct Step {
    const char* name;
    std::function<void(App&)> change;
  };
  // A failed save still moves the tags, because the Scope destructor advances the generation
  // whether the operation succeeded or not.
  const Step steps[] = {
      {"save", [](App& a) { ASSERT_TRUE(a.SaveOfflineRecord({"items", "i-2", R"({"name":"x"})", 1})); }},
      {"delete", [](App& a) { ASSERT_TRUE(a.DeleteOfflineRecord({"items", "i-2", "", 1})); }},
      {"queue retry", [](App& a) { ASSERT_TRUE(a.RetryQueueItems({{1}})); }},
      {"queue delete", [](App& a) { ASSERT_TRUE(a.DeleteQueueItems({{1}})); }},
      {"queue change", [](App& a) { ASSERT_TRUE(a.QueueLocalChange({"items", "i-3", "upsert", "{}", 1})); }},
      {"sync tick", [](App& a) { (void)a.RunSyncTick(); }},
      {"connectivity restored", [](App& a) { (void)a.NotifyConnectivityRestored(); }},
      {"user saved", [](App& a) { ASSERT_TRUE(a.SaveLocalUser({0, "clerk", "Clerk", "clerk-password-1", false, {}})); }},
      {"failed save", [](App& a) { ASSERT_FALSE(a.SaveOfflineRecord({"items", "", "{}", 1})); }},
  };
  // Tags are read fresh before every step, so each step is checked against the state the previous
  // one left.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string dashboard = app->DashboardAnswer()->ETag;
    const std::string panel = app->StatusPanelAnswer()->ETag;
    const std::string runtime = app->RuntimeSnapshotAnswer()->ETag;
    step.change(*app);
    EXPECT_NE(app->DashboardAnswer()->ETag, dashboard);
    EXPECT_NE(app->StatusPanelAnswer()->ETag, panel);
    EXPECT_NE(app->RuntimeSnapshotAnswer()->ETag, runtime);
  }
}

TEST(Answers, APulledChangeGivesANewTagAndTheNewRecord) {
  devsync::DevSyncServer server;
  ASSERT_TRUE(server.Start());
  server.RequireDeviceToken("device-token-1");
  TempDir dir;
  auto cfg = TestConfig(dir, "sql");
  cfg.APIBaseURL = server.BaseURL();
  cfg.DeviceToken = "device-token-1";
  auto app = MustNew(cfg);
  app->Start();
  // The first tick must succeed before `before` is read, so the only difference between the two
  // answers is the change the server adds.
  ASSERT_FALSE(app->RunSyncTick().Err);
  Answer before = app->DashboardAnswer();
  ASSERT_TRUE(server.AddChange("parties", "p-remote", "upsert", R"({"name":"مشتری دور"})", 1));
  auto outcome = app->RunSyncTick();
  ASSERT_EQ(outcome.Result.Status, "ok") << outcome.Result.Message;
  Answer after = app->DashboardAnswer();
  EXPECT_NE(after->ETag, before->ETag);
  EXPECT_EQ(before->Body.find("p-remote"), std::string::npos);
  EXPECT_NE(after->Body.find("p-remote"), std::string::npos);
}

TEST(Answers, ThePanelTagCarriesTheAgeOfTheOldestItem) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir, "sqlite-skeleton"));
  repository::QueueItem old;
  old.EntityType = "sell";
  old.EntityUUID = "s-old";
  old.Operation = "upsert";
  old.PayloadJSON = "{}";
  // Twelve minutes and five seconds old: the panel reports whole minutes, and the five seconds
  // leave a margin so the age reads 12 rather than 11.
  old.CreatedAt = FormatRFC3339UTC(std::chrono::system_clock::now() - std::chrono::minutes(12) - std::chrono::seconds(5));
  ASSERT_TRUE(app->Repository()->SaveQueueItem(old));
  Answer panel = app->StatusPanelAnswer();
  // The variant goes last in the tag, just before the closing quote, e.g.
  // `"<kind>-<instance>-<generation>-12"`.
  EXPECT_TRUE(panel->ETag.ends_with("-12\"")) << panel->ETag;
  EXPECT_NE(panel->Body.find("\"oldest_age_minutes\":12"), std::string::npos);
}

TEST(AnswerSlot, KeepsClockBoundTextWhileItIsCurrent) {
  ChangeCounter counter;
  AnswerSlot slot("panel");
  int encodings = 0;
  bool current = true;
  int age = 3;
  // The variant is the age and still_current reads `current`, so the kept text survives only while
  // `current` stays true.
  auto encode = [&](size_t) {
    ++encodings;
    return Encoded{"age " + std::to_string(age), std::to_string(age), [&] { return current; }};
  };
  Answer first = slot.Get(counter, encode);
  EXPECT_EQ(slot.Get(counter, encode), first);
  EXPECT_EQ(encodings, 1);
  // The generation is unchanged here; only the failed still_current test and the new variant "4"
  // force a new encoding and a new tag.
  current = false;  // the age moved on
  age = 4;
  Answer second = slot.Get(counter, encode);
  EXPECT_EQ(encodings, 2);
  EXPECT_NE(second->ETag, first->ETag);
  EXPECT_EQ(second->Body, "age 4");
}

TEST(AnswerSlot, TextEncodedWhileAChangeRunsIsNeitherKeptNorTagged) {
  ChangeCounter counter;
  AnswerSlot slot("dashboard");
  int encodings = 0;
  auto encode = [&](size_t) { return Encoded{"text " + std::to_string(++encodings), {}, nullptr}; };
  // Encodings count up: settled is "text 1", during "text 2", spoiled "text 3", after "text 4".
  Answer settled = slot.Get(counter, encode);
  {
    ChangeCounter::Scope change(counter);
    // Read finds a scope open (settled false), so Get drops the kept answer, encodes afresh and
    // keeps nothing.
    Answer during = slot.Get(counter, encode);
    EXPECT_TRUE(during->ETag.empty());
    EXPECT_EQ(during->Body, "text 2");
  }
  // A change that starts while the text is made spoils it as well.
  Answer spoiled = slot.Get(counter, [&](size_t hint) {
    // Read was settled when Get began, but this scope moves the generation before Unchanged runs,
    // so the text gets no tag.
    ChangeCounter::Scope change(counter);
    return encode(hint);
  });
  EXPECT_TRUE(spoiled->ETag.empty());
  Answer after = slot.Get(counter, encode);
  EXPECT_FALSE(after->ETag.empty());
  // Two scopes have ended since the settled answer was made, so the generation in the tag went
  // from 0 to 2.
  EXPECT_NE(after->ETag, settled->ETag);
  EXPECT_EQ(slot.Get(counter, encode), after);
}

TEST(AnswerSlot, TagsOfTwoRunsDiffer) {
  // Each counter mixes random_device output with the steady clock, so their instance strings
  // differ.
  ChangeCounter a, b;
  EXPECT_NE(a.Instance(), b.Instance());
}

}  // namespace
}  // namespace qov::app
