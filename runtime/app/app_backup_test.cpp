// Backups and restores through App on both stores that can make them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "runtime/app/app.h"
#include "runtime/app/app_test_support.h"
#include "runtime/app/backup_file.h"
#include "runtime/app/record_json.h"
#include "runtime/common/durable_file.h"
#include "runtime/repository/state_file.h"

namespace qov::app {
namespace {

using namespace qov::app::testing;
using namespace std::chrono_literals;
using qov::testing::TempDir;
using std::chrono::system_clock;

// A fixed start for the harness clock. The expected backup names and CreatedAt texts follow from
// it and from the later h.now steps.
constexpr auto kStart = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + 9h;

// What a restore must bring back and a refused one must leave alone.
struct DataView {
  std::vector<repository::QueueItem> queue;
  int64_t pull_cursor = 0;
  std::string snapshot;
  std::vector<std::string> usernames;
  // The defaulted equality compares all four fields, so a difference in any of them fails the
  // comparison.
  bool operator==(const DataView&) const = default;
};

// The snapshot is encoded with EncodeRecord so that it compares as text; the users are reduced to
// their names.
DataView viewOf(App& app) {
  DataView v;
  auto& repo = *app.Repository();
  v.queue = *repo.ListQueueItems();
  v.pull_cursor = *repo.LoadCursor("pull");
  v.snapshot = EncodeRecord(*repo.LoadAccountingSnapshot());
  const auto users = app.GetLocalAuthStatus();
  for (const auto& u : users->Users) v.usernames.push_back(u.Username);
  return v;
}

// The clock lambda captures this, and the App keeps calling it, so a Harness must stay where it
// was built and not be copied or moved.
struct Harness {
  TempDir dir;
  system_clock::time_point now = kStart;
  std::unique_ptr<App> app;

  explicit Harness(const std::string& mode) {
    AppOptions options = FastOptions();
    options.Clock = [this] { return now; };
    auto made = New(TestConfig(dir, mode), options);
    // Throws rather than asserting, because gtest assertions cannot be used in a constructor.
    if (!made) throw std::runtime_error(made.error().message);
    app = std::move(*made);
  }
  std::string backupPath(const std::string& name) const { return dir.file("backups/" + name); }
  size_t backupCount() const { return app->ListBackups()->Backups.size(); }
};

// Two records, one of whose queue items the server refused, and a cursor.
void fillBooks(App& app) {
  ASSERT_TRUE(app.SaveOfflineRecord({"parties", "p-1", R"({"name":"Ali","code":"C1"})", 1}));
  ASSERT_TRUE(app.SaveOfflineRecord({"items", "i-1", R"({"name":"Pen","code":"I1"})", 1}));
  auto& repo = *app.Repository();
  auto items = repo.ListQueueItems();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  // Marks the first queue item refused, so after a restore only one item is pending.
  ASSERT_TRUE(repo.UpdateQueueItemStatuses({{items->front().ID, repository::QueueStatusValue("failed", "code taken")}}));
  ASSERT_TRUE(repo.SaveCursor("pull", 42));
}

// Changes made after the backup that a restore must undo.
void changeBooks(App& app) {
  // Each step changes a different part of DataView: a new record, a deleted record, a removed
  // queue item, a moved cursor and a new user.
  ASSERT_TRUE(app.SaveOfflineRecord({"parties", "p-later", R"({"name":"Later"})", 1}));
  ASSERT_TRUE(app.DeleteOfflineRecord({"items", "i-1", "", 2}));
  auto& repo = *app.Repository();
  auto items = repo.ListQueueItems();
  ASSERT_TRUE(items);
  const int64_t first = items->front().ID;
  ASSERT_TRUE(repo.DeleteQueueItems(std::span(&first, 1)));
  ASSERT_TRUE(repo.SaveCursor("pull", 99));
  ASSERT_TRUE(app.SaveLocalUser({0, "clerk", "Clerk", "clerk-pass", false, std::nullopt}));
}

// The parameter is the store mode passed to TestConfig.
class AppBackupModes : public ::testing::TestWithParam<std::string> {};

TEST_P(AppBackupModes, RestoreBringsBackQueueCursorsRecordsAndUsers) {
  Harness h(GetParam());
  fillBooks(*h.app);
  const DataView at_backup = viewOf(*h.app);
  ASSERT_EQ(at_backup.queue.size(), 2u);

  auto created = h.app->CreateBackup();
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->Backup.Name, "nilva-backup-20261216-090000.bak");
  EXPECT_EQ(created->Backup.CreatedAt, "2026-12-16T09:00:00Z");

  changeBooks(*h.app);
  const DataView before_restore = viewOf(*h.app);
  ASSERT_NE(before_restore, at_backup);
  // Taken before the restore, so the ETag comparison below shows that the restore dropped the kept
  // dashboard.
  const Answer dashboard_before = h.app->DashboardAnswer();

  // One minute later, so the safety backup gets a name different from the first backup's.
  h.now += 1min;
  auto restored = h.app->RestoreBackup({created->Backup.Name});
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->Restored, created->Backup);
  EXPECT_EQ(restored->SafetyBackup.Name, "nilva-backup-20261216-090100.bak");
  EXPECT_EQ(restored->PendingQueueCount, 1);  // the refused item is not pending
  EXPECT_EQ(viewOf(*h.app), at_backup);
  // On disk too: a program started afresh reads the restored data.
  EXPECT_EQ(viewOf(*MustNew(TestConfig(h.dir, GetParam()))), at_backup);

  const Answer dashboard_after = h.app->DashboardAnswer();
  // A new tag together with the body checks: the restored record "Pen" is back, and "Later", saved
  // after the backup, is gone.
  EXPECT_NE(dashboard_after->ETag, dashboard_before->ETag);
  EXPECT_NE(dashboard_after->Body.find("Pen"), std::string::npos);
  EXPECT_EQ(dashboard_after->Body.find("Later"), std::string::npos);

  // The safety backup holds the data as it was just before, and brings it back.
  h.now += 1min;
  // Restoring the safety backup must give back exactly what the first restore replaced.
  auto undone = h.app->RestoreBackup({restored->SafetyBackup.Name});
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(viewOf(*h.app), before_restore);
}

TEST_P(AppBackupModes, RefusedBackupsChangeNothing) {
  Harness h(GetParam());
  fillBooks(*h.app);
  auto created = h.app->CreateBackup();
  ASSERT_TRUE(created) << created.error().message;
  // The raw bytes of a good backup, which the damaged variants below start from.
  const std::string good = *ReadFileIfExists(h.backupPath(created->Backup.Name)).value();
  changeBooks(*h.app);

  // A backup of the other store kind, made by a program of that mode.
  Harness other(GetParam() == "sql" ? "sqlite-skeleton" : "sql");
  auto foreign_kind = other.app->CreateBackup();
  ASSERT_TRUE(foreign_kind) << foreign_kind.error().message;
  const std::string other_bytes = *ReadFileIfExists(other.backupPath(foreign_kind->Backup.Name)).value();
  // The store kinds as the error text names them: "file" for sqlite-skeleton, "sql" for sql.
  const std::string other_kind = GetParam() == "sql" ? "file" : "sql";
  const std::string this_kind = GetParam() == "sql" ? "sql" : "file";

  std::string flipped = good;
  // XOR with 0x20 changes one bit of the middle byte while keeping the length.
  flipped[flipped.size() / 2] ^= 0x20;
  BackupContent parts = *DecodeBackup(good);
  BackupContent bad_store = parts;
  // A well-formed envelope with a bad store part, so the refusal has to come from the store's own
  // check.
  bad_store.Store = "this is not a copy of the store";
  BackupContent no_admin = parts;
  // Users text with no administrator, which the user store's check has to refuse.
  no_admin.Users = R"({"users": [], "next_id": 1})";

  struct Case {
    std::string what;
    std::string bytes;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() - 40), "backup file is damaged"},
      {"cut in half", good.substr(0, good.size() / 2), "backup file is damaged"},
      {"flipped byte", flipped, "backup file is damaged"},
      {"text file", "notes about the shop\n", "file is not a backup of this program"},
      {"other store kind", other_bytes,
       "backup was made in the \"" + other_kind + "\" store mode and cannot be restored in the \"" + this_kind +
           "\" store mode"},
      {"store part that is no store", EncodeBackup(bad_store), "backup file is damaged: "},
      {"users without an administrator", EncodeBackup(no_admin),
       "backup file is damaged: users file has no administrator"},
  };
  int second = 0;
  for (const Case& c : cases) {
    // Each case gets its own well-formed name, one second apart, so no case reads another's file.
    const std::string name = "nilva-backup-20261201-0000" + std::to_string(10 + second++) + ".bak";
    ASSERT_TRUE(ReplaceFile(h.backupPath(name), c.bytes)) << c.what;
    const DataView before = viewOf(*h.app);
    const size_t backups = h.backupCount();
    auto restored = h.app->RestoreBackup({name});
    ASSERT_FALSE(restored) << c.what;
    EXPECT_TRUE(restored.error().message.starts_with(c.want_prefix)) << c.what << ": " << restored.error().message;
    // A prefix ending in ": " must be followed by the part's own reason.
    if (c.want_prefix.ends_with(": ")) {
      EXPECT_GT(restored.error().message.size(), c.want_prefix.size()) << c.what;
    }
    EXPECT_EQ(viewOf(*h.app), before) << c.what;
    // The count is unchanged because every check runs before writeBackup makes the safety backup.
    EXPECT_EQ(h.backupCount(), backups) << c.what << ": no safety backup for a refused file";
  }
}

// The two modes whose stores can make backups; the memory store is tested apart below.
INSTANTIATE_TEST_SUITE_P(Stores, AppBackupModes, ::testing::Values("sqlite-skeleton", "sql"));

TEST(AppBackup, RestoreNamesMustBePlainBackupNamesInTheFolder) {
  Harness h("sqlite-skeleton");
  ASSERT_TRUE(h.app->CreateBackup());
  // A valid backup outside the folder, where a path could point.
  ASSERT_TRUE(std::filesystem::copy_file(h.backupPath("nilva-backup-20261216-090000.bak"),
                                         h.dir.file("nilva-backup-20261216-090000.bak")));
  // A parent path, an absolute path, a path into the folder and a file that is not a backup; all
  // four must fail the name check.
  const std::string names[] = {"../nilva-backup-20261216-090000.bak", h.dir.file("nilva-backup-20261216-090000.bak"),
                               "backups/nilva-backup-20261216-090000.bak", "desktop.sqlite"};
  for (const std::string& name : names) {
    auto restored = h.app->RestoreBackup({name});
    ASSERT_FALSE(restored) << name;
    EXPECT_EQ(restored.error().message, "backup name is not valid") << name;
  }
  // Well-formed but absent, so it gets past the name check and fails when the file is looked up.
  auto missing = h.app->RestoreBackup({"nilva-backup-20261216-100000.bak"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "backup not found: nilva-backup-20261216-100000.bak");
}

TEST(AppBackup, NoSaveIsLostBetweenTheSafetyBackupAndTheRestore) {
  Harness h("sqlite-skeleton");
  auto created = h.app->CreateBackup();
  ASSERT_TRUE(created);
  h.now += 1min;

  // Saves run on other threads while the restore runs; each one that
  // succeeded must be either in the safety backup or in the data after it.
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<std::string> saved;
  std::vector<std::thread> savers;
  for (int t = 0; t < 2; ++t) {
    // Only saves that returned success are recorded, under mu, because a save may also be refused
    // while the restore runs.
    savers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        std::string uuid = "p-" + std::to_string(t) + "-" + std::to_string(i);
        if (h.app->SaveOfflineRecord({"parties", uuid, R"({"name":"x"})", 1})) {
          std::lock_guard lock(mu);
          saved.push_back(uuid);
        }
      }
    });
  }
  // The sleeps let saves run before and after the restore; the timing only makes overlap likely,
  // not certain.
  std::this_thread::sleep_for(20ms);
  auto restored = h.app->RestoreBackup({created->Backup.Name});
  std::this_thread::sleep_for(20ms);
  stop = true;
  for (auto& s : savers) s.join();
  ASSERT_TRUE(restored) << restored.error().message;

  // kept is the union of the queue after the restore and the queue inside the safety backup.
  // DecodeState reads the file store's format, which is why this test uses sqlite-skeleton.
  std::set<std::string> kept;
  const auto current = h.app->Repository()->ListQueueItems();
  ASSERT_TRUE(current);
  for (const auto& item : *current) kept.insert(item.EntityUUID);
  auto safety = DecodeBackup(*ReadFileIfExists(h.backupPath(restored->SafetyBackup.Name)).value());
  ASSERT_TRUE(safety);
  auto state = repository::DecodeState(safety->Store);
  ASSERT_TRUE(state);
  for (const auto& item : state->queue) kept.insert(item.EntityUUID);
  ASSERT_FALSE(saved.empty());
  for (const std::string& uuid : saved) EXPECT_TRUE(kept.contains(uuid)) << uuid << " was saved and then lost";
}

// The device token saved after the backup must survive the restore in sql mode.
TEST(AppBackup, SqlRestoreKeepsTheNewestDeviceToken) {
  Harness h("sql");
  ASSERT_TRUE(h.app->Repository()->SaveDeviceToken("token-at-backup"));
  auto created = h.app->CreateBackup();
  ASSERT_TRUE(created) << created.error().message;
  ASSERT_TRUE(h.app->Repository()->SaveDeviceToken("token-issued-later"));
  ASSERT_TRUE(h.app->RestoreBackup({created->Backup.Name}));
  EXPECT_EQ(*h.app->Repository()->LoadDeviceToken(), "token-issued-later");
}

TEST(AppBackup, StartBackupIsMadeOnlyWhenTheNewestIsADayOld) {
  Harness h("sqlite-skeleton");
  h.app->Start();
  EXPECT_EQ(h.backupCount(), 0u) << "the start-up record alone makes no backup";
  h.app->StartBackup();
  EXPECT_EQ(h.backupCount(), 1u);
  // The newest backup is 23h old, under kBackupEvery, so no backup is made.
  h.now += 23h;
  h.app->StartBackup();
  EXPECT_EQ(h.backupCount(), 1u);
  // Now 25h old, so StartBackup makes a second one.
  h.now += 2h;
  h.app->StartBackup();
  auto listed = h.app->ListBackups();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->Backups.size(), 2u);
  EXPECT_EQ(listed->Backups[0].Name, "nilva-backup-20261217-100000.bak");

  // The backups folder must be owner-only (0700) and each backup file owner read-write (0600).
  struct stat st {};
  ASSERT_EQ(::stat(h.dir.file("backups").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(h.backupPath(listed->Backups[0].Name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A restore on the day of the backup it restores keeps that backup and the
// safety backup beside it; the next backup applies the retention again.
TEST(AppBackup, RestoreRemovesNoBackupOfTheDay) {
  Harness h("sqlite-skeleton");
  auto morning = h.app->CreateBackup();
  ASSERT_TRUE(morning) << morning.error().message;
  h.now += 5h;
  auto restored = h.app->RestoreBackup({morning->Backup.Name});
  ASSERT_TRUE(restored) << restored.error().message;
  auto listed = h.app->ListBackups();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->Backups.size(), 2u);
  EXPECT_EQ(listed->Backups[0].Name, restored->SafetyBackup.Name);
  EXPECT_EQ(listed->Backups[1].Name, morning->Backup.Name);
  // A third backup on the same day. Retention then keeps only that day's newest, so three become
  // one.
  h.now += 1h;
  ASSERT_TRUE(h.app->CreateBackup());
  EXPECT_EQ(h.backupCount(), 1u) << "the newest of the day is kept";
}

TEST(AppBackup, CreateAppliesTheRetention) {
  Harness h("sqlite-skeleton");
  // Forty backups, one per day, each followed by the retention.
  for (int day = 0; day < 40; ++day, h.now += 24h) ASSERT_TRUE(h.app->CreateBackup());
  // 7 daily ones and the newest of 3 more ISO weeks.
  EXPECT_EQ(h.backupCount(), 10u);
}

// A memory store has no backups: List and Create fail with the store-mode error, and StartBackup
// swallows that failure.
TEST(AppBackup, MemoryStoreHasNoBackups) {
  TempDir dir;
  auto app = MustNew(TestConfig(dir, "memory"));
  auto listed = app->ListBackups();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "backups are not available in this store mode");
  EXPECT_FALSE(app->CreateBackup());
  app->StartBackup();  // no backup, no failure
}

}  // namespace
}  // namespace qov::app
