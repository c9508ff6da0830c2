// Backups of the SQL store: export with SQLite's online backup into a private
// temporary file, and restore by checking a copy in such a file before it is
// copied over the open database.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "runtime/common/durable_file.h"
#include "runtime/repository/sql_store.h"
#include "runtime/sqlite/migrator.h"

namespace qov::repository {
namespace {

using sqlite::Connection;
using sqlite::Database;
using sqlite::Row;
using sqlite::Value;

constexpr const char* kSchemaVersion = "wave1";

// A private file beside the database that holds one copy while it is made or
// checked; removed with its journal files when the holder goes. Declare the
// holder before the Database that opens it, so the connection closes first.
class TempDatabaseFile {
 public:
  static Result<TempDatabaseFile> Create(const std::string& database_path) {
    std::string pattern = database_path + ".backup-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) return Fail(SystemError("mkstemp", pattern, errno));
    ::close(fd);
    return TempDatabaseFile(std::move(pattern));
  }
  TempDatabaseFile(TempDatabaseFile&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}
  TempDatabaseFile& operator=(TempDatabaseFile&&) = delete;
  ~TempDatabaseFile() {
    if (path_.empty()) return;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path_ + suffix).c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  explicit TempDatabaseFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Opens a copy and refuses it unless SQLite finds it whole and it holds this
// program's schema (a database of another program has no such record).
Result<Database> openCheckedCopy(const std::string& path) {
  auto db = sqlite::OpenDatabase("sqlite", path);
  if (!db) return Fail(db.error());
  auto integrity = db->With([](Connection& conn) -> Result<void> {
    std::string verdict;
    auto r = conn.Query("PRAGMA integrity_check", {}, [&](const Row& row) {
      if (!verdict.empty()) verdict += "; ";
      verdict += row.Text(0);
      return Result<void>{};
    });
    if (!r) return r;
    if (verdict != "ok") return Fail("database integrity check failed: " + verdict);
    return {};
  });
  if (!integrity) return Fail(integrity.error());
  auto applied = sqlite::Migrator(kSchemaVersion).IsApplied(*db);
  if (!applied) return Fail(applied.error());
  if (!*applied) return Fail("database does not hold the program's schema");
  return std::move(*db);
}

Result<void> writeCopy(const std::string& path, std::string_view data) { return ReplaceFile(path, data); }

}  // namespace

Result<std::string> SQLRepository::ExportBackup() {
  auto temp = TempDatabaseFile::Create(path_);
  if (!temp) return Fail(temp.error());
  {
    auto copy = sqlite::OpenDatabase("sqlite", temp->Path());
    if (!copy) return Fail(copy.error());
    auto copied = copy->With([&](Connection& into) {
      return db_.With([&](Connection& from) { return into.CopyFrom(from); });
    });
    if (!copied) return Fail(copied.error());
  }  // the copy's connection closes here and folds its journal into the file
  auto bytes = ReadFileIfExists(temp->Path());
  if (!bytes) return Fail(bytes.error());
  if (!*bytes) return Fail("backup copy " + temp->Path() + " disappeared");
  return std::move(**bytes);
}

Result<void> SQLRepository::CheckBackup(std::string_view data) {
  auto temp = TempDatabaseFile::Create(path_);
  if (!temp) return Fail(temp.error());
  if (auto written = writeCopy(temp->Path(), data); !written) return written;
  auto copy = openCheckedCopy(temp->Path());
  if (!copy) return Fail(copy.error());
  return {};
}

Result<void> SQLRepository::RestoreBackup(std::string_view data) {
  auto temp = TempDatabaseFile::Create(path_);
  if (!temp) return Fail(temp.error());
  if (auto written = writeCopy(temp->Path(), data); !written) return written;
  auto copy = openCheckedCopy(temp->Path());
  if (!copy) return Fail(copy.error());
  // The token the server issued last is the one it accepts; an older one
  // from the backup would lock the device out of sync.
  auto token = LoadDeviceToken();
  if (!token) return Fail(token.error());
  auto kept = copy->With([&](Connection& conn) -> Result<void> {
    if (auto cleared = conn.Exec("DELETE FROM device_credentials"); !cleared) return cleared;
    if (token->empty()) return {};
    const Value args[] = {*token};
    return conn.Exec(
        "INSERT INTO device_credentials (id, device_token, updated_at) VALUES (1, ?, datetime('now'))", args);
  });
  if (!kept) return Fail(kept.error());
  return db_.With([&](Connection& into) { return copy->With([&](Connection& from) { return into.CopyFrom(from); }); });
}

}  // namespace qov::repository
