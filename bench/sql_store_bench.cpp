// The SQL store at 1 000, 10 000 and 50 000 records: each benchmark fills a
// fresh database once, then measures one more operation per iteration.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/repository/sql_store.h"
#include "runtime/sqlite/migrator.h"
#include "testsupport/testsupport.h"

namespace {

using qov::repository::QueueItem;
using qov::repository::RemoteChange;
using qov::repository::SQLRepository;

struct Store {
  qov::testing::TempDir dir;
  qov::sqlite::Database db;
  std::unique_ptr<SQLRepository> repo;
};

std::unique_ptr<Store> openStore() {
  auto store = std::make_unique<Store>();
  const std::string path = store->dir.file("bench.sqlite");
  auto db = qov::sqlite::OpenDatabase("sqlite", path);
  if (!db) return nullptr;
  store->db = *db;
  // The migrator finds the schema through its usual search (the source tree
  // when run from the build directory).
  if (!qov::sqlite::NewMigrator("wave1").Bootstrap(store->db)) return nullptr;
  auto repo = qov::repository::NewSQLRepository(store->db, path);
  if (!repo) return nullptr;
  store->repo = std::move(*repo);
  return store;
}

// The benchmark library calls each function several times while it settles
// the iteration count; the filled stores are kept so each size fills once.
template <class Fill>
Store* cachedStore(std::map<int64_t, std::unique_ptr<Store>>& cache, int64_t n, Fill fill) {
  auto& slot = cache[n];
  if (!slot) {
    auto store = openStore();
    if (!store || !fill(*store, n)) return nullptr;
    slot = std::move(store);
  }
  return slot.get();
}

std::string sellPayload(int64_t i) {
  return R"({"number":"F-)" + std::to_string(i) + R"(","total":"125000","pid":"party-)" + std::to_string(i % 50) +
         R"(","updated_at":"2025-03-01T10:00:00Z"})";
}

// Entity records spread over the types the snapshot reads, in pages of 1000
// per transaction so that the fill does not dominate the run.
bool fillRecords(Store& store, int64_t n) {
  SQLRepository& repo = *store.repo;
  static const char* kTypes[] = {"sell", "sell_rel", "items", "parties", "pay", "buy", "buy_rel"};
  std::vector<RemoteChange> page;
  for (int64_t i = 0; i < n; ++i) {
    page.push_back({kTypes[i % 7], "r-" + std::to_string(i), "upsert", sellPayload(i), 1});
    if (page.size() == 1000 || i + 1 == n) {
      if (!repo.ApplyRemoteBatch(page, std::nullopt)) return false;
      page.clear();
    }
  }
  return true;
}

// Queue items in one transaction with the store's own insert statement; the
// store commits each item on its own, which would make the fill the run.
bool fillQueue(Store& store, int64_t n) {
  auto r = store.db.With([&](qov::sqlite::Connection& conn) {
    return conn.Transaction([&]() -> qov::Result<void> {
      for (int64_t i = 0; i < n; ++i) {
        const qov::sqlite::Value args[] = {std::string("sell"), "q-" + std::to_string(i), std::string("upsert"),
                                           sellPayload(i), int64_t{1}, std::string("")};
        auto r = conn.Exec(
            "INSERT INTO sync_queue (entity_type, entity_uuid, operation, payload_json, version, status, "
            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, COALESCE(NULLIF(?, ''), 'pending'), datetime('now'), "
            "datetime('now'))",
            args);
        if (!r) return r;
      }
      return qov::Result<void>{};
    });
  });
  return r.has_value();
}

std::map<int64_t, std::unique_ptr<Store>> queue_stores, record_stores;

void BM_SaveQueueItem(benchmark::State& state) {
  Store* store = cachedStore(queue_stores, state.range(0), fillQueue);
  if (!store) return state.SkipWithError("prefill failed");
  static int64_t next = 1000000;
  for (auto _ : state) {
    QueueItem item;
    item.EntityType = "sell";
    item.EntityUUID = "q-" + std::to_string(next);
    item.Operation = "upsert";
    item.PayloadJSON = sellPayload(next);
    item.Version = 1;
    auto r = store->repo->SaveQueueItem(item);
    if (!r) return state.SkipWithError(r.error().message.c_str());
    ++next;
  }
}

void BM_ApplyRemoteChange(benchmark::State& state) {
  Store* store = cachedStore(record_stores, state.range(0), fillRecords);
  if (!store) return state.SkipWithError("prefill failed");
  static int64_t next = 1000000;
  for (auto _ : state) {
    auto r = store->repo->ApplyRemoteChange("sell", "new-" + std::to_string(next), "upsert", sellPayload(next), 1);
    if (!r) return state.SkipWithError(r.error().message.c_str());
    ++next;
  }
}

void BM_LoadAccountingSnapshot(benchmark::State& state) {
  // A fresh store per size: the records that BM_ApplyRemoteChange added
  // would otherwise be counted here.
  static std::map<int64_t, std::unique_ptr<Store>> snapshot_stores;
  Store* store = cachedStore(snapshot_stores, state.range(0), fillRecords);
  if (!store) return state.SkipWithError("prefill failed");
  for (auto _ : state) {
    auto snap = store->repo->LoadAccountingSnapshot();
    if (!snap) return state.SkipWithError(snap.error().message.c_str());
    benchmark::DoNotOptimize(snap->RecentDocuments.data());
  }
}

BENCHMARK(BM_SaveQueueItem)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyRemoteChange)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadAccountingSnapshot)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
