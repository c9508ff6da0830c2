// What every store promises to its callers, run against each store. Store
// differences (timestamps, snapshot order and caps, soft delete, statuses
// with reasons) are tested beside each store.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

// Builds the file-backed SQLite repository in a subdirectory of the test's temporary directory. A
// failure is reported and yields nullptr, which stops SetUp.
struct FileStore {
  static std::unique_ptr<LocalRepository> Make(const qov::testing::TempDir& dir) {
    auto store = NewSQLiteRepository(dir.file("file/desktop.sqlite"));
    EXPECT_TRUE(store.has_value()) << store.error().message;
    return store ? std::move(*store) : nullptr;
  }
};

struct MemoryStore {
  // Keeps nothing on disk, so the directory goes unused.
  static std::unique_ptr<LocalRepository> Make(const qov::testing::TempDir&) {
    return std::make_unique<MemoryRepository>();
  }
};

struct SQLStore {
  // Opens a database, applies the wave1 schema from the source tree, then wraps the connection.
  // Each failing step is reported and ends in nullptr.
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

// Runs each contract test once per factory in Stores, each time with a fresh temporary directory
// and store.
template <class Factory>
class StoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = Factory::Make(dir_);
    ASSERT_NE(store_, nullptr);
  }

  LocalRepository& store() { return *store_; }

  // Queues an upsert through QueuedUpsert; the contract expects it to carry operation "upsert" and
  // payload {"name":"x"}.
  void save(std::string type, std::string uuid, std::string status = "", int64_t version = 1) {
    auto r = store().SaveQueueItem(QueuedUpsert(std::move(type), std::move(uuid), std::move(status), version));
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }

  // Lists every item whose status is not synced, conflicts and rejections included.
  std::vector<QueueItem> all() {
    auto r = store().ListQueueItems();
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : std::vector<QueueItem>{};
  }
  // Lists only items whose base status is empty, pending or processing.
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

  // Applies one remote change at version 1 and stops the test on failure.
  void apply(std::string_view type, std::string_view uuid, std::string_view op, std::string_view payload) {
    auto r = store().ApplyRemoteChange(type, uuid, op, payload, 1);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }

  qov::testing::TempDir dir_;
  std::unique_ptr<LocalRepository> store_;
};

using Stores = ::testing::Types<FileStore, MemoryStore, SQLStore>;
// Gives each typed instantiation a readable name; any type other than the first two is named
// SQLStore.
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

// An unknown cursor key reads as 0 and a missing device token as empty; neither is an error.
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
  // Queue items are not merged by record, so saving "a" again adds a third item with its own
  // version.
  this->save("sell", "a", "pending", 4);  // same record again: a second item
  const auto items = this->pending();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_GT(items[0].ID, 0);
  EXPECT_LT(items[0].ID, items[1].ID);
  EXPECT_LT(items[1].ID, items[2].ID);
  // IDs grow with save order, so the listing order follows save order.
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
  // The part before "|" is the base status. The pending list takes empty, pending and processing,
  // while ListQueueItems shows everything except synced.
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
  // Both lists keep save order, which the wanted vectors follow.
  EXPECT_EQ(this->uuids(this->pending()), want_pending);
  EXPECT_EQ(this->uuids(this->all()), want_listed);
  // The counts agree with the lists.
  this->save("items", "one more");
  // Counting is a separate interface that each store is expected to implement alongside
  // LocalRepository.
  auto* counter = dynamic_cast<QueueCounter*>(&this->store());
  ASSERT_NE(counter, nullptr);
  auto counts = counter->CountQueue();
  ASSERT_TRUE(counts.has_value()) << counts.error().message;
  // The five pending cases plus the extra items row give 6; the seven pay rows that are not synced
  // give pay 7, beside items 1.
  EXPECT_EQ(counts->Pending, static_cast<int64_t>(want_pending.size()) + 1);
  const std::map<std::string, int64_t> listed = {{"items", 1}, {"pay", static_cast<int64_t>(want_listed.size())}};
  EXPECT_EQ(counts->ListedByType, listed);
}

TYPED_TEST(StoreContract, MarkSyncedHidesOnlyTheListedItems) {
  for (const char* u : {"a", "b", "c"}) this->save("sell", u);
  const auto ids = this->ids(this->all());
  // 9999 is an id that no item has and must be ignored, as must the empty list on the next line.
  const int64_t mark[] = {ids[0], ids[2], 9999};
  ASSERT_TRUE(this->store().MarkQueueItemsSynced(mark).has_value());
  ASSERT_TRUE(this->store().MarkQueueItemsSynced({}).has_value());
  // Synced items leave both lists.
  EXPECT_EQ(this->uuids(this->pending()), (std::vector<std::string>{"b"}));
  EXPECT_EQ(this->uuids(this->all()), (std::vector<std::string>{"b"}));
}

TYPED_TEST(StoreContract, StatusUpdatesCountRetriesAndResetReturnsToPending) {
  for (const char* u : {"a", "b"}) this->save("buy", u);
  const auto ids = this->ids(this->all());
  // Each status update raises RetryCount, so two updates of ids[0] give 2; the unknown id 9999
  // changes nothing.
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
  // Resetting brings a rejected item back to pending and into the pending list, but keeps its
  // retry count.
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
  // Ids are not renumbered after a deletion.
  EXPECT_EQ(this->ids(this->all()), (std::vector<int64_t>{ids[1], ids[3]}));
}

TYPED_TEST(StoreContract, CursorsAreKeptPerKeyAndReplaced) {
  ASSERT_TRUE(this->store().SaveCursor("pull", 15).has_value());
  ASSERT_TRUE(this->store().SaveCursor("other", -2).has_value());
  // 9000000000 needs more than 32 bits, so the cursor must be kept as a 64-bit value; -2 shows
  // that negative values are kept too.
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
  // i1 is counted once after two upserts and r2 is gone after its delete, which gives two items
  // and one each of parties, sell, buy and pay.
  EXPECT_EQ(snap.Counts, (AccountingCountSummary{2, 1, 1, 1, 1}));
  // Recent records are compared as sets because their order is store-specific.
  auto record_uuids = [](const std::vector<AccountingRecentRecord>& records) {
    std::set<std::string> out;
    for (const auto& r : records) out.insert(r.EntityType + "/" + r.UUID);
    return out;
  };
  EXPECT_EQ(record_uuids(snap.RecentItems), (std::set<std::string>{"items/i1", "items/i2"}));
  EXPECT_EQ(record_uuids(snap.RecentParties), (std::set<std::string>{"parties/p1"}));
  EXPECT_EQ(record_uuids(snap.RecentDocuments), (std::set<std::string>{"sell/s1", "buy/b1", "pay/r1"}));
  ASSERT_EQ(snap.DocumentLines.size(), 1u);
  // The sell_rel payload fields map onto the line: s_id to DocumentUUID, p_id to ItemUUID,
  // description to Title and forward to Amount.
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
  // Changes inside a batch apply in order, so i1's delete after its upsert leaves no items, while
  // the cursor moves from 5 to 12.
  ASSERT_TRUE(this->store().ApplyRemoteBatch(changes, CursorPosition{"pull", 12}).has_value());
  EXPECT_EQ(*this->store().LoadCursor("pull"), 12);
  auto snap = this->snapshot();
  EXPECT_EQ(snap.Counts.Items, 0);
  EXPECT_EQ(snap.Counts.Parties, 1);

  const RemoteChange more[] = {{"sell", "s1", "upsert", "{}", 1}};
  // A nullopt cursor applies the changes and leaves the stored cursor alone.
  ASSERT_TRUE(this->store().ApplyRemoteBatch(more, std::nullopt).has_value());
  EXPECT_EQ(*this->store().LoadCursor("pull"), 12);
  EXPECT_EQ(this->snapshot().Counts.Sell, 1);
  // An empty page may still move the cursor.
  ASSERT_TRUE(this->store().ApplyRemoteBatch({}, CursorPosition{"pull", 13}).has_value());
  EXPECT_EQ(*this->store().LoadCursor("pull"), 13);
}

TYPED_TEST(StoreContract, LocalChangesApplyAndQueueTogetherInOrder) {
  const LocalChange changes[] = {
      {"items", "i1", "upsert", R"({"name":"Tea"})", 2},
      {"parties", "p1", "upsert", R"({"name":"Ali"})", 1},
      {"items", "i1", "delete", "", 3},
      {"items", "i2", "upsert", R"({"name":"Rice"})", 1},
  };
  // Each local change both updates the entities and adds one pending queue item, in the order
  // given.
  ASSERT_TRUE(this->store().SaveLocalChanges(changes).has_value());
  const auto items = this->pending();
  ASSERT_EQ(items.size(), 4u);
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].EntityType, changes[i].EntityType) << i;
    EXPECT_EQ(items[i].EntityUUID, changes[i].EntityUUID) << i;
    EXPECT_EQ(items[i].Operation, changes[i].Operation) << i;
    EXPECT_EQ(items[i].PayloadJSON, changes[i].PayloadJSON) << i;
    EXPECT_EQ(items[i].Version, changes[i].Version) << i;
    EXPECT_EQ(ParseQueueStatus(items[i].Status).status, "pending") << i;
    if (i > 0) {
      EXPECT_LT(items[i - 1].ID, items[i].ID);
    }
  }
  const auto snap = this->snapshot();
  EXPECT_EQ(snap.Counts.Items, 1);  // i1 was deleted by a later change of the same batch
  EXPECT_EQ(snap.Counts.Parties, 1);
  // A queue item saved on its own afterwards continues the numbering.
  this->save("sell", "s1");
  EXPECT_GT(this->all().back().ID, items.back().ID);
  // An empty batch succeeds and adds nothing, so the queue holds the four items plus the one saved
  // above.
  ASSERT_TRUE(this->store().SaveLocalChanges({}).has_value());
  EXPECT_EQ(this->all().size(), 5u);
}

TYPED_TEST(StoreContract, OperationsFromManyThreadsAllTakeEffect) {
  constexpr int kThreads = 4, kRounds = 15;
  // Each thread writes only its own slot, so the errors need no lock.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, so each thread keeps its own index, while the fixture and the
    // vectors are shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string uuid = std::to_string(t) + "-" + std::to_string(i);
        auto saved = this->store().SaveQueueItem(QueuedUpsert("sell", uuid));
        const LocalChange local[] = {{"items", uuid, "upsert", R"({"name":"x"})", 1}};
        auto local_saved = this->store().SaveLocalChanges(local);
        if (!local_saved) errors[t] = local_saved.error().message;
        auto applied = this->store().ApplyRemoteChange("sell", uuid, "upsert", R"({"number":"1"})", 1);
        auto snap = this->store().LoadAccountingSnapshot();
        if (!saved) errors[t] = saved.error().message;
        if (!applied) errors[t] = applied.error().message;
        if (!snap) errors[t] = snap.error().message;
      }
    });
  }
  // All threads are joined before any check, so the counts see every round.
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  const auto items = this->pending();
  // Each round queues two items, one from SaveQueueItem and one from SaveLocalChanges: 2 × 4 × 15
  // = 120.
  ASSERT_EQ(items.size(), static_cast<size_t>(2 * kThreads * kRounds));
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; }));
  const auto item_ids = this->ids(items);
  // Distinct ids show that no two concurrent saves drew the same number.
  EXPECT_EQ(std::set<int64_t>(item_ids.begin(), item_ids.end()).size(), items.size());
  // Each of the 60 uuids was applied once as sell and once as items, so both counts are 60.
  EXPECT_EQ(this->snapshot().Counts.Sell, kThreads * kRounds);
  EXPECT_EQ(this->snapshot().Counts.Items, kThreads * kRounds);
}

// ---- A failed local save leaves no trace ----

// A store with its files, whose writes can be made to fail at one step, and
// that can be opened again from what is on disk.
class FaultRig {
 public:
  virtual ~FaultRig() = default;
  virtual LocalRepository& store() = 0;
  // Makes later writes fail at the named step until Disarm is called.
  virtual void Arm(std::string_view step) = 0;
  virtual void Disarm() = 0;
  // Opens a separate store over the same files to show what a restart would see.
  virtual std::unique_ptr<LocalRepository> Reopen() = 0;
};

class FileRig final : public FaultRig {
 public:
  FileRig() {
    // The store receives the shared FaultyFileOps, so Arm can change how its later file operations
    // behave.
    auto made = NewSQLiteRepository(db(), ops_);
    EXPECT_TRUE(made.has_value());
    if (made) store_ = std::move(*made);
  }
  LocalRepository& store() override { return *store_; }
  void Arm(std::string_view step) override {
    using testing::Call;
    // at throws on a step name that is not in this table.
    const std::map<std::string_view, Call> calls = {{"open", Call::kOpen},     {"write", Call::kWrite},
                                                    {"fsync", Call::kSync},    {"close", Call::kClose},
                                                    {"rename", Call::kRename}, {"directory fsync", Call::kSyncDir}};
    ops_->fail = calls.at(step);
  }
  void Disarm() override { ops_->fail = testing::Call::kNone; }
  std::unique_ptr<LocalRepository> Reopen() override {
    // Opened without the faulty operations, so it reads only what reached the disk.
    auto made = NewSQLiteRepository(db());
    EXPECT_TRUE(made.has_value()) << made.error().message;
    return made ? std::move(*made) : nullptr;
  }

 private:
  std::string db() const { return dir_.file("desktop.sqlite"); }
  qov::testing::TempDir dir_;
  // Shared between the rig and the store, so arming after construction still takes effect.
  std::shared_ptr<testing::FaultyFileOps> ops_ = std::make_shared<testing::FaultyFileOps>();
  std::unique_ptr<SQLiteRepository> store_;
};

// Faults of the SQL store come from the database itself: a trigger that
// refuses one queue row (a statement failing inside the transaction), or a
// deferred foreign key that makes COMMIT fail.
class SQLRig final : public FaultRig {
 public:
  SQLRig() {
    db_ = *sqlite::OpenDatabase("sqlite", path());
    sqlite::Migrator migrator("wave1", std::vector<std::string>{std::string(QOV_SOURCE_DIR) +
                                                                "/sqlite/schema_wave1.sql"});
    EXPECT_TRUE(migrator.Bootstrap(db_).has_value());
    store_ = std::move(*NewSQLRepository(db_, path()));
    exec("PRAGMA foreign_keys = ON");
    exec("CREATE TABLE guard_parent (id INTEGER PRIMARY KEY)");
    // guard references guard_parent with a deferred check, so an insert into guard with no parent
    // row passes until COMMIT.
    exec("CREATE TABLE guard (parent INTEGER REFERENCES guard_parent(id) DEFERRABLE INITIALLY DEFERRED)");
  }
  LocalRepository& store() override { return *store_; }
  void Arm(std::string_view step) override {
    if (step == "statement") {
      // Only the third change of the failing batch, uuid n2, is refused, so the first two have
      // already run inside the transaction when it aborts.
      exec("CREATE TRIGGER fault BEFORE INSERT ON sync_queue WHEN NEW.entity_uuid = 'n2' "
           "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    } else {
      // guard_parent has no row 7, so each queue insert succeeds but leaves a deferred violation
      // that makes COMMIT fail.
      exec("CREATE TRIGGER fault AFTER INSERT ON sync_queue BEGIN INSERT INTO guard (parent) VALUES (7); END");
    }
  }
  // IF EXISTS lets Disarm run even when nothing was armed.
  void Disarm() override { exec("DROP TRIGGER IF EXISTS fault"); }
  std::unique_ptr<LocalRepository> Reopen() override {
    auto db = sqlite::OpenDatabase("sqlite", path());  // a connection of its own
    // A failed open gives nullptr, which the test asserts against.
    return db ? std::move(*NewSQLRepository(*db, path())) : nullptr;
  }

 private:
  std::string path() const { return dir_.file("sql.sqlite"); }
  // Runs SQL through db_ and reports any failure together with the statement.
  void exec(const std::string& sql) {
    auto r = db_.With([&](sqlite::Connection& conn) { return conn.Exec(sql); });
    EXPECT_TRUE(r.has_value()) << sql << ": " << r.error().message;
  }
  qov::testing::TempDir dir_;
  sqlite::Database db_;
  std::unique_ptr<SQLRepository> store_;
};

// Everything a reader can see of a store.
struct Visible {
  std::vector<QueueItem> queue;
  AccountingSnapshot snapshot;
  // The defaulted comparison checks the queue and the snapshot field by field.
  bool operator==(const Visible&) const = default;
};

// A failed read counts as empty here.
Visible visible(LocalRepository& store) {
  return {store.ListQueueItems().value_or(std::vector<QueueItem>{}),
          store.LoadAccountingSnapshot().value_or(AccountingSnapshot{})};
}

TEST(StoreContractFaults, FailedLocalSaveLeavesNoTraceInMemoryOrOnDisk) {
  struct Case {
    std::string store;
    std::string step;
  };
  const Case cases[] = {
      {"file", "open"},   {"file", "write"},           {"file", "fsync"}, {"file", "close"},
      {"file", "rename"}, {"file", "directory fsync"}, {"sql", "statement"}, {"sql", "commit"},
  };
  // Each case builds a fresh rig, so one fault cannot carry into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store + " store, failing " + c.step);
    std::unique_ptr<FaultRig> rig;
    if (c.store == "file")
      rig = std::make_unique<FileRig>();
    else
      rig = std::make_unique<SQLRig>();
    const LocalChange first[] = {{"items", "kept", "upsert", R"({"name":"Kept"})", 1}};
    // One committed save gives the rig a state that the failed save must not disturb.
    ASSERT_TRUE(rig->store().SaveLocalChanges(first).has_value());
    const Visible before = visible(rig->store());

    rig->Arm(c.step);
    // The batch mixes a new item, a delete of the kept one and a new party, so a partial write
    // would show in both the queue and the counts.
    const LocalChange failing[] = {
        {"items", "n1", "upsert", R"({"name":"New"})", 1},
        {"items", "kept", "delete", "", 2},
        {"parties", "n2", "upsert", R"({"name":"Ali"})", 1},
    };
    auto saved = rig->store().SaveLocalChanges(failing);
    ASSERT_FALSE(saved.has_value());
    EXPECT_FALSE(saved.error().message.empty());
    // Both the live store and a fresh one over the same files must match the state before the
    // failure.
    EXPECT_EQ(visible(rig->store()), before);
    auto reopened = rig->Reopen();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(visible(*reopened), before);

    // The next save lands whole and nothing of the failed one comes back.
    rig->Disarm();
    const LocalChange next[] = {{"items", "after", "upsert", R"({"name":"After"})", 1}};
    ASSERT_TRUE(rig->store().SaveLocalChanges(next).has_value());
    reopened = rig->Reopen();
    ASSERT_NE(reopened, nullptr);
    const Visible after = visible(*reopened);
    // Only kept and after are queued and counted; n1, the delete of kept and n2 left nothing
    // behind.
    ASSERT_EQ(after.queue.size(), 2u);
    EXPECT_EQ(after.queue[0].EntityUUID, "kept");
    EXPECT_EQ(after.queue[1].EntityUUID, "after");
    EXPECT_EQ(after.snapshot.Counts.Items, 2);
    EXPECT_EQ(after.snapshot.Counts.Parties, 0);
    // The live store must agree with what was reopened from disk.
    EXPECT_EQ(visible(rig->store()), after);
  }
}

// Each record's state comes from its newest queue item, with the reason split off after "|".
TYPED_TEST(StoreContract, SyncStatesGiveTheLatestQueueItemOfEachRecord) {
  this->save("items", "waiting");
  this->save("parties", "refused");
  this->save("sell", "sent");
  this->save("pay", "refused-then-fixed");
  this->save("items", "sent-then-edited");
  const auto first = this->ids(this->all());
  ASSERT_EQ(first.size(), 5u);
  // sent and sent-then-edited become synced; refused and refused-then-fixed get statuses with
  // reasons.
  ASSERT_TRUE(this->store().MarkQueueItemsSynced(std::vector<int64_t>{first[2], first[4]}).has_value());
  ASSERT_TRUE(this->store()
                  .UpdateQueueItemStatuses({{first[1], "rejected|party name is required"},
                                            {first[3], "conflict|newer copy on the server"}})
                  .has_value());
  // A second change of a record: its newest item decides, whatever the older one says.
  this->save("pay", "refused-then-fixed");
  this->save("items", "sent-then-edited");
  // sent gets a newer item that is already saved as synced, so it stays synced.
  ASSERT_TRUE(this->store().SaveQueueItem(QueuedUpsert("sell", "sent", "synced")).has_value());

  auto* source = dynamic_cast<SyncStateSource*>(&this->store());
  ASSERT_NE(source, nullptr);
  auto states = source->LatestSyncStates();
  ASSERT_TRUE(states.has_value()) << states.error().message;
  // In the order of each record's first queue item.
  const std::vector<EntitySyncState> want = {
      {"waiting", "pending", ""},
      {"refused", "rejected", "party name is required"},
      {"sent", "synced", ""},
      {"refused-then-fixed", "pending", ""},
      {"sent-then-edited", "pending", ""},
  };
  // Five records are reported, one per uuid, although three of them have two queue items.
  EXPECT_EQ(*states, want);
}

// Remote changes add no queue items, so there is no record to report.
TYPED_TEST(StoreContract, SyncStatesOfAnEmptyQueueAreEmpty) {
  this->apply("items", "pulled", "upsert", R"({"name":"Tea"})");
  auto* source = dynamic_cast<SyncStateSource*>(&this->store());
  ASSERT_NE(source, nullptr);
  auto states = source->LatestSyncStates();
  ASSERT_TRUE(states.has_value());
  EXPECT_TRUE(states->empty());
}

// The unknown type notes comes after a valid change, and the whole batch, i1 included, must be
// rejected with nothing written.
TEST(StoreContractFaults, SQLBatchWithAnUnknownTypeWritesNothing) {
  SQLRig rig;
  const LocalChange changes[] = {
      {"items", "i1", "upsert", R"({"name":"Tea"})", 1},
      {"notes", "x", "upsert", "{}", 1},
  };
  auto saved = rig.store().SaveLocalChanges(changes);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "unsupported remote entity type: notes");
  // Visible{} means an empty queue and a default snapshot.
  EXPECT_EQ(visible(rig.store()), Visible{});
}

}  // namespace
}  // namespace qov::repository
