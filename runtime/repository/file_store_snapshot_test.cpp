// The file store keeps its snapshot's text between changes and patches it;
// after any change it must read exactly as a snapshot built afresh from the
// records, and as the text of the same state opened again.
#include "runtime/repository/file_store.h"
#include "runtime/repository/repository_test_support.h"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace qov::repository {
namespace {

using testing::Call;
using testing::FaultyFileOps;

// Reads the text the store keeps and patches between changes; a failed append is recorded as a
// test failure, and whatever was appended is still returned for the comparison.
std::string keptText(SQLiteRepository& store) {
  std::string text;
  EXPECT_TRUE(store.AppendAccountingSnapshotJSON(text).has_value());
  return text;
}

// Builds the reference text the slow way, by loading the snapshot record and writing it with
// WriteJSON; on a failed load an empty snapshot is written so the comparison still runs beside the
// recorded failure.
std::string freshText(SQLiteRepository& store) {
  auto snapshot = store.LoadAccountingSnapshot();
  EXPECT_TRUE(snapshot.has_value());
  std::string text;
  JSONWriter w(text);
  WriteJSON(w, snapshot ? *snapshot : AccountingSnapshot{});
  return text;
}

// The day is padded to two digits, so day 5 gives "05" and day 0 gives "00", below every seeded
// day 1 to 20; number becomes the document's title text.
std::string document(int day, std::string_view number) {
  return fmt::format(R"({{"number":"{}","total":"1000","updated_at":"2025-02-{:02}T10:00:00Z"}})", number, day);
}

// Lines differ from one another only in their updated_at day, padded as in document.
std::string line(int day) {
  return fmt::format(R"({{"s_id":"s-1","transfer":"2","updated_at":"2025-02-{:02}T10:00:00Z"}})", day);
}

TEST(FileStoreSnapshot, TextAfterEveryKindOfChangeEqualsAFreshSnapshot) {
  qov::testing::TempDir dir;
  auto ops = std::make_shared<FaultyFileOps>();
  auto opened = NewSQLiteRepository(dir.file("desktop.sqlite"), ops);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  SQLiteRepository& store = **opened;

  // More documents and lines than their lists hold (160 and 1600), so that
  // changes push records out of a list and pull them in.
  std::vector<RemoteChange> seed;
  // Every fifth document (i % 5 == 4) is a "pay" and the rest are "sell", 34 and 136, with days
  // cycling through 1 to 20 so that many documents share a day.
  for (int i = 0; i < 170; ++i)
    seed.push_back({i % 5 == 4 ? "pay" : "sell", fmt::format("d-{:03}", i), "upsert", document(1 + i % 20, "F"), 1});
  // IDs run from l-0000 to l-1609, so the page below, which names lines k * 4 with k below 400,
  // only touches lines that already exist.
  for (int i = 0; i < 1610; ++i) seed.push_back({"sell_rel", fmt::format("l-{:04}", i), "upsert", line(1 + i % 20), 1});
  for (int i = 0; i < 12; ++i) {
    // The non-Latin names and the escaped quotes make the kept text carry escapes and multi-byte
    // characters.
    seed.push_back({"items", fmt::format("i-{:02}", i), "upsert", R"({"name":"کالا","price":"5"})", 1});
    seed.push_back({"parties", fmt::format("p-{:02}", i), "upsert", R"({"name":"مشتری \"الف\""})", 1});
  }
  // The seed goes in as one batch without a cursor, and the kept text must already match before
  // any case runs.
  ASSERT_TRUE(store.ApplyRemoteBatch(seed, std::nullopt).has_value());
  ASSERT_EQ(keptText(store), freshText(store));

  // Each helper returns a closure that copies its changes, so the temporary vectors in the case
  // table need not outlive it; a failed ASSERT inside only leaves the closure, and the loop's
  // comparison still runs.
  auto save = [&](std::vector<LocalChange> changes) {
    return [&store, changes] { ASSERT_TRUE(store.SaveLocalChanges(changes).has_value()); };
  };
  auto pull = [&](std::vector<RemoteChange> changes) {
    return [&store, changes] { ASSERT_TRUE(store.ApplyRemoteBatch(changes, CursorPosition{"pull", 9}).has_value()); };
  };
  std::vector<RemoteChange> page;  // a pulled page touching every list many times
  for (int i = 0; i < 300; ++i) {
    // Because 37 and 400 share no factor, k takes 300 distinct values in 0..399; i = 3 gives k =
    // 111 and, being odd, deletes d-111, while i = 1 gives k = 37 and upserts l-0148.
    const int k = (i * 37) % 400;
    // Odd i deletes and even i upserts; k above 169 names documents the seed never made, and days
    // reach 28, past the seed's 20.
    if (i % 3 == 0) page.push_back({"sell", fmt::format("d-{:03}", k), i % 2 ? "delete" : "upsert", document(1 + i % 28, "P"), 2});
    if (i % 3 == 1) page.push_back({"sell_rel", fmt::format("l-{:04}", k * 4), "upsert", line(1 + i % 28), 2});
    // k % 30 can reach past i-11, the last seeded item, so some of these upserts add items rather
    // than replace them.
    if (i % 3 == 2) page.push_back({"items", fmt::format("i-{:02}", k % 30), "upsert", R"({"name":"x"})", 2});
  }

  // The cases run in table order on one store and several rely on earlier ones: new-1 is saved and
  // then moved to day 5, and old-1 is added, raised to day 27 and then deleted as the newest
  // document.
  struct Case {
    const char* what;
    std::function<void()> change;
    bool leaves_text = false;  // the text must read as before the change
  };
  const std::vector<Case> cases = {
      {"a new sale becomes the most recent document", save({{"sell", "new-1", "upsert", document(28, "N-1"), 1}})},
      {"a listed sale saved again moves down the list", save({{"sell", "new-1", "upsert", document(5, "N-1b"), 2}})},
      {"a sale older than every listed one stays out", save({{"sell", "old-1", "upsert", document(0, "O"), 1}})},
      {"an unlisted sale saved as the newest comes in", save({{"sell", "old-1", "upsert", document(27, "O2"), 2}})},
      {"deleting the newest document pulls the next one in", save({{"sell", "old-1", "delete", "", 3}})},
      {"deleting an unlisted document", save({{"sell", "d-000", "delete", "", 2}})},
      {"an invoice with its lines", save({{"sell", "inv-9", "upsert", document(26, "F-9"), 1},
                                          {"sell_rel", "inv-9-1", "upsert", line(26), 1},
                                          {"sell_rel", "inv-9-2", "upsert", line(26), 1}})},
      {"an item and a party", save({{"items", "i-03", "upsert", R"({"name":"تازه","code":"K-3"})", 2},
                                    {"parties", "p-new", "upsert", R"({"name":"جدید","type":"supplier"})", 1}})},
      {"a type the lists do not show", save({{"notes", "n-1", "upsert", "{}", 1}})},
      {"a pulled page of many changes", pull(page)},
      {"an imported catalog",
       [&] {
         // Forty records alternating between items and parties, imported as applied upserts.
         std::vector<QueueItem> records;
         for (int i = 0; i < 40; ++i)
           records.push_back(testing::QueuedUpsert(i % 2 ? "items" : "parties", fmt::format("shop-{:02}", i)));
         ASSERT_TRUE(store.ImportApplied(records).has_value());
       }},
      {"a failed save leaves the text as it was",
       [&] {
         // Only the write is made to fail, and kNone afterwards lets later cases and the reopen
         // write again; the save mixes a new sale, a delete of inv-9 and an item change, so every
         // kind of patch must leave no trace.
         ops->fail = Call::kWrite;
         EXPECT_FALSE(store.SaveLocalChanges(std::vector<LocalChange>{
                                                 {"sell", "lost", "upsert", document(28, "L"), 1},
                                                 {"sell", "inv-9", "delete", "", 2},
                                                 {"items", "i-04", "upsert", R"({"updated_at":"2099"})", 2}})
                          .has_value());
         ops->fail = Call::kNone;
       },
       true},
      {"a failed pull keeps its change in memory",
       [&] {
         // The change fails at the rename, and without leaves_text the kept text may include it;
         // it only has to match a fresh snapshot.
         ops->fail = Call::kRename;
         EXPECT_FALSE(store.ApplyRemoteChange("pay", "pay-late", "upsert", document(25, "R"), 1).has_value());
         ops->fail = Call::kNone;
       }},
  };
  // before is taken per case, so leaves_text compares with the state just ahead of that change.
  for (const Case& c : cases) {
    const std::string before = keptText(store);
    c.change();
    const std::string after = keptText(store);
    EXPECT_EQ(after, freshText(store)) << c.what;
    if (c.leaves_text) {
      EXPECT_EQ(after, before) << c.what;
    }
  }

  // The same state, loaded from the file.
  ASSERT_TRUE(store.SaveCursor("pull", 10).has_value());
  // Opened with default file ops after a successful cursor write; its text must equal the kept
  // text, including what the failed pull left in memory.
  auto reopened = NewSQLiteRepository(dir.file("desktop.sqlite"));
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(keptText(**reopened), keptText(store));
}

}  // namespace
}  // namespace qov::repository
