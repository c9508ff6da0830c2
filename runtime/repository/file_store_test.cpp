/*
 * Checks the file store's state file, kept at the database path plus ".skeleton.json": the exact
 * text it writes, what opening accepts and rejects, and how queue items, cursors and entity
 * records respond to the store's calls. Each test works in its own TempDir, often writing a state
 * file by hand before opening and reading the file back after a change. Several tests reopen the
 * same path to show that what was written restores the same state, queue counter included.
 */
#include "runtime/repository/file_store.h"
#include "runtime/repository/repository_test_support.h"

#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/testsupport.h"

namespace qov::repository {
namespace {

using qov::testing::ReadFile;
using qov::testing::TempDir;
using qov::testing::WriteFile;

// Returns nullptr when opening fails, after recording the error message, so callers must check the
// pointer before using it.
std::unique_ptr<SQLiteRepository> open(const std::string& db) {
  auto store = NewSQLiteRepository(db);
  EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().message);
  return store ? std::move(*store) : nullptr;
}

using testing::QueuedUpsert;

std::vector<int64_t> ids(const std::vector<QueueItem>& items) {
  std::vector<int64_t> out;
  for (const auto& item : items) out.push_back(item.ID);
  return out;
}

// A compactly written state file from "another writer": odd member case, an
// unknown member, a null type mapping, escapes to be rewritten.
constexpr const char* kFixtureIn =
    R"({"Queue":[{"id":3,"EntityType":"sell","EntityUUID":"s-1","Operation":"upsert",)"
    R"("PayloadJSON":"{\"number\":\"<A&B>\",\"n\":\"فاکتور\u2028\"}","Version":1,"Status":"pending",)"
    R"("RetryCount":0,"CreatedAt":"2025-03-01T14:05:09+03:30","UpdatedAt":"2025-03-01T14:05:09+03:30"}],)"
    R"("cursors":{"pull":7},"store":{"sell":{"s-1":{"ID":0,"EntityType":"sell","EntityUUID":"s-1",)"
    R"("Operation":"upsert","PayloadJSON":"{}","Version":1,"Status":"applied","RetryCount":0,)"
    R"("CreatedAt":"2025-01-01T00:00:00Z","UpdatedAt":"2025-01-01T00:00:00Z"}},"buy":null},)"
    R"("next_id":4,"device_credentials":{"token":"old"}})";

constexpr const char* kFixtureOut = R"({
  "queue": [
    {
      "ID": 3,
      "EntityType": "sell",
      "EntityUUID": "s-1",
      "Operation": "upsert",
      "PayloadJSON": "{\"number\":\"\u003cA\u0026B\u003e\",\"n\":\"فاکتور\u2028\"}",
      "Version": 1,
      "Status": "pending",
      "RetryCount": 0,
      "CreatedAt": "2025-03-01T14:05:09+03:30",
      "UpdatedAt": "2025-03-01T14:05:09+03:30"
    }
  ],
  "cursors": {
    "a": 1,
    "pull": 7
  },
  "store": {
    "buy": {},
    "sell": {
      "s-1": {
        "ID": 0,
        "EntityType": "sell",
        "EntityUUID": "s-1",
        "Operation": "upsert",
        "PayloadJSON": "{}",
        "Version": 1,
        "Status": "applied",
        "RetryCount": 0,
        "CreatedAt": "2025-01-01T00:00:00Z",
        "UpdatedAt": "2025-01-01T00:00:00Z"
      }
    }
  },
  "next_id": 4
})";

TEST(FileStore, StateFileIsWrittenInTheExactLayout) {
  TempDir dir;
  std::string db = dir.file("desktop.sqlite");
  // Written before opening, so the store loads the fixture rather than starting empty.
  WriteFile(db + ".skeleton.json", kFixtureIn);
  auto store = open(db);
  ASSERT_TRUE(store);
  // The cursor save is the change that makes the store rewrite the whole file.
  ASSERT_TRUE(store->SaveCursor("a", 1));
  EXPECT_EQ(ReadFile(db + ".skeleton.json"), kFixtureOut);
  // What was written reads back to the same state and is written the same way.
  auto again = open(db);
  ASSERT_TRUE(again);
  // The rewritten file must reload into the same state, and writing that state again must give the
  // same bytes.
  EXPECT_EQ(*again->DebugSnapshot(), *store->DebugSnapshot());
  ASSERT_TRUE(again->SaveCursor("a", 1));
  EXPECT_EQ(ReadFile(db + ".skeleton.json"), kFixtureOut);
}

TEST(FileStore, EmptyContainersAreWrittenAsEmptyBrackets) {
  TempDir dir;
  std::string db = dir.file("desktop.sqlite");
  auto store = open(db);
  // An import of nothing still writes; a fresh store writes next_id 1 and each empty container
  // with nothing between its brackets.
  ASSERT_TRUE(store->ImportApplied({}));
  EXPECT_EQ(ReadFile(db + ".skeleton.json"), "{\n  \"queue\": [],\n  \"cursors\": {},\n  \"store\": {},\n  \"next_id\": 1\n}");
  // A delete of a record that does not exist still adds the type and writes.
  ASSERT_TRUE(store->ApplyRemoteChange("sell", "nobody", "delete", "", 1));
  EXPECT_EQ(ReadFile(db + ".skeleton.json"),
            "{\n  \"queue\": [],\n  \"cursors\": {},\n  \"store\": {\n    \"sell\": {}\n  },\n  \"next_id\": 1\n}");
}

TEST(FileStore, LayoutIsTwoBlankIndentationWithSortedMappings) {
  // Without characters that need the special escapes, the file is exactly what
  // a standard pretty printer makes of its own content in document order.
  TempDir dir;
  std::string db = dir.file("desktop.sqlite");
  auto store = open(db);
  // One item carries a status detail after the bar and one cursor is negative, so every top-level
  // member has content.
  ASSERT_TRUE(store->SaveQueueItem(QueuedUpsert("sell", "b")));
  ASSERT_TRUE(store->SaveQueueItem(QueuedUpsert("items", "a", "conflict|stale")));
  ASSERT_TRUE(store->SaveCursor("pull", 12));
  ASSERT_TRUE(store->SaveCursor("aux", -3));
  // Upper-case "Z" is added last yet listed first, so keys sort by byte value, not by insertion;
  // the payload's own quote, newline and tab escapes must be escaped again inside the stored
  // string.
  for (const char* uuid : {"z", "m", "a", "Z"})
    ASSERT_TRUE(store->ApplyRemoteChange("parties", uuid, "upsert", R"({"name": "نام \"quoted\"\n\ttab"})", 2));
  // A payload that is not JSON, with version 0, is stored without complaint.
  ASSERT_TRUE(store->ApplyRemoteChange("items", "i", "upsert", "not json", 0));
  std::string text = ReadFile(db + ".skeleton.json");
  // ordered_json keeps the file's member order, so dump(2) reproduces the text only if the store
  // writes two-blank indentation in that same order.
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(parsed.dump(2), text);
  std::vector<std::string> keys;
  for (auto it = parsed["store"]["parties"].begin(); it != parsed["store"]["parties"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "m", "z"}));
  // "aux" precedes "pull", and "items" precedes "parties" and "sell".
  EXPECT_EQ(parsed["cursors"].begin().key(), "aux");
  EXPECT_EQ(parsed["store"].begin().key(), "items");
}

TEST(FileStore, FirstQueueItemGetsIDOneAndFileHoldsNextIDTwo) {
  TempDir dir;
  std::string db = dir.file("desktop.sqlite");
  auto store = open(db);
  EXPECT_FALSE(std::filesystem::exists(db + ".skeleton.json"));  // nothing written before the first change
  EXPECT_TRUE(std::filesystem::exists(db));                     // the database file is created empty
  // A cursor never saved reads as 0.
  EXPECT_EQ(*store->LoadCursor("pull"), 0);
  ASSERT_TRUE(store->SaveQueueItem(QueuedUpsert("sell", "s-1")));
  auto items = *store->ListQueueItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].ID, 1);
  EXPECT_EQ(items[0].Status, "pending");
  EXPECT_FALSE(items[0].CreatedAt.empty());
  // A new item's CreatedAt and UpdatedAt are stamped from one moment.
  EXPECT_EQ(items[0].CreatedAt, items[0].UpdatedAt);
  auto state = nlohmann::json::parse(ReadFile(db + ".skeleton.json"));
  EXPECT_EQ(state["next_id"], 2);
}

TEST(FileStore, GivenIDAndCreatedAtAreKeptAndTheCounterIsLeftAlone) {
  TempDir dir;
  auto store = open(dir.file("db"));
  QueueItem given = QueuedUpsert("sell", "s");
  // The given ID is kept and the counter is not moved past it, so the next store-assigned ID is
  // still 1, below 40.
  given.ID = 40;
  given.CreatedAt = "2020-01-01T00:00:00Z";
  given.UpdatedAt = "2020-01-01T00:00:00Z";
  ASSERT_TRUE(store->SaveQueueItem(given));
  ASSERT_TRUE(store->SaveQueueItem(QueuedUpsert("sell", "t")));
  auto items = *store->ListQueueItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].ID, 40);
  EXPECT_EQ(items[0].CreatedAt, "2020-01-01T00:00:00Z");
  // UpdatedAt is stamped anew even when the caller sets it.
  EXPECT_NE(items[0].UpdatedAt, "2020-01-01T00:00:00Z");
  EXPECT_EQ(items[1].ID, 1);
}

TEST(FileStore, QueueStatusesDecideWhichListShowsAnItem) {
  TempDir dir;
  auto store = open(dir.file("db"));
  // The text before the bar decides the lists: pending and processing are pending, rejected is
  // listed but not pending, synced is hidden from both; the text after the bar stays part of the
  // status.
  ASSERT_TRUE(store->SaveQueueItem(QueuedUpsert("sell", "1")));                       // 1 pending
  ASSERT_TRUE(store->SaveQueueItem(QueuedUpsert("sell", "2", "rejected|bad total")));  // 2 neither
  ASSERT_TRUE(store->SaveQueueItem(QueuedUpsert("sell", "3", "pending|retry later")));  // 3 pending
  ASSERT_TRUE(store->SaveQueueItem(QueuedUpsert("sell", "4", "synced|old")));           // 4 hidden
  ASSERT_TRUE(store->SaveQueueItem(QueuedUpsert("sell", "5", "processing")));           // 5 pending
  EXPECT_EQ(ids(*store->ListPendingQueue()), (std::vector<int64_t>{1, 3, 5}));
  EXPECT_EQ(ids(*store->ListQueueItems()), (std::vector<int64_t>{1, 2, 3, 5}));
  EXPECT_EQ((*store->ListQueueItems())[1].Status, "rejected|bad total");

  const int64_t synced[] = {1};
  ASSERT_TRUE(store->MarkQueueItemsSynced(synced));
  // Setting a status also adds 1 to RetryCount; ID 99 matches nothing and is ignored without
  // failing.
  ASSERT_TRUE(store->UpdateQueueItemStatuses({{3, "conflict|newer on server"}, {99, "rejected"}}));
  auto items = *store->ListQueueItems();
  EXPECT_EQ(ids(items), (std::vector<int64_t>{2, 3, 5}));
  EXPECT_EQ(items[1].Status, "conflict|newer on server");
  EXPECT_EQ(items[1].RetryCount, 1);
  // Item 3 now has a conflict status, so it leaves the pending list.
  EXPECT_EQ(ids(*store->ListPendingQueue()), (std::vector<int64_t>{5}));

  const int64_t reset[] = {3, 2};
  // Items 2 and 3 become pending again and are listed as 2, 3 although given as 3, 2; RetryCount
  // stays at 1 rather than being cleared.
  ASSERT_TRUE(store->ResetQueueItems(reset));
  items = *store->ListPendingQueue();
  EXPECT_EQ(ids(items), (std::vector<int64_t>{2, 3, 5}));
  EXPECT_EQ(items[1].Status, "pending");
  EXPECT_EQ(items[1].RetryCount, 1);

  const int64_t removed[] = {2, 5, 77};
  // ID 77 matches nothing and is ignored.
  ASSERT_TRUE(store->DeleteQueueItems(removed));
  EXPECT_EQ(ids(*store->ListQueueItems()), (std::vector<int64_t>{3}));
  auto state = nlohmann::json::parse(ReadFile(dir.file("db.skeleton.json")));
  EXPECT_EQ(state["queue"].size(), 3u);  // synced items 1 and 4 stay in the file beside item 3
}

TEST(FileStore, ChangesThatMatchNothingDoNotWrite) {
  TempDir dir;
  std::string state = dir.file("db.skeleton.json");
  auto store = open(dir.file("db"));
  // ID 5 does not exist in an empty store, so none of the four calls changes anything; each still
  // succeeds, and no state file appears.
  const int64_t none[] = {5};
  ASSERT_TRUE(store->MarkQueueItemsSynced(none));
  ASSERT_TRUE(store->ResetQueueItems(none));
  ASSERT_TRUE(store->DeleteQueueItems(none));
  ASSERT_TRUE(store->UpdateQueueItemStatuses({{5, "rejected"}}));
  EXPECT_FALSE(std::filesystem::exists(state));
}

TEST(FileStore, UpsertKeepsIdentityAndReplacesContent) {
  TempDir dir;
  std::string db = dir.file("db");
  // A record that carries an ID and a retry count from an earlier version.
  WriteFile(db + ".skeleton.json",
            R"({"store":{"items":{"i-1":{"ID":9,"EntityType":"items","EntityUUID":"i-1","Operation":"upsert",)"
            R"("PayloadJSON":"{}","Version":5,"Status":"applied","RetryCount":2,"CreatedAt":"2024-01-01T00:00:00Z",)"
            R"("UpdatedAt":"2024-01-01T00:00:00Z"}}}})");
  // Opening loads the hand-written record with ID 9, version 5 and RetryCount 2.
  auto store = open(db);
  // Version 0 replaces version 5, so the upsert does not compare versions; ID, Status, RetryCount
  // and CreatedAt survive, while payload, operation, version and UpdatedAt, taken from the
  // payload's updated_at, are replaced.
  ASSERT_TRUE(store->ApplyRemoteChange("items", "i-1", "upsert", R"({"name":"n","updated_at":"2025-05-05T05:05:05Z"})", 0));
  auto records = (*store->EntityPayloads(std::vector<std::string>{"items"}))["items"];
  ASSERT_EQ(records.size(), 1u);
  // Fields in QueueItem order: ID, type, UUID, operation, payload, version, status, retry count,
  // created, updated.
  EXPECT_EQ(records[0], (QueueItem{9, "items", "i-1", "upsert", R"({"name":"n","updated_at":"2025-05-05T05:05:05Z"})", 0,
                                   "applied", 2, "2024-01-01T00:00:00Z", "2025-05-05T05:05:05Z"}));

  // Operation text other than exactly "delete" is an upsert.
  ASSERT_TRUE(store->ApplyRemoteChange("items", "i-1", "DELETE", R"({"created_at":"2026"})", 3));
  records = (*store->EntityPayloads(std::vector<std::string>{"items"}))["items"];
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Operation, "DELETE");
  // An existing record keeps its CreatedAt even when the new payload names a created_at.
  EXPECT_EQ(records[0].CreatedAt, "2024-01-01T00:00:00Z");
  EXPECT_NE(records[0].UpdatedAt, "2025-05-05T05:05:05Z");  // now, in UTC
  EXPECT_EQ(records[0].UpdatedAt.back(), 'Z');

  // Lower-case "delete" removes the record, after which the type maps to an empty vector.
  ASSERT_TRUE(store->ApplyRemoteChange("items", "i-1", "delete", "", 4));
  EXPECT_TRUE((*store->EntityPayloads(std::vector<std::string>{"items"}))["items"].empty());
}

TEST(FileStore, NewRecordTakesCreatedAtFromPayloadOrNow) {
  TempDir dir;
  auto store = open(dir.file("db"));
  // A new record's CreatedAt comes from the payload's created_at; b's payload is an array, so b
  // gets the current UTC time while its payload is stored unchanged.
  ASSERT_TRUE(store->ApplyRemoteChange("sell", "a", "upsert", R"({"created_at":"2023-03-03T03:03:03Z"})", 1));
  ASSERT_TRUE(store->ApplyRemoteChange("sell", "b", "upsert", "[1,2]", 1));
  auto records = (*store->EntityPayloads(std::vector<std::string>{"sell", "pay"}));
  ASSERT_EQ(records["sell"].size(), 2u);
  // A type with no records, here "pay", still maps to an empty vector.
  EXPECT_TRUE(records["pay"].empty());
  EXPECT_EQ(records["sell"][0].CreatedAt, "2023-03-03T03:03:03Z");
  EXPECT_EQ(records["sell"][1].CreatedAt.back(), 'Z');
  EXPECT_EQ(records["sell"][1].PayloadJSON, "[1,2]");
}

TEST(FileStore, ImportAppliedWritesAppliedUpsertsAndSkipsNamelessRecords) {
  TempDir dir;
  std::string db = dir.file("db");
  auto store = open(db);
  // An existing record with its own created_at, which the import must keep.
  ASSERT_TRUE(store->ApplyRemoteChange("items", "keep", "upsert", R"({"created_at":"2001-01-01T00:00:00Z"})", 7));
  QueueItem a = QueuedUpsert("items", "keep");
  a.Version = 12;
  a.Operation = "delete";
  QueueItem nameless = QueuedUpsert("items", "");
  QueueItem typeless = QueuedUpsert("", "x");
  // The record with an empty UUID and the one with an empty type are skipped without failing the
  // import.
  std::vector<QueueItem> records = {a, nameless, typeless, QueuedUpsert("parties", "p")};
  ASSERT_TRUE(store->ImportApplied(records));
  auto payloads = *store->EntityPayloads(std::vector<std::string>{"items", "parties", ""});
  ASSERT_EQ(payloads["items"].size(), 1u);
  // The import stores an applied upsert at version 1 despite the delete operation and version 12
  // set on a, takes the imported payload, and keeps the earlier CreatedAt.
  EXPECT_EQ(payloads["items"][0].Operation, "upsert");
  EXPECT_EQ(payloads["items"][0].Version, 1);
  EXPECT_EQ(payloads["items"][0].Status, "applied");
  EXPECT_EQ(payloads["items"][0].CreatedAt, "2001-01-01T00:00:00Z");
  EXPECT_EQ(payloads["items"][0].PayloadJSON, R"({"name":"x"})");
  EXPECT_EQ(payloads["parties"].size(), 1u);
  EXPECT_TRUE(payloads[""].empty());
}

TEST(FileStore, ReopeningRestoresQueueCursorsRecordsAndCounter) {
  TempDir dir;
  // The nested directories do not exist yet; opening creates them.
  std::string db = dir.file("sub/dir/desktop.sqlite");
  {
    // The inner scope closes this store before the path is opened again.
    auto store = open(db);
    ASSERT_TRUE(store->SaveQueueItem(QueuedUpsert("sell", "s")));
    ASSERT_TRUE(store->SaveQueueItem(QueuedUpsert("pay", "p", "conflict|x")));
    ASSERT_TRUE(store->SaveCursor("pull", 1234567890123));
    ASSERT_TRUE(store->ApplyRemoteChange("sell", "s", "upsert", R"({"number":"F-1 <&>","updated_at":"2024-02-02"})", 3));
  }
  auto first = open(db);
  // Two stores opened on the same file load the same state.
  auto second = open(db);
  EXPECT_EQ(*first->DebugSnapshot(), *second->DebugSnapshot());
  // A cursor beyond the 32-bit range round-trips.
  EXPECT_EQ(*second->LoadCursor("pull"), 1234567890123);
  EXPECT_EQ(ids(*second->ListQueueItems()), (std::vector<int64_t>{1, 2}));
  ASSERT_TRUE(second->SaveQueueItem(QueuedUpsert("sell", "t")));
  // The reloaded counter continues at 3 after items 1 and 2.
  EXPECT_EQ(ids(*second->ListQueueItems()), (std::vector<int64_t>{1, 2, 3}));
  auto snapshot = *second->LoadAccountingSnapshot();
  ASSERT_EQ(snapshot.RecentDocuments.size(), 1u);
  // The title comes from the payload's number and UpdatedAt from its updated_at exactly as
  // written, with <&> unescaped.
  EXPECT_EQ(snapshot.RecentDocuments[0].Title, "F-1 <&>");
  EXPECT_EQ(snapshot.RecentDocuments[0].UpdatedAt, "2024-02-02");
  EXPECT_EQ(snapshot.Counts.Sell, 1);
}

TEST(FileStore, OpeningAcceptsEmptyAndUnusualButValidStateFiles) {
  struct Case {
    const char* name;
    const char* content;
    int64_t next_queue_id;  // ID the next saved item gets
    size_t queue_size;
  };
  // Blank text counts as an empty state, a next_id of zero or below restarts the counter at 1, and
  // member names match in any case, so "QUEUE" with "iD" 5 loads one item and "Next_ID" 6 gives
  // the next item ID 6.
  const Case cases[] = {
      {"white space only", " \n\t ", 1, 0},
      {"empty object", "{}", 1, 0},
      {"next_id zero", R"({"next_id": 0})", 1, 0},
      {"next_id negative", R"({"next_id": -4})", 1, 0},
      {"next_id kept", R"({"next_id": 17})", 17, 0},
      {"nulls everywhere", R"({"queue": null, "cursors": null, "store": null, "next_id": null})", 1, 0},
      {"member case ignored", R"({"QUEUE": [{"iD": 5, "status": "pending"}], "Next_ID": 6})", 6, 1},
      {"unknown members ignored", R"({"device": {"token": "t"}, "extra": [1, 2], "next_id": 3})", 3, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string db = dir.file("db");
    WriteFile(db + ".skeleton.json", c.content);
    auto store = NewSQLiteRepository(db);
    ASSERT_TRUE(store.has_value()) << c.name << ": " << store.error().message;
    EXPECT_EQ((*store)->ListQueueItems()->size(), c.queue_size) << c.name;
    ASSERT_TRUE((*store)->SaveQueueItem(QueuedUpsert("sell", "x")));
    EXPECT_EQ((*store)->ListQueueItems()->back().ID, c.next_queue_id) << c.name;
  }
}

TEST(FileStore, OpeningFailsOnInvalidStateFilesAndLeavesThemAlone) {
  struct Case {
    const char* name;
    const char* content;
  };
  // Integer fields must be written without a fraction, so 2.0 fails like 1.5; values of the wrong
  // kind fail too, and 9223372036854775808 is one past the largest int64_t.
  const Case cases[] = {
      {"not JSON", "{\"queue\": [}"},
      {"truncated", "{\"queue\": []"},
      {"top level array", "[]"},
      {"queue is an object", R"({"queue": {}})"},
      {"ID is text", R"({"queue": [{"ID": "1"}]})"},
      {"ID has a fraction", R"({"queue": [{"ID": 1.5}]})"},
      {"Version written as float", R"({"queue": [{"Version": 2.0}]})"},
      {"status is a number", R"({"queue": [{"Status": 3}]})"},
      {"cursor is text", R"({"cursors": {"pull": "5"}})"},
      {"cursor has a fraction", R"({"cursors": {"pull": 5.25}})"},
      {"store type is an array", R"({"store": {"sell": []}})"},
      {"record is text", R"({"store": {"sell": {"u": "x"}}})"},
      {"next_id is text", R"({"next_id": "2"})"},
      {"next_id overflows", R"({"next_id": 9223372036854775808})"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string db = dir.file("db");
    WriteFile(db + ".skeleton.json", c.content);
    auto store = NewSQLiteRepository(db);
    EXPECT_FALSE(store.has_value()) << c.name;
    if (!store) {
      EXPECT_FALSE(store.error().message.empty()) << c.name;
    }
    // A failed open leaves the bad file exactly as it was.
    EXPECT_EQ(ReadFile(db + ".skeleton.json"), c.content) << c.name;
  }
}

TEST(FileStore, OpeningCleansThePathAndCreatesDirectories) {
  TempDir dir;
  // The doubled slash, the "." and "b/.." are resolved away, leaving a/c under the temp dir.
  auto store = open(dir.path() + "//a/./b/../c/desktop.sqlite");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Path(), dir.path() + "/a/c/desktop.sqlite");
  EXPECT_EQ(store->StatePath(), dir.path() + "/a/c/desktop.sqlite.skeleton.json");
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() + "/a/c").c_str(), &st), 0);
  // Created directories get mode 0755, and the database file exists with size 0.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(store->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  WriteFile(dir.file("plain"), "x");
  // A regular file where a directory is needed makes opening fail, with mkdir and the blocking
  // path in the message.
  auto blocked = NewSQLiteRepository(dir.file("plain/desktop.sqlite"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message, "mkdir " + dir.file("plain") + ": not a directory");
}

TEST(FileStore, DebugSnapshotDumpsTheWholeStateCompactly) {
  TempDir dir;
  auto store = open(dir.file("db"));
  ASSERT_TRUE(store->SaveCursor("pull", 3));
  ASSERT_TRUE(store->ApplyRemoteChange("sell", "s", "upsert", "{}", 1));
  // Parsed with ordered_json so the dump's own member order can be checked.
  auto dump = nlohmann::ordered_json::parse(*store->DebugSnapshot());
  std::vector<std::string> keys;
  for (auto it = dump.begin(); it != dump.end(); ++it) keys.push_back(it.key());
  // Keys are sorted and include both paths, which the state file does not hold.
  EXPECT_EQ(keys, (std::vector<std::string>{"cursors", "path", "queue", "state_path", "store"}));
  EXPECT_EQ(dump["path"], dir.file("db"));
  EXPECT_EQ(dump["state_path"], dir.file("db.skeleton.json"));
  EXPECT_EQ(dump["cursors"]["pull"], 3);
  EXPECT_TRUE(dump["queue"].is_array());
  EXPECT_EQ(dump["store"]["sell"]["s"]["Status"], "applied");
  // The dump has no line breaks, unlike the indented state file.
  EXPECT_EQ(store->DebugSnapshot()->find('\n'), std::string::npos);
}

}  // namespace
}  // namespace qov::repository
