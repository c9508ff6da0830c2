// SaveOfflineRecord (record and queue item in one write, then the dashboard)
// on the default file store holding N records and N queued changes, beside
// its floor: writing the same number of bytes as the state file, fsync and
// rename. A save rewrites the state file once and also syncs the directory,
// which BM_DurableReplacementFloor adds to the floor.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/app/app.h"
#include "testsupport/testsupport.h"

namespace {

using qov::testing::TempDir;

std::string itemPayload(int64_t i) {
  return R"({"name":"Product )" + std::to_string(i) + R"(","code":"P-)" + std::to_string(i) +
         R"(","price":"125000","cat_id":"3","description":"bench item"})";
}

// A state file with n item records and n pending queue items, written in one
// go: filling the store through the commands would rewrite the file n times.
void writeState(const std::string& path, int64_t n) {
  nlohmann::ordered_json queue = nlohmann::ordered_json::array();
  nlohmann::ordered_json items = nlohmann::ordered_json::object();
  for (int64_t i = 1; i <= n; ++i) {
    std::string uuid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    nlohmann::ordered_json q;
    q["ID"] = i;
    q["EntityType"] = "items";
    q["EntityUUID"] = uuid;
    q["Operation"] = "upsert";
    q["PayloadJSON"] = itemPayload(i);
    q["Version"] = 1;
    q["Status"] = "pending";
    q["RetryCount"] = 0;
    q["CreatedAt"] = "2025-03-01T14:05:09+03:30";
    q["UpdatedAt"] = "2025-03-01T14:05:09+03:30";
    queue.push_back(q);
    nlohmann::ordered_json r = q;
    r["ID"] = 0;
    r["Status"] = "applied";
    r["CreatedAt"] = "2025-03-01T10:35:09Z";
    r["UpdatedAt"] = "2025-03-01T10:35:09Z";
    items[uuid] = r;
  }
  nlohmann::ordered_json state;
  state["cursors"] = nlohmann::ordered_json::object();
  state["queue"] = queue;
  state["store"] = {{"items", items}};
  state["next_id"] = n + 1;
  qov::testing::WriteFile(path, state.dump(2));
}

struct Fixture {
  TempDir dir;
  std::unique_ptr<qov::app::App> app;
  int64_t next = 0;

  explicit Fixture(int64_t n) {
    qov::config::Config cfg;
    cfg.RepositoryMode = "sqlite-skeleton";
    cfg.SQLiteDatabase = dir.file("desktop.sqlite");
    cfg.APIBaseURL = "http://127.0.0.1:1/qov/api/v1";
    cfg.AdminPassword = "bench-admin";
    writeState(cfg.SQLiteDatabase + ".skeleton.json", n);
    qov::app::AppOptions options;
    options.BcryptCost = 4;
    auto made = qov::app::New(cfg, options);
    if (!made) throw std::runtime_error(made.error().message);
    app = std::move(*made);
    next = n + 1;
  }

  std::string statePath() const { return dir.file("desktop.sqlite.skeleton.json"); }
};

// One fixture per size, kept across the runs Google Benchmark makes while it
// settles on an iteration count.
Fixture& fixtureFor(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  auto& slot = fixtures[n];
  if (!slot) slot = std::make_unique<Fixture>(n);
  return *slot;
}

void BM_SaveOfflineRecord(benchmark::State& state) {
  Fixture& f = fixtureFor(state.range(0));
  for (auto _ : state) {
    int64_t i = f.next++;
    auto r = f.app->SaveOfflineRecord({"items", "bench-" + std::to_string(i), itemPayload(i), 1});
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(r->HealthScore);
  }
  state.counters["state_bytes"] = static_cast<double>(std::filesystem::file_size(f.statePath()));
}

// The save as the local API and the window run it: the answer is the
// dashboard's kept text, which the page's reload right after gets again.
void BM_SaveOfflineRecordAnswer(benchmark::State& state) {
  Fixture& f = fixtureFor(state.range(0));
  for (auto _ : state) {
    int64_t i = f.next++;
    auto r = f.app->SaveOfflineRecordAnswer({"items", "bench-" + std::to_string(i), itemPayload(i), 1});
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize((*r)->ETag);
  }
  state.counters["state_bytes"] = static_cast<double>(std::filesystem::file_size(f.statePath()));
}

// One replacement of a file by bytes: write, fsync, rename, and with
// sync_dir also fsync of the directory (what makes the rename durable).
bool replaceFile(const std::string& dir, const std::string& tmp, const std::string& target, const std::string& bytes,
                 bool sync_dir) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return false;
  if (sync_dir) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd < 0) return false;
    ::fsync(dfd);
    ::close(dfd);
  }
  return done == bytes.size();
}

// write + fsync + rename of as many bytes as the state file holds now.
void BM_WriteFsyncRenameFloor(benchmark::State& state) {
  Fixture& f = fixtureFor(state.range(0));
  const std::string bytes = qov::testing::ReadFile(f.statePath());
  for (auto _ : state) {
    if (!replaceFile(f.dir.path(), f.dir.file("floor.tmp"), f.dir.file("floor.json"), bytes, false)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.counters["state_bytes"] = static_cast<double>(bytes.size());
}

// What one save must do at least with the store's durability: one
// replacement with the directory synced.
void BM_DurableReplacementFloor(benchmark::State& state) {
  Fixture& f = fixtureFor(state.range(0));
  const std::string bytes = qov::testing::ReadFile(f.statePath());
  for (auto _ : state) {
    if (!replaceFile(f.dir.path(), f.dir.file("floor.tmp"), f.dir.file("floor.json"), bytes, true)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.counters["state_bytes"] = static_cast<double>(bytes.size());
}

BENCHMARK(BM_SaveOfflineRecord)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOfflineRecordAnswer)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFsyncRenameFloor)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DurableReplacementFloor)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
