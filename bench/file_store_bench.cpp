// Speed of the default file store. Every change rewrites the whole state
// file durably, so a change can never be cheaper than writing that many bytes
// with write + fsync + rename + directory fsync; BM_FloorWrite measures that
// floor at each size and the summary at the end prints each change's time as
// a multiple of it. Before the benchmarks run, the store's resident memory
// at the largest size is printed beside the size of its state file.
//
// Fixtures: N entity records (mostly invoice lines with Persian text, about
// 350 bytes of payload each) and N queue items, written as a state file under
// <build>/bench-data and opened once per size.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "runtime/repository/file_store.h"

namespace {

using qov::repository::NewSQLiteRepository;
using qov::repository::QueueItem;
using qov::repository::SQLiteRepository;

// Each size gets its own fixture directory, state file and open store; the summary prints one row
// per size in this order.
constexpr int64_t kSizes[] = {1000, 10000, 50000};
// Record i takes kTypes[i % 10], so in every ten records four are "sell_rel", two "sell", and one
// each "items", "parties", "pay" and "buy_rel"; half of all records are invoice lines.
const char* const kTypes[] = {"sell_rel", "sell_rel", "sell_rel", "sell_rel", "sell",
                              "sell",     "items",    "parties",  "pay",      "buy_rel"};

// The last field is i in twelve hex digits, which keeps ids distinct; for example i = 0 gives
// "0b8f00000000-7c1e-4a3b-9d2f-000000000000".
std::string uuidFor(int64_t i) { return fmt::format("0b8f{:08x}-7c1e-4a3b-9d2f-{:012x}", i * 2654435761u % 0xffffffffu, i); }

// A payload like the interface writes, about 350 bytes.
std::string payloadFor(std::string_view type, int64_t i, int64_t revision = 0) {
  nlohmann::ordered_json p;
  // revision moves only the minute, so a rewrite of the same record changes its stamp; for example
  // i = 30 and revision = 1 give "2025-03-03T06:31:30+03:30".
  std::string stamp = fmt::format("2025-03-{:02}T{:02}:{:02}:{:02}+03:30", 1 + i % 28, i % 24, (i + revision) % 60, i % 60);
  // Four consecutive line indexes share one s_id (i / 4), and p_id cycles through 500 ids; forward
  // grows with revision, so each rewrite changes the amount.
  if (type == "sell_rel" || type == "buy_rel") {
    p = {{"uuid", uuidFor(i)},
         {"s_id", uuidFor(i / 4)},
         {"p_id", uuidFor(i % 500)},
         {"description", "پیچ و مهره فولادی سایز ۱۲ - بسته ۱۰۰ عددی"},
         {"transfer", std::to_string(1 + i % 40)},
         {"u_id", "عدد"},
         {"forward", std::to_string(125000 * (1 + i % 17) + revision)},
         {"m_status", "pending"},
         {"created_at", stamp},
         {"updated_at", stamp}};
  } else if (type == "items") {
    p = {{"uuid", uuidFor(i)}, {"name", "روغن موتور ۴ لیتری سینتتیک"}, {"code", fmt::format("KL-{}", i)},
         {"price", 2450000 + revision}, {"cat_id", "12"}, {"description", "مناسب خودروهای سواری، تولید داخل"},
         {"company", "نفت پارس"}, {"created_at", stamp}, {"updated_at", stamp}};
  } else if (type == "parties") {
    p = {{"uuid", uuidFor(i)}, {"name", "فروشگاه لوازم یدکی برادران محمدی"}, {"type", "customer"},
         {"mobile", "09121234567"}, {"phone", "02188776655"}, {"national_id", "0012345678"},
         {"is_active", 1}, {"balance", std::to_string(revision)}, {"created_at", stamp}, {"updated_at", stamp}};
  } else {
    // Any type not matched above, here "sell" and "pay", gets the invoice shape.
    p = {{"uuid", uuidFor(i)}, {"pid", uuidFor(i % 300)}, {"number", fmt::format("F-{}", 10000 + i)},
         {"description", "فاکتور فروش نقدی - تحویل در محل مشتری"}, {"des", "0"}, {"tax", "90000"},
         {"total", std::to_string(1090000 + revision)}, {"tprice", "1090000"}, {"status", "draft"},
         {"created_at", stamp}, {"updated_at", stamp}};
  }
  // dump() gives compact text, the form the records hold as their payload.
  return p.dump();
}

// QOV_BINARY_DIR comes from the build, so the data sits in the build tree.
std::string dataDir(int64_t n) { return fmt::format("{}/bench-data/file-store-{}", QOV_BINARY_DIR, n); }
std::string dbPath(int64_t n) { return dataDir(n) + "/desktop.sqlite"; }

// Writes the fixture state file for N records and N queue items.
void writeFixture(int64_t n) {
  // Clearing the directory first means the store opened later sees only this run's fixture.
  std::filesystem::remove_all(dataDir(n));
  std::filesystem::create_directories(dataDir(n));
  nlohmann::ordered_json state;
  state["queue"] = nlohmann::ordered_json::array();
  state["cursors"] = {{"pull", n}};
  nlohmann::ordered_json store = nlohmann::ordered_json::object();
  for (int64_t i = 0; i < n; ++i) {
    std::string type = kTypes[i % 10];
    std::string payload = payloadFor(type, i);
    // Queue item i gets ID i + 1; the last 100 indexes stay "pending" and all earlier ones are
    // "synced".
    nlohmann::ordered_json item = QueueItem{i + 1, type, uuidFor(i), "upsert", payload, 1,
                                            i + 100 < n ? "synced" : "pending", 0, "2025-03-01T14:05:09+03:30",
                                            "2025-03-01T14:05:09+03:30"};
    state["queue"].push_back(item);
    // The stored record carries ID 0 and "applied", beside its queue item with the same payload.
    store[type][uuidFor(i)] = QueueItem{0, type, uuidFor(i), "upsert", payload, 1, "applied", 0,
                                        "2025-03-01T10:35:09Z", "2025-03-01T10:35:09Z"};
  }
  state["store"] = std::move(store);
  // next_id is one past the highest queue ID written.
  state["next_id"] = n + 1;
  std::ofstream(dbPath(n) + ".skeleton.json") << state.dump(2);
}

// A function-local static keeps every opened store across benchmark runs, and lets main destroy
// them before it deletes their directories.
std::map<int64_t, std::unique_ptr<SQLiteRepository>>& stores() {
  static std::map<int64_t, std::unique_ptr<SQLiteRepository>> all;
  return all;
}

// The first call for a size opens its store; an open failure ends the process, because no
// benchmark can run without it.
SQLiteRepository& storeFor(int64_t n) {
  auto& slot = stores()[n];
  if (!slot) {
    auto opened = NewSQLiteRepository(dbPath(n));
    if (!opened) {
      std::fprintf(stderr, "open %s: %s\n", dbPath(n).c_str(), opened.error().message.c_str());
      std::exit(1);
    }
    slot = std::move(*opened);
  }
  return *slot;
}

size_t stateFileSize(int64_t n) { return std::filesystem::file_size(dbPath(n) + ".skeleton.json"); }

// The second field of /proc/self/statm is resident pages, so it is multiplied by the page size; an
// unreadable file gives 0.
long residentBytes() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

void BM_ApplyRemoteChange(benchmark::State& state) {
  const int64_t n = state.range(0);
  SQLiteRepository& store = storeFor(n);
  int64_t i = 0, revision = 1;
  for (auto _ : state) {
    // 7919 shares no factor with 1000, 10000 or 50000, so k visits every index once in each n
    // iterations.
    int64_t k = (i++ * 7919) % n;  // an existing record: the store keeps N records
    std::string type = kTypes[k % 10];
    // The payload is built with revision r and stored with version r + 1, because revision is
    // incremented between the two uses.
    std::string payload = payloadFor(type, k, revision++);
    if (!store.ApplyRemoteChange(type, uuidFor(k), "upsert", payload, revision)) state.SkipWithError("write failed");
  }
  state.counters["file_MB"] = static_cast<double>(stateFileSize(n)) / 1e6;
}

void BM_SaveQueueItem(benchmark::State& state) {
  const int64_t n = state.range(0);
  SQLiteRepository& store = storeFor(n);
  int64_t i = 0;
  for (auto _ : state) {
    int64_t k = (i++ * 104729) % n;
    std::string type = kTypes[k % 10];
    // ID 0, an empty status and empty stamps are passed; i is already incremented, so the
    // revisions start at 1.
    QueueItem item{0, type, uuidFor(k), "upsert", payloadFor(type, k, i), 1, "", 0, "", ""};
    if (!store.SaveQueueItem(item)) state.SkipWithError("write failed");
  }
  state.counters["file_MB"] = static_cast<double>(stateFileSize(n)) / 1e6;
}

void BM_LoadAccountingSnapshot(benchmark::State& state) {
  SQLiteRepository& store = storeFor(state.range(0));
  size_t documents = 0;
  for (auto _ : state) {
    auto snapshot = store.LoadAccountingSnapshot();
    // The counts are kept only so the load cannot be optimised away.
    documents = snapshot->RecentDocuments.size() + snapshot->DocumentLines.size();
    benchmark::DoNotOptimize(documents);
  }
}

// The least any durable rewrite of a file of that size costs.
void BM_FloorWrite(benchmark::State& state) {
  const int64_t n = state.range(0);
  storeFor(n);
  std::string bytes;
  {
    std::ifstream in(dbPath(n) + ".skeleton.json", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string target = dataDir(n) + "/floor.json";
  for (auto _ : state) {
    // One write call per iteration: a short write counts as a failure, not a retry.
    int fd = ::open((target + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    ok = ok && ::rename((target + ".tmp").c_str(), target.c_str()) == 0;
    // The directory fsync is what makes the rename durable, so the floor carries the same cost as
    // a store change.
    int dir = ::open(dataDir(n).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    if (!ok) state.SkipWithError("floor write failed");
  }
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : kSizes) b->Arg(n);
  // Real time is used because the change and floor benchmarks spend most of their time waiting in
  // fsync, which CPU time would not show.
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

BENCHMARK(BM_FloorWrite)->Apply(sizes);
BENCHMARK(BM_ApplyRemoteChange)->Apply(sizes);
BENCHMARK(BM_SaveQueueItem)->Apply(sizes);
BENCHMARK(BM_LoadAccountingSnapshot)->Apply(sizes);

// Console output plus a closing table of each change's time over the floor.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Only successful, non-aggregate runs are kept, keyed by function name and by the size parsed
    // from the run's argument text.
    for (const Run& run : runs)
      if (!run.error_occurred && run.aggregate_name.empty())
        times_[run.run_name.function_name][std::stoll(run.run_name.args)] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // A missing run reads as 0, and a zero floor gives a ratio of 0; for example a floor of 12.0 ms
  // and an apply of 30.0 ms print a ratio of 2.50.
  void Summary() const {
    std::printf("\n%8s %10s %12s %8s %12s %8s %12s\n", "records", "floor ms", "apply ms", "ratio", "save ms", "ratio",
                "snapshot ms");
    for (int64_t n : kSizes) {
      double floor = value("BM_FloorWrite", n), apply = value("BM_ApplyRemoteChange", n);
      double save = value("BM_SaveQueueItem", n), snap = value("BM_LoadAccountingSnapshot", n);
      std::printf("%8lld %10.1f %12.1f %8.2f %12.1f %8.2f %12.2f\n", static_cast<long long>(n), floor, apply,
                  floor > 0 ? apply / floor : 0.0, save, floor > 0 ? save / floor : 0.0, snap);
    }
  }

 private:
  double value(const std::string& name, int64_t n) const {
    auto f = times_.find(name);
    if (f == times_.end()) return 0;
    auto v = f->second.find(n);
    return v == f->second.end() ? 0 : v->second;
  }
  std::map<std::string, std::map<int64_t, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Initialize parses the benchmark flags before any fixture is written.
  benchmark::Initialize(&argc, argv);
  for (int64_t n : kSizes) writeFixture(n);
  // malloc_trim before each residentBytes call hands freed heap back to the system, so each
  // difference counts only what is still held.
  malloc_trim(0);
  const int64_t largest = kSizes[std::size(kSizes) - 1];
  long before = residentBytes();
  SQLiteRepository& store = storeFor(largest);
  malloc_trim(0);
  // opened - before is the memory the largest store holds after opening; the other fixtures'
  // stores are not opened yet.
  long opened = residentBytes();
  if (!store.SaveCursor("pull", largest)) return 1;  // one full write: the write buffer is in use too
  malloc_trim(0);
  long after_write = residentBytes();
  double file_mb = static_cast<double>(stateFileSize(largest)) / 1e6;
  std::printf("resident memory of the store at %lld records + %lld queue items: %.1f MB after open, %.1f MB after a "
              "write (heap in use %.1f MB); state file %.1f MB; ratio %.2f\n",
              static_cast<long long>(largest), static_cast<long long>(largest), (opened - before) / 1e6,
              (after_write - before) / 1e6, mallinfo2().uordblks / 1e6, file_mb, (after_write - before) / 1e6 / file_mb);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  // The stores are destroyed before their directories are removed.
  stores().clear();
  for (int64_t n : kSizes) std::filesystem::remove_all(dataDir(n));
  benchmark::Shutdown();
  return 0;
}
