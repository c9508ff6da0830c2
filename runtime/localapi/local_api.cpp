#include "runtime/localapi/local_api.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <type_traits>

#include "runtime/app/app.h"
#include "runtime/app/record_json.h"
#include "runtime/common/log.h"
#include "runtime/config/config.h"
#include "runtime/localapi/http_layer.h"
#include "runtime/localapi/loopback_server.h"
#include "runtime/localapi/token.h"
#include "runtime/webassets/web_assets.h"
#include "runtime/common/json_parse.h"

namespace qov::localapi {
namespace {

constexpr size_t kMaxBodyBytes = 16u << 20;  // 16 MiB
constexpr std::string_view kErrBodyTooLarge = "request body is larger than 16 MiB";

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct Route {
  bool post_only = false;
  Handler handler;
};

constexpr size_t kAnswerChunk = 1 << 20;

// Sends a kept answer: 304 without a body when the request's If-None-Match
// names its tag, else 200 with the text. The text is streamed from the kept
// answer rather than copied into the response.
void writeAnswer(const httplib::Request& req, httplib::Response& res, const app::Answer& answer) {
  res.set_header("Cache-Control", "no-cache");
  if (!answer->ETag.empty()) {
    res.set_header("ETag", answer->ETag);
    if (ETagMatches(req.get_header_value("If-None-Match"), answer->ETag)) {
      res.status = 304;
      return;
    }
  }
  res.status = 200;
  const size_t body = answer->Body.size();
  res.set_content_provider(body + 1, "application/json",
                           [answer, body](size_t offset, size_t length, httplib::DataSink& sink) {
                             if (offset < body) {
                               size_t n = std::min({length, body - offset, kAnswerChunk});
                               return sink.write(answer->Body.data() + offset, n);
                             }
                             return sink.write("\n", 1);
                           });
}

// A result: a kept answer as above, else the record in its one JSON form.
template <class T>
void writeResult(const httplib::Request& req, httplib::Response& res, const T& result) {
  if constexpr (std::is_same_v<T, app::Answer>) {
    writeAnswer(req, res, result);
  } else {
    writeJSONText(res, 200, app::EncodeRecord(result));
  }
}

// Decodes the body with decode, runs op on the input and writes the result:
// 400 with the decoder's or the operation's message, else 200.
template <class Decode, class Op>
Handler postRoute(Decode decode, Op op) {
  return [decode, op](const httplib::Request& req, httplib::Response& res) {
    auto input = decode(req.body);
    if (!input) return writeError(res, 400, input.error().message);
    auto result = op(*input);
    if (!result) return writeError(res, 400, result.error().message);
    writeResult(req, res, *result);
  };
}

template <class Op>
Handler ignoredBodyRoute(Op op) {
  return [op](const httplib::Request& req, httplib::Response& res) {
    if (auto ok = app::DecodeIgnoredObject(req.body); !ok) return writeError(res, 400, ok.error().message);
    auto result = op();
    if (!result) return writeError(res, 400, result.error().message);
    writeResult(req, res, *result);
  };
}

template <class Op>
Handler readRoute(Op op) {
  return [op](const httplib::Request& req, httplib::Response& res) { writeResult(req, res, op()); };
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
                         writeJSONText(res, 200, health.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
                       }};
  routes["/api/runtime/snapshot"] = {false, readRoute([a] { return a->RuntimeSnapshotAnswer(); })};
  routes["/api/status/panel"] = {false, readRoute([a] { return a->StatusPanelAnswer(); })};
  routes["/api/accounting/dashboard"] = {false, readRoute([a] { return a->DashboardAnswer(); })};
  routes["/api/diagnostics/bundle"] = {false, readRoute([a] { return a->GetDiagnosticsBundle(); })};
  routes["/api/local-auth/status"] = {false, [a](const httplib::Request& req, httplib::Response& res) {
                                        auto status = a->GetLocalAuthStatus();
                                        if (!status) return writeError(res, 400, status.error().message);
                                        writeResult(req, res, *status);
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
      true, postRoute(app::DecodeOfflineRecordInput, [a](const auto& in) { return a->SaveOfflineRecordAnswer(in); })};
  routes["/api/offline/delete"] = {
      true, postRoute(app::DecodeOfflineRecordInput, [a](const auto& in) { return a->DeleteOfflineRecordAnswer(in); })};
  routes["/api/offline/save-batch"] = {
      true, postRoute(app::DecodeOfflineBatchInput, [a](const auto& in) { return a->SaveOfflineBatchAnswer(in); })};
  routes["/api/queue/retry"] = {
      true, postRoute(app::DecodeQueueRecordActionInput, [a](const auto& in) { return a->RetryQueueItemsAnswer(in); })};
  routes["/api/backup/list"] = {false, [a](const httplib::Request& req, httplib::Response& res) {
                                  auto list = a->ListBackups();
                                  if (!list) return writeError(res, 400, list.error().message);
                                  writeResult(req, res, *list);
                                }};
  routes["/api/backup/create"] = {true, ignoredBodyRoute([a] { return a->CreateBackup(); })};
  routes["/api/backup/restore"] = {
      true, postRoute(app::DecodeBackupRestoreInput, [a](const auto& in) { return a->RestoreBackup(in); })};
  routes["/api/queue/delete"] = {
      true, postRoute(app::DecodeQueueRecordActionInput, [a](const auto& in) { return a->DeleteQueueItemsAnswer(in); })};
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
    if (has_body) {
      CloseConnectionAfterThisRequest();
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
      // The interface's reloads send If-None-Match and read the ETag of the
      // answer, which a cross-origin page may do only when allowed here.
      res.set_header("Access-Control-Allow-Headers", "Content-Type, If-None-Match, " + std::string(kTokenHeader));
      res.set_header("Access-Control-Expose-Headers", "ETag");
      res.set_header("Vary", "Origin");
    }
    if (req.method == "OPTIONS") {
      res.status = 204;
      return HR::Handled;
    }
    if (isApiPath(req.path) && !tokenShown(req)) return refuse(req, res, 401, kErrTokenRefused);
    if (contentLength(req) > kMaxBodyBytes) return refuse(req, res, 413, kErrBodyTooLarge);
    if (req.has_header("Transfer-Encoding")) CloseConnectionAfterThisRequest();
    BodyReadStarts();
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
