#include "runtime/localapi/local_api.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/app/app.h"
#include "runtime/app/record_json.h"
#include "runtime/common/log.h"
#include "runtime/config/config.h"
#include "runtime/localapi/http_layer.h"
#include "runtime/webassets/web_assets.h"
#include "runtime/common/json_parse.h"

namespace qov::localapi {
namespace {

constexpr size_t kWorkerThreads = 32;
constexpr time_t kHeaderReadLimitSec = 5;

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
                         writeJSON(res, 200, ParseJson<nlohmann::ordered_json>(health.dump()).value_or(nlohmann::ordered_json::object()));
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

class HttpServer final : public Server {
 public:
  HttpServer(app::App* a, const Options& options, ListenAddress listen)
      : routes_(buildRoutes(a)), serve_interface_(options.serve_interface), listen_(std::move(listen)) {}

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
    server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server_.set_read_timeout(kHeaderReadLimitSec, 0);
    server_.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return guard(req, res); });
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { route(req, res); };
    server_.Get(".*", dispatch).Post(".*", dispatch).Put(".*", dispatch).Patch(".*", dispatch).Delete(".*", dispatch);
    server_.Options(".*", dispatch);
    // httplib's default sets SO_REUSEPORT, which lets a second instance bind
    // the same port and take half the connections; SO_REUSEADDR alone still
    // allows a quick restart but refuses an address that is being listened on.
    server_.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });

    int port = listen_.port;
    errno = 0;
    bool bound = port == 0 ? (port = server_.bind_to_any_port(listen_.host)) >= 0
                           : server_.bind_to_port(listen_.host, port);
    if (!bound) return Fail("listen tcp " + Address(listen_.port) + ": bind: " + bindError(errno));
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
  std::string Address(int port) const {
    bool v6 = listen_.host.find(':') != std::string::npos;
    return (v6 ? "[" + listen_.host + "]" : listen_.host) + ":" + std::to_string(port);
  }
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
    }
    return origins;
  }

  // Host and Origin checks and preflights, before any route runs.
  httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
    using HR = httplib::Server::HandlerResponse;
    // Loopback answers go out uncompressed: the library would pick brotli at
    // its slowest setting, seconds for the interface script. The request is
    // the server's own non-const object, so dropping the header is sound.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (!HostAllowed(req.get_header_value("Host"), port_)) {
      writeError(res, 403, "host not allowed");
      return HR::Handled;
    }
    if (req.has_header("Origin")) {
      std::string origin = req.get_header_value("Origin");
      if (!allowed_.Allows(origin)) {
        writeError(res, 403, "origin not allowed");
        return HR::Handled;
      }
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Content-Type");
      res.set_header("Vary", "Origin");
    }
    if (req.method == "OPTIONS") {
      res.status = 204;
      return HR::Handled;
    }
    return HR::Unhandled;
  }

  void route(const httplib::Request& req, httplib::Response& res) {
    auto it = routes_.find(req.path);
    if (it == routes_.end()) {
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
  const ListenAddress listen_;
  OriginPolicy allowed_{{}};
  int port_ = 0;
  httplib::Server server_;
  std::thread thread_;
  std::mutex mu_;  // guards finished_
  std::condition_variable done_;
  bool finished_ = false;
};

}  // namespace

Result<std::unique_ptr<Server>> Start(app::App* a, const Options& options) {
  if (a == nullptr) return Fail("app is required");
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
