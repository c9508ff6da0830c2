// The dashboard answer (JSON text) of App at scale, beside its floors:
//  - "sql" store, N items + N parties + N/10 documents (with two lines per
//    invoice), written straight into the database. Floor: the same rows read
//    from SQLite by the same queries, every column into a string, appended
//    to one buffer.
//  - default file store with N records. Floor: a plain copy of as many bytes
//    as the answer holds.
// Each iteration encodes afresh (a change, NotifyConnectivityRestored, comes
// first, as the next reload after any change would); the file store keeps
// each list's text and patches it when a record changes, so it is also
// measured after an invoice save and after an item save, beside a plain copy
// made after the same change (BM_FileFloorCopyAfterSave). The kept answer is measured
// too. Counters: answer size, resident memory before answering and
// its peak while answering (VmHWM after resetting it), all in MB.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/app/app.h"
#include "runtime/app/record_json.h"
#include "runtime/common/json_writer.h"
#include "runtime/repository/snapshot_list.h"
#include "runtime/repository/sync_state.h"
#include "runtime/sqlite/database.h"
#include "runtime/sqlite/migrator.h"
#include "testsupport/testsupport.h"

namespace {

using qov::testing::TempDir;

double procStatusMB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return 0;
}

void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::unique_ptr<qov::app::App> newApp(const std::string& mode, const std::string& db) {
  qov::config::Config cfg;
  cfg.RepositoryMode = mode;
  cfg.SQLiteDatabase = db;
  cfg.SQLiteDriver = "sqlite";
  cfg.APIBaseURL = "http://127.0.0.1:1/qov/api/v1";
  cfg.AdminPassword = "bench-admin";
  qov::app::AppOptions options;
  options.BcryptCost = 4;
  auto made = qov::app::New(cfg, options);
  if (!made) throw std::runtime_error(made.error().message);
  return std::move(*made);
}

// ---- "sql" store ----

constexpr const char* kStamp = "2025-03-01T10:00:00Z";

qov::Result<void> fillSQL(qov::sqlite::Connection& conn, int64_t n) {
  auto exec = [&](const std::string& sql, std::initializer_list<qov::sqlite::Value> args) {
    std::vector<qov::sqlite::Value> values(args);
    return conn.Exec(sql, values);
  };
  return conn.Transaction([&]() -> qov::Result<void> {
    for (int64_t i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      if (auto r = exec("INSERT INTO items (uuid, name, price, cat_id, code, description, company, created_at, "
                        "updated_at, version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                        {"item-" + k, "کالای شماره " + k, int64_t{125000 + i}, std::string("3"), "P-" + k,
                         std::string("شرح کالا"), std::string("شرکت"), std::string(kStamp), std::string(kStamp)});
          !r)
        return r;
      if (auto r = exec("INSERT INTO parties (uuid, type, name, user_id, is_active, created_at, updated_at, version) "
                        "VALUES (?, 'customer', ?, ?, 1, ?, ?, 1)",
                        {"party-" + k, "مشتری " + k, i, std::string(kStamp), std::string(kStamp)});
          !r)
        return r;
    }
    for (int64_t i = 0; i < n / 10; ++i) {
      const std::string k = std::to_string(i);
      const char* table = i % 5 < 3 ? "sell" : (i % 5 == 3 ? "buy" : "pay");
      if (std::string(table) == "pay") {
        if (auto r = exec("INSERT INTO pay (uuid, oid, price, code, status, paid_at, method, created_at, updated_at, "
                          "version) VALUES (?, ?, '250000', ?, 'paid', ?, 'cash', ?, ?, 1)",
                          {"pay-" + k, "party-" + k, "R-" + k, std::string(kStamp), std::string(kStamp),
                           std::string(kStamp)});
            !r)
          return r;
        continue;
      }
      const std::string doc = std::string(table) + "-" + k;
      if (auto r = exec(std::string("INSERT INTO ") + table +
                            " (uuid, pid, description, number, total, tax, r_id, created_at, updated_at, version) "
                            "VALUES (?, ?, 'فاکتور', ?, '500000', '0', '{\"sides\":[]}', ?, ?, 1)",
                        {doc, "party-" + k, "F-" + k, std::string(kStamp), std::string(kStamp)});
          !r)
        return r;
      const std::string lines = table == std::string("sell") ? "sell_rel" : "buy_rel";
      const std::string amount = lines == "sell_rel" ? "forward" : "unit_cost";
      for (int j = 0; j < 2; ++j) {
        if (auto r = exec("INSERT INTO " + lines + " (uuid, " + amount +
                              ", description, transfer, u_id, s_id, p_id, created_at, updated_at, version) "
                              "VALUES (?, '250000', 'ردیف', '1', 'عدد', ?, ?, ?, ?, 1)",
                          {doc + "-line-" + std::to_string(j), doc, "item-" + k, std::string(kStamp),
                           std::string(kStamp)});
            !r)
          return r;
      }
    }
    return {};
  });
}

struct SQLFixture {
  TempDir dir;
  std::string path = dir.file("bench.sqlite");
  qov::sqlite::Database db;
  std::unique_ptr<qov::app::App> app;

  explicit SQLFixture(int64_t n) {
    auto opened = qov::sqlite::OpenDatabase("sqlite", path);
    if (!opened) throw std::runtime_error(opened.error().message);
    db = *opened;
    if (auto m = qov::sqlite::NewMigrator("wave1").Bootstrap(db); !m) throw std::runtime_error(m.error().message);
    if (auto f = db.With([&](qov::sqlite::Connection& c) { return fillSQL(c, n); }); !f)
      throw std::runtime_error(f.error().message);
    app = newApp("sql", path);
  }
};

SQLFixture& sqlFixture(int64_t n) {
  static std::map<int64_t, std::unique_ptr<SQLFixture>> fixtures;
  auto& slot = fixtures[n];
  if (!slot) slot = std::make_unique<SQLFixture>(n);
  return *slot;
}

// The same rows as the snapshot's queries, with the same order; the columns
// are read as text and appended to one buffer.
const char* const kFloorQueries[] = {
    "SELECT COUNT(1) FROM items WHERE deleted_at IS NULL",
    "SELECT COUNT(1) FROM parties WHERE deleted_at IS NULL",
    "SELECT COUNT(1) FROM sell WHERE deleted_at IS NULL",
    "SELECT COUNT(1) FROM buy WHERE deleted_at IS NULL",
    "SELECT COUNT(1) FROM pay WHERE deleted_at IS NULL",
    "SELECT uuid, COALESCE(name, uuid), COALESCE(code, ''), COALESCE(updated_at, created_at, ''), "
    "COALESCE(CAST(price AS TEXT), '0'), COALESCE(cat_id, ''), COALESCE(description, ''), COALESCE(company, ''), "
    "COALESCE(CAST(retail_purchase_enabled AS TEXT), '1'), COALESCE(CAST(wholesale_purchase_enabled AS TEXT), '1') "
    "FROM items WHERE deleted_at IS NULL ORDER BY COALESCE(updated_at, created_at, '') DESC, id DESC",
    "SELECT uuid, COALESCE(name, uuid), COALESCE(type, ''), COALESCE(updated_at, created_at, ''), "
    "COALESCE(CAST(user_id AS TEXT), ''), COALESCE(CAST(is_active AS TEXT), '1') "
    "FROM parties WHERE deleted_at IS NULL ORDER BY COALESCE(updated_at, created_at, '') DESC, id DESC",
    "SELECT * FROM (SELECT 'sell', uuid, number, description, COALESCE(updated_at, created_at, '') AS u, id, pid, "
    "total, tax, tprice, des, r_id FROM sell WHERE deleted_at IS NULL UNION ALL "
    "SELECT 'buy', uuid, number, description, COALESCE(updated_at, created_at, '') AS u, id, pid, total, tax, "
    "tprice, des, r_id FROM buy WHERE deleted_at IS NULL UNION ALL "
    "SELECT 'pay', uuid, code, status, COALESCE(updated_at, created_at, '') AS u, id, oid, price, method, "
    "gateway_ref, paid_at, status FROM pay WHERE deleted_at IS NULL) ORDER BY u DESC, id DESC",
    "SELECT * FROM (SELECT 'sell_rel', uuid, s_id, p_id, description, transfer, u_id, forward, "
    "COALESCE(updated_at, created_at, '') AS u, id FROM sell_rel WHERE deleted_at IS NULL UNION ALL "
    "SELECT 'buy_rel', uuid, s_id, p_id, description, transfer, u_id, unit_cost, "
    "COALESCE(updated_at, created_at, '') AS u, id FROM buy_rel WHERE deleted_at IS NULL) ORDER BY u DESC, id DESC",
};

std::string sqlFloor(qov::sqlite::Database& db) {
  std::string out;
  auto r = db.With([&](qov::sqlite::Connection& conn) -> qov::Result<void> {
    for (const char* sql : kFloorQueries) {
      auto q = conn.Query(sql, {}, [&](const qov::sqlite::Row& row) {
        for (int c = 0; c < row.ColumnCount(); ++c) out += row.Text(c);
        return qov::Result<void>{};
      });
      if (!q) return q;
    }
    return {};
  });
  if (!r) throw std::runtime_error(r.error().message);
  return out;
}

void memoryCounters(benchmark::State& state, qov::app::App& app) {
  (void)app.NotifyConnectivityRestored();
  qov::app::Answer warm = app.DashboardAnswer();  // the kept text is part of the steady state
  (void)app.NotifyConnectivityRestored();
  const double before = procStatusMB("VmRSS:");
  resetPeakRSS();
  qov::app::Answer answer = app.DashboardAnswer();
  state.counters["answer_MB"] = static_cast<double>(answer->Body.size()) / (1024.0 * 1024.0);
  state.counters["rss_before_MB"] = before;
  state.counters["rss_peak_MB"] = procStatusMB("VmHWM:");
}

void BM_SQLDashboardAnswer(benchmark::State& state) {
  SQLFixture& f = sqlFixture(state.range(0));
  memoryCounters(state, *f.app);
  for (auto _ : state) {
    (void)f.app->NotifyConnectivityRestored();
    benchmark::DoNotOptimize(f.app->DashboardAnswer()->Body.data());
  }
}

void BM_SQLFloor(benchmark::State& state) {
  SQLFixture& f = sqlFixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(sqlFloor(f.db).data());
}

void BM_SQLKeptAnswer(benchmark::State& state) {
  SQLFixture& f = sqlFixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(f.app->DashboardAnswer()->Body.data());
}

// The encoding before this writer: the record, then its tree, then the text.
void BM_SQLDashboardThroughTheTree(benchmark::State& state) {
  SQLFixture& f = sqlFixture(state.range(0));
  for (auto _ : state) {
    auto record = f.app->GetAccountingDashboardSnapshot();
    benchmark::DoNotOptimize(qov::app::DumpJSON(nlohmann::ordered_json(record)).data());
  }
}

// ---- default file store ----

// A state file with n records: 40 % items, 40 % parties, 5 % sales, 10 %
// sales lines, 5 % payments.
// With `queued`, every record also has one queue item: nine in ten synced,
// the rest pending, every fiftieth rejected with a reason, so that the
// dashboard's sync state list holds one entry per record.
void writeFileState(const std::string& path, int64_t n, bool queued = false) {
  nlohmann::ordered_json store = nlohmann::ordered_json::object();
  nlohmann::ordered_json queue = nlohmann::ordered_json::array();
  for (int64_t i = 0; i < n; ++i) {
    const int64_t bucket = i % 20;
    const std::string k = std::to_string(i);
    std::string type, payload;
    if (bucket < 8) {
      type = "items";
      payload = R"({"name":"کالای )" + k + R"(","code":"P-)" + k + R"(","price":"125000","cat_id":"3"})";
    } else if (bucket < 16) {
      type = "parties";
      payload = R"({"name":"مشتری )" + k + R"(","type":"customer","mobile":"0912)" + k + R"("})";
    } else if (bucket == 16) {
      type = "sell";
      payload = R"({"number":"F-)" + k + R"(","total":"500000","pid":"p","r_id":"{\"sides\":[]}"})";
    } else if (bucket < 19) {
      type = "sell_rel";
      payload = R"({"s_id":"s","p_id":"i","transfer":"2","forward":"250000","description":"ردیف"})";
    } else {
      type = "pay";
      payload = R"({"code":"R-)" + k + R"(","price":"250000","status":"paid"})";
    }
    const std::string uuid = type + "-" + k;
    nlohmann::ordered_json r;
    r["ID"] = 0;
    r["EntityType"] = type;
    r["EntityUUID"] = uuid;
    r["Operation"] = "upsert";
    r["PayloadJSON"] = payload;
    r["Version"] = 1;
    r["Status"] = "applied";
    r["RetryCount"] = 0;
    r["CreatedAt"] = "2025-03-01T10:35:09Z";
    r["UpdatedAt"] = "2025-03-01T10:" + std::to_string(10 + i % 50) + ":09Z";
    if (queued) {
      nlohmann::ordered_json q = r;
      q["ID"] = i + 1;
      q["Status"] = i % 50 == 0 ? "rejected|price is required" : i % 10 == 0 ? "pending" : "synced";
      queue.push_back(std::move(q));
    }
    store[type][uuid] = r;
  }
  nlohmann::ordered_json state;
  state["queue"] = queue;
  state["cursors"] = nlohmann::ordered_json::object();
  state["store"] = store;
  state["next_id"] = queued ? n + 1 : 1;
  qov::testing::WriteFile(path, state.dump(2));
}

struct FileFixture {
  TempDir dir;
  std::unique_ptr<qov::app::App> app;
  explicit FileFixture(int64_t n, bool queued = false) {
    const std::string db = dir.file("desktop.sqlite");
    writeFileState(db + ".skeleton.json", n, queued);
    app = newApp("sqlite-skeleton", db);
  }
};

FileFixture& fileFixture(int64_t n) {
  static std::map<int64_t, std::unique_ptr<FileFixture>> fixtures;
  auto& slot = fixtures[n];
  if (!slot) slot = std::make_unique<FileFixture>(n);
  return *slot;
}

void BM_FileDashboardAnswer(benchmark::State& state) {
  FileFixture& f = fileFixture(state.range(0));
  memoryCounters(state, *f.app);
  for (auto _ : state) {
    (void)f.app->NotifyConnectivityRestored();
    benchmark::DoNotOptimize(f.app->DashboardAnswer()->Body.data());
  }
}

// The answer after a record of one list changed: that list is joined again
// from its records' kept entries, the others are copied. The change itself
// (a state file rewrite) is not timed.
void fileAnswerAfterChange(benchmark::State& state, const char* type, const char* payload) {
  FileFixture& f = fileFixture(state.range(0));
  int64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = f.app->Repository()->ApplyRemoteChange(type, "changed-" + std::to_string(next++ % 50), "upsert", payload, 1);
    if (!r) return state.SkipWithError(r.error().message.c_str());
    (void)f.app->NotifyConnectivityRestored();  // the change as App reports it
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.app->DashboardAnswer()->Body.data());
  }
}

void BM_FileDashboardAnswerAfterInvoiceSave(benchmark::State& state) {
  fileAnswerAfterChange(state, "sell", R"({"number":"F-new","total":"1000","updated_at":"2099-01-01T00:00:00Z"})");
}

void BM_FileDashboardAnswerAfterItemSave(benchmark::State& state) {
  fileAnswerAfterChange(state, "items", R"({"name":"new","price":"10","updated_at":"2099-01-01T00:00:00Z"})");
}

// The other half of a save's cost: the store keeps each list's text and
// splices the saved record's entry in during the change (untimed above).
// Here the items list of the same fixture (40 % of the records, at most 8000
// listed) has one existing record after another saved as the newest: its
// entry is taken out where it was and put in at the front.
void BM_FileListUpkeepAfterItemSave(benchmark::State& state) {
  using qov::repository::ListedRecord;
  const int64_t n = state.range(0) * 8 / 20;
  std::vector<ListedRecord> records(static_cast<size_t>(n));
  qov::repository::SnapshotList list(qov::repository::kFileSnapshotItemCap);
  auto prepare = [](ListedRecord& r, int64_t i, const std::string& stamp) {
    qov::repository::QueueItem item;
    item.EntityType = "items";
    item.EntityUUID = "items-" + std::to_string(i);
    item.PayloadJSON = R"({"name":"کالای )" + std::to_string(i) + R"(","code":"P-)" + std::to_string(i) +
                       R"(","price":"125000","cat_id":"3","updated_at":")" + stamp + R"("})";
    r.prepared = qov::repository::PrepareRecord(std::move(item));
    r.entry = qov::repository::EncodeSnapshotEntry(r.prepared);
  };
  for (int64_t i = 0; i < n; ++i) {
    prepare(records[static_cast<size_t>(i)], i, "2025-03-01T10:" + std::to_string(10 + i % 50) + ":09Z");
    list.Add(&records[static_cast<size_t>(i)]);
  }
  list.Settle();
  benchmark::DoNotOptimize(list.Text().data());
  int64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t k = (next * 7919) % n;
    ListedRecord saved;
    prepare(saved, k, "2099-01-01T00:00:" + std::to_string(10 + next++ % 50) + "Z");
    ListedRecord& r = records[static_cast<size_t>(k)];
    state.ResumeTiming();
    list.Erase(&r);
    r = std::move(saved);
    list.Insert(&r);
    benchmark::DoNotOptimize(list.Text().data());
  }
}

// The same answer when every record has a queue item, so that the sync state
// list (one scan of the queue) holds an entry per record.
void BM_FileDashboardAnswerWithQueue(benchmark::State& state) {
  static std::map<int64_t, std::unique_ptr<FileFixture>> fixtures;
  auto& f = fixtures[state.range(0)];
  if (!f) f = std::make_unique<FileFixture>(state.range(0), true);
  memoryCounters(state, *f->app);
  for (auto _ : state) {
    (void)f->app->NotifyConnectivityRestored();
    benchmark::DoNotOptimize(f->app->DashboardAnswer()->Body.data());
  }
}

// The sync state list alone: the store's scan of its queue plus its JSON
// text, for N queue items on N records.
void syncStatesOf(benchmark::State& state, qov::app::App& app) {
  auto* source = dynamic_cast<qov::repository::SyncStateSource*>(app.Repository().get());
  if (!source) {
    state.SkipWithError("the store offers no sync states");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto states = source->LatestSyncStates();
    if (!states) {
      state.SkipWithError(states.error().message.c_str());
      return;
    }
    std::string out;
    qov::JSONWriter w(out);
    qov::repository::WriteJSON(w, *states);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["list_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void BM_FileSyncStates(benchmark::State& state) {
  static std::map<int64_t, std::unique_ptr<FileFixture>> fixtures;
  auto& f = fixtures[state.range(0)];
  if (!f) f = std::make_unique<FileFixture>(state.range(0), true);
  syncStatesOf(state, *f->app);
}

void BM_SQLSyncStates(benchmark::State& state) {
  const int64_t n = state.range(0);
  // Its own database: the queue items must not reach the other SQL figures.
  static std::map<int64_t, std::unique_ptr<SQLFixture>> fixtures;
  auto& slot = fixtures[n];
  if (!slot) {
    slot = std::make_unique<SQLFixture>(n);
    SQLFixture& f = *slot;
    auto filled = f.db.With([&](qov::sqlite::Connection& c) {
      return c.Transaction([&]() -> qov::Result<void> {
        for (int64_t i = 0; i < n; ++i) {
          std::vector<qov::sqlite::Value> args{"item-" + std::to_string(i),
                                               std::string(i % 50 == 0 ? "rejected|price is required"
                                                           : i % 10 == 0 ? "pending"
                                                                         : "synced")};
          if (auto r = c.Exec("INSERT INTO sync_queue (entity_type, entity_uuid, operation, payload_json, version, "
                              "status) VALUES ('items', ?, 'upsert', '{}', 1, ?)",
                              args);
              !r)
            return r;
        }
        return qov::Result<void>{};
      });
    });
    if (!filled) {
      state.SkipWithError(filled.error().message.c_str());
      return;
    }
  }
  syncStatesOf(state, *slot->app);
}

// A plain copy of as many bytes as the answer holds, into a new buffer.
void BM_FileFloorCopy(benchmark::State& state) {
  FileFixture& f = fileFixture(state.range(0));
  const std::string bytes = f.app->DashboardAnswer()->Body;
  state.counters["bytes_MB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  for (auto _ : state) {
    std::string copy = bytes;
    benchmark::DoNotOptimize(copy.data());
  }
}

// The same copy after the same untimed change as the answers after a save:
// the state file's rewrite leaves the caches cold for both.
void BM_FileFloorCopyAfterSave(benchmark::State& state) {
  FileFixture& f = fileFixture(state.range(0));
  const std::string bytes = f.app->DashboardAnswer()->Body;
  int64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = f.app->Repository()->ApplyRemoteChange("items", "changed-" + std::to_string(next++ % 50), "upsert",
                                                    R"({"name":"new","updated_at":"2099-01-01T00:00:00Z"})", 1);
    if (!r) return state.SkipWithError(r.error().message.c_str());
    state.ResumeTiming();
    std::string copy = bytes;
    benchmark::DoNotOptimize(copy.data());
  }
}

BENCHMARK(BM_SQLFloor)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLDashboardAnswer)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLKeptAnswer)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLDashboardThroughTheTree)->Arg(10000)->Arg(50000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileFloorCopy)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileFloorCopyAfterSave)->Arg(10000)->Arg(50000)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDashboardAnswer)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDashboardAnswerWithQueue)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileSyncStates)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLSyncStates)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDashboardAnswerAfterInvoiceSave)->Arg(10000)->Arg(50000)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDashboardAnswerAfterItemSave)->Arg(10000)->Arg(50000)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileListUpkeepAfterItemSave)->Arg(10000)->Arg(50000)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
