/*
 * Wraps the SQLite C API behind a shared handle. A Database holds one lazily opened Connection
 * under a mutex; each Connection caches prepared statements by SQL text, binds Value arguments,
 * steps rows into a callback and resets the statement on every exit. Transaction and CopyFrom
 * build on these calls, and connectLocked creates a new file owner-only before opening it in WAL
 * mode with a busy timeout. QuoteGo renders names in error messages as Go's %q does, using a local
 * UTF-8 decoder that reports invalid sequences with length 0.
 */
#include "runtime/sqlite/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <unordered_map>
#include <utility>

namespace qov::sqlite {

namespace {

// How long a statement waits for another process's lock before it fails.
constexpr int kBusyTimeoutMs = 10000;
// Prepared statements kept per connection.
constexpr size_t kStatementCacheSize = 128;

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length,
// or length 0 for an invalid sequence.
std::pair<char32_t, size_t> decodeUTF8(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // cont yields the six payload bits of the k-th continuation byte, or -1 when that byte lies past
  // the end or is not of the form 10xxxxxx.
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) return {b0, 1};
  // Lead bytes 0xC0 and 0xC1 are excluded because they could only give overlong forms below 0x80;
  // e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 with length 2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    const int c1 = cont(1);
    if (c1 < 0) return {0, 0};
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 < 0 || c2 < 0) return {0, 0};
    const char32_t r = ((b0 & 0x0F) << 12) | (c1 << 6) | c2;
    // Overlong three-byte forms below 0x800 and UTF-16 surrogate halves are rejected.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return {0, 0};
    return {r, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 < 0 || c2 < 0 || c3 < 0) return {0, 0};
    const char32_t r = ((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
    // Four-byte forms must land in 0x10000..0x10FFFF; an F4 lead with a high second byte would go
    // beyond it.
    if (r < 0x10000 || r > 0x10FFFF) return {0, 0};
    return {r, 4};
  }
  return {0, 0};
}

// Non-ASCII code points that Go's %q escapes: controls, format characters,
// separators other than the ASCII blank, and private use. Unassigned code
// points are not tracked (they are printed as they are).
bool isUnprintable(char32_t r) {
  return (r >= 0x80 && r <= 0xA0) || r == 0xAD || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) ||
         (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x2064) || r == 0x3000 || r == 0xFEFF ||
         (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000;
}

void appendHex(std::string& out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string QuoteGo(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    auto [r, len] = decodeUTF8(text, i);
    // An invalid byte is printed as \xNN and decoding resumes at the very next byte, so a
    // truncated sequence gives one escape per byte.
    if (len == 0) {
      appendHex(out, "\\x%02x", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // ASCII controls without a named escape, and DEL, become \xNN; e.g. NUL gives \x00.
        if (r < 0x20 || r == 0x7F) {
          appendHex(out, "\\x%02x", static_cast<unsigned>(r));
        } else if (r >= 0x80 && isUnprintable(r)) {
          appendHex(out, r < 0x10000 ? "\\u%04x" : "\\U%08x", static_cast<unsigned>(r));
        } else {
          // Printable text is copied as its original bytes, not re-encoded.
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

// ---- Row ----

int Row::ColumnCount() const { return sqlite3_column_count(stmt_); }

bool Row::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string Row::Text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  // The length is read after the text conversion so that both describe the same form, and embedded
  // NUL bytes are kept.
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view Row::View(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

int64_t Row::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

// ---- Connection ----

struct Connection::Cache {
  std::unordered_map<std::string, sqlite3_stmt*> statements;
};

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

// Cached statements are finalized first; sqlite3_close_v2 would otherwise put off the real close
// until they are.
Connection::~Connection() {
  for (auto& [sql, stmt] : cache_->statements) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Error Connection::lastError() const { return Error(sqlite3_errmsg(db_)); }

// One step with -1 copies every page at once; finish always runs to free the backup object, and a
// failed step is reported ahead of finish's result.
Result<void> Connection::CopyFrom(Connection& source) {
  sqlite3_backup* backup = sqlite3_backup_init(db_, "main", source.db_, "main");
  if (!backup) return Fail(lastError());
  const int step = sqlite3_backup_step(backup, -1);
  const int finish = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) return Fail(Error(sqlite3_errstr(step)));
  if (finish != SQLITE_OK) return Fail(lastError());
  return {};
}

// Returns the cached statement for an identical SQL text, otherwise prepares a persistent one and
// caches it.
Result<sqlite3_stmt*> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_->statements.find(key); it != cache_->statements.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  // A size that includes the terminator lets SQLite use the NUL-terminated copy in key without
  // scanning for its end.
  const int rc = sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size() + 1), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Fail(lastError());
  }
  // Text holding only white space or comments prepares without error to a null statement, which is
  // reported here.
  if (stmt == nullptr) return Fail("empty statement");
  // A full cache is emptied at once rather than evicting one entry; this relies on no cached
  // statement being mid-step, which the on_row precondition of Query ensures.
  if (cache_->statements.size() >= kStatementCacheSize) {
    for (auto& [text, old] : cache_->statements) sqlite3_finalize(old);
    cache_->statements.clear();
  }
  cache_->statements.emplace(std::move(key), stmt);
  return stmt;
}

// Resetting and clearing bindings leave the statement ready in the cache for the next call; each
// exit of Query passes through here.
void Connection::release(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

Result<void> Connection::Query(std::string_view sql, std::span<const Value> args, const RowFn& on_row) {
  auto prepared = prepare(sql);
  if (!prepared) return Fail(prepared.error());
  sqlite3_stmt* stmt = *prepared;
  // The argument count must equal the placeholder count; e.g. two placeholders with three values
  // fails before anything is bound.
  if (static_cast<size_t>(sqlite3_bind_parameter_count(stmt)) != args.size()) {
    return Fail("sql: expected " + std::to_string(sqlite3_bind_parameter_count(stmt)) + " arguments, got " +
                std::to_string(args.size()));
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(args[i])) {
      rc = sqlite3_bind_null(stmt, index);
    } else if (const auto* n = std::get_if<int64_t>(&args[i])) {
      rc = sqlite3_bind_int64(stmt, index, *n);
    } else if (const auto* d = std::get_if<double>(&args[i])) {
      rc = sqlite3_bind_double(stmt, index, *d);
    } else {
      const auto& s = std::get<std::string>(args[i]);
      // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on args
      // staying alive while stepping.
      rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) {
      Error err = lastError();
      release(stmt);
      return Fail(std::move(err));
    }
  }
  // One Row wraps the statement for all rows; what it reads changes with each step.
  Row row(stmt);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      Error err = lastError();
      release(stmt);
      return Fail(std::move(err));
    }
    if (on_row) {
      // The callback's error stops stepping and is returned as it is, after the statement is
      // reset.
      if (auto r = on_row(row); !r) {
        release(stmt);
        return r;
      }
    }
  }
  release(stmt);
  return {};
}

// With no callback, rows are stepped through and discarded.
Result<void> Connection::Exec(std::string_view sql, std::span<const Value> args) { return Query(sql, args, nullptr); }

Result<void> Connection::ExecScript(const std::string& sql) {
  char* message = nullptr;
  // sqlite3_exec runs every semicolon-separated statement in turn; its allocated message is
  // preferred when present and is then freed.
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    Error err(message != nullptr ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return Fail(std::move(err));
  }
  return {};
}

Result<void> Connection::Transaction(const std::function<Result<void>()>& fn) {
  if (auto begin = Exec("BEGIN IMMEDIATE"); !begin) return begin;
  if (auto r = fn(); !r) {
    // The rollback's own failure is secondary: the caller needs the cause.
    if (sqlite3_get_autocommit(db_) == 0) (void)ExecScript("ROLLBACK");
    return r;
  }
  // A failed COMMIT can leave the transaction open, so it is rolled back here as well.
  if (auto commit = Exec("COMMIT"); !commit) {
    if (sqlite3_get_autocommit(db_) == 0) (void)ExecScript("ROLLBACK");
    return commit;
  }
  return {};
}

// ---- Database ----

const std::string& Database::DataSource() const {
  // A static empty string keeps the returned reference valid for a handle that was never opened.
  static const std::string kNone;
  return shared_ ? shared_->data_source : kNone;
}

Result<Connection*> Database::Shared::connectLocked() {
  // Later calls reuse the open connection; a failed open leaves conn null, so the next With tries
  // again.
  if (conn) return conn.get();
  // The database holds the device token, which has to stay readable to be
  // sent to the sync server: a new file is made owner-only, and SQLite gives
  // its -wal and -shm files the same mode. An existing file keeps its mode.
  if (!data_source.empty() && data_source != ":memory:" && !data_source.starts_with("file:")) {
    // O_EXCL creates the file only when it is absent, so an existing file keeps its mode;
    // in-memory and file: URI sources name no plain path and are skipped, and SQLite fills the
    // empty file on open.
    const int fd = ::open(data_source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's own per-connection locking because Shared::mu already serialises each
  // use; URI allows file: names.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(data_source.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 usually returns a handle carrying the message even on failure, and that
    // handle still has to be closed; a null handle means allocation failed.
    Error err(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
    return Fail(std::move(err));
  }
  std::unique_ptr<Connection> opened(new Connection(db));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // WAL lets readers in other processes work beside the one writer; an
  // in-memory database answers "memory" and stays as it is.
  if (auto wal = opened->ExecScript("PRAGMA journal_mode=WAL"); !wal) return Fail(wal.error());
  // conn is set only after WAL mode succeeded; on failure `opened` closes the handle and the next
  // With retries from the start.
  conn = std::move(opened);
  return conn.get();
}

Result<Database> OpenDatabase(std::string_view driver, std::string_view data_source) {
  // An empty name means sqlite; names are compared exactly, so "SQLite" or "sqlite3" fail.
  if (driver.empty()) driver = "sqlite";
  if (driver != "sqlite") {
    return Fail("sqlite driver " + QuoteGo(driver) +
                " is not linked; set QOV_SQLITE_DRIVER to \"sqlite\" (the only driver in this build) "
                "or set QOV_REPOSITORY_MODE to \"memory\"");
  }
  // Only the data source is stored here; the file is first opened by With.
  Database db;
  db.shared_ = std::make_shared<Database::Shared>();
  db.shared_->data_source = std::string(data_source);
  return db;
}

}  // namespace qov::sqlite
