/*
 * Brings an SQLite database to one schema version. It first creates the schema_migrations history
 * table, then asks IsApplied whether the version is already recorded. Only when the version is
 * absent does it find the schema file along an ordered list of candidate paths and read it whole.
 * It then runs the file's SQL and the version's history row together inside one transaction. File
 * reading uses raw POSIX calls, and errno values become lower-case message text.
 */
#include "runtime/sqlite/migrator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "runtime/common/clock.h"
#include "runtime/common/paths.h"

#ifndef QOV_SOURCE_DIR
// When the build defines no source directory this is empty, and DefaultSchemaSearchPaths adds no
// source-tree candidate.
#define QOV_SOURCE_DIR ""
#endif

namespace qov::sqlite {

namespace {

// version is UNIQUE, so a second insert of the same version fails rather than adding a duplicate
// record; applied_at holds the text from NowRFC3339UTC.
constexpr const char* kCreateHistory =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "version TEXT NOT NULL UNIQUE, "
    "applied_at TEXT NOT NULL)";

// strerror text in the lower-case form the runtime's messages use.
std::string errnoText(int err) {
  std::string text = std::strerror(err);
  // Only an ASCII capital first letter is lowered, e.g. "Is a directory" becomes "is a directory";
  // any other first byte is left as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

Result<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + errnoText(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    // Reads in 16 KiB chunks until read returns 0 at end of file; a directory opens read-only but
    // fails here with EISDIR.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is copied first because close may overwrite it.
      const int err = errno;
      ::close(fd);
      return Fail("read " + path + ": " + errnoText(err));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string executableDir() {
  std::error_code ec;
  // Relies on Linux's /proc; when the link cannot be read the error code is set and both
  // executable-side candidates are skipped.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

}  // namespace

std::vector<std::string> DefaultSchemaSearchPaths() {
  std::vector<std::string> paths;
  for (const char* dir : {"desktop/sqlite", "sqlite", "../sqlite", "../../sqlite", "../../../desktop/sqlite"}) {
    paths.push_back(JoinPath(dir, kSchemaFileName));
  }
  if (const std::string exe_dir = executableDir(); !exe_dir.empty()) {
    paths.push_back(JoinPath(exe_dir, kSchemaFileName));
    paths.push_back(JoinPath(exe_dir, "sqlite", kSchemaFileName));
  }
  if (const std::string source_dir = QOV_SOURCE_DIR; !source_dir.empty()) {
    paths.push_back(JoinPath(source_dir, "sqlite", kSchemaFileName));
  }
  return paths;
}

Migrator::Migrator(std::string version, std::optional<std::vector<std::string>> search_paths)
    : version_(std::move(version)),
      search_paths_(search_paths ? std::move(*search_paths) : DefaultSchemaSearchPaths()) {}

Migrator NewMigrator(std::string version) { return Migrator(std::move(version)); }

Result<std::string> Migrator::ResolveSchemaPath() const {
  for (const auto& path : search_paths_) {
    struct stat st {};
    // Only existence is tested, so a directory under the name is chosen here and fails later in
    // readWholeFile.
    if (::stat(path.c_str(), &st) == 0) return path;
  }
  return Fail("file does not exist");
}

Result<std::string> Migrator::LoadSchemaSQL() const {
  auto path = ResolveSchemaPath();
  if (!path) return Fail(path.error());
  return readWholeFile(*path);
}

Result<bool> Migrator::IsApplied(Database& db) const {
  return db.With([&](Connection& conn) -> Result<bool> {
    int64_t count = 0;
    const Value args[] = {version_};
    auto r = conn.Query("SELECT COUNT(1) FROM schema_migrations WHERE version = ?", args, [&](const Row& row) {
      count = row.Int(0);
      return Result<void>{};
    });
    if (!r) return Fail(r.error());
    return count > 0;
  });
}

Result<void> Migrator::Bootstrap(Database& db) const {
  // The history table must exist before IsApplied queries it, or the check would fail on a fresh
  // database.
  if (auto created = db.With([](Connection& conn) { return conn.Exec(kCreateHistory); }); !created) return created;
  auto applied = IsApplied(db);
  if (!applied) return Fail(applied.error());
  // A recorded version ends here without touching the schema file, so a second Bootstrap is a
  // no-op.
  if (*applied) return {};
  auto schema = LoadSchemaSQL();
  if (!schema) return Fail(schema.error());
  // A whitespace-only file succeeds with no record, so the next Bootstrap reads the file again.
  if (isBlank(*schema)) return {};
  return db.With([&](Connection& conn) {
    return conn.Transaction([&]() -> Result<void> {
      // A failing statement returns before the insert, and the transaction then undoes whatever
      // earlier statements created.
      if (auto run = conn.ExecScript(*schema); !run) return run;
      const Value args[] = {version_, NowRFC3339UTC()};
      return conn.Exec("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)", args);
    });
  });
}

}  // namespace qov::sqlite
