// qov-crashharness: kills the headless program with SIGKILL at random moments
// while clients save, batch-save and delete through the local API, restarts
// it, and checks that every acknowledged change is on disk with its queue
// item, that nothing unacknowledged is half there and that every file opens.
//
//   qov-crashharness --program build/qov-desktop [--store file|sql] [--kills N]
//       [--clients N] [--seed N] [--max-run-ms N] [--kills-per-folder N]
//       [--work DIR] [--keep]
//
// Exit status 0 when nothing was lost, half kept or unreadable, 1 otherwise,
// 2 on a usage or set-up error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tools/crashharness/harness.h"

// The process environment, which Child::Spawn copies into the child's environment.
extern char** environ;

namespace qov::crashharness {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Command-line settings. Flags that are not given keep these defaults, and main replaces seed with
// a random value unless --seed is given.
struct Options {
  std::string program;
  std::string store = "file";
  int kills = 20;
  int clients = 3;
  uint64_t seed = 0;
  int max_run_ms = 400;
  int kills_per_folder = 50;  // a fresh folder keeps the state, and so each write, small
  std::string work;
  bool keep = false;
};

// Each client owns 12 uuids and a batch draws 2 to kMaxBatch of them, so kMaxBatch must not exceed
// kRecordsPerClient.
constexpr int kRecordsPerClient = 12;
constexpr int kMaxBatch = 6;

// A loopback port that was free a moment ago.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket
  // is closed before the child binds, so another process may take the port in between. Returns 0
  // on any failure.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// A missing file gives an empty string, which authHeaders treats as no token.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Strips whitespace from both ends; a string of only whitespace becomes empty.
std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// The headless program on one data folder.
class Child {
 public:
  // Options are held by reference, so they must outlive the Child.
  Child(const Options& options, std::string dir, int port) : options_(options), dir_(std::move(dir)), port_(port) {}
  ~Child() { Kill(); }

  bool Spawn() {
    std::vector<std::string> vars;
    // Every inherited QOV_ variable is dropped so the caller's settings cannot steer the child;
    // the harness then adds its own.
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "QOV_", 4) != 0) vars.emplace_back(*e);
    }
    vars.push_back("QOV_APP_DATA_DIR=" + dir_);
    vars.push_back("QOV_HEADLESS=1");
    vars.push_back("QOV_ADMIN_PASSWORD=crash-harness");
    vars.push_back("QOV_LOCAL_API_ADDR=127.0.0.1:" + std::to_string(port_));
    vars.push_back("QOV_API_BASE_URL=http://127.0.0.1:1/qov/api/v1");  // nothing listens: no sync
    if (options_.store == "sql") vars.push_back("QOV_REPOSITORY_MODE=sql");
    std::vector<char*> envp;
    // envp points into the buffers of vars, so vars must stay alive until posix_spawn returns.
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    const std::string log = dir_ + "/program.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // stderr is duplicated from stdout, so both streams go to program.out, which Output reads when
    // a restart fails.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string binary = options_.program;
    char* argv[] = {binary.data(), nullptr};
    int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // On a spawn failure pid_ is reset, so Running, Kill and Stop do nothing.
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // Polls /health; false when the program exits first or after the limit.
  bool WaitHealthy(std::chrono::milliseconds limit) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(1, 0);
    client.set_read_timeout(5, 0);
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      // The process is checked first, so a program that dies on start fails at once instead of
      // after the whole limit.
      if (!Running()) return false;
      auto res = client.Get("/health");
      if (res && res->status == 200) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG reaps the child if it has exited, and a reaped pid is cleared so it is never
    // signaled again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }

  void Kill() {
    // SIGKILL cannot be caught, and the blocking waitpid reaps the process before pid_ is cleared,
    // so no zombie is left behind.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // After SIGTERM the program gets up to 10 s to exit; Kill then ends it if it is still running.
    auto deadline = Clock::now() + 10s;
    while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    Kill();
  }

  std::string Output() const { return readText(dir_ + "/program.out"); }

 private:
  const Options& options_;
  std::string dir_;
  int port_;
  pid_t pid_ = -1;
};

// The token the local API asks for, when the program keeps one beside its
// users file; older programs have none and ask for nothing.
httplib::Headers authHeaders(const std::string& dir) {
  // An absent or blank token file yields no header at all.
  std::string token = trimmed(readText(dir + "/local-api-token"));
  if (token.empty()) return {};
  return {{"X-Qov-Token", token}};
}

// One client: its own records, one request at a time, every answer recorded.
class Client {
 public:
  // Uuids are c<index>-<n>, so clients never share a record, which keeps each record's changes
  // ordered as harness.h requires.
  Client(int index, uint64_t seed) : index_(index), rng_(seed) {
    for (int i = 0; i < kRecordsPerClient; ++i) uuids_.push_back("c" + std::to_string(index) + "-" + std::to_string(i));
  }

  // Sends requests until `stop` or the first request without an answer.
  void Run(int port, const httplib::Headers& headers, bool batches, const Model& model, const std::atomic<bool>& stop,
           std::vector<Request>& log) {
    httplib::Client http("127.0.0.1", port);
    http.set_connection_timeout(2, 0);
    http.set_read_timeout(30, 0);
    http.set_write_timeout(5, 0);
    // present holds whether each record exists as far as this client knows, starting from the
    // model, so deletes are only sent for records believed present.
    std::map<std::string, bool> present;
    for (const std::string& uuid : uuids_) present[uuid] = model.records().contains(uuid);

    while (!stop) {
      // pick is 0 to 9. With batches on, 0 to 2 send a batch (30%); any other value sends a single
      // save, which is a delete when the record is present and pick is 8 or 9.
      int pick = std::uniform_int_distribution<int>(0, 9)(rng_);
      Request request;
      std::string path;
      json body;
      if (batches && pick < 3) {
        path = "/api/offline/save-batch";
        std::vector<std::string> chosen = uuids_;
        std::shuffle(chosen.begin(), chosen.end(), rng_);
        // Shuffling and then truncating draws 2 to kMaxBatch distinct uuids of this client.
        chosen.resize(std::uniform_int_distribution<size_t>(2, kMaxBatch)(rng_));
        body["records"] = json::array();
        for (const std::string& uuid : chosen) {
          // Inside a batch, a present record is deleted with a chance of 1 in 4.
          bool remove = present[uuid] && std::uniform_int_distribution<int>(0, 3)(rng_) == 0;
          Change change = next(uuid, remove ? "delete" : "upsert");
          body["records"].push_back(recordJSON(change));
          request.changes.push_back(change);
        }
      } else {
        const std::string& uuid = uuids_[std::uniform_int_distribution<size_t>(0, uuids_.size() - 1)(rng_)];
        bool remove = present[uuid] && pick >= 8;
        Change change = next(uuid, remove ? "delete" : "upsert");
        path = remove ? "/api/offline/delete" : "/api/offline/save";
        body = recordJSON(change);
        request.changes.push_back(change);
      }
      // The request is logged before it is sent, so a kill mid-request leaves it as kInDoubt, the
      // default in Request.
      log.push_back(request);  // in doubt until an answer comes
      auto res = http.Post(path, headers, body.dump(), "application/json");
      // No response means the connection failed, which is taken as the program being killed. The
      // client stops here, so at most its last request is in doubt.
      if (!res) return;  // killed in flight: stays in doubt
      if (res->status == 200) {
        log.back().outcome = Outcome::kAcked;
        // Only acknowledged changes update present; a refused request must leave no trace.
        for (const Change& change : request.changes) present[change.uuid] = change.operation != "delete";
      } else {
        log.back().outcome = Outcome::kRefused;
        // refusals is shared by all client threads, so a mutex guards it, and only the first 5 are
        // kept for the report.
        std::lock_guard lock(refusals_mu);
        if (refusals.size() < 5) refusals.push_back(path + " " + std::to_string(res->status) + ": " + res->body);
      }
    }
  }

  static inline std::mutex refusals_mu;
  static inline std::vector<std::string> refusals;

 private:
  Change next(const std::string& uuid, const std::string& operation) {
    Change change;
    change.uuid = uuid;
    change.operation = operation;
    // Pre-increment makes a uuid's first version 1 and never reuses a number, even for requests
    // that failed.
    change.version = ++versions_[uuid];
    if (operation != "delete") change.name = uuid + "-v" + std::to_string(change.version);
    return change;
  }

  static json recordJSON(const Change& change) {
    json payload = json::object();
    // A delete sends an empty object as its payload, so its queue item's name reads as empty,
    // matching Change.name.
    if (change.operation != "delete") payload = {{"name", change.name}, {"code", "crash"}, {"price", "1"}};
    return {{"entity_type", "items"}, {"entity_uuid", change.uuid}, {"operation", change.operation},
            {"payload", payload}, {"version", change.version}};
  }

  int index_;
  std::mt19937_64 rng_;
  std::vector<std::string> uuids_;
  std::map<std::string, int64_t> versions_;  // last version sent, landed or not
};

// Reads the folder's store and checks its other files; an error means a file
// that does not open.
Result<DiskView> readFolder(const Options& options, const std::string& dir) {
  const std::string db = dir + "/desktop.sqlite";
  // The users and device files are checked first; one that exists but does not parse fails the
  // whole read.
  for (const char* suffix : {".users.json", ".device.json"}) {
    if (auto parsed = CheckJSONFile(db + suffix); !parsed) return Fail(parsed.error());
  }
  if (options.store == "sql") return ReadSQLStore(db);
  return ReadFileStore(db + ".skeleton.json");
}

// Runs the folders one after another. tally and rng are shared by all of them, and batches is
// detected on first use and then reused.
struct Runner {
  const Options& options;
  Tally tally;
  std::mt19937_64 rng;
  std::optional<bool> batches;  // whether the program has the batch route

  bool detectBatches(int port, const httplib::Headers& headers) {
    httplib::Client http("127.0.0.1", port);
    // An empty batch probes the route, and any answer other than 404 means it exists. No answer at
    // all counts as no route.
    auto res = http.Post("/api/offline/save-batch", headers, R"({"records":[]})", "application/json");
    return res && res->status != 404;
  }

  // Restarts the program and checks the folder against the model; false
  // when the program did not come back.
  bool restartAndCheck(Child& child, const std::string& dir, Model& model, const std::vector<Request>& round) {
    // A program that cannot be spawned or does not answer /health within 30 s counts as
    // unreadable, and its output goes into the note.
    if (!child.Spawn() || !child.WaitHealthy(30s)) {
      ++tally.unreadable;
      tally.note("program did not start again on " + dir + ":\n" + child.Output());
      child.Kill();
      return false;
    }
    auto view = readFolder(options, dir);
    if (!view) {
      ++tally.unreadable;
      tally.note(view.error().message);
      return false;
    }
    // The folder is read only after the program is healthy again, so the check sees what remains
    // once the restarted program has opened it.
    model.Check(round, *view, tally);
    return true;
  }

  void runFolder(const std::string& dir, int kills) {
    std::filesystem::create_directories(dir);
    // One port is chosen per folder and reused for every restart on it.
    int port = freePort();
    Child child(options, dir, port);
    Model model;
    std::vector<Client> clients;
    // Client seeds come from the runner's rng, which is seeded from --seed.
    for (int i = 0; i < options.clients; ++i) clients.emplace_back(i, rng());
    // The first start runs with an empty round, which checks the fresh folder and gives the model
    // its starting state.
    if (!restartAndCheck(child, dir, model, {})) return;

    for (int kill = 0; kill < kills; ++kill) {
      std::vector<std::vector<Request>> logs(clients.size());
      // Now and then the kill lands while the program is still starting.
      bool during_start = std::uniform_int_distribution<int>(0, 9)(rng) == 0;
      // With a chance of 1 in 10, the program is killed 0 to 150 ms into its next start with no
      // clients running, so the round is empty.
      if (during_start) {
        child.Kill();
        if (!child.Spawn()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 150)(rng)));
        child.Kill();
      } else {
        httplib::Headers headers = authHeaders(dir);
        if (!batches) batches = detectBatches(port, headers);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < clients.size(); ++i) {
          // The threads capture clients[i] and logs[i] by reference; logs is sized before they
          // start, so the references stay valid.
          threads.emplace_back([&, i] { clients[i].Run(port, headers, *batches, model, stop, logs[i]); });
        }
        // The program runs for 5 ms up to max_run_ms before the kill; the max keeps the range
        // valid when the setting is below 5.
        int run_ms = std::uniform_int_distribution<int>(5, std::max(5, options.max_run_ms))(rng);
        std::this_thread::sleep_for(std::chrono::milliseconds(run_ms));
        // The kill comes before stop is set, so a client in flight loses its connection and leaves
        // that request in doubt instead of finishing it.
        child.Kill();
        stop = true;
        for (auto& thread : threads) thread.join();
      }
      std::vector<Request> round;
      // Each client's log keeps its own order, so joining the logs client by client keeps each
      // record's changes ordered.
      for (auto& log : logs) round.insert(round.end(), log.begin(), log.end());
      // A failed restart ends this folder early, yet run still counts all the kills given to it.
      if (!restartAndCheck(child, dir, model, round)) return;
    }
    child.Stop();
  }

  void run() {
    int done = 0;
    for (int folder = 0; done < options.kills; ++folder) {
      // Splits the total into folders of at most kills_per_folder. Example: 120 kills at 50 per
      // folder gives folders 0, 1 and 2 with 50, 50 and 20 kills.
      int kills = std::min(options.kills_per_folder, options.kills - done);
      runFolder(options.work + "/" + options.store + "-" + std::to_string(folder), kills);
      done += kills;
    }
  }
};

int usage(const std::string& why) {
  std::cerr << "qov-crashharness: " << why << "\n"
            << "usage: qov-crashharness --program PATH [--store file|sql] [--kills N] [--clients N] [--seed N]\n"
            << "         [--max-run-ms N] [--kills-per-folder N] [--work DIR] [--keep]\n";
  return 2;
}

}  // namespace
}  // namespace qov::crashharness

int main(int argc, char** argv) {
  using namespace qov::crashharness;
  Options options;
  // The random seed is printed in the summary, so a run can be repeated with --seed.
  options.seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--keep") {
      options.keep = true;
      continue;
    }
    // Every flag except --keep takes the next argument as its value.
    if (i + 1 >= argc) return usage("missing value for " + arg);
    std::string value = argv[++i];
    if (arg == "--program") options.program = value;
    else if (arg == "--store") options.store = value;
    else if (arg == "--kills") options.kills = std::atoi(value.c_str());
    else if (arg == "--clients") options.clients = std::atoi(value.c_str());
    else if (arg == "--seed") options.seed = std::strtoull(value.c_str(), nullptr, 10);
    else if (arg == "--max-run-ms") options.max_run_ms = std::atoi(value.c_str());
    else if (arg == "--kills-per-folder") options.kills_per_folder = std::atoi(value.c_str());
    else if (arg == "--work") options.work = value;
    else return usage("unknown argument " + arg);
  }
  if (options.program.empty()) return usage("--program is required");
  if (options.store != "file" && options.store != "sql") return usage("--store is file or sql");
  // atoi gives 0 for a value that is not a number, so this also rejects bad counts; max_run_ms is
  // not checked here.
  if (options.kills < 1 || options.clients < 1 || options.kills_per_folder < 1) return usage("counts must be positive");
  // Only a work folder that the harness made itself is deleted at the end; a folder given with
  // --work is never removed.
  bool made_work = options.work.empty();
  if (made_work) {
    char pattern[] = "/tmp/qov-crash-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return usage("cannot make a work folder");
    options.work = pattern;
  }

  Runner runner{options, {}, std::mt19937_64(options.seed), std::nullopt};
  auto started = Clock::now();
  runner.run();
  const Tally& t = runner.tally;
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf(
      "store %s: %d kills in %.1f s (seed %llu, batches %s); %lld acknowledged changes, %lld requests in doubt "
      "(%lld landed whole), %lld refused; lost %lld, half-kept %lld, unreadable %lld, unexpected %lld\n",
      options.store.c_str(), options.kills, seconds, static_cast<unsigned long long>(options.seed),
      runner.batches.value_or(false) ? "on" : "off", static_cast<long long>(t.acked_changes),
      static_cast<long long>(t.in_doubt_requests), static_cast<long long>(t.in_doubt_landed),
      static_cast<long long>(t.refused_requests), static_cast<long long>(t.lost), static_cast<long long>(t.half_kept),
      static_cast<long long>(t.unreadable), static_cast<long long>(t.unexpected));
  for (const std::string& note : t.notes) std::printf("  %s\n", note.c_str());
  for (const std::string& refusal : Client::refusals) std::printf("  refused: %s\n", refusal.c_str());
  // Folders are kept after any fault so they can be inspected.
  bool keep = options.keep || !t.clean();
  if (keep) {
    std::printf("data folders kept in %s\n", options.work.c_str());
  } else if (made_work) {
    std::filesystem::remove_all(options.work);
  }
  // Exits 1 on any lost, half-kept, unreadable or unexpected finding.
  return t.clean() ? 0 : 1;
}
