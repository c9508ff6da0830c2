/*
 * Checks the memory store through its public methods: queue IDs and status rules, the queue
 * operations, record upserts and deletes as seen in the accounting snapshot, batches with cursors,
 * and that concurrent callers lose no writes. Items are built with queued, so each is a version-1
 * sell upsert with an empty payload object and a blank status unless one is given.
 */
#include "runtime/repository/memory_store.h"
#include "runtime/repository/repository_test_support.h"

#include <atomic>
#include <fmt/format.h>
#include <thread>

#include <gtest/gtest.h>

namespace qov::repository {
namespace {

QueueItem queued(std::string uuid, std::string status = "") {
  return testing::QueuedUpsert("sell", std::move(uuid), std::move(status), 1, "{}");
}

// Reduces items to their IDs, so a test can check list membership and order in one assertion.
std::vector<int64_t> ids(const std::vector<QueueItem>& items) {
  std::vector<int64_t> out;
  for (const auto& item : items) out.push_back(item.ID);
  return out;
}

// A fresh store lists nothing, reads cursor 0 and an empty token, and yields a default snapshot.
// The casts show it offers none of the path, payload or import capabilities.
TEST(MemoryStore, NewStoreIsEmptyWithCursorZero) {
  MemoryRepository store;
  EXPECT_TRUE(store.ListQueueItems()->empty());
  EXPECT_EQ(*store.LoadCursor("pull"), 0);
  EXPECT_EQ(*store.LoadDeviceToken(), "");
  EXPECT_EQ(*store.LoadAccountingSnapshot(), AccountingSnapshot{});
  LocalRepository* base = &store;
  EXPECT_EQ(dynamic_cast<PathSource*>(base), nullptr);
  EXPECT_EQ(dynamic_cast<EntityPayloadSource*>(base), nullptr);
  EXPECT_EQ(dynamic_cast<AppliedImporter*>(base), nullptr);
}

// IDs are handed out as 1, 2, 3 in save order. Only a is pending, since rejected and synced are
// not. ListQueueItems drops c because its status parses as synced even with a reason, but it keeps
// the rejected b.
TEST(MemoryStore, EmptyStatusIsStoredAsGivenAndCountsAsPending) {
  MemoryRepository store;
  ASSERT_TRUE(store.SaveQueueItem(queued("a")));
  ASSERT_TRUE(store.SaveQueueItem(queued("b", "rejected|bad")));
  ASSERT_TRUE(store.SaveQueueItem(queued("c", "synced|x")));
  auto pending = *store.ListPendingQueue();
  ASSERT_EQ(ids(pending), (std::vector<int64_t>{1}));
  EXPECT_EQ(pending[0].Status, "");
  EXPECT_FALSE(pending[0].CreatedAt.empty());
  EXPECT_EQ(ids(*store.ListQueueItems()), (std::vector<int64_t>{1, 2}));
}

// Item 1 leaves the list once synced. Item 2 takes the given status verbatim with RetryCount 1,
// and a reset makes it pending again without clearing that count.
TEST(MemoryStore, QueueOperationsChangeItemsLikeTheFileStore) {
  MemoryRepository store;
  for (const char* uuid : {"a", "b", "c"}) ASSERT_TRUE(store.SaveQueueItem(queued(uuid)));
  const int64_t one[] = {1};
  ASSERT_TRUE(store.MarkQueueItemsSynced(one));
  ASSERT_TRUE(store.UpdateQueueItemStatuses({{2, "conflict|newer"}}));
  auto items = *store.ListQueueItems();
  ASSERT_EQ(ids(items), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(items[0].Status, "conflict|newer");
  EXPECT_EQ(items[0].RetryCount, 1);
  const int64_t two[] = {2};
  ASSERT_TRUE(store.ResetQueueItems(two));
  items = *store.ListPendingQueue();
  ASSERT_EQ(ids(items), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(items[0].RetryCount, 1);
  // 42 was never saved and is skipped without error.
  const int64_t gone[] = {3, 42};
  ASSERT_TRUE(store.DeleteQueueItems(gone));
  EXPECT_EQ(ids(*store.ListQueueItems()), (std::vector<int64_t>{2}));
  ASSERT_TRUE(store.SaveCursor("pull", 8));
  EXPECT_EQ(*store.LoadCursor("pull"), 8);
  ASSERT_TRUE(store.SaveDeviceToken("t"));
  EXPECT_EQ(*store.LoadDeviceToken(), "t");
}

// The second upsert has a lower version yet replaces the first whole. The snapshot shows no
// UpdatedAt from the first payload, and price 2.5 reads as 2 by ties-to-even.
TEST(MemoryStore, UpsertStoresAFreshRecordWithEmptyTimestamps) {
  MemoryRepository store;
  ASSERT_TRUE(store.ApplyRemoteChange("items", "i", "upsert", R"({"name":"one","updated_at":"2024"})", 5));
  ASSERT_TRUE(store.ApplyRemoteChange("items", "i", "upsert", R"({"name":"two","price":2.5})", 2));
  auto snapshot = *store.LoadAccountingSnapshot();
  EXPECT_EQ(snapshot.Counts.Items, 1);
  ASSERT_EQ(snapshot.RecentItems.size(), 1u);
  EXPECT_EQ(snapshot.RecentItems[0].Title, "i");
  EXPECT_EQ(snapshot.RecentItems[0].UpdatedAt, "");
  EXPECT_EQ(snapshot.RecentItems[0].Details.at("price"), "2");
  // A delete removes the record whatever its version.
  ASSERT_TRUE(store.ApplyRemoteChange("items", "i", "delete", "", 3));
  EXPECT_EQ(store.LoadAccountingSnapshot()->Counts.Items, 0);
}

TEST(MemoryStore, DocumentsFillWithSalesBeforePayments) {
  MemoryRepository store;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(store.ApplyRemoteChange("sell", fmt::format("s{}", i), "upsert", "{}", 1));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.ApplyRemoteChange("pay", fmt::format("p{}", i), "upsert", "{}", 1));
  auto snapshot = *store.LoadAccountingSnapshot();
  ASSERT_EQ(snapshot.RecentDocuments.size(), 8u);
  for (const auto& doc : snapshot.RecentDocuments) EXPECT_EQ(doc.EntityType, "sell");
  EXPECT_EQ(snapshot.Counts.Pay, 3);
}

TEST(MemoryStore, RemoteBatchAppliesChangesAndCursor) {
  MemoryRepository store;
  // a is upserted and then deleted within the page, so only b remains.
  std::vector<RemoteChange> page = {{"pay", "a", "upsert", "{}", 1}, {"pay", "b", "upsert", "{}", 1},
                                    {"pay", "a", "delete", "", 2}};
  ASSERT_TRUE(store.ApplyRemoteBatch(page, CursorPosition{"pull", 3}));
  EXPECT_EQ(store.LoadAccountingSnapshot()->Counts.Pay, 1);
  EXPECT_EQ(*store.LoadCursor("pull"), 3);
  // An empty page with no cursor changes nothing.
  ASSERT_TRUE(store.ApplyRemoteBatch({}, std::nullopt));
  EXPECT_EQ(*store.LoadCursor("pull"), 3);
}

// Four threads mix writes and reads. IDs 1 to 800 with no gap or repeat show that each ID was
// taken and its item appended in one locked step.
TEST(MemoryStore, ConcurrentCallersAreAllAccountedFor) {
  MemoryRepository store;
  constexpr int kThreads = 4, kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string uuid = fmt::format("t{}-{}", t, i);
        (void)store.SaveQueueItem(queued(uuid));
        (void)store.ApplyRemoteChange("parties", uuid, "upsert", "{}", 1);
        (void)store.ListQueueItems();
        (void)store.LoadAccountingSnapshot();
      }
    });
  for (auto& thread : threads) thread.join();
  auto items = *store.ListQueueItems();
  ASSERT_EQ(items.size(), static_cast<size_t>(kThreads * kPerThread));
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].ID, static_cast<int64_t>(i + 1));
  EXPECT_EQ(store.LoadAccountingSnapshot()->Counts.Parties, kThreads * kPerThread);
}

}  // namespace
}  // namespace qov::repository
