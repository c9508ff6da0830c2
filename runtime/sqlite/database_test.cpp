/*
 * Tests the SQLite wrapper end to end on temporary files: driver-name checks with Go-style quoting
 * in the error, lazy opening, WAL mode, file permissions, SQLite's own error text, binding of
 * every Value kind, rollback, and concurrent writers on separate handles.
 */
#include "runtime/sqlite/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/testsupport.h"

namespace qov::sqlite {
namespace {

TEST(SQLiteDatabase, EmptyAndSqliteDriverNamesOpen) {
  qov::testing::TempDir dir;
  // Both names open the same driver; each gets its own file so the CREATE TABLE calls do not
  // clash.
  for (std::string driver : {"", "sqlite"}) {
    auto db = OpenDatabase(driver, dir.file("open-" + driver + ".db"));
    ASSERT_TRUE(db.has_value()) << driver;
    EXPECT_TRUE(db->IsOpen());
    auto r = db->With([](Connection& conn) { return conn.Exec("CREATE TABLE t (x INTEGER)"); });
    EXPECT_TRUE(r.has_value()) << r.error().message;
  }
}

TEST(SQLiteDatabase, OtherDriverNamesAreNotLinked) {
  const std::string advice =
      " is not linked; set QOV_SQLITE_DRIVER to \"sqlite\" (the only driver in this build) "
      "or set QOV_REPOSITORY_MODE to \"memory\"";
  struct Case {
    std::string driver;
    std::string quoted;
  };
  // Names that differ from "sqlite" only by case or suffix still fail; the last case shows quotes,
  // backslashes and newlines escaped in the message.
  const Case cases[] = {
      {"postgres", "\"postgres\""},
      {"sqlite3", "\"sqlite3\""},
      {"SQLite", "\"SQLite\""},
      {"a\"b\\c\n", "\"a\\\"b\\\\c\\n\""},
  };
  for (const auto& c : cases) {
    // The path is never touched, since the driver check fails first.
    auto db = OpenDatabase(c.driver, "/nonexistent/x.db");
    ASSERT_FALSE(db.has_value()) << c.driver;
    EXPECT_EQ(db.error().message, "sqlite driver " + c.quoted + advice);
  }
}

TEST(SQLiteDatabase, QuoteGoEscapesLikeGoPercentQ) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"tab\there", "\"tab\\there\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"\xff", "\"\\xff\""},                          // invalid UTF-8 byte
      {"\xd9\x86\xdb\x8c\xd9\x84", "\"\xd9\x86\xdb\x8c\xd9\x84\""},  // printable Persian kept
      {"\xe2\x80\xa8", "\"\\u2028\""},                // line separator
      {"\xc2\xa0", "\"\\u00a0\""},                    // no-break space
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteGo(c.in), c.want) << c.in;
}

TEST(SQLiteDatabase, NothingIsOpenedUntilFirstUse) {
  qov::testing::TempDir dir;
  // The directory is never created, so only the open itself can fail.
  const std::string path = dir.file("missing-dir/x.db");
  auto db = OpenDatabase("sqlite", path);
  ASSERT_TRUE(db.has_value());
  // The directory does not exist: the failure shows on first use, not before.
  auto r = db->With([](Connection& conn) { return conn.Exec("SELECT 1"); });
  ASSERT_FALSE(r.has_value());
  // SQLite's own open message comes back unchanged through With.
  EXPECT_EQ(r.error().message, "unable to open database file");
}

TEST(SQLiteDatabase, FileDatabasesRunInWALMode) {
  qov::testing::TempDir dir;
  auto db = OpenDatabase("sqlite", dir.file("wal.db"));
  ASSERT_TRUE(db.has_value());
  std::string mode;
  auto r = db->With([&](Connection& conn) {
    return conn.Query("PRAGMA journal_mode", {}, [&](const Row& row) {
      mode = row.Text(0);
      return Result<void>{};
    });
  });
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(mode, "wal");
}

TEST(SQLiteDatabase, NewDatabaseFilesAreOwnerOnlyAndExistingOnesKeepTheirMode) {
  qov::testing::TempDir dir;
  const std::string fresh = dir.file("fresh.db");
  const std::string existing = dir.file("existing.db");
  // The existing file is created empty and then given 0644; O_EXCL in connectLocked leaves it
  // alone.
  qov::testing::WriteFile(existing, "");
  ::chmod(existing.c_str(), 0644);
  // Open handles keep the -wal file in place until the checks are done.
  std::vector<Database> open;
  for (const auto& path : {fresh, existing}) {
    auto db = OpenDatabase("sqlite", path);
    ASSERT_TRUE(db.has_value());
    // The table forces a write, which creates the -wal file whose mode is checked below.
    ASSERT_TRUE(db->With([](Connection& c) { return c.Exec("CREATE TABLE t (x INTEGER)"); }).has_value());
    open.push_back(*db);
  }
  auto mode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Only permission bits are compared, not the file type.
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(fresh), 0600u);
  EXPECT_EQ(mode(fresh + "-wal"), 0600u);
  EXPECT_EQ(mode(existing), 0644u);
}

TEST(SQLiteDatabase, ErrorsCarrySQLiteMessages) {
  qov::testing::TempDir dir;
  auto db = OpenDatabase("sqlite", dir.file("e.db"));
  ASSERT_TRUE(db.has_value());
  auto r = db->With([](Connection& conn) { return conn.Exec("SELECT * FROM nowhere"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "no such table: nowhere");
}

TEST(SQLiteDatabase, BindsEveryValueKind) {
  qov::testing::TempDir dir;
  auto db = OpenDatabase("sqlite", dir.file("b.db"));
  ASSERT_TRUE(db.has_value());
  std::vector<std::string> got;
  auto r = db->With([&](Connection& conn) {
    // The integer is beyond 2^53 in magnitude, where a double loses precision, so it shows the
    // int64 path is used; the last value is non-ASCII UTF-8 text.
    const Value args[] = {nullptr, int64_t{-9007199254740993}, 2.5, std::string("\xd8\xb9\xd8\xaf\xd8\xaf")};
    // typeof(?1) shows that nullptr binds a real SQL NULL rather than empty text.
    return conn.Query("SELECT typeof(?1), ?2, ?3, ?4", args, [&](const Row& row) {
      for (int i = 0; i < 4; ++i) got.push_back(row.Text(i));
      return Result<void>{};
    });
  });
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(got, (std::vector<std::string>{"null", "-9007199254740993", "2.5", "\xd8\xb9\xd8\xaf\xd8\xaf"}));
}

TEST(SQLiteDatabase, TransactionRollsBackOnError) {
  qov::testing::TempDir dir;
  auto db = OpenDatabase("sqlite", dir.file("t.db"));
  ASSERT_TRUE(db.has_value());
  // UNIQUE makes the second insert inside the transaction fail.
  ASSERT_TRUE(db->With([](Connection& c) { return c.Exec("CREATE TABLE t (x INTEGER UNIQUE)"); }).has_value());
  auto failed = db->With([](Connection& c) {
    return c.Transaction([&]() -> Result<void> {
      if (auto r = c.Exec("INSERT INTO t VALUES (1)"); !r) return r;
      return c.Exec("INSERT INTO t VALUES (1)");
    });
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "UNIQUE constraint failed: t.x");
  // Starting at -1 shows whether the query ran at all; 0 afterwards proves the first insert was
  // rolled back.
  int64_t count = -1;
  auto r = db->With([&](Connection& c) {
    return c.Query("SELECT COUNT(1) FROM t", {}, [&](const Row& row) {
      count = row.Int(0);
      return Result<void>{};
    });
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(count, 0);
}

// Two handles on one file behave like two processes: each has its own
// connection, and writers must wait for each other instead of failing with
// "database is locked".
TEST(SQLiteDatabase, ConcurrentWritersOnTwoHandlesNeverSeeLocked) {
  qov::testing::TempDir dir;
  const std::string path = dir.file("c.db");
  auto a = OpenDatabase("sqlite", path);
  auto b = OpenDatabase("sqlite", path);
  ASSERT_TRUE(a.has_value() && b.has_value());
  ASSERT_TRUE(a->With([](Connection& c) { return c.Exec("CREATE TABLE t (x INTEGER)"); }).has_value());
  // Six threads alternate between the two handles, so each handle's mutex serialises three threads
  // while the two connections contend for SQLite's file lock.
  constexpr int kThreads = 6, kWrites = 40;
  std::atomic<int> failures{0};
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Database& db = t % 2 == 0 ? *a : *b;
      for (int i = 0; i < kWrites; ++i) {
        auto r = db.With([&](Connection& c) {
          return c.Transaction([&]() -> Result<void> {
            // Values are unique per thread and write: thread 2's write 5 inserts 2005.
            const Value args[] = {int64_t{t * 1000 + i}};
            return c.Exec("INSERT INTO t VALUES (?)", args);
          });
        });
        if (!r) {
          ++failures;
          // Only the last message per thread is kept, which is enough to show what failed.
          errors[t] = r.error().message;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(failures.load(), 0);
  int64_t count = 0;
  ASSERT_TRUE(b->With([&](Connection& c) {
                 return c.Query("SELECT COUNT(1) FROM t", {}, [&](const Row& row) {
                   count = row.Int(0);
                   return Result<void>{};
                 });
               }).has_value());
  // All 240 inserts must be visible through handle b, including those made through a.
  EXPECT_EQ(count, kThreads * kWrites);
}

}  // namespace
}  // namespace qov::sqlite
