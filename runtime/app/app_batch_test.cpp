// SaveOfflineBatch: every record is checked before anything is written, and
// the batch lands whole or not at all, in every store mode.
#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/app/app.h"
#include "runtime/app/app_test_support.h"
#include "runtime/app/bindings.h"
#include "runtime/app/record_json.h"

namespace qov::app {
namespace {

using namespace qov::app::testing;
using qov::testing::TempDir;

// Operation is left empty, and saveOfflineBatch reads an empty operation as "upsert", so every
// record built here tests that default.
OfflineBatchRecord upsert(std::string type, std::string uuid, std::string payload, int64_t version = 0) {
  return {std::move(type), std::move(uuid), "", std::move(payload), version};
}

// The payload is not JSON, yet the record passes: checkedChange returns a delete before it looks
// at the payload, and the queued item carries an empty payload.
OfflineBatchRecord remove(std::string type, std::string uuid, int64_t version = 0) {
  return {std::move(type), std::move(uuid), "delete", "{not json", version};
}

// A sales invoice: a header and two lines, and the deletion of a line that
// an earlier save of the same invoice had.
OfflineBatchInput invoice() {
  // Four records with different versions: the header sends 2, the first line sends an explicit
  // "upsert" with version 0, the second line sends the default operation, and the delete sends
  // version 0. Every version of 0 is stored as 1.
  return {{
      upsert("sell", "s1", R"({"number":"101","pid":"p1","total":"500"})", 2),
      {"sell_rel", "l1", "upsert", R"({"s_id":"s1","description":"Tea","forward":"200"})", 0},
      upsert("sell_rel", "l2", R"({"s_id":"s1","description":"Rice","forward":"300"})"),
      remove("sell_rel", "old-line"),
  }};
}

TEST(SaveOfflineBatch, LandsWholeWithItsQueueItemsInEveryMode) {
  for (const std::string mode : {"memory", "sqlite-skeleton", "sql"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    auto app = MustNew(TestConfig(dir, mode));
    // This earlier single save becomes queue item 0. The batch's four items therefore sit at
    // queue[1..4], and the pending count is 1 + 4 = 5.
    ASSERT_TRUE(app->SaveOfflineRecord({"sell_rel", "old-line", R"({"s_id":"s1","description":"Old"})", 1}));

    auto dashboard = app->SaveOfflineBatch(invoice());
    ASSERT_TRUE(dashboard) << dashboard.error().message;
    // The answer is the dashboard after the write.
    EXPECT_EQ(dashboard->PendingQueueCount, 5);
    EXPECT_EQ(dashboard->LocalData.Counts.Sell, 1);
    // Lines l1 and l2 remain, while old-line from the earlier save is removed by the batch's
    // delete.
    EXPECT_EQ(dashboard->LocalData.DocumentLines.size(), 2u);
    // Comparing against a fresh read shows the answer is taken after the write, not before it.
    EXPECT_EQ(*dashboard, app->GetAccountingDashboardSnapshot());

    auto queue = *app->Repository()->ListQueueItems();
    ASSERT_EQ(queue.size(), 5u);
    const OfflineBatchInput sent = invoice();
    for (size_t i = 0; i < sent.Records.size(); ++i) {
      // The index i + 1 relies on ListQueueItems listing items in the order they were written.
      const auto& item = queue[i + 1];
      EXPECT_EQ(item.EntityUUID, sent.Records[i].EntityUUID) << i;
      EXPECT_EQ(item.Operation, i == 3 ? "delete" : "upsert") << i;  // upsert by default
      EXPECT_EQ(item.PayloadJSON, i == 3 ? "" : sent.Records[i].Payload) << i;  // bytes unchanged
      EXPECT_EQ(item.Version, i == 0 ? 2 : 1) << i;                              // 0 or less means 1
    }
  }
}

// The bad record goes in at index 2, after two valid records. If records were stored one by one as
// they were checked, repo->calls would be above zero, and the error would not name index 2.
TEST(SaveOfflineBatch, ChecksEveryRecordBeforeAnyStoreCall) {
  TempDir dir;
  auto repo = std::make_shared<FaultyRepository>();
  auto app = AppOver(repo, TestConfig(dir));
  struct Case {
    OfflineBatchRecord bad;
    std::string want;
  };
  // The cases fix the check order. An empty type or uuid is reported before a bad payload, even
  // for a delete. Operations are compared exactly, so "DELETE" is refused.
  const std::vector<Case> cases = {
      {upsert("sell_rel", "l3", ""), "records[2]: payload must be valid JSON"},
      {upsert("sell_rel", "l3", "{abc"), "records[2]: payload must be valid JSON"},
      {upsert("sell_rel", "", "{}"), "records[2]: entity_type and entity_uuid are required"},
      {upsert("", "l3", ""), "records[2]: entity_type and entity_uuid are required"},
      {remove("", "l3"), "records[2]: entity_type and entity_uuid are required"},
      {{"sell_rel", "l3", "archive", "{}", 1}, R"(records[2]: operation must be "upsert" or "delete")"},
      {{"sell_rel", "l3", "DELETE", "{}", 1}, R"(records[2]: operation must be "upsert" or "delete")"},
  };
  for (const auto& c : cases) {
    OfflineBatchInput batch = invoice();
    batch.Records.insert(batch.Records.begin() + 2, c.bad);
    // The counter is reset per case, so each case proves on its own that no store call was made.
    repo->calls = 0;
    auto r = app->SaveOfflineBatch(batch);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message, c.want);
    EXPECT_EQ(repo->calls, 0) << c.want;
  }
}

// The limit is checked with ">", so 1001 records are refused and exactly 1000 are accepted.
TEST(SaveOfflineBatch, TakesAtMostAThousandRecords) {
  TempDir dir;
  auto repo = std::make_shared<FaultyRepository>();
  auto app = AppOver(repo, TestConfig(dir));
  OfflineBatchInput batch;
  for (int i = 0; i < 1001; ++i) batch.Records.push_back(upsert("items", "i" + std::to_string(i), "{}"));
  auto refused = app->SaveOfflineBatch(batch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "a batch holds at most 1000 records, this one holds 1001");
  EXPECT_TRUE(repo->inner->ListQueueItems()->empty());

  // Dropping one record leaves exactly 1000, the largest batch allowed.
  batch.Records.pop_back();
  auto saved = app->SaveOfflineBatch(batch);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->PendingQueueCount, 1000);
  EXPECT_EQ(saved->LocalData.Counts.Items, 1000);
}

TEST(SaveOfflineBatch, StoreErrorPassesThroughAndAnEmptyBatchWritesNothing) {
  TempDir dir;
  auto repo = std::make_shared<FaultyRepository>();
  auto app = AppOver(repo, TestConfig(dir));
  // With this flag set, the store's SaveLocalChanges fails. Its message comes back without a
  // "records[i]: " prefix, because that prefix is added only to check errors.
  repo->fail_local_changes = true;
  auto failed = app->SaveOfflineBatch(invoice());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "injected failure");

  // fail_local_changes is still set, so success here proves the empty batch returned before any
  // store write.
  auto empty = app->SaveOfflineBatch({});
  ASSERT_TRUE(empty) << empty.error().message;  // no store write was tried
  EXPECT_EQ(empty->PendingQueueCount, 0);

  // An App with no parts fails the initialisation check before the size or record checks.
  App bare(TestConfig(dir), AppParts{});
  auto none = bare.SaveOfflineBatch(invoice());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "app runtime is not initialized");
}

TEST(SaveOfflineBatch, FileStoreWritesTheBatchOnceAndABadBatchNotAtAll) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir, "sqlite-skeleton"));
  const std::string state = dir.file("desktop.sqlite.skeleton.json");
  OfflineBatchInput bad = invoice();
  // The last record is the delete, so the bad operation is found only after three valid records
  // have been checked.
  bad.Records.back().Operation = "purge";
  ASSERT_FALSE(app->SaveOfflineBatch(bad));
  EXPECT_FALSE(std::filesystem::exists(state));  // nothing was written

  ASSERT_TRUE(app->SaveOfflineBatch(invoice()));
  // Reopening reads the state file back. It holds 4 items because this test makes no earlier
  // single save.
  auto reopened = MustNew(TestConfig(dir, "sqlite-skeleton"));
  EXPECT_EQ(reopened->Repository()->ListQueueItems()->size(), 4u);
  EXPECT_EQ(reopened->GetAccountingDashboardSnapshot().LocalData.Counts.Sell, 1);
}

// Payloads keep their exact bytes, including spacing, "2.50" and non-ASCII text. A null record
// decodes to a default record, and the unknown key "other" is ignored.
TEST(SaveOfflineBatch, DecodingKeepsPayloadBytesAndChecksTypes) {
  auto decoded = DecodeOfflineBatchInput(
      R"({"records":[{"entity_type":"sell","entity_uuid":"s1","payload":{"total": 2.50,"n":"ب"},"version":3},)"
      R"( {"entity_type":"sell_rel","entity_uuid":"l1","operation":"delete"}, null],"other":1})");
  ASSERT_TRUE(decoded) << decoded.error().message;
  ASSERT_EQ(decoded->Records.size(), 3u);
  EXPECT_EQ(decoded->Records[0], (OfflineBatchRecord{"sell", "s1", "", R"({"total": 2.50,"n":"ب"})", 3}));
  EXPECT_EQ(decoded->Records[1], (OfflineBatchRecord{"sell_rel", "l1", "delete", "", 0}));
  EXPECT_EQ(decoded->Records[2], OfflineBatchRecord{});
  // Empty text decodes to an empty batch rather than an error.
  EXPECT_TRUE(DecodeOfflineBatchInput("")->Records.empty());

  // Each text is refused: records as an object, a number as a record, a string version, a
  // top-level array, and truncated input.
  for (std::string_view text : {R"({"records":{}})", R"({"records":[1]})", R"({"records":[{"version":"1"}]})",
                                R"([])", R"({"records":[)"}) {
    EXPECT_FALSE(DecodeOfflineBatchInput(text)) << text;
  }
  EXPECT_EQ(DecodeOfflineBatchInput(R"({"records":[{"version":"1"}]})").error().message,
            "cannot decode OfflineBatchRecord.version: want integer, got string");
}

TEST(SaveOfflineBatch, BoundMethodAnswersTheDashboard) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir));
  Bindings bindings(app.get());
  // The bound call decodes the text, saves the batch and answers with the encoded dashboard, which
  // must match a fresh encode byte for byte.
  auto answer = bindings.Call(
      "SaveOfflineBatch",
      R"({"records":[{"entity_type":"items","entity_uuid":"i1","payload":{"name":"Pen"}},)"
      R"({"entity_type":"items","entity_uuid":"i2","payload":{"name":"Ink"},"version":2}]})");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, EncodeRecord(app->GetAccountingDashboardSnapshot()));
  EXPECT_EQ(app->GetAccountingDashboardSnapshot().LocalData.Counts.Items, 2);
  auto refused = bindings.Call("SaveOfflineBatch", R"({"records":[{"entity_type":"items"}]})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "records[0]: entity_type and entity_uuid are required");
  // A Bindings with no App refuses the call instead of saving.
  EXPECT_FALSE(Bindings(nullptr).Call("SaveOfflineBatch", "{}"));
}

}  // namespace
}  // namespace qov::app
