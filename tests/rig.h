#pragma once

// A program started headless in a temporary data directory, wired to an
// in-process development sync server and shop server, with small helpers to
// talk JSON to its local API.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testsupport/testsupport.h"
#include "tests/program.h"
#include "tools/devshop/devshop.h"
#include "tools/devsync/devsync_server.h"

namespace qov::blackbox {

inline constexpr const char* kShopKey = "blackbox-shop-key";
inline constexpr const char* kInterfaceOrigin = "qov://app";

struct Answer {
  int status = 0;  // 0 when no answer came
  std::string body;
  std::string content_type;
  httplib::Headers headers;
  nlohmann::ordered_json json;  // null unless the body is JSON (keys in the order sent)

  bool has(const std::string& header) const { return headers.count(header) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

inline Answer toAnswer(const httplib::Result& res) {
  Answer a;
  if (!res) return a;
  a.status = res->status;
  a.body = res->body;
  a.headers = res->headers;
  a.content_type = res->get_header_value("Content-Type");
  a.json = nlohmann::ordered_json::parse(a.body, nullptr, false);
  if (a.json.is_discarded()) a.json = nullptr;
  return a;
}

// Sends one request with any method. Headers may carry Origin or Host; the
// program's token goes along unless with_token is false (or the headers set
// X-Qov-Token themselves).
inline Answer Send(const Program& program, const std::string& method, const std::string& path,
                   const std::string& body = "", const httplib::Headers& headers = {}, bool with_token = true) {
  auto client = program.Client();
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = headers;
  if (with_token && !req.has_header("X-Qov-Token")) req.set_header("X-Qov-Token", program.Token());
  req.body = body;
  if (!body.empty() && !req.has_header("Content-Type")) req.set_header("Content-Type", "application/json");
  return toAnswer(client->send(req));
}

inline Answer Get(const Program& program, const std::string& path, const httplib::Headers& headers = {}) {
  return Send(program, "GET", path, "", headers);
}

inline Answer Post(const Program& program, const std::string& path, const nlohmann::json& body,
                   const httplib::Headers& headers = {}) {
  return Send(program, "POST", path, body.dump(), headers);
}

inline nlohmann::json SaveBody(const std::string& type, const std::string& uuid, const nlohmann::json& payload,
                               int64_t version = 1) {
  return {{"entity_type", type}, {"entity_uuid", uuid}, {"payload", payload}, {"version", version}};
}

// The uuids of one of the dashboard's lists of local data.
inline std::vector<std::string> Uuids(const nlohmann::ordered_json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& entry : list) out.push_back(entry.value("uuid", std::string("<no uuid>")));
  return out;
}

// One raw connection, so a test can send a partial request.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    timeval tv{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool send(const std::string& text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
  // The first bytes that arrive, or "" when the peer closes; `answered`
  // is false when the 15-second receive limit ran out instead.
  std::string readFirst(bool& answered) {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    answered = n >= 0 || errno == ECONNRESET;
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }
  // Everything until the peer closes the connection (or the receive limit).
  std::string readToEnd() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof(buf), 0)) > 0) out.append(buf, size_t(n));
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct Rig {
  qov::testing::TempDir dir;
  devsync::DevSyncServer sync;
  devshop::DevShop shop{kShopKey};
  Program program{dir.path()};

  Rig() {
    auto sync_port = sync.Start();
    EXPECT_TRUE(sync_port) << sync_port.error().message;
    auto shop_port = shop.Start();
    EXPECT_TRUE(shop_port) << shop_port.error().message;
    program.SetEnv("QOV_API_BASE_URL", sync.BaseURL());
    program.SetEnv("QOV_SHOP_BASE_URL", shop.BaseURL());
    program.SetEnv("QOV_SHOP_ACCESS_KEY", kShopKey);
  }

  // Starts the program and waits for /health; false (with its output added
  // to the failure) when it did not come up.
  ::testing::AssertionResult Start() {
    if (program.Start()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "program did not come up\n" << program.Output();
  }

  Answer get(const std::string& path) const { return Get(program, path); }
  Answer post(const std::string& path, const nlohmann::json& body) const { return Post(program, path, body); }
  nlohmann::ordered_json dashboard() const { return get("/api/accounting/dashboard").json; }
  nlohmann::ordered_json panel() const { return get("/api/status/panel").json; }
};

}  // namespace qov::blackbox
