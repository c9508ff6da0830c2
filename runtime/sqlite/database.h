#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/common/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qov::sqlite {

// A value bound to a "?" placeholder. Text is bound as UTF-8 text, never as
// a blob, so column affinity decides how it is stored.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

// One result row, valid only inside the row callback of Connection::Query.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int ColumnCount() const;
  bool IsNull(int column) const;
  // The column as SQLite's text form; NULL reads as empty text.
  std::string Text(int column) const;
  // The same text without a copy; valid until the row steps on.
  std::string_view View(int column) const;
  // The column as an integer; NULL reads as 0.
  int64_t Int(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

using RowFn = std::function<Result<void>(const Row&)>;

// The one SQLite connection behind a Database. Only reachable through
// Database::With, which holds the connection's lock for the whole call, so a
// Connection is never used by two threads at once.
//
// Errors carry SQLite's own message ("no such table: items") unchanged.
class Connection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one statement with bound arguments, discarding any rows.
  [[nodiscard]] Result<void> Exec(std::string_view sql, std::span<const Value> args = {});
  // Runs one query; on_row is called once per row and its error stops the
  // query and is returned. REQUIRES: on_row runs no statement on this
  // connection (prepared statements are shared through the cache).
  [[nodiscard]] Result<void> Query(std::string_view sql, std::span<const Value> args, const RowFn& on_row);
  // Runs a whole batch of statements without arguments (a schema file).
  [[nodiscard]] Result<void> ExecScript(const std::string& sql);

  // Runs fn inside BEGIN IMMEDIATE ... COMMIT. Any error of fn rolls the
  // transaction back and is returned; otherwise the commit's result is.
  // Immediate so that the write lock is taken up front and a concurrent
  // writer in another process waits in the busy handler instead of failing.
  [[nodiscard]] Result<void> Transaction(const std::function<Result<void>()>& fn);

  // Replaces this connection's "main" database with a copy of source's, page
  // by page with SQLite's online backup, as one write transaction: a failure
  // leaves this database as it was. REQUIRES: the caller holds both
  // connections' locks (each through its Database::With).
  [[nodiscard]] Result<void> CopyFrom(Connection& source);

 private:
  friend class Database;
  explicit Connection(sqlite3* db);

  [[nodiscard]] Result<sqlite3_stmt*> prepare(std::string_view sql);
  void release(sqlite3_stmt* stmt);
  Error lastError() const;

  sqlite3* db_;
  // Prepared statements by SQL text, reused across calls; bounded so that
  // in-lists of varying length do not grow it without end.
  struct Cache;
  std::unique_ptr<Cache> cache_;
};

// A shared handle to one SQLite database. Copies share the same connection
// and lock; the connection is opened on first use and closed with the last
// copy. Safe to use from any number of threads: calls are serialised on the
// connection's lock, and the connection runs in WAL mode with a busy timeout
// so that other processes on the same file wait rather than fail. A database
// file that does not exist yet is created readable by its owner only.
class Database {
 public:
  Database() = default;

  // False for a default-constructed handle that OpenDatabase never filled.
  bool IsOpen() const { return shared_ != nullptr; }
  const std::string& DataSource() const;

  // Runs fn(Connection&) while holding the connection's lock. fn returns a
  // Result; a failure to open the connection is returned instead of calling fn.
  template <class F>
  auto With(F&& fn) -> decltype(fn(std::declval<Connection&>())) {
    if (!shared_) return Fail("database is not open");
    std::lock_guard lock(shared_->mu);
    auto conn = shared_->connectLocked();
    if (!conn) return Fail(conn.error());
    return fn(**conn);
  }

 private:
  friend Result<Database> OpenDatabase(std::string_view driver, std::string_view data_source);

  struct Shared {
    std::string data_source;
    std::mutex mu;                     // guards conn
    std::unique_ptr<Connection> conn;  // null until first use
    Result<Connection*> connectLocked();
  };
  std::shared_ptr<Shared> shared_;
};

// The driver names this build can open: "sqlite" (and "" meaning "sqlite").
// Any other name fails with
//   sqlite driver "<name>" is not linked; ...advice...
// where <name> is quoted with Go's %q rules. No file is touched until the
// first statement runs.
[[nodiscard]] Result<Database> OpenDatabase(std::string_view driver, std::string_view data_source);

// Double-quoted form of text with backslash escapes, as Go's %q writes it.
std::string QuoteGo(std::string_view text);

}  // namespace qov::sqlite
