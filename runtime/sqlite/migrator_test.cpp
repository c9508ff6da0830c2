/*
 * Tests the migrator against real temporary databases and files. It covers the default search
 * order, resolution relative to the working directory, the fallback to the source tree, and
 * Bootstrap's results for missing, blank, valid, failing and unreadable schemas. ScopedCwd moves
 * the process working directory into a temp dir so the relative candidates point there. countRows
 * reads one integer from a query.
 */
#include "runtime/sqlite/migrator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace qov::sqlite {
namespace {

// Changes the working directory for the life of the object.
class ScopedCwd {
 public:
  // old_ is captured in the initializer before the body changes directory, so the destructor can
  // return there; the change affects the whole process.
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // Restoring in the destructor puts the working directory back even when an ASSERT leaves the
  // test early.
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Keeps the first column of the last row returned; a query with no rows yields 0.
Result<int64_t> countRows(Database& db, const std::string& sql) {
  return db.With([&](Connection& c) -> Result<int64_t> {
    int64_t n = 0;
    auto r = c.Query(sql, {}, [&](const Row& row) {
      n = row.Int(0);
      return Result<void>{};
    });
    if (!r) return Fail(r.error());
    return n;
  });
}

Database openIn(const qov::testing::TempDir& dir) {
  auto db = OpenDatabase("sqlite", dir.file("m.db"));
  // EXPECT rather than ASSERT because gtest's fatal assertions can only be used in functions
  // returning void.
  EXPECT_TRUE(db.has_value());
  return *db;
}

TEST(SQLiteMigrator, DefaultSearchPathsStartWithTheFiveRelativePaths) {
  const auto paths = DefaultSchemaSearchPaths();
  const std::vector<std::string> want = {"desktop/sqlite/schema_wave1.sql", "sqlite/schema_wave1.sql",
                                         "../sqlite/schema_wave1.sql", "../../sqlite/schema_wave1.sql",
                                         "../../../desktop/sqlite/schema_wave1.sql"};
  // Five relative candidates, two beside the executable and the source-tree one make at least
  // eight entries.
  ASSERT_GE(paths.size(), want.size() + 3);
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 5), want);
  // Then beside the executable, and last the source tree's schema file.
  const std::string exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  // read_symlink of /proc/self/exe gives an absolute directory, so these candidates are absolute
  // while the first five stay relative.
  EXPECT_EQ(paths[5], exe_dir + "/schema_wave1.sql");
  EXPECT_EQ(paths[6], exe_dir + "/sqlite/schema_wave1.sql");
  // The last entry is the source-tree path only because the test build defines QOV_SOURCE_DIR as
  // non-empty.
  EXPECT_EQ(paths.back(), std::string(QOV_SOURCE_DIR) + "/sqlite/schema_wave1.sql");
}

TEST(SQLiteMigrator, ResolveTakesTheFirstExistingPathRelativeToTheWorkingDirectory) {
  qov::testing::TempDir dir;
  std::filesystem::create_directories(dir.file("work/sqlite"));
  std::filesystem::create_directories(dir.file("sqlite"));
  qov::testing::WriteFile(dir.file("work/sqlite/schema_wave1.sql"), "-- near\n");
  qov::testing::WriteFile(dir.file("sqlite/schema_wave1.sql"), "-- parent\n");
  // From work/, the first candidate desktop/sqlite is absent, "sqlite/..." points at work/sqlite
  // and "../sqlite/..." at the temp dir's sqlite.
  ScopedCwd cwd(dir.file("work"));
  auto path = NewMigrator("wave1").ResolveSchemaPath();
  ASSERT_TRUE(path.has_value());
  // The candidate comes back exactly as written, still relative, not made absolute.
  EXPECT_EQ(*path, "sqlite/schema_wave1.sql");
  std::filesystem::remove(dir.file("work/sqlite/schema_wave1.sql"));
  // After the nearer copy is removed, the second candidate fails stat and the third one wins.
  path = NewMigrator("wave1").ResolveSchemaPath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, "../sqlite/schema_wave1.sql");
  // LoadSchemaSQL resolves again on each call, so it now reads the parent copy's contents.
  EXPECT_EQ(*NewMigrator("wave1").LoadSchemaSQL(), "-- parent\n");
}

TEST(SQLiteMigrator, FallsBackToTheSourceTreeSchemaFromAnyFolder) {
  qov::testing::TempDir dir;
  ScopedCwd cwd(dir.path());
  // An empty temp dir holds none of the relative candidates, and the test expects neither
  // executable-side candidate to exist, leaving the source tree's copy.
  auto path = NewMigrator("wave1").ResolveSchemaPath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, std::string(QOV_SOURCE_DIR) + "/sqlite/schema_wave1.sql");
}

TEST(SQLiteMigrator, MissingSchemaFileFailsBootstrapWithoutRecord) {
  qov::testing::TempDir dir;
  // Explicit search paths replace the defaults entirely, so only this missing path is tried.
  Migrator migrator("wave1", std::vector<std::string>{dir.file("nope/schema_wave1.sql")});
  auto path = migrator.ResolveSchemaPath();
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message, "file does not exist");
  Database db = openIn(dir);
  auto r = migrator.Bootstrap(db);
  ASSERT_FALSE(r.has_value());
  // Bootstrap passes the resolve error up unchanged, and schema_migrations already exists, so
  // IsApplied can still answer false.
  EXPECT_EQ(r.error().message, "file does not exist");
  auto applied = migrator.IsApplied(db);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_FALSE(*applied);
}

TEST(SQLiteMigrator, BlankSchemaSucceedsWithoutRecordAndTheNextStartRunsAgain) {
  qov::testing::TempDir dir;
  std::filesystem::create_directories(dir.file("sqlite"));
  // Only whitespace characters, which isBlank treats as an empty schema.
  qov::testing::WriteFile(dir.file("sqlite/schema_wave1.sql"), " \n\t\n");
  ScopedCwd cwd(dir.path());
  Database db = openIn(dir);
  auto r = NewMigrator("wave1").Bootstrap(db);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_FALSE(*NewMigrator("wave1").IsApplied(db));
  EXPECT_EQ(*countRows(db, "SELECT COUNT(1) FROM schema_migrations"), 0);

  // Same version, now with real SQL: no record was written before, so this Bootstrap runs the file
  // and records it.
  qov::testing::WriteFile(dir.file("sqlite/schema_wave1.sql"), "CREATE TABLE later (x INTEGER);");
  r = NewMigrator("wave1").Bootstrap(db);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(*NewMigrator("wave1").IsApplied(db));
  // The table "later" exists, which shows the second file really ran.
  EXPECT_EQ(*countRows(db, "SELECT COUNT(1) FROM later"), 0);
}

TEST(SQLiteMigrator, AppliesOnceAndRecordsTheVersionWithAnRFC3339Time) {
  qov::testing::TempDir dir;
  const std::string schema = dir.file("schema_wave1.sql");
  qov::testing::WriteFile(schema, "CREATE TABLE a (x INTEGER);\nINSERT INTO a VALUES (1);\n");
  Migrator migrator("wave1", std::vector<std::string>{schema});
  Database db = openIn(dir);
  ASSERT_TRUE(migrator.Bootstrap(db).has_value());
  // A second run would fail (table a exists) if the schema ran again.
  auto again = migrator.Bootstrap(db);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*countRows(db, "SELECT COUNT(1) FROM a"), 1);
  // The GLOB pattern pins the shape YYYY-MM-DDTHH:MM:SSZ: whole seconds and a Z suffix for UTC.
  EXPECT_EQ(*countRows(db,
                       "SELECT COUNT(1) FROM schema_migrations WHERE version = 'wave1' AND "
                       "applied_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z'"),
            1);
  // Another version is a separate record.
  Migrator other("wave2", std::vector<std::string>{schema});
  // IsApplied matches the exact version text, so "wave2" finds nothing even though the same file
  // ran.
  EXPECT_FALSE(*other.IsApplied(db));
}

TEST(SQLiteMigrator, FailingSchemaRollsBackEverything) {
  qov::testing::TempDir dir;
  const std::string schema = dir.file("schema_wave1.sql");
  // The first statement is valid and the second is a syntax error, so the missing "good" table
  // shows the whole script is one transaction.
  qov::testing::WriteFile(schema, "CREATE TABLE good (x INTEGER);\nCREATE TABLE bad (;\n");
  Migrator migrator("wave1", std::vector<std::string>{schema});
  Database db = openIn(dir);
  auto r = migrator.Bootstrap(db);
  ASSERT_FALSE(r.has_value());
  // SQLite's own error text passes through Bootstrap unchanged.
  EXPECT_EQ(r.error().message, "near \";\": syntax error");
  EXPECT_EQ(*countRows(db, "SELECT COUNT(1) FROM sqlite_master WHERE name = 'good'"), 0);
  EXPECT_FALSE(*migrator.IsApplied(db));
}

TEST(SQLiteMigrator, UnreadableSchemaPathFails) {
  qov::testing::TempDir dir;
  // A directory exists under the name but cannot be read as a file.
  std::filesystem::create_directories(dir.file("schema_wave1.sql"));
  Migrator migrator("wave1", std::vector<std::string>{dir.file("schema_wave1.sql")});
  auto sql = migrator.LoadSchemaSQL();
  ASSERT_FALSE(sql.has_value());
  EXPECT_EQ(sql.error().message, "read " + dir.file("schema_wave1.sql") + ": is a directory");
}

TEST(SQLiteMigrator, ProjectSchemaCreatesEveryStoreTable) {
  qov::testing::TempDir dir;
  // Runs the project's real schema file from the source tree rather than a test file.
  Migrator migrator("wave1", std::vector<std::string>{std::string(QOV_SOURCE_DIR) + "/sqlite/schema_wave1.sql"});
  Database db = openIn(dir);
  auto r = migrator.Bootstrap(db);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  for (const char* table : {"sync_queue", "sync_state", "device_credentials", "items", "parties", "sell", "sell_rel",
                            "buy", "buy_rel", "pay"}) {
    EXPECT_EQ(*countRows(db, std::string("SELECT COUNT(1) FROM sqlite_master WHERE type = 'table' AND name = '") +
                                 table + "'"),
              1)
        << table;
  }
  // Column counts per entity table, plus the ordering id.
  const std::pair<const char*, int> columns[] = {{"items", 15}, {"parties", 11}, {"sell", 15}, {"buy", 15},
                                                 {"sell_rel", 14}, {"buy_rel", 14}, {"pay", 17}};
  for (const auto& [table, n] : columns) {
    EXPECT_EQ(*countRows(db, std::string("SELECT COUNT(1) FROM pragma_table_info('") + table + "')"), n) << table;
  }
}

}  // namespace
}  // namespace qov::sqlite
