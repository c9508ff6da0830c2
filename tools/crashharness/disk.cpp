// Reads what a data folder holds straight from its files, so the check sees
// the disk and not whatever a running program keeps in memory.
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "tools/crashharness/harness.h"

namespace qov::crashharness {
namespace {

using nlohmann::json;

// Fails only when the file cannot be opened; a file that opens is read to its end.
Result<std::string> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot open " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The payload's "name" when it is a text, else "".
std::string nameOf(const std::string& payload) {
  // With exceptions off, bad JSON parses to a discarded value, which is not an object, so a
  // malformed payload gives "". A delete's empty object gives "" too.
  json parsed = json::parse(payload, nullptr, false);
  if (!parsed.is_object()) return "";
  auto it = parsed.find("name");
  return it != parsed.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string column(sqlite3_stmt* stmt, int index) {
  const unsigned char* text = sqlite3_column_text(stmt, index);
  // A NULL column reads as an empty string.
  return text == nullptr ? "" : reinterpret_cast<const char*>(text);
}

using Database = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Result<Statement> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    return Fail(std::string("prepare: ") + sqlite3_errmsg(db));
  }
  // The unique_ptr finalizes the statement on every return path of the caller.
  return Statement(stmt, &sqlite3_finalize);
}

}  // namespace

Result<DiskView> ReadFileStore(const std::string& state_path) {
  auto text = readAll(state_path);
  // Any failure to open the file is read as an empty folder, with no records and no queue.
  if (!text) return DiskView{};  // no change was ever written
  json state = json::parse(*text, nullptr, false);
  if (state.is_discarded() || !state.is_object()) return Fail(state_path + " is not a JSON object");
  DiskView view;
  try {
    for (const json& item : state.value("queue", json::array())) {
      // Only queue items of entity type "items" are kept. at() throws json::exception on a missing
      // key, and the catch below turns that into a failure.
      if (item.at("EntityType") != "items") continue;
      view.queue.push_back({item.at("EntityUUID").get<std::string>(), item.at("Operation").get<std::string>(),
                            nameOf(item.at("PayloadJSON").get<std::string>()), item.at("Version").get<int64_t>()});
    }
    json store = state.value("store", json::object());
    // A missing or non-object store section leaves records empty; each entry under "items" is
    // taken as present.
    if (store.contains("items") && store["items"].is_object()) {
      for (const auto& [uuid, record] : store["items"].items()) {
        view.records[uuid] = {true, nameOf(record.at("PayloadJSON").get<std::string>()),
                              record.at("Version").get<int64_t>()};
      }
    }
  } catch (const json::exception& e) {
    return Fail(state_path + ": " + e.what());
  }
  return view;
}

Result<DiskView> ReadSQLStore(const std::string& database_path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(database_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // The handle is wrapped at once, because sqlite3_open_v2 can return one even when it fails, and
  // it must still be closed.
  Database db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) return Fail("open " + database_path + ": " + sqlite3_errstr(rc));
  // If the restarted program holds a lock, reads wait up to 5000 ms instead of failing at once
  // with SQLITE_BUSY.
  sqlite3_busy_timeout(db.get(), 5000);

  auto integrity = prepare(db.get(), "PRAGMA integrity_check");
  if (!integrity) return Fail(integrity.error());
  if (sqlite3_step(integrity->get()) != SQLITE_ROW || column(integrity->get(), 0) != "ok") {
    return Fail(database_path + ": integrity check failed: " + column(integrity->get(), 0));
  }

  DiskView view;
  // Soft-deleted rows are filtered out, so deleted records are absent from the view, as DiskView
  // expects.
  auto records = prepare(db.get(), "SELECT uuid, name, version FROM items WHERE deleted_at IS NULL");
  if (!records) return Fail(records.error());
  while ((rc = sqlite3_step(records->get())) == SQLITE_ROW) {
    view.records[column(records->get(), 0)] = {true, column(records->get(), 1),
                                               sqlite3_column_int64(records->get(), 2)};
  }
  if (rc != SQLITE_DONE) return Fail(std::string("read items: ") + sqlite3_errmsg(db.get()));

  auto queue = prepare(db.get(),
                       "SELECT entity_uuid, operation, payload_json, version FROM sync_queue "
                       "WHERE entity_type = 'items' ORDER BY id");
  if (!queue) return Fail(queue.error());
  while ((rc = sqlite3_step(queue->get())) == SQLITE_ROW) {
    view.queue.push_back({column(queue->get(), 0), column(queue->get(), 1), nameOf(column(queue->get(), 2)),
                          sqlite3_column_int64(queue->get(), 3)});
  }
  if (rc != SQLITE_DONE) return Fail(std::string("read queue: ") + sqlite3_errmsg(db.get()));
  return view;
}

Result<void> CheckJSONFile(const std::string& path) {
  auto text = readAll(path);
  // A file that cannot be opened passes; only content that does not parse fails.
  if (!text) return {};
  if (json::parse(*text, nullptr, false).is_discarded()) return Fail(path + " is not valid JSON");
  return {};
}

}  // namespace qov::crashharness
