// What every store promises to its callers, run against each store. Store
// differences (timestamps, snapshot order and caps, soft delete, statuses
// with reasons) are tested beside each store.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/repository/file_store.h"
#include "runtime/repository/local_repository.h"
#include "runtime/repository/memory_store.h"
#include "runtime/repository/sql_store.h"
#include "runtime/repository/repository_test_support.h"
#include "runtime/sqlite/migrator.h"
#include "testsupport/testsupport.h"

namespace qov::repository {
namespace {

using testing::QueuedUpsert;

struct FileStore {
  static std::unique_ptr<LocalRepository> Make(const qov::testing::TempDir& dir) {
    auto store = NewSQLiteRepository(dir.file("file/desktop.sqlite"));
    EXPECT_TRUE(store.has_value()) << store.error().message;
    return store ? std::move(*store) : nullptr;
  }
};

struct MemoryStore {
  static std::unique_ptr<LocalRepository> Make(const qov::testing::TempDir&) {
    return std::make_unique<MemoryRepository>();
  }
};

struct SQLStore {
  static std::unique_ptr<LocalRepository> Make(const qov::testing::TempDir& dir) {
    const std::string path = dir.file("sql.sqlite");
    auto db = sqlite::OpenDatabase("sqlite", path);
    EXPECT_TRUE(db.has_value());
    if (!db) return nullptr;
    sqlite::Migrator migrator("wave1", std::vector<std::string>{std::string(QOV_SOURCE_DIR) +
                                                                "/sqlite/schema_wave1.sql"});
    auto migrated = migrator.Bootstrap(*db);
    EXPECT_TRUE(migrated.has_value()) << migrated.error().message;
    auto store = NewSQLRepository(*db, path);
    EXPECT_TRUE(store.has_value());
    return store ? std::move(*store) : nullptr;
  }
};

template <class Factory>
class StoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = Factory::Make(dir_);
    ASSERT_NE(store_, nullptr);
  }

  LocalRepository& store() { return *store_; }

  void save(std::string type, std::string uuid, std::string status = "", int64_t version = 1) {
    auto r = store().SaveQueueItem(QueuedUpsert(std::move(type), std::move(uuid), std::move(status), version));
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }

  std::vector<QueueItem> all() {
    auto r = store().ListQueueItems();
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : std::vector<QueueItem>{};
  }
  std::vector<QueueItem> pending() {
    auto r = store().ListPendingQueue();
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : std::vector<QueueItem>{};
  }
  static std::vector<std::string> uuids(const std::vector<QueueItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.EntityUUID);
    return out;
  }
  static std::vector<int64_t> ids(const std::vector<QueueItem>& items) {
    std::vector<int64_t> out;
    for (const auto& i : items) out.push_back(i.ID);
    return out;
  }

  AccountingSnapshot snapshot() {
    auto r = store().LoadAccountingSnapshot();
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : AccountingSnapshot{};
  }

  void apply(std::string_view type, std::string_view uuid, std::string_view op, std::string_view payload) {
    auto r = store().ApplyRemoteChange(type, uuid, op, payload, 1);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }

  qov::testing::TempDir dir_;
  std::unique_ptr<LocalRepository> store_;
};

using Stores = ::testing::Types<FileStore, MemoryStore, SQLStore>;
class StoreNames {
 public:
  template <class T>
  static std::string GetName(int) {
    if (std::is_same_v<T, FileStore>) return "FileStore";
    if (std::is_same_v<T, MemoryStore>) return "MemoryStore";
    return "SQLStore";
  }
};
TYPED_TEST_SUITE(StoreContract, Stores, StoreNames);

TYPED_TEST(StoreContract, NewStoreIsEmpty) {
  EXPECT_TRUE(this->all().empty());
  EXPECT_TRUE(this->pending().empty());
  auto cursor = this->store().LoadCursor("pull");
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(*cursor, 0);
  auto token = this->store().LoadDeviceToken();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(*token, "");
  EXPECT_EQ(this->snapshot(), AccountingSnapshot{});
}

TYPED_TEST(StoreContract, SavedItemsGetIncreasingIDsAndKeepTheirChange) {
  this->save("sell", "a", "", 3);
  this->save("items", "b");
  this->save("sell", "a", "pending", 4);  // same record again: a second item
  const auto items = this->pending();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_GT(items[0].ID, 0);
  EXPECT_LT(items[0].ID, items[1].ID);
  EXPECT_LT(items[1].ID, items[2].ID);
  EXPECT_EQ(this->uuids(items), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(items[0].EntityType, "sell");
  EXPECT_EQ(items[0].Operation, "upsert");
  EXPECT_EQ(items[0].PayloadJSON, R"({"name":"x"})");
  EXPECT_EQ(items[0].Version, 3);
  EXPECT_EQ(items[2].Version, 4);
  EXPECT_EQ(items[0].RetryCount, 0);
  EXPECT_EQ(ParseQueueStatus(items[0].Status).status, "pending");
  EXPECT_FALSE(items[0].CreatedAt.empty());
}

TYPED_TEST(StoreContract, ListsFilterByBaseStatus) {
  struct Case {
    std::string status;
    bool pending;
    bool listed;
  };
  const Case cases[] = {
      {"", true, true},          {"pending", true, true},     {"pending|again", true, true},
      {"processing", true, true}, {"processing|x", true, true}, {"synced", false, false},
      {"conflict|dup", false, true}, {"rejected|bad", false, true},
  };
  for (const auto& c : cases) this->save("pay", "u-" + c.status, c.status);
  std::vector<std::string> want_pending, want_listed;
  for (const auto& c : cases) {
    if (c.pending) want_pending.push_back("u-" + c.status);
    if (c.listed) want_listed.push_back("u-" + c.status);
  }
  EXPECT_EQ(this->uuids(this->pending()), want_pending);
  EXPECT_EQ(this->uuids(this->all()), want_listed);
}

TYPED_TEST(StoreContract, MarkSyncedHidesOnlyTheListedItems) {
  for (const char* u : {"a", "b", "c"}) this->save("sell", u);
  const auto ids = this->ids(this->all());
  const int64_t mark[] = {ids[0], ids[2], 9999};
  ASSERT_TRUE(this->store().MarkQueueItemsSynced(mark).has_value());
  ASSERT_TRUE(this->store().MarkQueueItemsSynced({}).has_value());
  EXPECT_EQ(this->uuids(this->pending()), (std::vector<std::string>{"b"}));
  EXPECT_EQ(this->uuids(this->all()), (std::vector<std::string>{"b"}));
}

TYPED_TEST(StoreContract, StatusUpdatesCountRetriesAndResetReturnsToPending) {
  for (const char* u : {"a", "b"}) this->save("buy", u);
  const auto ids = this->ids(this->all());
  ASSERT_TRUE(this->store().UpdateQueueItemStatuses({{ids[0], "conflict|version clash"}, {9999, "rejected|x"}})
                  .has_value());
  ASSERT_TRUE(this->store().UpdateQueueItemStatuses({{ids[0], "rejected|no party"}}).has_value());
  auto items = this->all();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Status, "rejected|no party");
  EXPECT_EQ(items[0].RetryCount, 2);
  EXPECT_EQ(items[1].RetryCount, 0);
  EXPECT_EQ(this->uuids(this->pending()), (std::vector<std::string>{"b"}));

  const int64_t reset[] = {ids[0]};
  ASSERT_TRUE(this->store().ResetQueueItems(reset).has_value());
  ASSERT_TRUE(this->store().ResetQueueItems({}).has_value());
  items = this->pending();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Status, "pending");
  EXPECT_EQ(items[0].RetryCount, 2);
}

TYPED_TEST(StoreContract, DeleteRemovesListedItemsAndKeepsTheOrder) {
  for (const char* u : {"a", "b", "c", "d"}) this->save("pay", u);
  const auto ids = this->ids(this->all());
  const int64_t remove[] = {ids[2], ids[0], 9999};
  ASSERT_TRUE(this->store().DeleteQueueItems(remove).has_value());
  ASSERT_TRUE(this->store().DeleteQueueItems({}).has_value());
  EXPECT_EQ(this->uuids(this->all()), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(this->ids(this->all()), (std::vector<int64_t>{ids[1], ids[3]}));
}

TYPED_TEST(StoreContract, CursorsAreKeptPerKeyAndReplaced) {
  ASSERT_TRUE(this->store().SaveCursor("pull", 15).has_value());
  ASSERT_TRUE(this->store().SaveCursor("other", -2).has_value());
  ASSERT_TRUE(this->store().SaveCursor("pull", 9000000000).has_value());
  EXPECT_EQ(*this->store().LoadCursor("pull"), 9000000000);
  EXPECT_EQ(*this->store().LoadCursor("other"), -2);
  EXPECT_EQ(*this->store().LoadCursor("never"), 0);
}

TYPED_TEST(StoreContract, DeviceTokenIsStoredAndReplaced) {
  ASSERT_TRUE(this->store().SaveDeviceToken("first").has_value());
  ASSERT_TRUE(this->store().SaveDeviceToken("second").has_value());
  EXPECT_EQ(*this->store().LoadDeviceToken(), "second");
}

TYPED_TEST(StoreContract, EntityChangesShowInTheSnapshot) {
  this->apply("items", "i1", "upsert", R"({"name":"Tea","price":"10"})");
  this->apply("items", "i2", "upsert", R"({"name":"Rice"})");
  this->apply("items", "i1", "upsert", R"({"name":"Green tea"})");  // same record: no new count
  this->apply("parties", "p1", "upsert", R"({"name":"Ali"})");
  this->apply("sell", "s1", "upsert", R"({"number":"1"})");
  this->apply("buy", "b1", "upsert", R"({"number":"2"})");
  this->apply("pay", "r1", "upsert", R"({"code":"R"})");
  this->apply("pay", "r2", "upsert", R"({"code":"R2"})");
  this->apply("sell_rel", "l1", "upsert", R"({"s_id":"s1","p_id":"i1","description":"Tea","forward":"20"})");
  this->apply("pay", "r2", "delete", "");
  this->apply("items", "gone", "delete", "");  // deleting an unknown record is no error

  const auto snap = this->snapshot();
  EXPECT_EQ(snap.Counts, (AccountingCountSummary{2, 1, 1, 1, 1}));
  auto record_uuids = [](const std::vector<AccountingRecentRecord>& records) {
    std::set<std::string> out;
    for (const auto& r : records) out.insert(r.EntityType + "/" + r.UUID);
    return out;
  };
  EXPECT_EQ(record_uuids(snap.RecentItems), (std::set<std::string>{"items/i1", "items/i2"}));
  EXPECT_EQ(record_uuids(snap.RecentParties), (std::set<std::string>{"parties/p1"}));
  EXPECT_EQ(record_uuids(snap.RecentDocuments), (std::set<std::string>{"sell/s1", "buy/b1", "pay/r1"}));
  ASSERT_EQ(snap.DocumentLines.size(), 1u);
  const auto& line = snap.DocumentLines[0];
  EXPECT_EQ(line.EntityType, "sell_rel");
  EXPECT_EQ(line.UUID, "l1");
  EXPECT_EQ(line.DocumentUUID, "s1");
  EXPECT_EQ(line.ItemUUID, "i1");
  EXPECT_EQ(line.Title, "Tea");
  EXPECT_EQ(line.Amount, "20");
}

TYPED_TEST(StoreContract, RemoteBatchAppliesChangesThenTheCursor) {
  ASSERT_TRUE(this->store().SaveCursor("pull", 5).has_value());
  const RemoteChange changes[] = {
      {"items", "i1", "upsert", R"({"name":"a"})", 2},
      {"parties", "p1", "upsert", R"({"name":"b"})", 2},
      {"items", "i1", "delete", "", 3},
  };
  ASSERT_TRUE(this->store().ApplyRemoteBatch(changes, CursorPosition{"pull", 12}).has_value());
  EXPECT_EQ(*this->store().LoadCursor("pull"), 12);
  auto snap = this->snapshot();
  EXPECT_EQ(snap.Counts.Items, 0);
  EXPECT_EQ(snap.Counts.Parties, 1);

  const RemoteChange more[] = {{"sell", "s1", "upsert", "{}", 1}};
  ASSERT_TRUE(this->store().ApplyRemoteBatch(more, std::nullopt).has_value());
  EXPECT_EQ(*this->store().LoadCursor("pull"), 12);
  EXPECT_EQ(this->snapshot().Counts.Sell, 1);
  // An empty page may still move the cursor.
  ASSERT_TRUE(this->store().ApplyRemoteBatch({}, CursorPosition{"pull", 13}).has_value());
  EXPECT_EQ(*this->store().LoadCursor("pull"), 13);
}

TYPED_TEST(StoreContract, OperationsFromManyThreadsAllTakeEffect) {
  constexpr int kThreads = 4, kRounds = 15;
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string uuid = std::to_string(t) + "-" + std::to_string(i);
        auto saved = this->store().SaveQueueItem(QueuedUpsert("sell", uuid));
        auto applied = this->store().ApplyRemoteChange("sell", uuid, "upsert", R"({"number":"1"})", 1);
        auto snap = this->store().LoadAccountingSnapshot();
        if (!saved) errors[t] = saved.error().message;
        if (!applied) errors[t] = applied.error().message;
        if (!snap) errors[t] = snap.error().message;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  const auto items = this->pending();
  ASSERT_EQ(items.size(), static_cast<size_t>(kThreads * kRounds));
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; }));
  const auto item_ids = this->ids(items);
  EXPECT_EQ(std::set<int64_t>(item_ids.begin(), item_ids.end()).size(), items.size());
  EXPECT_EQ(this->snapshot().Counts.Sell, kThreads * kRounds);
}

}  // namespace
}  // namespace qov::repository
