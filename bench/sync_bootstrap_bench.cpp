// A first sync of 50 000 server records in pages of 200: the worker's
// bootstrap from the development sync server into the default file store,
// set against the server alone serving the same pages to a client that
// discards them. The ratio (worker time / serving time) is what the device
// side adds: decoding, applying and the durable page writes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "runtime/repository/file_store.h"
#include "runtime/sync/client.h"
#include "runtime/sync/diagnostics.h"
#include "runtime/sync/monitor.h"
#include "runtime/sync/worker.h"
#include "testsupport/testsupport.h"
#include "tools/devsync/devsync_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seeds one development server lazily and reuses it for both benchmarks, which check its head
// cursor and address before running. The serving benchmark walks the bootstrap pages over HTTP
// until the server reports no more, then leaves its mean seconds per pass in g_serve_seconds. The
// worker benchmark builds a fresh file store and worker each iteration and times a single Tick. It
// divides by g_serve_seconds for the ratio, so that counter appears only when the serving
// benchmark ran earlier in the same process.
constexpr int64_t kRecords = 50000;
constexpr int64_t kPageLimit = 200;
constexpr const char* kDeviceID = "bench-device";

// Any type other than items, parties or sell gets the line-item shape, which is what sell_rel
// records receive.
std::string payload(int64_t i, const std::string& type) {
  const std::string n = std::to_string(i);
  if (type == "items") {
    return R"({"uuid":"u-)" + n + R"(","name":"Item )" + n + R"(","code":"I-)" + n +
           R"(","price":"125000","cat_id":"3","created_at":"2025-03-01T10:00:00Z","updated_at":"2025-03-01T10:00:00Z"})";
  }
  if (type == "parties") {
    return R"({"uuid":"u-)" + n + R"(","name":"Party )" + n +
           R"(","type":"customer","mobile":"09120000000","created_at":"2025-03-01T10:00:00Z"})";
  }
  if (type == "sell") {
    return R"({"uuid":"u-)" + n + R"(","number":"F-)" + n + R"(","pid":"party-)" + std::to_string(i % 50) +
           R"(","total":"250000","tprice":"250000","updated_at":"2025-03-01T10:00:00Z"})";
  }
  return R"({"uuid":"u-)" + n + R"(","s_id":"sell-)" + std::to_string(i / 3) + R"(","p_id":"item-)" +
         std::to_string(i % 500) + R"(","transfer":"2","u_id":"عدد","forward":"125000"})";
}

// One server for the whole run, seeded once.
qov::devsync::DevSyncServer* server() {
  // The lambda runs once. On a failed add or start it still returns the server, and the benchmarks
  // catch this through HeadCursor and BaseURL.
  static qov::devsync::DevSyncServer* instance = [] {
    auto* s = new qov::devsync::DevSyncServer();
    const char* types[] = {"items", "parties", "sell", "sell_rel"};
    for (int64_t i = 1; i <= kRecords; ++i) {
      // Types rotate by i % 4: i=1 is parties, 2 sell, 3 sell_rel, 4 items; the uuid is the type
      // joined to i, e.g. "sell-2".
      const std::string type = types[i % 4];
      if (!s->AddChange(type, type + "-" + std::to_string(i), "upsert", payload(i, type), 1)) return s;
    }
    if (!s->Start()) return s;
    return s;
  }();
  return instance;
}

// Seconds per full pass of the server alone, for the ratio.
double g_serve_seconds = 0;

// Reads one integer member from a page body without decoding the rest.
int64_t member(const std::string& body, const std::string& name) {
  // Skipping name.size()+3 passes both quotes and the colon. For "next_cursor":200, it reads
  // "200…", and stoll stops at the first non-digit. An absent member gives -1.
  const size_t at = body.find("\"" + name + "\":");
  return at == std::string::npos ? -1 : std::stoll(body.substr(at + name.size() + 3, 20));
}

void BM_ServerServesBootstrapPages(benchmark::State& state) {
  auto* srv = server();
  if (srv->HeadCursor() != kRecords || srv->BaseURL().empty()) return state.SkipWithError("server not ready");
  auto http = qov::sync::NewCurlTransport();
  double seconds = 0;
  int64_t pages = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    int64_t cursor = 0;
    int64_t snapshot = 0;
    while (true) {
      qov::sync::HttpRequest request;
      // The first request sends neither cursor. Later ones echo the server's next and snapshot
      // cursors; a -1 snapshot is left out.
      request.url = srv->BaseURL() + "/sync/bootstrap?" + (cursor > 0 ? "cursor=" + std::to_string(cursor) + "&" : "") +
                    "limit=" + std::to_string(kPageLimit) +
                    (snapshot > 0 ? "&snapshot_cursor=" + std::to_string(snapshot) : "");
      request.headers = {{"Content-Type", "application/json"}, {"X-Device-Id", kDeviceID}};
      auto response = http->Do(request);
      if (!response || response->status != 200) return state.SkipWithError("page request failed");
      ++pages;
      snapshot = member(response->body, "snapshot_cursor");
      cursor = member(response->body, "next_cursor");
      // The end of the walk is found by plain text match, not by decoding the body.
      if (response->body.find("\"has_more\":false") != std::string::npos) break;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    // A finished walk must end with the cursor at the seeded record count.
    if (cursor != kRecords) return state.SkipWithError("bootstrap did not reach the snapshot");
  }
  const double iterations = static_cast<double>(state.iterations());
  // Mean wall seconds per full pass, read later for the worker's ratio.
  g_serve_seconds = seconds / iterations;
  state.counters["records_per_second"] = kRecords * iterations / seconds;
  state.counters["pages"] = static_cast<double>(pages) / iterations;
}

void BM_WorkerBootstrapIntoFileStore(benchmark::State& state) {
  auto* srv = server();
  if (srv->HeadCursor() != kRecords || srv->BaseURL().empty()) return state.SkipWithError("server not ready");
  double seconds = 0;
  for (auto _ : state) {
    // Store and worker setup stay out of both the library's timing and the hand-kept seconds.
    state.PauseTiming();
    auto dir = std::make_unique<qov::testing::TempDir>();
    auto opened = qov::repository::NewSQLiteRepository(dir->file("desktop.sqlite"));
    if (!opened) return state.SkipWithError(opened.error().message.c_str());
    std::shared_ptr<qov::repository::LocalRepository> repo = std::move(*opened);
    auto client = qov::sync::NewClient(srv->BaseURL(), "", kDeviceID);
    qov::sync::Worker worker(repo, qov::sync::NewConnectivityMonitor(), qov::sync::NewDiagnostics(100), client,
                             std::chrono::seconds(300));
    state.ResumeTiming();

    const auto start = Clock::now();
    // One Tick must do the whole bootstrap; the saved pull cursor reaching kRecords below confirms
    // it.
    qov::sync::WorkerResult result = worker.Tick();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();

    state.PauseTiming();
    if (result.Status != "ok") return state.SkipWithError(result.Message.c_str());
    auto cursor = repo->LoadCursor(qov::sync::kPullCursorKey);
    if (!cursor || *cursor != kRecords) return state.SkipWithError("bootstrap did not reach the snapshot");
    // The benchmark's store reference is dropped before the temporary directory is removed, with
    // teardown left untimed.
    repo.reset();
    dir.reset();
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["records_per_second"] = kRecords * iterations / seconds;
  // Worker seconds per pass over server-only seconds per pass; a value of 3 means the device side
  // tripled the time.
  if (g_serve_seconds > 0) state.counters["x_server_only"] = seconds / iterations / g_serve_seconds;
}

// Registered first so its serving time exists when the worker benchmark computes the ratio. Wall
// time is used because most of each pass waits on HTTP responses.
BENCHMARK(BM_ServerServesBootstrapPages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkerBootstrapIntoFileStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
