#include "runtime/localapi/local_api.h"

#include <httplib.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/app/app.h"
#include "runtime/app/record_json.h"
#include "runtime/common/log.h"
#include "runtime/config/config.h"
#include "runtime/localapi/http_layer.h"
#include "runtime/localapi/token.h"
#include "runtime/webassets/web_assets.h"

namespace qov::localapi {
namespace {

using Clock = std::chrono::steady_clock;

// At most this many connections are served at once; more wait their turn.
// Idle connections are dropped after kIdleLimit, so even a crowd of them
// holds a real request back by seconds at most.
constexpr size_t kMaxConnectionThreads = 256;
// The whole head of a request (request line and headers) must arrive within
// this time of its first byte; the body then gets kBodyReadLimit.
constexpr auto kHeaderReadLimit = std::chrono::seconds(5);
constexpr auto kBodyReadLimit = std::chrono::seconds(60);
// A connection that sends nothing (a new one, or a kept-alive one between
// requests) is closed after this time.
constexpr auto kIdleLimit = std::chrono::seconds(5);
constexpr auto kWriteLimit = std::chrono::seconds(30);
constexpr size_t kKeepAliveRequests = 100;
constexpr size_t kMaxBodyBytes = 16u << 20;  // 16 MiB
constexpr std::string_view kErrBodyTooLarge = "request body is larger than 16 MiB";

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct Route {
  bool post_only = false;
  Handler handler;
};

// Decodes the body with decode, runs op on the input and writes the result:
// 400 with the decoder's or the operation's message, else 200.
template <class Decode, class Op>
Handler postRoute(Decode decode, Op op) {
  return [decode, op](const httplib::Request& req, httplib::Response& res) {
    auto input = decode(req.body);
    if (!input) return writeError(res, 400, input.error().message);
    auto result = op(*input);
    if (!result) return writeError(res, 400, result.error().message);
    writeJSON(res, 200, nlohmann::ordered_json(*result));
  };
}

template <class Op>
Handler ignoredBodyRoute(Op op) {
  return [op](const httplib::Request& req, httplib::Response& res) {
    if (auto ok = app::DecodeIgnoredObject(req.body); !ok) return writeError(res, 400, ok.error().message);
    auto result = op();
    if (!result) return writeError(res, 400, result.error().message);
    writeJSON(res, 200, nlohmann::ordered_json(*result));
  };
}

template <class Op>
Handler readRoute(Op op) {
  return [op](const httplib::Request&, httplib::Response& res) { writeJSON(res, 200, nlohmann::ordered_json(op())); };
}

// A sync command's result is sent only when it succeeded.
Result<sync::WorkerResult> syncResult(app::SyncCommandOutcome outcome) {
  if (outcome.Err) return Fail(*outcome.Err);
  return std::move(outcome.Result);
}

Result<app::ShopCounts> shopResult(app::ShopBooksOutcome outcome) {
  if (outcome.Err) return Fail(*outcome.Err);
  return std::move(outcome.Counts);
}

std::map<std::string, Route> buildRoutes(app::App* a) {
  std::map<std::string, Route> routes;
  routes["/health"] = {false, [a](const httplib::Request&, httplib::Response& res) {
                         app::StartupStatus status = a->StartupStatus();
                         // nlohmann::json keeps its keys sorted, as the health object wants.
                         nlohmann::json health = {
                             {"has_local_snapshot", status.HasLocalSnapshot},
                             {"local_api_base_url", status.LocalAPIBaseURL},
                             {"log_file", a->runtimePaths().LogFileAbs},
                             {"message", status.HealthMessage},
                             {"pending_queue_count", status.PendingQueueCount},
                             {"ready_for_offline", status.ReadyForOffline},
                             {"ready_for_sync", status.ReadyForSync},
                             {"status", status.HealthState},
                         };
                         writeJSON(res, 200, nlohmann::ordered_json::parse(health.dump()));
                       }};
  routes["/api/runtime/snapshot"] = {false, readRoute([a] { return a->RuntimeSnapshot(); })};
  routes["/api/status/panel"] = {false, readRoute([a] { return a->StatusPanel(); })};
  routes["/api/accounting/dashboard"] = {false, readRoute([a] { return a->GetAccountingDashboardSnapshot(); })};
  routes["/api/diagnostics/bundle"] = {false, readRoute([a] { return a->GetDiagnosticsBundle(); })};
  routes["/api/local-auth/status"] = {false, [a](const httplib::Request&, httplib::Response& res) {
                                        auto status = a->GetLocalAuthStatus();
                                        if (!status) return writeError(res, 400, status.error().message);
                                        writeJSON(res, 200, nlohmann::ordered_json(*status));
                                      }};

  routes["/api/local-auth/login"] = {
      true, postRoute(app::DecodeLocalAuthLoginInput, [a](const auto& in) { return a->LoginLocalUser(in); })};
  routes["/api/local-auth/users/save"] = {
      true, postRoute(app::DecodeLocalAuthUserSaveInput, [a](const auto& in) { return a->SaveLocalUser(in); })};
  routes["/api/local-auth/users/delete"] = {
      true, postRoute(app::DecodeLocalAuthUserDeleteInput, [a](const auto& in) { return a->DeleteLocalUser(in); })};
  routes["/api/sync/tick"] = {true, ignoredBodyRoute([a] { return syncResult(a->RunSyncTick()); })};
  routes["/api/sync/connectivity-restored"] = {
      true, ignoredBodyRoute([a] { return syncResult(a->NotifyConnectivityRestored()); })};
  routes["/api/catalog/refresh"] = {true, ignoredBodyRoute([a] { return a->RefreshShopCatalog(); })};
  routes["/api/catalog/sync"] = {true, ignoredBodyRoute([a] { return shopResult(a->SyncShopBooks()); })};
  routes["/api/offline/save"] = {
      true, postRoute(app::DecodeOfflineRecordInput, [a](const auto& in) { return a->SaveOfflineRecord(in); })};
  routes["/api/offline/delete"] = {
      true, postRoute(app::DecodeOfflineRecordInput, [a](const auto& in) { return a->DeleteOfflineRecord(in); })};
  routes["/api/queue/retry"] = {
      true, postRoute(app::DecodeQueueRecordActionInput, [a](const auto& in) { return a->RetryQueueItems(in); })};
  routes["/api/queue/delete"] = {
      true, postRoute(app::DecodeQueueRecordActionInput, [a](const auto& in) { return a->DeleteQueueItems(in); })};
  return routes;
}

// The bind error in the lower-case form of the other runtime errors.
std::string bindError(int err) {
  std::string text = err != 0 ? std::strerror(err) : "cannot bind the address";
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool serveAsset(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  if (req.path != "/" && !req.path.starts_with("/assets/") && req.path != "/index.html") return false;
  const webassets::WebAsset* asset = webassets::FindAsset(req.path);
  if (!asset) return false;
  res.status = 200;
  res.set_content(std::string(asset->data), std::string(asset->content_type).c_str());
  return true;
}

// The declared body length; 0 when absent or unreadable (httplib then
// refuses the request itself).
uint64_t contentLength(const httplib::Request& req) {
  std::string text = req.get_header_value("Content-Length");
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

bool isApiPath(const std::string& path) { return path == "/api" || path.starts_with("/api/"); }

// The connection's socket for httplib, with one deadline over the whole head
// of a request: httplib's own read limit applies to each read, so a sender
// trickling a byte every few seconds would hold its connection for ever.
class DeadlineStream final : public httplib::Stream {
 public:
  explicit DeadlineStream(socket_t fd) : fd_(fd) {}

  // Reads from now on must finish within limit (for the whole request part).
  void ArmFor(Clock::duration limit) { deadline_ = Clock::now() + limit; }
  // The response carries no "keep-alive": the request's body is left unread.
  void CloseAfterThisRequest() { close_after_ = true; }
  bool TakeCloseAfter() { return std::exchange(close_after_, false); }

  // Waits up to limit for the first byte of a request; false when none came
  // or stop() says so.
  bool WaitForRequest(Clock::duration limit, const std::function<bool()>& stop) {
    if (pos_ < len_) return true;
    auto until = Clock::now() + limit;
    while (!stop()) {
      auto left = until - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      int rc = pollFor(POLLIN, std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
      if (rc != 0) return rc > 0;
    }
    return false;
  }

  bool is_readable() const override {
    if (pos_ < len_) return true;
    auto left = deadline_ - Clock::now();
    return left > Clock::duration::zero() && pollFor(POLLIN, left) > 0;
  }
  bool is_writable() const override { return pollFor(POLLOUT, kWriteLimit) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (!is_readable()) return -1;
      ssize_t n = recvSome(buf_, sizeof buf_);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  int pollFor(short events, Clock::duration limit) const {
    pollfd p{fd_, events, 0};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    int rc;
    do {
      rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(ms, 1)));
    } while (rc < 0 && errno == EINTR);
    return rc;
  }

  ssize_t recvSome(char* ptr, size_t size) {
    ssize_t n;
    do {
      n = ::recv(fd_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void addressOf(bool peer, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    if ((peer ? ::getpeername(fd_, sa, &len) : ::getsockname(fd_, sa, &len)) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      port = ntohs(in6->sin6_port);
    }
    ip = text;
  }

  const socket_t fd_;
  Clock::time_point deadline_ = Clock::now();
  bool close_after_ = false;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// The stream of the connection this thread serves, for the request guard.
thread_local DeadlineStream* tl_stream = nullptr;

// One thread per connection, at most kMaxConnectionThreads at once; later
// connections queue until a thread is free. shutdown() waits for every
// connection, queued ones included (they close at once: the server stopped).
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    if (running_ == kMaxConnectionThreads) {
      waiting_.push_back(std::move(fn));
      return;
    }
    ++running_;
    std::thread([this, fn = std::move(fn)]() mutable { run(std::move(fn)); }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(mu_);
    all_done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void run(std::function<void()> fn) {
    for (;;) {
      fn();
      std::lock_guard lock(mu_);
      if (waiting_.empty()) {
        if (--running_ == 0) all_done_.notify_all();
        return;
      }
      fn = std::move(waiting_.front());
      waiting_.pop_front();
    }
  }

  std::mutex mu_;  // guards running_ and waiting_
  std::condition_variable all_done_;
  size_t running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

// httplib's server with this API's connection loop: each request's head runs
// against a deadline, and a connection is closed after a refused request
// whose body was never read.
class LoopbackServer final : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override {
    DeadlineStream stream(sock);
    tl_stream = &stream;
    bool ok = true;
    auto stopped = [this] { return svr_sock_ == INVALID_SOCKET; };
    for (size_t left = kKeepAliveRequests; left > 0 && !stopped(); --left) {
      if (!stream.WaitForRequest(kIdleLimit, stopped)) break;
      stream.ArmFor(kHeaderReadLimit);
      bool closed = false;
      ok = process_request(stream, left == 1 || stopped(), closed, nullptr);
      if (!ok || closed || stream.TakeCloseAfter()) break;
    }
    tl_stream = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

class HttpServer final : public Server {
 public:
  HttpServer(app::App* a, const Options& options, ListenAddress listen)
      : routes_(buildRoutes(a)),
        serve_interface_(options.serve_interface),
        token_(options.token),
        listen_(std::move(listen)) {}

  ~HttpServer() override {
    server_.stop();
    if (thread_.joinable()) {
      if (finished_) {
        thread_.join();
      } else {
        thread_.detach();  // Shutdown already gave up on requests still running
      }
    }
  }

  Result<void> Listen() {
    server_.new_task_queue = [] { return new ConnectionThreads(); };
    server_.set_payload_max_length(kMaxBodyBytes);
    server_.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return guard(req, res); });
    // A client that waits for "100 Continue" is refused before it sends the body.
    server_.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
      // The guard runs again before routing; only a refusal keeps its answer.
      httplib::Response checked;
      if (guard(req, checked) == httplib::Server::HandlerResponse::Unhandled) return 100;
      res = std::move(checked);
      return res.status;
    });
    server_.set_keep_alive_max_count(kKeepAliveRequests);
    // A failure no handler expected is still a JSON answer, and says nothing
    // of the program's insides.
    server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      writeError(res, 500, "internal error");
    });
    // httplib answers a chunked body over the limit with a bare 413.
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.status == 413 && res.body.empty()) writeError(res, 413, kErrBodyTooLarge);
    });
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { route(req, res); };
    server_.Get(".*", dispatch).Post(".*", dispatch).Put(".*", dispatch).Patch(".*", dispatch).Delete(".*", dispatch);
    server_.Options(".*", dispatch);
    // httplib's default sets SO_REUSEPORT, which lets a second instance bind
    // the same port and take half the connections; SO_REUSEADDR alone still
    // allows a quick restart but refuses an address that is being listened on.
    socket_t listener = INVALID_SOCKET;
    server_.set_socket_options([&listener](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      listener = sock;
    });

    int port = listen_.port;
    errno = 0;
    bool bound = port == 0 ? (port = server_.bind_to_any_port(listen_.host)) >= 0
                           : server_.bind_to_port(listen_.host, port);
    if (!bound) return Fail("listen tcp " + Address(listen_.port) + ": bind: " + bindError(errno));
    // httplib listens with a backlog of 5: a burst of connections would see
    // SYNs dropped and retried a second later. A second listen() only widens
    // the queue of the socket that is already listening.
    if (listener != INVALID_SOCKET) ::listen(listener, SOMAXCONN);
    port_ = port;
    allowed_ = OriginPolicy(allowedOrigins());
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      std::lock_guard lock(mu_);
      finished_ = true;
      done_.notify_all();
    });
    return {};
  }

  std::string Address() const override { return Address(port_); }
  std::string Address(int port) const { return ListenAddress{listen_.host, port}.HostPort(); }
  int Port() const override { return port_; }

  Result<void> Shutdown(std::chrono::milliseconds deadline) override {
    server_.stop();
    std::unique_lock lock(mu_);
    if (!done_.wait_for(lock, deadline, [this] { return finished_; })) {
      return Fail("local api shutdown timed out");
    }
    lock.unlock();
    if (thread_.joinable()) thread_.join();
    return {};
  }

 private:
  std::vector<std::string> allowedOrigins() const {
    std::vector<std::string> origins{std::string(kInterfaceOrigin)};
    if (serve_interface_) {
      origins.push_back("http://127.0.0.1:" + std::to_string(port_));
      origins.push_back("http://localhost:" + std::to_string(port_));
      origins.push_back("http://" + Address());
    }
    return origins;
  }

  bool tokenShown(const httplib::Request& req) const {
    if (req.has_header(std::string(kTokenHeader).c_str()) &&
        TokenEquals(req.get_header_value(std::string(kTokenHeader).c_str()), token_)) {
      return true;
    }
    return TokenEquals(CookieValue(req.get_header_value("Cookie"), kTokenCookie), token_);
  }

  // Refuses the request with an error body. Its body, if any, stays unread,
  // so the connection ends with this answer.
  httplib::Server::HandlerResponse refuse(const httplib::Request& req, httplib::Response& res, int status,
                                          std::string_view message) {
    writeError(res, status, message);
    bool has_body = req.has_header("Transfer-Encoding") || contentLength(req) > 0;
    if (has_body && tl_stream) {
      tl_stream->CloseAfterThisRequest();
      const_cast<httplib::Request&>(req).headers.emplace("Connection", "close");
    }
    return httplib::Server::HandlerResponse::Handled;
  }

  // Host, Origin, token and size checks and preflights, before any route runs
  // and before the body is read.
  httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
    using HR = httplib::Server::HandlerResponse;
    // Loopback answers go out uncompressed: the library would pick brotli at
    // its slowest setting, seconds for the interface script. The request is
    // the server's own non-const object, so dropping the header is sound.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    // Every body is read as JSON whatever type it declares. httplib would
    // cap a form-encoded one (curl's default type) at 8 KiB and parse it as
    // form fields.
    if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      const_cast<httplib::Request&>(req).headers.erase("Content-Type");
    }
    if (!HostAllowed(req.get_header_value("Host"), port_, listen_.host)) return refuse(req, res, 403, "host not allowed");
    if (req.has_header("Origin")) {
      std::string origin = req.get_header_value("Origin");
      if (!allowed_.Allows(origin)) return refuse(req, res, 403, "origin not allowed");
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Content-Type, " + std::string(kTokenHeader));
      res.set_header("Vary", "Origin");
    }
    if (req.method == "OPTIONS") {
      res.status = 204;
      return HR::Handled;
    }
    if (isApiPath(req.path) && !tokenShown(req)) return refuse(req, res, 401, kErrTokenRefused);
    if (contentLength(req) > kMaxBodyBytes) return refuse(req, res, 413, kErrBodyTooLarge);
    if (req.has_header("Transfer-Encoding") && tl_stream) tl_stream->CloseAfterThisRequest();
    if (tl_stream) tl_stream->ArmFor(kBodyReadLimit);
    return HR::Unhandled;
  }

  // "/?token=…": the address headless mode prints. The right token becomes
  // an HttpOnly cookie that the page's own requests carry; either way the
  // browser is sent on to "/" so that the token leaves the address bar.
  bool tokenLanding(const httplib::Request& req, httplib::Response& res) const {
    if (!serve_interface_ || req.path != "/" || !req.has_param("token")) return false;
    if (TokenEquals(req.get_param_value("token"), token_)) {
      res.set_header("Set-Cookie",
                     std::string(kTokenCookie) + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
    }
    res.status = 303;
    res.set_header("Location", "/");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    return true;
  }

  void route(const httplib::Request& req, httplib::Response& res) {
    auto it = routes_.find(req.path);
    if (it == routes_.end()) {
      if (tokenLanding(req, res)) return;
      if (serve_interface_ && serveAsset(req, res)) return;
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    if (it->second.post_only && req.method != "POST") return writeError(res, 405, "method not allowed");
    it->second.handler(req, res);
  }

  const std::map<std::string, Route> routes_;
  const bool serve_interface_;
  const std::string token_;
  const ListenAddress listen_;
  OriginPolicy allowed_{{}};
  int port_ = 0;
  LoopbackServer server_;
  std::thread thread_;
  std::mutex mu_;  // guards finished_
  std::condition_variable done_;
  bool finished_ = false;
};

}  // namespace

Result<std::unique_ptr<Server>> Start(app::App* a, const Options& options) {
  if (a == nullptr) return Fail("app is required");
  if (options.token.empty()) return Fail("local api token is required");
  std::string address = options.address;
  if (address.empty()) address = config::envText("QOV_LOCAL_API_ADDR");
  if (address.empty()) address = std::string(kDefaultListenAddress);
  auto listen = ParseListenAddress(address);
  if (!listen) return Fail("listen tcp " + address + ": " + listen.error().message);
  auto server = std::make_unique<HttpServer>(a, options, *listen);
  if (auto ok = server->Listen(); !ok) return Fail(ok.error());
  QOV_LOG("local api listening on http://{}", server->Address());
  return std::unique_ptr<Server>(std::move(server));
}

}  // namespace qov::localapi
