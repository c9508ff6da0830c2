#include "runtime/app/backup_shelf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "runtime/common/durable_file.h"
#include "testsupport/testsupport.h"

namespace qov::app {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::sys_days;
using std::chrono::system_clock;
using namespace std::chrono_literals;
using qov::testing::TempDir;

// Wednesday 16 December 2026; its ISO week began on Monday the 14th.
constexpr auto kToday = sys_days(std::chrono::year(2026) / 12 / 16);

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(BackupShelf, NamesParseOnlyInTheOneSpellingWeWrite) {
  const auto t = kToday + 21h + 51min + 7s;
  EXPECT_EQ(BackupName(t, 1), "nilva-backup-20261216-215107.bak");
  EXPECT_EQ(BackupName(t, 3), "nilva-backup-20261216-215107-3.bak");
  auto parsed = ParseBackupName("nilva-backup-20261216-215107-3.bak");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->CreatedAt, t);
  EXPECT_EQ(parsed->Sequence, 3);

  const char* refused[] = {
      "",
      "..",
      "../nilva-backup-20261216-215107.bak",
      "backups/nilva-backup-20261216-215107.bak",
      "/etc/passwd",
      "nilva-backup-20261216-215107.bak.tmp",
      "nilva-backup-20261216-215107",
      "nilva-backup-20261316-215107.bak",  // month 13
      "nilva-backup-20260230-215107.bak",  // 30 February
      "nilva-backup-20261216-245107.bak",  // hour 24
      "nilva-backup-20261216-215107-1.bak",
      "nilva-backup-20261216-215107-02.bak",
      "nilva-backup-20261216-215107-.bak",
      "nilva-backup-2026121-2151070.bak",
      "other-20261216-215107.bak",
  };
  for (const char* name : refused) EXPECT_FALSE(ParseBackupName(name)) << name;
}

TEST(BackupShelf, RetentionKeepsTheNewestOfSevenDaysAndFourWeeks) {
  struct Case {
    std::string stamp;  // UTC "YYYYMMDD-HHMMSS" or with "-N"
    bool kept;
  };
  const Case cases[] = {
      {"20261216-200000", true},    // today, newest
      {"20261216-080000", false},   // today, older
      {"20261215-230000-2", true},  // yesterday, the later of two in one second
      {"20261215-230000", false},
      {"20261210-120000", true},    // six days ago: last day of the daily window
      {"20261209-120000", false},   // seven days ago; the 10th is newer in its ISO week (7-13 Dec)
      {"20261208-120000", false},
      {"20261207-090000", false},
      {"20261203-100000", true},    // newest of the week of 30 Nov
      {"20261130-100000", false},
      {"20261123-100000", true},    // week of 23 Nov: the fourth week back
      {"20261122-230000", false},   // week of 16 Nov: too old
      {"20261101-000000", false},
      {"20261217-010000", true},    // dated ahead of the clock
  };
  std::vector<BackupEntry> entries;
  for (const Case& c : cases) {
    auto e = ParseBackupName("nilva-backup-" + c.stamp + ".bak");
    ASSERT_TRUE(e) << c.stamp;
    entries.push_back(*e);
  }
  const auto removed = BackupsToRemove(entries, kToday + 21h);
  for (const Case& c : cases) {
    const bool gone = std::ranges::find(removed, "nilva-backup-" + c.stamp + ".bak") != removed.end();
    EXPECT_EQ(!gone, c.kept) << c.stamp;
  }
}

TEST(BackupShelf, WritesPrivateFilesAndNeverReusesANameWithinASecond) {
  TempDir dir;
  auto now = kToday + 21h + 51min + 500ms;
  BackupShelf shelf(dir.file("data/backups"), [&] { return now; });
  auto first = shelf.Write("one");
  auto second = shelf.Write("two");
  now += 300ms;  // still the same second
  auto third = shelf.Write("three");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->Name, "nilva-backup-20261216-215100.bak");
  EXPECT_EQ(second->Name, "nilva-backup-20261216-215100-2.bak");
  EXPECT_EQ(third->Name, "nilva-backup-20261216-215100-3.bak");

  EXPECT_EQ(modeOf(shelf.Dir()), 0700u);
  for (const auto* b : {&*first, &*second, &*third}) EXPECT_EQ(modeOf(shelf.Dir() + "/" + b->Name), 0600u);
  EXPECT_EQ(*shelf.Read(first->Name), "one");
  EXPECT_EQ(*shelf.Read(third->Name), "three");

  auto listed = shelf.List();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].Name, third->Name);  // newest first
  EXPECT_EQ((*listed)[2].Name, first->Name);
  EXPECT_EQ((*listed)[0].SizeBytes, 5);

  // With the first two removed (as the retention does), the next one still
  // sorts after the third instead of taking the freed name.
  ASSERT_TRUE(RemoveFileDurably(shelf.Dir() + "/" + first->Name));
  ASSERT_TRUE(RemoveFileDurably(shelf.Dir() + "/" + second->Name));
  auto fourth = shelf.Write("four");
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->Name, "nilva-backup-20261216-215100-4.bak");
  EXPECT_EQ(shelf.List()->front().Name, fourth->Name);
}

TEST(BackupShelf, ReadRefusesPathsAndUnknownNames) {
  TempDir dir;
  BackupShelf shelf(dir.file("backups"), [] { return kToday + 1h; });
  ASSERT_TRUE(shelf.Write("content"));
  // A real file just outside the folder that a path could reach.
  ASSERT_TRUE(ReplaceFile(dir.file("nilva-backup-20261216-010000.bak"), "outside"));
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"../nilva-backup-20261216-010000.bak", std::string(kErrBackupName)},
      {dir.file("nilva-backup-20261216-010000.bak"), std::string(kErrBackupName)},
      {"..", std::string(kErrBackupName)},
      {"", std::string(kErrBackupName)},
      {"nilva-backup-20261216-020000.bak", "backup not found: nilva-backup-20261216-020000.bak"},
  };
  for (const Case& c : cases) {
    auto read = shelf.Read(c.name);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message, c.want) << c.name;
  }
}

TEST(BackupShelf, PruneRemovesOnlyOurOldBackups) {
  TempDir dir;
  auto now = kToday - days(29) + 10h;
  BackupShelf shelf(dir.file("backups"), [&] { return now; });
  for (int i = 0; i < 30; ++i, now += days(1)) ASSERT_TRUE(shelf.Write("b"));  // 17 Nov to 16 Dec
  now = kToday + 11h;
  std::ofstream(dir.file("backups/notes.txt")) << "kept";
  auto removed = shelf.Prune();
  ASSERT_TRUE(removed) << removed.error().message;
  auto listed = shelf.List();
  ASSERT_TRUE(listed);
  // Daily 10-16 Dec (7; the 13th is also the newest of the week of 7 Dec),
  // then the newest of the weeks of 30 Nov and 23 Nov.
  EXPECT_EQ(listed->size(), 9u);
  EXPECT_EQ(removed->size(), 21u);
  EXPECT_EQ((*listed)[7].Name, "nilva-backup-20261206-100000.bak");
  EXPECT_EQ(listed->back().Name, "nilva-backup-20261129-100000.bak");
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::exists(dir.file("backups/notes.txt"), ec));
}

}  // namespace
}  // namespace qov::app
