/*
 * Tests the durability promises of the file-backed store: what the state file and the device-token
 * file hold after writes succeed, fail at one step of a file replacement, or are cut short, and
 * that concurrent callers lose nothing. Most tests open the store over a FaultyFileOps whose fail
 * member picks one file call to fail. A second store opened on the same path without injected
 * faults stands in for a restart and shows what actually reached disk.
 */
#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <set>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/repository/file_store.h"
#include "runtime/repository/repository_test_support.h"
#include "testsupport/testsupport.h"

namespace qov::repository {
namespace {

using qov::testing::ReadFile;
using qov::testing::TempDir;
using qov::testing::WriteFile;

using testing::Call;
using testing::FaultyFileOps;

// Every argument but the UUID is fixed, so queued items differ only in their entity UUID.
QueueItem queued(std::string uuid) {
  return testing::QueuedUpsert("sell", std::move(uuid), "", 1, R"({"number":"1"})");
}

// Keeps only the permission bits (mode & 0777) so results compare directly with 0600; a failed
// stat is reported as a test failure and then yields 0 from the zeroed struct.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Each case fails one step of the replacement (open, write, sync, close, rename) and expects the
// returned message to contain that step's error text.
TEST(FileStoreDurability, FailedWriteKeepsTheOldFileAndTheChangeInMemory) {
  struct Case {
    Call call;
    std::string error;
  };
  const Case cases[] = {
      {Call::kOpen, "read-only file system"}, {Call::kWrite, "no space left on device"},
      {Call::kSync, "sync: input/output error"}, {Call::kClose, "close: input/output error"},
      {Call::kRename, "permission denied"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string db = dir.file("db");
    std::string state = db + ".skeleton.json";
    auto ops = std::make_shared<FaultyFileOps>();
    auto store = std::move(*NewSQLiteRepository(db, ops));
    // This first save must succeed so that a state file exists whose bytes can be compared after
    // the failed save.
    ASSERT_TRUE(store->SaveQueueItem(queued("first")));
    const std::string before = ReadFile(state);

    ops->fail = c.call;
    auto saved = store->SaveQueueItem(queued("second"));
    ASSERT_FALSE(saved.has_value()) << c.error;
    EXPECT_NE(saved.error().message.find(c.error), std::string::npos) << saved.error().message;
    EXPECT_EQ(ReadFile(state), before) << c.error;  // old state file whole
    EXPECT_EQ(store->ListQueueItems()->size(), 2u) << c.error;  // change visible in memory
    // A restart at this point comes back with the old state.
    EXPECT_EQ((*NewSQLiteRepository(db))->ListQueueItems()->size(), 1u) << c.error;

    // With the fault cleared, an unrelated cursor write succeeds; the failed item stayed in
    // memory, so this one file replacement persists both, and the reopened store sees 2 items and
    // cursor 9.
    ops->fail = Call::kNone;
    ASSERT_TRUE(store->SaveCursor("pull", 9)) << c.error;  // the next write carries both changes
    auto reopened = std::move(*NewSQLiteRepository(db));
    EXPECT_EQ(reopened->ListQueueItems()->size(), 2u) << c.error;
    EXPECT_EQ(*reopened->LoadCursor("pull"), 9) << c.error;
    // No failure kind may leave a temporary file behind, since a later open would take a leftover
    // copy whenever the state file is missing.
    EXPECT_FALSE(std::filesystem::exists(state + ".tmp")) << c.error;
  }
}

// The directory is synced only after the rename, so the error is returned even though a fresh open
// already finds the new item; the message names the directory, not the file.
TEST(FileStoreDurability, FailedDirectorySyncIsReportedAfterTheFileIsReplaced) {
  TempDir dir;
  std::string db = dir.file("db");
  auto ops = std::make_shared<FaultyFileOps>();
  auto store = std::move(*NewSQLiteRepository(db, ops));
  ops->fail = Call::kSyncDir;
  auto saved = store->SaveQueueItem(queued("a"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "sync " + dir.path() + ": input/output error");
  EXPECT_EQ((*NewSQLiteRepository(db))->ListQueueItems()->size(), 1u);
}

TEST(FileStoreDurability, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  std::string db = dir.file("db");
  std::string state = db + ".skeleton.json";
  auto ops = std::make_shared<FaultyFileOps>();
  auto store = std::move(*NewSQLiteRepository(db, ops));
  ops->fail = Call::kRename;  // the very first write: no state file yet
  ASSERT_FALSE(store->SaveQueueItem(queued("not-written")));
  // With no earlier state file, the failed rename leaves no state file at all.
  EXPECT_FALSE(std::filesystem::exists(state));
  // Its content was reported as not written, so nothing may bring it back.
  EXPECT_FALSE(std::filesystem::exists(state + ".tmp"));
}

// A real store in another directory produces complete state content, which is copied to
// "<state>.tmp" to imitate a program stopped after syncing the temporary file but before renaming
// it.
TEST(FileStoreDurability, MissingStateFileIsRecoveredFromACompleteTemporaryFile) {
  TempDir dir;
  std::string db = dir.file("db");
  std::string state = db + ".skeleton.json";
  {
    // A program that ended between syncing the temporary file and renaming
    // it, on its very first write: only the temporary file holds the state.
    TempDir other;
    auto store = std::move(*NewSQLiteRepository(other.file("db")));
    ASSERT_TRUE(store->SaveQueueItem(queued("only-in-temp")));
    WriteFile(state + ".tmp", ReadFile(other.file("db.skeleton.json")));
  }
  auto store = std::move(*NewSQLiteRepository(db));
  auto items = *store->ListQueueItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].EntityUUID, "only-in-temp");
  // The recovered copy is put in place, so later writes cannot truncate it.
  EXPECT_TRUE(std::filesystem::exists(state));
  EXPECT_FALSE(std::filesystem::exists(state + ".tmp"));
}

TEST(FileStoreDurability, TemporaryFileIsIgnoredWhenTheStateFileExistsOrItIsIncomplete) {
  TempDir dir;
  std::string db = dir.file("db");
  std::string state = db + ".skeleton.json";
  // Truncated JSON is not a complete copy, so the open ignores it and starts with an empty queue.
  WriteFile(state + ".tmp", R"({"queue": [{"ID": 1}], "next_id": 2)");  // cut short
  EXPECT_TRUE((*NewSQLiteRepository(db))->ListQueueItems()->empty());

  // When the state file exists, even a complete temporary file is ignored; the state file's
  // next_id of 5 makes the first saved item get ID 5, which shows which file was loaded.
  WriteFile(state, R"({"next_id": 5})");
  WriteFile(state + ".tmp", R"({"queue": [{"ID": 1}], "next_id": 2})");
  auto store = std::move(*NewSQLiteRepository(db));
  EXPECT_TRUE(store->ListQueueItems()->empty());
  ASSERT_TRUE(store->SaveQueueItem(queued("x")));
  EXPECT_EQ(store->ListQueueItems()->at(0).ID, 5);
}

TEST(FileStoreDurability, UnreadableStateFileFailsConstruction) {
  TempDir dir;
  std::string db = dir.file("db");
  std::filesystem::create_directory(db + ".skeleton.json");  // reading a directory fails
  auto store = NewSQLiteRepository(db);
  ASSERT_FALSE(store.has_value());
  // The error has the form "read <path>: <reason>".
  EXPECT_EQ(store.error().message, "read " + db + ".skeleton.json: is a directory");
}

TEST(FileStoreDurability, DeviceTokenLivesInAPrivateFileOfItsOwn) {
  TempDir dir;
  std::string db = dir.file("db");
  // Quotes, angle brackets and an ampersand check that the token survives the JSON round trip
  // unchanged.
  const std::string token = "tok-<secret>&\"1\"";
  {
    auto store = std::move(*NewSQLiteRepository(db));
    EXPECT_EQ(*store->LoadDeviceToken(), "");
    ASSERT_TRUE(store->SaveQueueItem(queued("a")));
    ASSERT_TRUE(store->SaveDeviceToken(token));
    ASSERT_TRUE(store->SaveCursor("pull", 1));
    EXPECT_EQ(store->DevicePath(), db + ".device.json");
  }
  EXPECT_EQ(modeOf(db + ".device.json"), 0600u);
  EXPECT_EQ(modeOf(db + ".skeleton.json"), 0600u);
  // The token was saved between two state writes, yet neither the state file nor DebugSnapshot may
  // contain it.
  EXPECT_EQ(ReadFile(db + ".skeleton.json").find("tok-"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(ReadFile(db + ".device.json"))["device_token"], token);
  auto store = std::move(*NewSQLiteRepository(db));
  EXPECT_EQ(*store->LoadDeviceToken(), token);
  EXPECT_EQ(store->DebugSnapshot()->find("tok-"), std::string::npos);
}

// The device file starts damaged with mode 0644, and a leftover temporary file has mode 0666;
// after one save the device file must be 0600 whatever modes were there before.
TEST(FileStoreDurability, DeviceFileKeepsItsModeWhenReplacedAndDamageIsReportedOnRead) {
  TempDir dir;
  std::string db = dir.file("db");
  WriteFile(db + ".device.json", "{broken");
  ::chmod((db + ".device.json").c_str(), 0644);
  auto store = std::move(*NewSQLiteRepository(db));  // a damaged token file does not stop the store
  EXPECT_FALSE(store->LoadDeviceToken().has_value());
  WriteFile(db + ".device.json.tmp", "left over");
  ::chmod((db + ".device.json.tmp").c_str(), 0666);
  ASSERT_TRUE(store->SaveDeviceToken("new"));
  EXPECT_EQ(*store->LoadDeviceToken(), "new");
  EXPECT_EQ(modeOf(db + ".device.json"), 0600u);
}

// After a failed sync the new token stays in memory, so this store reads "new", while a fresh open
// reads the old file and gets "old".
TEST(FileStoreDurability, FailedDeviceTokenWriteKeepsTheOldFile) {
  TempDir dir;
  std::string db = dir.file("db");
  auto ops = std::make_shared<FaultyFileOps>();
  auto store = std::move(*NewSQLiteRepository(db, ops));
  ASSERT_TRUE(store->SaveDeviceToken("old"));
  ops->fail = Call::kSync;
  EXPECT_FALSE(store->SaveDeviceToken("new").has_value());
  EXPECT_EQ(*store->LoadDeviceToken(), "new");
  EXPECT_EQ(*(*NewSQLiteRepository(db))->LoadDeviceToken(), "old");
}

// The later delete of "a" at version 2 leaves only "b"; one rename shows that the whole page and
// its cursor go out in a single file replacement.
TEST(FileStoreDurability, RemoteBatchAndCursorAreWrittenOnce) {
  TempDir dir;
  std::string db = dir.file("db");
  auto ops = std::make_shared<FaultyFileOps>();
  auto store = std::move(*NewSQLiteRepository(db, ops));
  std::vector<RemoteChange> page = {
      {"sell", "a", "upsert", R"({"number":"1"})", 1},
      {"sell", "b", "upsert", R"({"number":"2"})", 1},
      {"sell", "a", "delete", "", 2},
  };
  ASSERT_TRUE(store->ApplyRemoteBatch(page, CursorPosition{"pull", 42}));
  EXPECT_EQ(ops->renames, 1);
  auto reopened = std::move(*NewSQLiteRepository(db));
  EXPECT_EQ(*reopened->LoadCursor("pull"), 42);
  auto records = (*reopened->EntityPayloads(std::vector<std::string>{"sell"}))["sell"];
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].EntityUUID, "b");

  // A page that cannot be written leaves records and cursor behind together.
  ops->fail = Call::kWrite;
  std::vector<RemoteChange> next = {{"sell", "c", "upsert", "{}", 1}};
  // The failed write keeps the disk at cursor 42 with one record, so the page and its cursor never
  // reach disk apart.
  ASSERT_FALSE(store->ApplyRemoteBatch(next, CursorPosition{"pull", 43}));
  auto after = std::move(*NewSQLiteRepository(db));
  EXPECT_EQ(*after->LoadCursor("pull"), 42);
  EXPECT_EQ((*after->EntityPayloads(std::vector<std::string>{"sell"}))["sell"].size(), 1u);
}

// Four threads each run 25 rounds of single changes, queue saves, batches with their own cursor
// and reads, all on one store, so 100 of each kind must be accounted for.
TEST(FileStoreDurability, ConcurrentCallersAreAllAccountedFor) {
  TempDir dir;
  std::string db = dir.file("db");
  auto store = std::move(*NewSQLiteRepository(db));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string uuid = fmt::format("t{}-{}", t, i);
        if (!store->ApplyRemoteChange("sell", uuid, "upsert", R"({"number":"n"})", 1)) failed = true;
        if (!store->SaveQueueItem(queued(uuid))) failed = true;
        std::vector<RemoteChange> page = {{"items", uuid, "upsert", "{}", 1}};
        if (!store->ApplyRemoteBatch(page, CursorPosition{fmt::format("c{}", t), i + 1})) failed = true;
        if (!store->ListPendingQueue() || !store->LoadAccountingSnapshot()) failed = true;
        // Every fifth round marks only this thread's pending items synced; the checks below still
        // expect all 100 items in the queue, so marking synced does not remove them.
        if (i % 5 == 0) {
          auto pending = *store->ListPendingQueue();
          std::vector<int64_t> ids;
          for (const auto& item : pending)
            if (item.EntityUUID.starts_with(fmt::format("t{}-", t))) ids.push_back(item.ID);
          if (!store->MarkQueueItemsSynced(ids)) failed = true;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_FALSE(failed);

  // Runs the same checks on the live store and on a reopened one.
  auto check = [&](SQLiteRepository& s) {
    auto snapshot = *s.LoadAccountingSnapshot();
    EXPECT_EQ(snapshot.Counts.Sell, kThreads * kPerThread);
    EXPECT_EQ(snapshot.Counts.Items, kThreads * kPerThread);
    auto all = nlohmann::json::parse(*s.DebugSnapshot());
    EXPECT_EQ(all["queue"].size(), static_cast<size_t>(kThreads * kPerThread));
    std::set<int64_t> ids;
    for (const auto& item : all["queue"]) ids.insert(item["ID"].get<int64_t>());
    // IDs 1 through 100 with no duplicates mean each save drew a distinct ID under the store's
    // lock.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));  // every ID unique
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), kThreads * kPerThread);
    // Each thread's last batch writes i + 1 = 25, so every cursor ends at kPerThread.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(*s.LoadCursor(fmt::format("c{}", t)), kPerThread);
  };
  check(*store);
  auto reopened = std::move(*NewSQLiteRepository(db));
  check(*reopened);
  // Equal snapshot strings show that the file holds exactly the in-memory state.
  EXPECT_EQ(*reopened->DebugSnapshot(), *store->DebugSnapshot());
}

}  // namespace
}  // namespace qov::repository
