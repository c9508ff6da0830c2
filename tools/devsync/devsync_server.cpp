/*
 * Serves the sync protocol under kBasePath for tests. GET bootstrap and pull return pages from an
 * in-memory feed, POST push applies changes to it, and other methods or paths get a JSON 405 or
 * 404. Each routed request runs through handle, which may first take a scripted fault, then checks
 * the device, tenant and token headers, builds the page or push answer and records the request.
 * The feed, faults, request log, pushed changes and idempotency cache are all guarded by mu_, so
 * tests can add changes and read state while the server thread answers. Start binds and waits for
 * the accept loop; Stop wakes delayed handlers through stop_cv_ before joining.
 */
#include "tools/devsync/devsync_server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdlib>

#include <httplib.h>

#include "runtime/common/clock.h"
#include "runtime/common/log.h"
#include "runtime/common/json_parse.h"

namespace qov::devsync {

namespace {

using ordered_json = nlohmann::ordered_json;

// Idempotency-Key headers longer than this get 400 before the body is even parsed.
constexpr size_t kMaxIdempotencyKey = 200;

// httplib compresses only bodies whose type is exactly "application/json", and
// then picks brotli at its slowest setting whenever the client offers it
// (libcurl offers it by default): about 250 ms of server time per 200-entry
// page. With the charset named the answers go out uncompressed.
constexpr const char* kJsonType = "application/json; charset=utf-8";

std::string errorBody(std::string_view text) {
  ordered_json body;
  body["error"] = text;
  return body.dump();
}

// A page with one change whose payload is `levels` arrays deep, built as
// text: a value that deep cannot be built or written with the JSON library.
std::string deepPayloadPage(size_t levels) {
  std::string body = R"({"cursor":0,"next_cursor":1,"has_more":false,"changes":[)"
                     R"({"id":1,"entity_type":"items","entity_uuid":"deep","operation":"upsert","version":1,"payload":)";
  // levels = 3 gives the payload [[[]]]; the page object, changes array and change object add
  // three more levels around it.
  body.append(levels, '[');
  body.append(levels, ']');
  body += "}],\"tombstones\":[]}";
  return body;
}

// Streams a JSON object of exactly `bytes` bytes in chunks, with no length
// announced, so a client can only stop it while reading.
void sendOversized(httplib::Response& res, size_t bytes) {
  // sent lives in the mutable lambda, which httplib calls again until done, so each call continues
  // where the last one stopped.
  res.set_chunked_content_provider(kJsonType, [bytes, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
    static const std::string kHead = R"({"pad":")";
    static const std::string kTail = R"("})";
    if (sent >= bytes) {
      sink.done();
      return true;
    }
    std::string chunk;
    if (sent == 0) chunk = kHead;
    // Trace for bytes = 20: the 8-byte head leaves room 12, pad is 10, and since 0 + 18 + 2 == 20
    // the tail closes the first chunk; the next call sees sent == 20 and ends the stream. Larger
    // sizes send at most 1 MiB of padding per chunk and add the tail only in the chunk that
    // reaches bytes exactly.
    const size_t room = bytes - sent - chunk.size();
    const size_t pad = std::min<size_t>(room > kTail.size() ? room - kTail.size() : 0, 1 << 20);
    chunk.append(pad, 'x');
    if (sent + chunk.size() + kTail.size() == bytes) chunk += kTail;
    sent += chunk.size();
    return sink.write(chunk.data(), chunk.size());
  });
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Lengths are compared up front; for equal lengths every byte is visited and differences are
  // OR-ed together, so no byte causes an early exit.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Reads a non-negative decimal query value; absent means 0.
std::optional<int64_t> queryNumber(const httplib::Request& req, const char* name) {
  // Absent means 0; "-1" fails the sign check, and "+5", "12a" or "" fail from_chars or the end
  // check, each giving nullopt and so a 400 in pageAnswer.
  if (!req.has_param(name)) return 0;
  const std::string text = req.get_param_value(name);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

ordered_json entryJson(const FeedEntry& e) {
  ordered_json j;
  j["id"] = e.ID;
  j["entity_type"] = e.EntityType;
  j["entity_uuid"] = e.EntityUUID;
  j["operation"] = e.Operation;
  j["version"] = e.Version;
  // An entry without a payload, such as a delete from AddChange, gets no "payload" key rather than
  // a null.
  if (e.Payload) j["payload"] = *e.Payload;
  j["occurred_at"] = e.OccurredAt;
  return j;
}

int socketPort(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  // Other address families give -1, which never equals a port, so such descriptors are passed
  // over.
  return -1;
}

// Finds the server side of this request's connection among the process's
// descriptors and shuts it down, so the client reads end-of-stream where the
// answer should be. httplib keeps the descriptor to itself; matching the two
// ports of the connection (our listening port, the client's port) is the only
// handle a handler has on it.
bool shutdownConnection(const httplib::Request& req, int server_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool done = false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_len = sizeof local;
    socklen_t peer_len = sizeof peer;
    // Descriptors that are not sockets fail getsockname, and the listening socket has no peer, so
    // both are skipped before the port comparison.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    if (socketPort(local) == server_port && socketPort(peer) == req.remote_port) {
      // Only the first descriptor matching both ports is shut down; SHUT_RDWR ends both
      // directions, so the client sees the connection end instead of a reply.
      done = ::shutdown(static_cast<int>(fd), SHUT_RDWR) == 0;
      break;
    }
  }
  closedir(dir);
  return done;
}

bool faultFits(Route route, FaultKind kind) {
  // StuckPage and DeepPayload fire only on bootstrap and pull, DropAfterApply only on push;
  // takeFault skips a fault that does not fit, which then stays queued for a route it fits.
  if (kind == FaultKind::StuckPage || kind == FaultKind::DeepPayload) return route != Route::Push;
  if (kind == FaultKind::DropAfterApply) return route == Route::Push;
  return true;
}

}  // namespace

DevSyncServer::DevSyncServer() = default;

DevSyncServer::~DevSyncServer() { Stop(); }

Result<int> DevSyncServer::Start(const std::string& host, int port) {
  if (http_) return Fail("server is already started");
  auto http = std::make_unique<httplib::Server>();
  const std::string base = kBasePath;
  auto route = [this](Route r) {
    return [this, r](const httplib::Request& req, httplib::Response& res) { handle(r, req, res); };
  };
  auto notAllowed = [this](const httplib::Request& req, httplib::Response& res) {
    res.status = 405;
    res.set_content(errorBody("method not allowed"), kJsonType);
    record(Route::Any, req, res.status, false);
  };
  auto notFound = [this](const httplib::Request& req, httplib::Response& res) {
    res.status = 404;
    res.set_content(errorBody("not found"), kJsonType);
    record(Route::Any, req, res.status, false);
  };
  // The specific routes are registered before the ".*" catch-alls because httplib tries handlers
  // in registration order and the first match wins.
  http->Get(base + "/sync/bootstrap", route(Route::Bootstrap));
  http->Get(base + "/sync/pull", route(Route::Pull));
  http->Post(base + "/sync/push", route(Route::Push));
  // These 405s, like the 404s, are recorded under Route::Any and skip faults and header checks.
  http->Post(base + "/sync/(bootstrap|pull)", notAllowed);
  http->Get(base + "/sync/push", notAllowed);
  http->Get(".*", notFound);
  http->Post(".*", notFound);

  // httplib's default also sets SO_REUSEPORT, which would let a second
  // server share a busy port silently; keep only SO_REUSEADDR.
  http->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const int bound = port == 0 ? http->bind_to_any_port(host) : (http->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return Fail("cannot listen on " + host + ":" + std::to_string(port));
  // Writing to a connection the client has closed, such as one dropped midway through an oversized
  // body, would otherwise raise SIGPIPE and end the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  {
    std::lock_guard lock(mu_);
    // Stop leaves stopping_ true; without this reset a restarted server would cut every Delay
    // fault short with 503.
    stopping_ = false;
  }
  http_ = std::move(http);
  host_ = host;
  port_ = bound;
  thread_ = std::thread([server = http_.get()] { server->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs, so wait for it.
  for (int i = 0; i < 5000 && !http_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!http_->is_running()) {
    Stop();
    return Fail("server did not start listening");
  }
  return bound;
}

void DevSyncServer::Stop() {
  {
    std::lock_guard lock(mu_);
    // Set and signalled before httplib is stopped, so a handler sleeping in waitOrStop wakes and
    // answers 503 instead of holding up the join for its whole delay.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
  http_.reset();
  // port_ 0 makes BaseURL return ""; a second Stop finds no server or thread and only repeats
  // these resets.
  port_ = 0;
}

std::string DevSyncServer::BaseURL() const {
  if (port_ == 0) return "";
  return "http://" + host_ + ":" + std::to_string(port_) + kBasePath;
}

int DevSyncServer::Port() const { return port_; }

// An empty tenant code turns the X-Tenant-Code check off; an empty token does the same for the
// token checks.
void DevSyncServer::RequireTenant(std::string tenant_code) {
  std::lock_guard lock(mu_);
  tenant_ = std::move(tenant_code);
}

void DevSyncServer::RequireDeviceToken(std::string token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}

void DevSyncServer::LogRequests(bool on) {
  std::lock_guard lock(mu_);
  log_requests_ = on;
}

// Faults queue in insertion order, and for each request takeFault uses the first one whose route
// matches, or is Any, and that fits.
void DevSyncServer::InjectFault(Route route, Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back({route, std::move(fault)});
}

void DevSyncServer::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

Result<int64_t> DevSyncServer::AddChange(std::string_view entity_type, std::string_view entity_uuid,
                                         std::string_view operation, std::string_view payload_json,
                                         int64_t version) {
  std::optional<ordered_json> payload;
  // A delete keeps no payload and payload_json is never parsed for it; the parse runs before the
  // lock is taken.
  if (operation != "delete") {
    ordered_json parsed = ParseJsonOrDiscarded<ordered_json>(payload_json);
    if (parsed.is_discarded()) return Fail("payload must be valid JSON");
    payload = std::move(parsed);
  }
  std::lock_guard lock(mu_);
  return feed_.Append(entity_type, entity_uuid, operation, std::move(payload), version);
}

int64_t DevSyncServer::HeadCursor() const {
  std::lock_guard lock(mu_);
  return feed_.Head();
}

std::vector<FeedEntry> DevSyncServer::Feed() const {
  std::lock_guard lock(mu_);
  return feed_.Entries();
}

std::optional<ServerRecord> DevSyncServer::Record(std::string_view entity_type, std::string_view entity_uuid) const {
  std::lock_guard lock(mu_);
  return feed_.Record(entity_type, entity_uuid);
}

std::vector<PushedChange> DevSyncServer::PushedChanges() const {
  std::lock_guard lock(mu_);
  return pushed_;
}

std::vector<RequestRecord> DevSyncServer::Requests() const {
  std::lock_guard lock(mu_);
  return {requests_.begin(), requests_.end()};
}

size_t DevSyncServer::RequestCount(Route route) const {
  std::lock_guard lock(mu_);
  // For Route::Any the counts of all routes are summed, including the 404 and 405 requests
  // recorded under Any itself.
  if (route != Route::Any) {
    auto it = request_counts_.find(route);
    return it == request_counts_.end() ? 0 : it->second;
  }
  size_t total = 0;
  for (const auto& [r, n] : request_counts_) total += n;
  return total;
}

void DevSyncServer::ClearRequests() {
  std::lock_guard lock(mu_);
  // Only the log and counters are cleared; pushed changes and the idempotency cache stay.
  requests_.clear();
  request_counts_.clear();
}

std::optional<Fault> DevSyncServer::takeFault(Route route) {
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if ((it->route != route && it->route != Route::Any) || !faultFits(route, it->fault.kind)) continue;
    Fault fault = it->fault;
    // A positive times counts down and the entry is erased at zero, so times = 2 fires twice; zero
    // or less never counts down and fires on every matching request. The copy returned is taken
    // before the decrement.
    if (it->fault.times > 0 && --it->fault.times == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

bool DevSyncServer::waitOrStop(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  // wait_for with a predicate checks stopping_ first, so during a stop it returns at once; the
  // result is true only when the whole delay passed with no stop.
  return !stop_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

void DevSyncServer::record(Route route, const httplib::Request& req, int status, bool replayed) {
  RequestRecord entry;
  entry.route = route;
  entry.Method = req.method;
  entry.Path = req.path;
  for (const auto& [name, value] : req.params) entry.Query.emplace(name, value);
  for (const auto& [name, value] : req.headers) entry.Headers.emplace(lower(name), value);
  entry.Body = req.body;
  entry.Status = status;
  entry.Replayed = replayed;
  std::lock_guard lock(mu_);
  if (log_requests_) QOV_LOG("{} {} -> {}", req.method, req.path, status == 0 ? "dropped" : std::to_string(status));
  requests_.push_back(std::move(entry));
  // requests_ keeps only the newest kRequestLogSize entries, but request_counts_ keeps counting
  // past that.
  if (requests_.size() > kRequestLogSize) requests_.pop_front();
  request_counts_[route]++;
}

std::optional<DevSyncServer::Answer> DevSyncServer::checkHeaders(const httplib::Request& req) const {
  std::string tenant;
  std::string token;
  {
    std::lock_guard lock(mu_);
    tenant = tenant_;
    token = token_;
  }
  // Checks run in a fixed order and the first failure decides: device id (400), then tenant
  // missing (400) or wrong (403), then the token.
  if (req.get_header_value("X-Device-Id").empty()) return Answer{400, errorBody("missing X-Device-Id header")};
  if (!tenant.empty()) {
    const std::string sent = req.get_header_value("X-Tenant-Code");
    if (sent.empty()) return Answer{400, errorBody("missing X-Tenant-Code header")};
    if (sent != tenant) return Answer{403, errorBody("unknown tenant")};
  }
  if (!token.empty()) {
    const std::string authorization = req.get_header_value("Authorization");
    const std::string device_token = req.get_header_value("X-Device-Token");
    if (authorization.empty() && device_token.empty()) return Answer{401, errorBody("missing device token")};
    const std::string bearer = "Bearer ";
    // Either header may carry the token, and any that is present must match: "Bearer abc" passes
    // for token abc, but "bearer abc", or a correct Authorization with a wrong X-Device-Token,
    // gets 401.
    if (!authorization.empty() && (!authorization.starts_with(bearer) ||
                                   !constantTimeEqual(std::string_view(authorization).substr(bearer.size()), token))) {
      return Answer{401, errorBody("invalid device token")};
    }
    if (!device_token.empty() && !constantTimeEqual(device_token, token)) {
      return Answer{401, errorBody("invalid device token")};
    }
  }
  return std::nullopt;
}

void DevSyncServer::handle(Route route, const httplib::Request& req, httplib::Response& res) {
  bool replayed = false;
  auto answer = [&](int status, const std::string& body) {
    res.status = status;
    if (!body.empty()) res.set_content(body, kJsonType);
    record(route, req, status, replayed);
  };

  bool stuck = false;
  bool drop = false;
  // The fault is taken before the header checks, so a faulted route answers even requests that
  // would fail them; Delay, StuckPage and DropAfterApply fall through to normal handling, and the
  // other kinds answer here.
  if (std::optional<Fault> fault = takeFault(route)) {
    switch (fault->kind) {
      case FaultKind::Status:
        return answer(fault->status, fault->body);
      case FaultKind::Delay:
        if (!waitOrStop(fault->delay)) return answer(503, errorBody("server is stopping"));
        break;
      case FaultKind::MalformedJson:
        // Cut off mid-object so any JSON parser fails while the status still says success.
        return answer(200, R"({"server_time": "2026-01-01T00:00:00Z", "changes": [{"id": 1,)");
      case FaultKind::Redirect: {
        // The Host the client used is the address it can reach us on.
        std::string authority = req.get_header_value("Host");
        // Without a Host header the bound address is used; the Location repeats the full target
        // with its query, sending the client back to the same URL.
        if (authority.empty()) authority = host_ + ":" + std::to_string(port_);
        res.set_header("Location", "http://" + authority + req.target);
        return answer(fault->status, "");
      }
      case FaultKind::RedirectTo:
        res.set_header("Location", fault->location + req.target);
        return answer(fault->status, "");
      case FaultKind::DeepPayload:
        return answer(200, deepPayloadPage(fault->size));
      case FaultKind::Oversized:
        sendOversized(res, fault->size);
        res.status = 200;
        // The chunk provider sends the body after this returns, so the request is logged as 200
        // before any byte has gone out.
        return record(route, req, 200, false);
      case FaultKind::StuckPage:
        stuck = true;
        break;
      case FaultKind::DropAfterApply:
        drop = true;
        break;
    }
  }
  if (std::optional<Answer> refused = checkHeaders(req)) return answer(refused->status, refused->body);

  Answer result = route == Route::Push ? pushAnswer(req, replayed) : pageAnswer(route, req, stuck);
  // Only a successful push is dropped: its changes are applied and, with a key, its answer is
  // already cached, so a retry with the same key gets the stored answer marked replayed.
  if (drop && result.status == 200) {
    // Logged first: once the socket is down the client may already be retrying.
    record(route, req, 0, replayed);
    if (!shutdownConnection(req, port_)) {
      // Could not reach the socket: promise a body and never send it, which
      // the client also sees as a broken transfer.
      res.set_content_provider(result.body.size() + 1, kJsonType,
                               [](size_t, size_t, httplib::DataSink&) { return false; });
    }
    return;
  }
  answer(result.status, result.body);
}

DevSyncServer::Answer DevSyncServer::pageAnswer(Route route, const httplib::Request& req, bool stuck) {
  PageRequest request;
  const auto cursor = queryNumber(req, "cursor");
  const auto snapshot = queryNumber(req, "snapshot_cursor");
  const auto limit = queryNumber(req, "limit");
  if (!cursor) return {400, errorBody("cursor must be a non-negative integer")};
  if (!snapshot) return {400, errorBody("snapshot_cursor must be a non-negative integer")};
  if (!limit) return {400, errorBody("limit must be a non-negative integer")};
  request.cursor = *cursor;
  // Pull ignores snapshot_cursor and passes 0, though a malformed value still gets 400 above.
  request.snapshot_cursor = route == Route::Bootstrap ? *snapshot : 0;
  // An absent or zero limit means kDefaultLimit; larger values are clamped to kMaxLimit in 64 bits
  // before the cast to int.
  request.limit = *limit == 0 ? kDefaultLimit : static_cast<int>(std::min<int64_t>(*limit, kMaxLimit));
  if (req.has_param("entity_types")) {
    const std::string list = req.get_param_value("entity_types");
    size_t start = 0;
    // Using <= makes the last segment count even when empty: "a,b" yields a and b, while a
    // trailing comma or "entity_types=" adds an empty name that must also pass IsKnownEntityType.
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      std::string type = list.substr(start, comma - start);
      if (!IsKnownEntityType(type)) return {400, errorBody("unknown entity type: " + type)};
      request.entity_types.insert(std::move(type));
      start = comma + 1;
    }
  }

  ordered_json body;
  body["server_time"] = NowRFC3339UTC();
  if (route == Route::Bootstrap) body["mode"] = "snapshot";
  body["device_id"] = req.get_header_value("X-Device-Id");
  std::lock_guard lock(mu_);
  Result<Page> page = route == Route::Bootstrap ? feed_.Bootstrap(request) : feed_.Pull(request);
  if (!page) return {400, errorBody(page.error().message)};
  if (stuck) {
    // next_cursor points back at the requested cursor with has_more true, so a client following it
    // asks for the same page without end.
    page->next_cursor = request.cursor;
    page->has_more = true;
  }
  body["cursor"] = page->cursor;
  if (route == Route::Bootstrap) body["snapshot_cursor"] = page->snapshot_cursor;
  body["next_cursor"] = page->next_cursor;
  body["has_more"] = page->has_more;
  ordered_json changes = ordered_json::array();
  ordered_json tombstones = ordered_json::array();
  // Deletes go to tombstones and every other operation to changes, each keeping the feed's order.
  for (const FeedEntry* e : page->entries) (e->Operation == "delete" ? tombstones : changes).push_back(entryJson(*e));
  body["changes"] = std::move(changes);
  body["tombstones"] = std::move(tombstones);
  return {200, body.dump()};
}

DevSyncServer::Answer DevSyncServer::pushAnswer(const httplib::Request& req, bool& replayed) {
  const std::string content_type = lower(req.get_header_value("Content-Type"));
  // Lowercased and prefix-matched, so "Application/JSON; charset=utf-8" passes; this and the body
  // checks run before the idempotency look-up, so a replay must still send a valid request.
  if (!content_type.starts_with("application/json")) return {415, errorBody("content type must be application/json")};
  const std::string key = req.get_header_value("Idempotency-Key");
  if (key.size() > kMaxIdempotencyKey) return {400, errorBody("idempotency key is too long")};
  ordered_json request = ParseJsonOrDiscarded<ordered_json>(req.body);
  if (request.is_discarded()) return {400, errorBody("request body must be valid JSON")};
  if (!request.is_object() || !request.contains("changes") || !request["changes"].is_array()) {
    return {400, errorBody("request body must be an object with a changes list")};
  }

  const std::string device = req.get_header_value("X-Device-Id");
  // Joining tenant, device and key with newlines keeps equal keys from different devices or
  // tenants apart.
  const std::string scope = req.get_header_value("X-Tenant-Code") + '\n' + device + '\n' + key;
  // The lock spans look-up, apply and store, so two requests with one key
  // cannot both apply.
  std::lock_guard lock(mu_);
  // Without a key nothing is cached, so each such push applies again.
  if (!key.empty()) {
    if (auto it = idempotent_.find(scope); it != idempotent_.end()) {
      replayed = true;
      return it->second;
    }
  }
  ordered_json results = ordered_json::array();
  int64_t accepted = 0;
  for (const ordered_json& change : request["changes"]) {
    PushVerdict verdict = feed_.ApplyPushed(change);
    if (verdict.Status == "accepted") ++accepted;
    // Operation, version and data start empty or zero and are filled only from fields of the right
    // type, so non-object changes are still recorded with their verdict.
    PushedChange pushed{key, verdict.EntityType, verdict.EntityUUID, "", 0, "", verdict.Status, verdict.Reason};
    if (change.is_object()) {
      if (auto op = change.find("operation"); op != change.end() && op->is_string()) pushed.Operation = *op;
      if (auto v = change.find("version"); v != change.end() && v->is_number_integer()) pushed.Version = *v;
      if (auto data = change.find("data"); data != change.end()) pushed.DataJSON = data->dump();
    }
    pushed_.push_back(std::move(pushed));
    ordered_json result;
    result["entity_type"] = verdict.EntityType;
    result["entity_uuid"] = verdict.EntityUUID;
    result["status"] = verdict.Status;
    result["reason"] = verdict.Reason;
    results.push_back(std::move(result));
  }
  ordered_json body;
  body["server_time"] = NowRFC3339UTC();
  body["device_id"] = device;
  body["accepted"] = accepted;
  // Every change counts as one or the other: 3 changes with 2 accepted give accepted 2, rejected
  // 1.
  body["rejected"] = static_cast<int64_t>(results.size()) - accepted;
  body["results"] = std::move(results);
  Answer answer{200, body.dump()};
  // Only 200 answers are cached, so after an earlier 4xx the same key can be sent again; a replay
  // returns the stored body, original server_time included.
  if (!key.empty()) idempotent_[scope] = answer;
  return answer;
}

}  // namespace qov::devsync
