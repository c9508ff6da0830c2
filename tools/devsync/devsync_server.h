#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/common/error.h"
#include "tools/devsync/sync_feed.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace qov::devsync {

// Which exchange a fault or a request belongs to.
enum class Route { Bootstrap, Pull, Push, Any };

enum class FaultKind {
  Status,          // answer `status` with `body` (may be empty), touching no data
  Delay,           // wait `delay`, then answer (and apply) as usual
  MalformedJson,   // status 200 with a body that is not valid JSON
  Redirect,        // `status` (307 unless set) to the same path and query on this server
  StuckPage,       // the usual page, but next_cursor = the request's cursor and has_more true
  DropAfterApply,  // push only: apply, keep the idempotent answer, close the connection unanswered
  RedirectTo,      // `status` (307 unless set) to `location` followed by the request's path and query
  DeepPayload,     // pages only: status 200, one change whose payload nests `size` arrays
  Oversized,       // status 200, a JSON body of `size` bytes sent in chunks without a length
};

// One switched-on fault. It hits the next `times` requests of its route
// (every one until ClearFaults when `times` is negative); faults are tried in
// the order they were injected.
struct Fault {
  FaultKind kind = FaultKind::Status;
  int status = 500;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::string location;  // RedirectTo: scheme, host and port, e.g. "http://127.0.0.2:9000"
  size_t size = 0;       // DeepPayload: levels; Oversized: bytes
  int times = 1;

  static Fault ErrorStatus(int status, std::string body = "") { return make(FaultKind::Status, status, std::move(body)); }
  static Fault Delay(std::chrono::milliseconds delay) { return make(FaultKind::Delay, 0, "", delay); }
  static Fault MalformedJson() { return make(FaultKind::MalformedJson, 200); }
  static Fault Redirect(int status = 307) { return make(FaultKind::Redirect, status); }
  static Fault StuckPage() { return make(FaultKind::StuckPage, 200); }
  static Fault DropAfterApply() { return make(FaultKind::DropAfterApply, 0); }
  static Fault RedirectTo(std::string location, int status = 307) {
    Fault fault = make(FaultKind::RedirectTo, status);
    fault.location = std::move(location);
    return fault;
  }
  static Fault DeepPayload(size_t levels) {
    Fault fault = make(FaultKind::DeepPayload, 200);
    fault.size = levels;
    return fault;
  }
  static Fault Oversized(size_t bytes) {
    Fault fault = make(FaultKind::Oversized, 200);
    fault.size = bytes;
    return fault;
  }
  Fault Times(int n) const {
    Fault copy = *this;
    copy.times = n;
    return copy;
  }

 private:
  static Fault make(FaultKind kind, int status, std::string body = "", std::chrono::milliseconds delay = {}) {
    Fault fault;
    fault.kind = kind;
    fault.status = status;
    fault.body = std::move(body);
    fault.delay = delay;
    return fault;
  }
};

// One request as the server received it, for tests to inspect. Header names
// are lower case.
struct RequestRecord {
  Route route = Route::Any;  // Any for paths outside the protocol
  std::string Method;
  std::string Path;  // without the query
  std::map<std::string, std::string> Query;
  std::map<std::string, std::string> Headers;
  std::string Body;
  int Status = 0;         // 0 when the connection was dropped unanswered
  bool Replayed = false;  // push answered from the idempotency record
};

// One change object of a push request and the server's verdict on it.
struct PushedChange {
  std::string IdempotencyKey;
  std::string EntityType;
  std::string EntityUUID;
  std::string Operation;
  int64_t Version = 0;
  std::string DataJSON;  // empty without "data"
  std::string Status;
  std::string Reason;
};

// A development sync server on loopback: bootstrap, pull and push under
// BaseURL(), with the data in memory, request checks as a production server
// makes them, and faults that tests switch on. Start and Stop belong to one
// thread; every other method is thread-safe and may run while requests are
// being served.
//
// Request checks: "X-Device-Id" is required (400); when a tenant is required,
// "X-Tenant-Code" must be present (400) and match (403); when a device token
// is required, "Authorization: Bearer <token>" or "X-Device-Token" must be
// present, and every one present must match (401). Push needs a JSON content
// type (415) and a body {"changes": [...]} (400). Error bodies are
// {"error": "<text>"}.
class DevSyncServer {
 public:
  static constexpr const char* kBasePath = "/qov/api/v1";
  static constexpr int kDefaultLimit = 200;
  static constexpr int kMaxLimit = 1000;

  DevSyncServer();
  ~DevSyncServer();  // stops the server
  DevSyncServer(const DevSyncServer&) = delete;
  DevSyncServer& operator=(const DevSyncServer&) = delete;

  // Binds host:port (port 0 picks a free one) and serves on a background
  // thread; returns the bound port. Fails when already started or the address
  // cannot be bound. Ignores SIGPIPE for the process, so a client that hangs up
  // mid-answer cannot kill it.
  [[nodiscard]] Result<int> Start(const std::string& host = "127.0.0.1", int port = 0);
  // Ends waiting delays, stops listening and joins the thread. Idempotent.
  void Stop();
  // "http://host:port/qov/api/v1"; empty before Start.
  std::string BaseURL() const;
  int Port() const;

  // Empty text switches the check off (the default).
  void RequireTenant(std::string tenant_code);
  void RequireDeviceToken(std::string token);

  // Writes one process-log line per request (method, path, status); off by
  // default. Queries and headers are never logged.
  void LogRequests(bool on);

  void InjectFault(Route route, Fault fault);
  void ClearFaults();

  // Adds a server-side change to the feed, as if another device had pushed
  // it; a later pull or bootstrap brings it back. Returns its feed ID.
  // payload_json must be valid JSON for "upsert" and is ignored for "delete".
  [[nodiscard]] Result<int64_t> AddChange(std::string_view entity_type, std::string_view entity_uuid,
                                          std::string_view operation, std::string_view payload_json,
                                          int64_t version);

  // Inspection.
  int64_t HeadCursor() const;
  std::vector<FeedEntry> Feed() const;
  std::optional<ServerRecord> Record(std::string_view entity_type, std::string_view entity_uuid) const;
  std::vector<PushedChange> PushedChanges() const;  // every pushed change object, replays excluded
  std::vector<RequestRecord> Requests() const;      // the most recent kRequestLogSize requests
  size_t RequestCount(Route route) const;           // Any counts every request
  void ClearRequests();

  static constexpr size_t kRequestLogSize = 10000;

 private:
  struct Answer {
    int status = 200;
    std::string body;  // JSON text
  };
  struct PendingFault {
    Route route;
    Fault fault;
  };

  void handle(Route route, const httplib::Request& req, httplib::Response& res);
  std::optional<Answer> checkHeaders(const httplib::Request& req) const;
  std::optional<Fault> takeFault(Route route);
  bool waitOrStop(std::chrono::milliseconds delay);
  Answer pageAnswer(Route route, const httplib::Request& req, bool stuck);
  Answer pushAnswer(const httplib::Request& req, bool& replayed);
  void record(Route route, const httplib::Request& req, int status, bool replayed);

  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;

  // mu_ guards everything below. Never held while waiting or writing to a socket.
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::string tenant_;
  std::string token_;
  bool log_requests_ = false;
  std::deque<PendingFault> faults_;
  SyncFeed feed_;
  std::map<std::string, Answer> idempotent_;  // tenant, device and key -> first push answer
  std::vector<PushedChange> pushed_;
  std::deque<RequestRecord> requests_;
  std::map<Route, size_t> request_counts_;
};

}  // namespace qov::devsync
