/*
 * Provides builders for the server's JSON answers, a queue-item builder, and a Harness that wires
 * a Worker to a FakeRepository and to a ScriptedServer through a real curl-based Client. The
 * monitor, the diagnostics log and the worker all share one hand-moved clock, so advance shifts
 * every timestamp together. The server dispatches by path suffix to three replaceable routes that
 * tests assign before calling Tick.
 */
#pragma once

// A sync worker over a FakeRepository and a scripted loopback server, with a
// clock the test moves by hand, and builders for the server's answers.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/sync/sync_test_support.h"
#include "runtime/sync/worker.h"

namespace qov::sync::testing {

using TimePoint = std::chrono::system_clock::time_point;

struct Reply {
  int status = 200;
  std::string body;
};

// The JSON is built by string concatenation, so the string arguments are inserted without
// escaping. raw_payload goes in verbatim, and an empty one omits the payload member entirely.
inline std::string change(int64_t id, const std::string& type, const std::string& uuid, const std::string& op,
                          const std::string& raw_payload, int64_t version = 1) {
  std::string out = R"({"id":)" + std::to_string(id) + R"(,"entity_type":")" + type + R"(","entity_uuid":")" + uuid +
                    R"(","operation":")" + op + R"(","version":)" + std::to_string(version);
  if (!raw_payload.empty()) out += R"(,"payload":)" + raw_payload;
  return out + "}";
}

// changes and tombstones are pre-rendered JSON objects joined with commas; snapshot defaults to 0.
inline std::string page(int64_t cursor, int64_t next, bool more, const std::vector<std::string>& changes = {},
                        const std::vector<std::string>& tombstones = {}, int64_t snapshot = 0) {
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
  };
  return R"({"cursor":)" + std::to_string(cursor) + R"(,"snapshot_cursor":)" + std::to_string(snapshot) +
         R"(,"next_cursor":)" + std::to_string(next) + R"(,"has_more":)" + (more ? "true" : "false") +
         R"(,"changes":[)" + join(changes) + R"(],"tombstones":[)" + join(tombstones) + "]}";
}

// Answers every pushed change with `status` (accepted unless told otherwise).
inline std::string verdicts(const std::string& push_body, const std::string& status = "accepted") {
  // Each pushed change is echoed back by type and uuid only; the accepted count is the number of
  // results, whatever status they carry.
  auto body = nlohmann::json::parse(push_body);
  nlohmann::json results = nlohmann::json::array();
  for (const auto& c : body["changes"])
    results.push_back({{"entity_type", c["entity_type"]}, {"entity_uuid", c["entity_uuid"]}, {"status", status}});
  return nlohmann::json{{"accepted", results.size()}, {"rejected", 0}, {"results", results}}.dump();
}

// A queue item as a store would hand it out.
inline repository::QueueItem queued(int64_t id, std::string type, std::string uuid, std::string op, std::string payload,
                                    int64_t version = 1) {
  // Items start in pending status, and CreatedAt keeps its default value.
  repository::QueueItem item;
  item.ID = id;
  item.EntityType = std::move(type);
  item.EntityUUID = std::move(uuid);
  item.Operation = std::move(op);
  item.PayloadJSON = std::move(payload);
  item.Version = version;
  item.Status = "pending";
  return item;
}

// A worker over a FakeRepository and a scripted loopback server, with a
// clock the test moves by hand.
struct Harness {
  // Held by shared_ptr so the clock lambda and advance see the same time point.
  std::shared_ptr<TimePoint> now = std::make_shared<TimePoint>(std::chrono::sys_days{std::chrono::March / 1 / 2025});
  ScriptedServer server;
  std::shared_ptr<FakeRepository> repo = std::make_shared<FakeRepository>();
  std::shared_ptr<ConnectivityMonitor> monitor;
  std::shared_ptr<Diagnostics> log;
  std::shared_ptr<Client> client;
  std::unique_ptr<Worker> worker;

  std::mutex mu;  // guards the three routes below
  std::function<Reply(const httplib::Request&)> push = [](const httplib::Request& req) {
    return Reply{200, verdicts(req.body)};
  };
  // The default pull answers with a page that ends where it started and has has_more false, which
  // the worker accepts as "nothing new".
  std::function<Reply(const httplib::Request&)> pull = [](const httplib::Request& req) {
    int64_t cursor = std::stoll(req.get_param_value("cursor"));
    return Reply{200, page(cursor, cursor, false)};
  };
  // The default bootstrap moves the cursor from 0 to 1, so later ticks pull instead.
  std::function<Reply(const httplib::Request&)> bootstrap = [](const httplib::Request&) {
    return Reply{200, page(0, 1, false)};
  };

  explicit Harness(bool with_client = true, WorkerOptions options = {}) {
    // Captures the shared_ptr by value, so the clock keeps the time point alive as long as any
    // copy exists.
    Now clock = [now = now] { return *now; };
    monitor = std::make_shared<ConnectivityMonitor>(clock);
    log = std::make_shared<Diagnostics>(100, clock);
    if (with_client) {
      // The base path matches the targets asserted in the tests, and "t1" is the tenant header
      // value they check.
      client = std::make_shared<Client>(server.Base() + "/qov/api/v1", "t1", "dev", NewCurlTransport(),
                                        std::chrono::seconds(10));
    }
    // Any clock in the caller's options is replaced, so the worker always uses the fake time.
    options.now = clock;
    worker = std::make_unique<Worker>(repo, monitor, log, client, std::chrono::seconds(300), options);
    server.Handle([this](const httplib::Request& req, httplib::Response& res) {
      // The route is copied under the lock and run outside it, so a slow handler does not hold mu.
      std::function<Reply(const httplib::Request&)> route;
      {
        std::lock_guard lock(mu);
        if (req.path.ends_with("/sync/push")) route = push;
        if (req.path.ends_with("/sync/pull")) route = pull;
        if (req.path.ends_with("/sync/bootstrap")) route = bootstrap;
      }
      // Requests to any other path get a 404.
      Reply reply = route ? route(req) : Reply{404, "no route"};
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    });
  }

  void advance(std::chrono::nanoseconds d) {
    *now += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }

  std::vector<SeenRequest> requests(const std::string& suffix) const {
    std::vector<SeenRequest> out;
    for (auto& r : server.Seen())
      if (r.path.ends_with(suffix)) out.push_back(r);
    return out;
  }
  // Bootstrap and pull both save their progress under the "pull" cursor key.
  int64_t cursor() const { return repo->LoadCursor("pull").value(); }
  std::string status(int64_t id) const { return repo->Item(id).Status; }
};

}  // namespace qov::sync::testing
