/*
 * Google Test cases for the SQL statement builders and for SQLRepository over a freshly migrated
 * database in a temporary directory. SQLFixture opens the file, runs the wave1 migration from the
 * source tree and wraps the handle in a store; its row, column and one helpers read results back
 * as text, so the tests can check what was actually stored. The builder tests are pure
 * table-driven checks. The store tests cover change application, soft delete, the queue statuses,
 * batch rollback, reopening, snapshot ordering and content, concurrent use from two handles, and
 * agreement between the streamed snapshot text and the record.
 */
#include "runtime/repository/sql_store.h"
#include "runtime/repository/repository_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/sqlite/migrator.h"
#include "testsupport/testsupport.h"

namespace qov::repository {
namespace {

using sqlite::Connection;
using sqlite::Row;
using sqlite::Value;

// QOV_SOURCE_DIR comes from the build; the migration reads this one schema file.
const std::string kSchemaPath = std::string(QOV_SOURCE_DIR) + "/sqlite/schema_wave1.sql";

// A migrated database in a temporary directory and a store over it.
struct SQLFixture {
  // Members are initialised in declaration order, so dir exists before path asks it for a file
  // name.
  qov::testing::TempDir dir;
  std::string path = dir.file("store.sqlite");
  sqlite::Database db;
  std::unique_ptr<SQLRepository> store;

  SQLFixture() { reopen(); }

  // Also called after store.reset() to check that state persists across handles; the EXPECTs let a
  // failing open still report the migration or build error.
  void reopen() {
    auto opened = sqlite::OpenDatabase("sqlite", path);
    EXPECT_TRUE(opened.has_value());
    db = *opened;
    auto migrated = sqlite::Migrator("wave1", std::vector<std::string>{kSchemaPath}).Bootstrap(db);
    EXPECT_TRUE(migrated.has_value()) << migrated.error().message;
    auto built = NewSQLRepository(db, path);
    EXPECT_TRUE(built.has_value());
    store = std::move(*built);
  }

  // One row of a query as text, "NULL" for null columns.
  std::vector<std::string> row(const std::string& sql) {
    std::vector<std::string> out;
    auto r = db.With([&](Connection& c) {
      return c.Query(sql, {}, [&](const Row& row) {
        out.clear();
        for (int i = 0; i < row.ColumnCount(); ++i) out.push_back(row.IsNull(i) ? "NULL" : row.Text(i));
        return Result<void>{};
      });
    });
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return out;
  }

  // Rows of a single-column query as text.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto r = db.With([&](Connection& c) {
      return c.Query(sql, {}, [&](const Row& row) {
        out.push_back(row.IsNull(0) ? "NULL" : row.Text(0));
        return Result<void>{};
      });
    });
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return out;
  }

  // "<no row>" cannot be confused with a stored NULL, which column reports as "NULL".
  std::string one(const std::string& sql) {
    auto values = column(sql);
    return values.empty() ? "<no row>" : values.front();
  }
};

using testing::QueuedUpsert;

// ---- statement builders ----

TEST(SQLStore, UpsertStatementTextAndArgumentOrder) {
  struct Case {
    std::string table;
    std::map<std::string, Value> columns;
    std::string want_sql;
    std::vector<Value> want_args;
  };
  // The pay case shows created_at inserted but left out of the update list. The sell case has only
  // uuid and created_at, so nothing remains to update and the statement ends in DO NOTHING.
  const Case cases[] = {
      {"items",
       {{"uuid", std::string("u1")}, {"name", std::string("Tea")}, {"updated_at", std::string("t")}},
       "INSERT INTO items (name, updated_at, uuid) VALUES (?, ?, ?) ON CONFLICT(uuid) DO UPDATE SET "
       "name = excluded.name, updated_at = excluded.updated_at",
       {std::string("Tea"), std::string("t"), std::string("u1")}},
      // created_at is written by the first insert only.
      {"pay",
       {{"uuid", std::string("p")}, {"created_at", std::string("c")}, {"price", int64_t{5}}},
       "INSERT INTO pay (created_at, price, uuid) VALUES (?, ?, ?) ON CONFLICT(uuid) DO UPDATE SET "
       "price = excluded.price",
       {std::string("c"), int64_t{5}, std::string("p")}},
      {"sell",
       {{"uuid", std::string("s")}, {"created_at", std::string("c")}},
       "INSERT INTO sell (created_at, uuid) VALUES (?, ?) ON CONFLICT(uuid) DO NOTHING",
       {std::string("c"), std::string("s")}},
      // Byte order: "_" (0x5F) sorts before lower-case letters.
      {"buy_rel",
       {{"u_id", nullptr}, {"unit_cost", 1.5}, {"uuid", std::string("b")}},
       "INSERT INTO buy_rel (u_id, unit_cost, uuid) VALUES (?, ?, ?) ON CONFLICT(uuid) DO UPDATE SET "
       "u_id = excluded.u_id, unit_cost = excluded.unit_cost",
       {nullptr, 1.5, std::string("b")}},
  };
  for (const auto& c : cases) {
    const auto got = buildUpsertStatement(c.table, c.columns, "uuid");
    EXPECT_EQ(got.sql, c.want_sql);
    EXPECT_EQ(got.args, c.want_args) << c.want_sql;
  }
}

TEST(SQLStore, InClauseHasOnePlaceholderPerIDInListOrder) {
  struct Case {
    std::vector<int64_t> ids;
    std::string want;
  };
  // IDs {3,1,2} check that arguments follow the list order, not sorted order.
  const Case cases[] = {
      {{7}, "DELETE FROM sync_queue WHERE id IN (?)"},
      {{3, 1, 2}, "DELETE FROM sync_queue WHERE id IN (?,?,?)"},
  };
  for (const auto& c : cases) {
    const auto got = buildInClause("DELETE FROM sync_queue WHERE id IN (%s)", c.ids);
    EXPECT_EQ(got.sql, c.want);
    std::vector<Value> want_args(c.ids.begin(), c.ids.end());
    EXPECT_EQ(got.args, want_args);
  }
}

TEST(SQLStore, SoftDeleteStatementDependsOnVersion) {
  // Version 0 leaves the version column out; version 5 is bound before the uuid.
  EXPECT_EQ(applyDelete("sell", "u", 0),
            (SQLStatement{"UPDATE sell SET deleted_at = datetime('now'), updated_at = datetime('now') WHERE uuid = ?",
                          {std::string("u")}}));
  EXPECT_EQ(applyDelete("pay", "u", 5),
            (SQLStatement{"UPDATE pay SET deleted_at = datetime('now'), version = ?, updated_at = datetime('now') "
                          "WHERE uuid = ?",
                          {int64_t{5}, std::string("u")}}));
}

TEST(SQLStore, NormalizesPayloadValues) {
  struct Case {
    const char* json;
    Value want;
  };
  // The object case shows the sorted key order of dump(); "12.50" stays text and is not turned
  // into a number; 42 and -3 reach different JSON integer kinds but both come out as int64.
  const Case cases[] = {
      {"true", int64_t{1}},
      {"false", int64_t{0}},
      {R"({"b":1,"a":[1,"x"]})", std::string(R"({"a":[1,"x"],"b":1})")},
      {"[]", std::string("[]")},
      {R"("12.50")", std::string("12.50")},
      {"42", int64_t{42}},
      {"-3", int64_t{-3}},
      {"2.5", 2.5},
      {"null", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeSQLiteValue(nlohmann::json::parse(c.json)), c.want) << c.json;
}

TEST(SQLStore, TableNamesComeOnlyFromTheSevenTypes) {
  // kEntityTypes comes from the test-support header; every name must resolve to a table of the
  // same name.
  for (auto type : kEntityTypes) {
    const SQLTable* table = sqlTableFor(type);
    ASSERT_NE(table, nullptr) << type;
    EXPECT_EQ(table->name, type);
  }
  // Lookups are exact, so case variants, names with extra SQL text, the queue table and the empty
  // string all get nullptr.
  for (const char* type : {"orders", "ITEMS", "items; DROP TABLE items", "sync_queue", ""}) {
    EXPECT_EQ(sqlTableFor(type), nullptr) << type;
  }
  // These counts pin the column lists, so adding a column to a table means updating the count
  // here.
  EXPECT_EQ(sqlTableFor("items")->columns.size(), 14u);
  EXPECT_EQ(sqlTableFor("parties")->columns.size(), 10u);
  EXPECT_EQ(sqlTableFor("sell")->columns.size(), 14u);
  EXPECT_EQ(sqlTableFor("buy")->columns.size(), 14u);
  EXPECT_EQ(sqlTableFor("sell_rel")->columns.size(), 13u);
  EXPECT_EQ(sqlTableFor("buy_rel")->columns.size(), 13u);
  EXPECT_EQ(sqlTableFor("pay")->columns.size(), 16u);
}

// ---- ApplyRemoteChange ----

TEST(SQLStore, UpsertKeepsOnlyTableColumnsAndAddsUUIDAndTimes) {
  // The payload's own uuid "other" is replaced, "mobile" and "debit" are not columns and are
  // dropped, and version 0 leaves version NULL. The last column is "1" because both stamps came
  // from one clock reading.
  SQLFixture f;
  ASSERT_TRUE(f.store
                  ->ApplyRemoteChange("parties", "p-1", "upsert",
                                      R"({"uuid":"other","name":"Ali","type":"customer","mobile":"0912","debit":"5"})",
                                      0)
                  .has_value());
  const auto row = f.row(
      "SELECT uuid, name, type, user_id, is_active, deleted_at, version, device_id, "
      "created_at = updated_at FROM parties");
  EXPECT_EQ(row, (std::vector<std::string>{"p-1", "Ali", "customer", "NULL", "NULL", "NULL", "NULL", "NULL", "1"}));
  // Stamps filled in by applyChange are whole-second UTC ending in Z, unlike the space-separated
  // datetime('now') values.
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  EXPECT_TRUE(std::regex_match(f.one("SELECT created_at FROM parties"), utc));
}

TEST(SQLStore, VersionArgumentAboveZeroReplacesThePayloadVersion) {
  struct Case {
    int64_t version;
    std::string payload;
    std::string want;
  };
  // A version argument above zero overrides the payload; 0 keeps the payload's version, or NULL
  // when there is none.
  const Case cases[] = {
      {0, R"({"name":"a","version":7})", "7"},
      {0, R"({"name":"a"})", "NULL"},
      {3, R"({"name":"a","version":7})", "3"},
      {3, R"({"name":"a"})", "3"},
  };
  for (const auto& c : cases) {
    SQLFixture f;
    ASSERT_TRUE(f.store->ApplyRemoteChange("items", "i", "upsert", c.payload, c.version).has_value());
    EXPECT_EQ(f.one("SELECT version FROM items WHERE uuid = 'i'"), c.want) << c.payload << " v" << c.version;
  }
}

TEST(SQLStore, BooleansBecomeIntegersAndObjectsBecomeJSONText) {
  SQLFixture f;
  // true is stored with SQLite type integer, and the r_id object is stored as text with its keys
  // sorted ("a" before "z").
  ASSERT_TRUE(f.store->ApplyRemoteChange("parties", "p", "upsert", R"({"is_active":true})", 1).has_value());
  ASSERT_TRUE(
      f.store->ApplyRemoteChange("sell", "s", "upsert", R"({"r_id":{"z":1,"a":"b"},"total":1500})", 1).has_value());
  EXPECT_EQ(f.row("SELECT typeof(is_active), is_active FROM parties"),
            (std::vector<std::string>{"integer", "1"}));
  EXPECT_EQ(f.row("SELECT r_id, total FROM sell"), (std::vector<std::string>{R"({"a":"b","z":1})", "1500"}));
}

TEST(SQLStore, SecondUpsertKeepsCreatedAtAndTheRowID) {
  SQLFixture f;
  // The second upsert carries a new created_at, which the update clause skips. The row keeps id 1,
  // so the existing row is updated rather than deleted and inserted again.
  ASSERT_TRUE(f.store
                  ->ApplyRemoteChange("items", "i", "upsert",
                                      R"({"name":"a","created_at":"2024-01-01T00:00:00Z","updated_at":"u1"})", 1)
                  .has_value());
  ASSERT_TRUE(f.store
                  ->ApplyRemoteChange("items", "i", "upsert",
                                      R"({"name":"b","created_at":"2025-01-01T00:00:00Z","updated_at":"u2"})", 2)
                  .has_value());
  EXPECT_EQ(f.row("SELECT COUNT(1), MIN(id), name, created_at, updated_at, version FROM items"),
            (std::vector<std::string>{"1", "1", "b", "2024-01-01T00:00:00Z", "u2", "2"}));
}

TEST(SQLStore, PresentTimestampKeysKeepTheirValueEvenWhenNull) {
  SQLFixture f;
  // Keys that are present are never refilled with the clock: a null updated_at stays NULL and an
  // empty created_at stays "".
  ASSERT_TRUE(
      f.store->ApplyRemoteChange("items", "i", "upsert", R"({"updated_at":null,"created_at":""})", 0).has_value());
  EXPECT_EQ(f.row("SELECT updated_at, created_at FROM items"), (std::vector<std::string>{"NULL", ""}));
}

TEST(SQLStore, PayloadThatIsNotAnObjectFails) {
  SQLFixture f;
  // An array, a string and a number are rejected by type; "{bad" fails in the parser.
  for (const char* payload : {"[1,2]", "\"text\"", "12", "{bad"}) {
    auto r = f.store->ApplyRemoteChange("items", "i", "upsert", payload, 1);
    EXPECT_FALSE(r.has_value()) << payload;
  }
  // Blank text and null are the empty object.
  for (const char* payload : {"", "  ", "null"}) {
    // The uuid gets the payload appended ("e", "e  ", "enull") so each case writes its own row,
    // giving three rows in the final count.
    auto r = f.store->ApplyRemoteChange("items", std::string("e") + payload, "upsert", payload, 1);
    EXPECT_TRUE(r.has_value()) << payload << ": " << r.error().message;
  }
  EXPECT_EQ(f.one("SELECT COUNT(1) FROM items"), "3");
}

TEST(SQLStore, UnknownEntityTypesFailWithTheirName) {
  SQLFixture f;
  // Both operations fail with the same message because the table lookup runs before the operation
  // check; the SQL-looking type only ever appears in the error text.
  for (const char* op : {"upsert", "delete"}) {
    for (const char* type : {"orders", "items; DROP TABLE items --"}) {
      auto r = f.store->ApplyRemoteChange(type, "u", op, "{}", 1);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, std::string("unsupported remote entity type: ") + type);
    }
  }
  EXPECT_EQ(f.one("SELECT COUNT(1) FROM items"), "0");
}

TEST(SQLStore, SoftDeleteKeepsTheRowAndHidesItFromTheSnapshot) {
  SQLFixture f;
  // All three start at version 2. "a" is deleted with version 0 (its version stays 2), "b" with
  // version 5, and "missing" matches no row but still succeeds.
  for (const char* uuid : {"a", "b", "c"}) {
    ASSERT_TRUE(f.store->ApplyRemoteChange("sell", uuid, "upsert", R"({"number":"1"})", 2).has_value());
  }
  ASSERT_TRUE(f.store->ApplyRemoteChange("sell", "a", "delete", "not read", 0).has_value());
  ASSERT_TRUE(f.store->ApplyRemoteChange("sell", "b", "delete", "", 5).has_value());
  ASSERT_TRUE(f.store->ApplyRemoteChange("sell", "missing", "delete", "", 5).has_value());
  EXPECT_EQ(f.column("SELECT uuid || ':' || version || ':' || (deleted_at IS NOT NULL) FROM sell ORDER BY uuid"),
            (std::vector<std::string>{"a:2:1", "b:5:1", "c:2:0"}));
  // datetime('now') form: date, blank, time.
  EXPECT_TRUE(std::regex_match(f.one("SELECT deleted_at FROM sell WHERE uuid = 'a'"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

  auto snap = f.store->LoadAccountingSnapshot();
  ASSERT_TRUE(snap.has_value()) << snap.error().message;
  EXPECT_EQ(snap->Counts.Sell, 1);
  ASSERT_EQ(snap->RecentDocuments.size(), 1u);
  EXPECT_EQ(snap->RecentDocuments[0].UUID, "c");
  // A later upsert brings the record back, unless its payload itself says
  // that it is deleted.
  ASSERT_TRUE(f.store->ApplyRemoteChange("sell", "a", "upsert", R"({"number":"2"})", 3).has_value());
  ASSERT_TRUE(
      f.store->ApplyRemoteChange("sell", "b", "upsert", R"({"number":"3","deleted_at":"2025-01-01 00:00:00"})", 6)
          .has_value());
  EXPECT_EQ(f.column("SELECT uuid || ':' || version || ':' || (deleted_at IS NOT NULL) FROM sell ORDER BY uuid"),
            (std::vector<std::string>{"a:3:0", "b:6:1", "c:2:0"}));
  snap = f.store->LoadAccountingSnapshot();
  ASSERT_TRUE(snap.has_value()) << snap.error().message;
  EXPECT_EQ(snap->Counts.Sell, 2);
  // "DELETE" is not a delete.
  ASSERT_TRUE(f.store->ApplyRemoteChange("sell", "c", "DELETE", R"({"number":"9"})", 3).has_value());
  EXPECT_EQ(f.one("SELECT number || ':' || (deleted_at IS NULL) FROM sell WHERE uuid = 'c'"), "9:1");
}

// ---- queue ----

TEST(SQLStore, SaveQueueItemUsesDatabaseIDsAndClockAndIgnoresGivenFields) {
  SQLFixture f;
  // QueuedUpsert comes from the test-support header; here the status is empty, which the insert
  // turns into 'pending'.
  QueueItem item = QueuedUpsert("sell", "s", "", 4);
  item.ID = 99;
  item.RetryCount = 7;
  item.CreatedAt = "2020-01-01T00:00:00Z";
  item.UpdatedAt = "x";
  ASSERT_TRUE(f.store->SaveQueueItem(item).has_value());
  auto items = f.store->ListQueueItems();
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 1u);
  const QueueItem& got = (*items)[0];
  EXPECT_EQ(got.ID, 1);
  EXPECT_EQ(got.Status, "pending");
  EXPECT_EQ(got.RetryCount, 0);
  EXPECT_EQ(got.Version, 4);
  const std::regex db_time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(got.CreatedAt, db_time)) << got.CreatedAt;
  EXPECT_TRUE(std::regex_match(got.UpdatedAt, db_time)) << got.UpdatedAt;
}

TEST(SQLStore, SyncedWithAReasonStaysInTheQueueList) {
  SQLFixture f;
  // Only the exact 'synced' row leaves the full list; the pending list keeps just the pending and
  // processing prefixes, so 'conflict|dup' and 'synced|late' are left out.
  for (const char* status : {"synced|late", "synced", "pending|retry", "processing|x", "conflict|dup"}) {
    ASSERT_TRUE(f.store->SaveQueueItem(QueuedUpsert("items", status, status))
                    .has_value());
  }
  auto all = f.store->ListQueueItems();
  auto pending = f.store->ListPendingQueue();
  ASSERT_TRUE(all.has_value() && pending.has_value());
  std::vector<std::string> all_status, pending_status;
  for (const auto& i : *all) all_status.push_back(i.Status);
  for (const auto& i : *pending) pending_status.push_back(i.Status);
  EXPECT_EQ(all_status, (std::vector<std::string>{"synced|late", "pending|retry", "processing|x", "conflict|dup"}));
  EXPECT_EQ(pending_status, (std::vector<std::string>{"pending|retry", "processing|x"}));
}

// After the raw UPDATE, the list reads 0 through COALESCE, and the status update counts NULL as 0
// before adding one.
TEST(SQLStore, NullRetryCountCountsAsZero) {
  SQLFixture f;
  ASSERT_TRUE(f.store->SaveQueueItem(QueuedUpsert("items", "i")).has_value());
  ASSERT_TRUE(
      f.db.With([](Connection& c) { return c.Exec("UPDATE sync_queue SET retry_count = NULL"); }).has_value());
  EXPECT_EQ((*f.store->ListQueueItems())[0].RetryCount, 0);
  ASSERT_TRUE(f.store->UpdateQueueItemStatuses({{1, "rejected|bad"}}).has_value());
  EXPECT_EQ((*f.store->ListQueueItems())[0].RetryCount, 1);
}

// Errors carry SQLite's own message; the snapshot fails on items, its first table to be read here.
TEST(SQLStore, StatementErrorsAreReturnedAsTheDatabaseReportsThem) {
  SQLFixture f;
  ASSERT_TRUE(f.db.With([](Connection& c) { return c.ExecScript("DROP TABLE sync_queue; DROP TABLE items"); })
                  .has_value());
  auto list = f.store->ListQueueItems();
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message, "no such table: sync_queue");
  auto snap = f.store->LoadAccountingSnapshot();
  ASSERT_FALSE(snap.has_value());
  EXPECT_EQ(snap.error().message, "no such table: items");
  auto statuses = f.store->UpdateQueueItemStatuses({{1, "conflict|x"}});
  ASSERT_FALSE(statuses.has_value());
  EXPECT_EQ(statuses.error().message, "no such table: sync_queue");
}

// ---- batch, cursor, reopen ----

TEST(SQLStore, FailingBatchRollsBackEveryChangeAndTheCursor) {
  // The third change has an unknown type, so the batch fails after two changes were already
  // applied; the rollback removes them and the cursor stays at 10.
  SQLFixture f;
  ASSERT_TRUE(f.store->SaveCursor("pull", 10).has_value());
  const RemoteChange changes[] = {
      {"items", "i1", "upsert", R"({"name":"a"})", 1},
      {"sell", "s1", "delete", "", 2},
      {"orders", "o1", "upsert", "{}", 1},
  };
  auto r = f.store->ApplyRemoteBatch(changes, CursorPosition{"pull", 20});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "unsupported remote entity type: orders");
  EXPECT_EQ(*f.store->LoadCursor("pull"), 10);
  EXPECT_EQ(f.one("SELECT COUNT(1) FROM items"), "0");

  // The same first two changes alone succeed and move the cursor to 20 in the same transaction.
  auto ok = f.store->ApplyRemoteBatch(std::span(changes, 2), CursorPosition{"pull", 20});
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(*f.store->LoadCursor("pull"), 20);
  EXPECT_EQ(f.one("SELECT name FROM items WHERE uuid = 'i1'"), "a");
}

TEST(SQLStore, StateSurvivesReopeningTheDatabase) {
  SQLFixture f;
  ASSERT_TRUE(f.store->SaveQueueItem(QueuedUpsert("pay", "p"))
                  .has_value());
  ASSERT_TRUE(f.store->SaveCursor("pull", 42).has_value());
  ASSERT_TRUE(f.store->SaveDeviceToken("tok").has_value());
  ASSERT_TRUE(f.store->ApplyRemoteChange("pay", "p", "upsert", R"({"code":"R-1"})", 1).has_value());
  // The old store is released before reopen replaces the fixture's database handle.
  f.store.reset();
  f.reopen();
  EXPECT_EQ(f.store->Path(), f.path);
  EXPECT_EQ(f.store->ListPendingQueue()->size(), 1u);
  EXPECT_EQ(*f.store->LoadCursor("pull"), 42);
  EXPECT_EQ(*f.store->LoadDeviceToken(), "tok");
  EXPECT_EQ(f.store->LoadAccountingSnapshot()->Counts.Pay, 1);
}

TEST(SQLStore, NewSQLRepositoryNeedsAnOpenDatabase) {
  // A default-constructed Database was never opened.
  auto r = NewSQLRepository(sqlite::Database{}, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "database is not open");
}

// ---- snapshot ----

TEST(SQLStore, SnapshotOrdersByUpdatedAtThenIDAndHasNoCaps) {
  // 200 sales, 10 payments and 3 purchases make 213 documents, and all of them are returned. Sales
  // get ids 1 to 200, so s199 has id 200 and wins ties against every payment id.
  SQLFixture f;
  std::vector<RemoteChange> changes;
  // 200 sales and 10 payments, all with one timestamp: newest id first.
  for (int i = 0; i < 200; ++i) {
    changes.push_back({"sell", "s" + std::to_string(i), "upsert", R"({"updated_at":"2024-05-01T00:00:00Z"})", 1});
  }
  for (int i = 0; i < 10; ++i) {
    changes.push_back({"pay", "p" + std::to_string(i), "upsert", R"({"updated_at":"2024-05-01T00:00:00Z"})", 1});
  }
  changes.push_back({"buy", "newest", "upsert", R"({"updated_at":"2024-06-01T00:00:00Z"})", 1});
  // Compared as text: this earlier instant sorts above the Z stamps below.
  changes.push_back({"buy", "text-order", "upsert", R"({"updated_at":"2024-05-01T01:00:00+03:30"})", 1});
  // created_at is used when updated_at is null.
  changes.push_back(
      {"buy", "created-only", "upsert", R"({"updated_at":null,"created_at":"2024-05-02T00:00:00Z"})", 1});
  ASSERT_TRUE(f.store->ApplyRemoteBatch(changes, std::nullopt).has_value());
  auto snap = f.store->LoadAccountingSnapshot();
  ASSERT_TRUE(snap.has_value()) << snap.error().message;
  ASSERT_EQ(snap->RecentDocuments.size(), 213u);
  EXPECT_EQ(snap->RecentDocuments[0].UUID, "newest");
  EXPECT_EQ(snap->RecentDocuments[1].UUID, "created-only");
  EXPECT_EQ(snap->RecentDocuments[1].UpdatedAt, "2024-05-02T00:00:00Z");
  EXPECT_EQ(snap->RecentDocuments[2].UUID, "text-order");
  // Equal timestamps: descending id (sell ids run to 200, pay ids to 10).
  EXPECT_EQ(snap->RecentDocuments[3].UUID, "s199");
  EXPECT_EQ(snap->RecentDocuments[4].UUID, "s198");
  EXPECT_EQ(snap->Counts, (AccountingCountSummary{0, 0, 200, 3, 10}));
}

// Each entity type's fields are checked as the snapshot reports them: titles fall back to the
// uuid, and absent values show up as "" or as defaults such as "0" and "1".
TEST(SQLStore, SnapshotTitlesSubtitlesAndDetails) {
  SQLFixture f;
  const RemoteChange changes[] = {
      {"items", "i1", "upsert", R"({"updated_at":"1","code":"C1"})", 1},
      {"items", "i2", "upsert", R"({"updated_at":"2","name":"Tea","price":2500,"retail_purchase_enabled":0})", 1},
      {"parties", "p1", "upsert", R"({"updated_at":"1","name":"Ali","user_id":0})", 1},
      {"sell", "s1", "upsert", R"({"updated_at":"3","number":"F-1","total":"900","pid":"p1"})", 1},
      {"buy", "b1", "upsert", R"({"updated_at":"2","des":"5"})", 1},
      {"pay", "r1", "upsert", R"({"updated_at":"1","price":"70","oid":"p1","paid_at":"2024-01-01T00:00:00Z"})", 1},
      {"sell_rel", "l1", "upsert", R"({"updated_at":"2","s_id":"s1","p_id":"i2","forward":"10","transfer":"2"})", 1},
      {"buy_rel", "l2", "upsert", R"({"updated_at":"1","s_id":"b1","unit_cost":"8","forward":"99"})", 1},
  };
  ASSERT_TRUE(f.store->ApplyRemoteBatch(changes, std::nullopt).has_value());
  auto snap = f.store->LoadAccountingSnapshot();
  ASSERT_TRUE(snap.has_value()) << snap.error().message;

  using Details = std::map<std::string, std::string>;
  // Items are newest first by updated_at text, so "2" (i2) comes before "1" (i1); i1 has no name,
  // so its title is its uuid and its subtitle its code.
  ASSERT_EQ(snap->RecentItems.size(), 2u);
  EXPECT_EQ(snap->RecentItems[0],
            (AccountingRecentRecord{"items", "i2", "Tea", "",
                                    Details{{"price", "2500"}, {"cat_id", ""}, {"description", ""}, {"company", ""},
                                            {"retail_purchase_enabled", "0"}, {"wholesale_purchase_enabled", "1"}},
                                    "2"}));
  EXPECT_EQ(snap->RecentItems[1].Title, "i1");
  EXPECT_EQ(snap->RecentItems[1].Subtitle, "C1");
  EXPECT_EQ(snap->RecentItems[1].Details.at("price"), "0");

  ASSERT_EQ(snap->RecentParties.size(), 1u);
  EXPECT_EQ(snap->RecentParties[0],
            (AccountingRecentRecord{"parties", "p1", "Ali", "", Details{{"user_id", "0"}, {"is_active", "1"}}, "1"}));

  ASSERT_EQ(snap->RecentDocuments.size(), 3u);
  // Null details are left out; the other side's details are empty text.
  EXPECT_EQ(snap->RecentDocuments[0],
            (AccountingRecentRecord{"sell", "s1", "F-1", "900",
                                    Details{{"pid", "p1"}, {"total", "900"}, {"code", ""}, {"price", ""}, {"oid", ""},
                                            {"method", ""}, {"gateway_ref", ""}, {"paid_at", ""}, {"status", ""}},
                                    "3"}));
  // Subtitle falls through null description and total; the total detail reads 0.
  EXPECT_EQ(snap->RecentDocuments[1],
            (AccountingRecentRecord{"buy", "b1", "b1", "",
                                    Details{{"total", "0"}, {"des", "5"}, {"code", ""}, {"price", ""}, {"oid", ""},
                                            {"method", ""}, {"gateway_ref", ""}, {"paid_at", ""}, {"status", ""}},
                                    "2"}));
  EXPECT_EQ(snap->RecentDocuments[2],
            (AccountingRecentRecord{"pay", "r1", "r1", "70",
                                    Details{{"pid", ""}, {"total", ""}, {"tax", ""}, {"tprice", ""}, {"des", ""},
                                            {"description", ""}, {"price", "70"}, {"oid", "p1"},
                                            {"paid_at", "2024-01-01T00:00:00Z"}},
                                    "1"}));

  // Sale lines and purchase lines are both reported here, sell_rel first because its updated_at
  // "2" is later than "1".
  ASSERT_EQ(snap->DocumentLines.size(), 2u);
  EXPECT_EQ(snap->DocumentLines[0], (AccountingDocumentLine{"sell_rel", "l1", "s1", "i2", "l1", "2", "", "10", "2"}));
  EXPECT_EQ(snap->DocumentLines[1], (AccountingDocumentLine{"buy_rel", "l2", "b1", "", "l2", "", "", "8", "1"}));
}

// ---- concurrency ----

TEST(SQLStore, ManyThreadsWorkAtOnceWithoutLockErrors) {
  // Each handle has its own connection to the same file, so writes from the two handles compete
  // for SQLite's file lock.
  SQLFixture f;
  // A second store on its own handle plays a second connection to the file.
  auto other_db = sqlite::OpenDatabase("sqlite", f.path);
  ASSERT_TRUE(other_db.has_value());
  auto other = NewSQLRepository(*other_db, f.path);
  ASSERT_TRUE(other.has_value());

  constexpr int kThreads = 6, kRounds = 30;
  // One slot per thread, written only by that thread, keeps the first error message it saw.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads use the fixture store and odd threads the second handle, so each handle is
      // shared by three threads.
      LocalRepository& store = t % 2 == 0 ? static_cast<LocalRepository&>(*f.store) : **other;
      auto note = [&](const Error& e) {
        if (errors[t].empty()) errors[t] = e.message;
      };
      for (int i = 0; i < kRounds; ++i) {
        // UUIDs are unique per thread and round, so every queued item and every sale is distinct.
        const std::string uuid = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (auto r = store.SaveQueueItem(QueuedUpsert("sell", uuid)); !r) {
          note(r.error());
        }
        const RemoteChange change{"sell", uuid, "upsert", R"({"number":"1"})", 1};
        if (auto r = store.ApplyRemoteBatch(std::span(&change, 1), CursorPosition{"pull", i}); !r) note(r.error());
        if (auto r = store.LoadAccountingSnapshot(); !r) note(r.error());
        if (auto r = store.ListPendingQueue(); !r) note(r.error());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
  auto pending = f.store->ListPendingQueue();
  ASSERT_TRUE(pending.has_value());
  // 6 threads times 30 rounds make 180 queue rows, with ids 1 to 180 and no gaps, and 180 live
  // sales.
  ASSERT_EQ(pending->size(), static_cast<size_t>(kThreads * kRounds));
  for (size_t i = 0; i < pending->size(); ++i) EXPECT_EQ((*pending)[i].ID, static_cast<int64_t>(i + 1));
  EXPECT_EQ(f.store->LoadAccountingSnapshot()->Counts.Sell, kThreads * kRounds);
}

}  // namespace
}  // namespace qov::repository

namespace qov::repository {
namespace {

// The snapshot record written with the same JSON writer, to compare against the text streamed from
// the queries.
std::string recordText(const AccountingSnapshot& snapshot) {
  std::string out;
  JSONWriter w(out);
  WriteJSON(w, snapshot);
  return out;
}

TEST(SQLStore, SnapshotTextIsTheRecordsTextAndInvoicesCarryRID) {
  SQLFixture f;
  // These payloads mix non-ASCII text, a control character and escaped quotes, and give r_id once
  // as an object and once as text, so both writers must escape and copy the same way.
  std::vector<RemoteChange> changes = {
      {"sell", "s-obj", "upsert", R"({"updated_at":"5","number":"F-9","r_id":{"discount":5,"sides":["x"]}})", 1},
      {"buy", "b-text", "upsert", R"({"updated_at":"4","r_id":"{\"sides\":[]}","des":"خرید"})", 1},
      {"pay", "r-1", "upsert", R"({"updated_at":"3","price":"70","code":"R\u0001"})", 1},
      {"items", "i-1", "upsert", R"({"updated_at":"2","name":"چای","price":2500,"cat_id":"7"})", 1},
      {"parties", "p-1", "upsert", R"({"updated_at":"1","name":"Ali \"A\"","user_id":12})", 1},
      {"sell_rel", "l-1", "upsert", R"({"updated_at":"1","s_id":"s-obj","transfer":"2"})", 1},
  };
  // 300 extra items make the snapshot larger than the earlier tests' data.
  for (int i = 0; i < 300; ++i) changes.push_back({"items", "bulk-" + std::to_string(i), "upsert", "{}", 1});
  ASSERT_TRUE(f.store->ApplyRemoteBatch(changes, std::nullopt).has_value());
  auto snap = f.store->LoadAccountingSnapshot();
  ASSERT_TRUE(snap.has_value()) << snap.error().message;
  // An object r_id is reported as its sorted JSON text; a text r_id is reported unchanged.
  EXPECT_EQ(snap->RecentDocuments[0].Details.at("r_id"), R"({"discount":5,"sides":["x"]})");
  EXPECT_EQ(snap->RecentDocuments[1].Details.at("r_id"), R"({"sides":[]})");
  EXPECT_FALSE(snap->RecentDocuments[2].Details.contains("r_id"));  // payments have none
  std::string text;
  ASSERT_TRUE(f.store->AppendAccountingSnapshotJSON(text).has_value());
  // The streamed text must match the record's text byte for byte.
  EXPECT_EQ(text, recordText(*snap));
  EXPECT_EQ(f.store->HasAccountingData(), true);
}

TEST(SQLStore, HasAccountingDataSeesLinesAndIgnoresDeletedRows) {
  SQLFixture f;
  EXPECT_EQ(f.store->HasAccountingData(), false);
  // A lone line row counts as accounting data; after its soft delete, nothing live remains.
  ASSERT_TRUE(f.store->ApplyRemoteChange("buy_rel", "l-1", "upsert", "{}", 1).has_value());
  EXPECT_EQ(f.store->HasAccountingData(), true);
  ASSERT_TRUE(f.store->ApplyRemoteChange("buy_rel", "l-1", "delete", "", 2).has_value());
  EXPECT_EQ(f.store->HasAccountingData(), false);
}

}  // namespace
}  // namespace qov::repository
