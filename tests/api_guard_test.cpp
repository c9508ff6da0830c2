// What the local API does before any route runs: the cross-origin layer, the
// Host check, the header-read limit, and the interface files it serves when
// the program runs headless.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/rig.h"

namespace qov::blackbox {
namespace {

using nlohmann::ordered_json;

void ExpectCorsHeaders(const Answer& a, const std::string& origin) {
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), origin);
  EXPECT_EQ(a.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(a.header("Access-Control-Allow-Headers"), "Content-Type, If-None-Match");
  EXPECT_EQ(a.header("Access-Control-Expose-Headers"), "ETag");
}

TEST(LocalApiGuard, InterfaceOriginGetsTheCrossOriginHeaders) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  const httplib::Headers page = {{"Origin", kInterfaceOrigin}};

  Answer panel = Get(rig.program, "/api/status/panel", page);
  EXPECT_EQ(panel.status, 200);
  ExpectCorsHeaders(panel, kInterfaceOrigin);

  // A preflight is answered before routing: 204, no body, nothing saved.
  for (const char* path : {"/api/offline/save", "/api/status/panel", "/no/such/route"}) {
    SCOPED_TRACE(path);
    Answer pre = Send(rig.program, "OPTIONS", path, "",
                      {{"Origin", kInterfaceOrigin}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(pre.status, 204);
    EXPECT_EQ(pre.body, "");
    ExpectCorsHeaders(pre, kInterfaceOrigin);
  }
  Answer bare = Send(rig.program, "OPTIONS", "/api/offline/save");
  EXPECT_EQ(bare.status, 204) << "OPTIONS without an origin is a preflight too";
  EXPECT_EQ(bare.body, "");
  EXPECT_FALSE(bare.has("Access-Control-Allow-Origin"));

  Answer saved = Post(rig.program, "/api/offline/save", SaveBody("parties", "p-1", {{"name", "Nima"}}), page);
  EXPECT_EQ(saved.status, 200) << saved.body;
  ExpectCorsHeaders(saved, kInterfaceOrigin);
  EXPECT_EQ(saved.json["local_data"]["counts"]["parties"], 1);

  // A local tool sends no origin: served, without cross-origin headers.
  Answer tool = rig.get("/api/status/panel");
  EXPECT_EQ(tool.status, 200);
  EXPECT_FALSE(tool.has("Access-Control-Allow-Origin"));
  EXPECT_FALSE(tool.has("Access-Control-Allow-Methods"));
}

TEST(LocalApiGuard, HeadlessAlsoAllowsThePageItServesItself) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  const std::string own = "http://127.0.0.1:" + std::to_string(rig.program.Port());
  Answer a = Get(rig.program, "/api/status/panel", {{"Origin", own}});
  EXPECT_EQ(a.status, 200);
  ExpectCorsHeaders(a, own);
}

TEST(LocalApiGuard, ForeignOriginsAreRefusedOnEveryPathAndMethod) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  const std::string other_port = "http://127.0.0.1:" + std::to_string(rig.program.Port() == 1 ? 2 : 1);
  const std::vector<std::string> origins = {"https://evil.example", "null", "qov://app.evil.example",
                                            "qov://ap", other_port, "http://localhost"};
  struct Call {
    std::string method;
    std::string path;
    std::string body;
  };
  const std::vector<Call> calls = {
      {"GET", "/health", ""},
      {"GET", "/api/status/panel", ""},
      {"OPTIONS", "/api/offline/save", ""},
      {"POST", "/api/offline/save", SaveBody("items", "evil-1", {{"name", "x"}}).dump()},
      {"POST", "/api/sync/tick", "{}"},
      {"POST", "/api/local-auth/users/save", R"({"username":"mallory","password":"p","is_admin":true})"},
      {"GET", "/no/such/route", ""},
      {"GET", "/", ""},
  };
  for (const std::string& origin : origins) {
    for (const Call& call : calls) {
      SCOPED_TRACE(origin + " " + call.method + " " + call.path);
      Answer a = Send(rig.program, call.method, call.path, call.body, {{"Origin", origin}});
      EXPECT_EQ(a.status, 403) << a.body;
      EXPECT_EQ(a.content_type, "application/json");
      EXPECT_TRUE(a.json.is_object() && a.json.contains("error")) << a.body;
      EXPECT_FALSE(a.has("Access-Control-Allow-Origin"));
      EXPECT_FALSE(a.has("Access-Control-Allow-Methods"));
    }
  }
  EXPECT_EQ(rig.sync.RequestCount(devsync::Route::Any), 0u);
  EXPECT_EQ(rig.dashboard()["local_data"]["counts"]["items"], 0);
  EXPECT_EQ(rig.get("/api/local-auth/status").json["users"].size(), 1u);
}

TEST(LocalApiGuard, ForeignOriginCannotDeleteARecord) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("items", "keep-1", {{"name", "Tea"}})).status, 200);
  const std::string state_before = qov::testing::ReadFile(rig.dir.file("desktop.sqlite.skeleton.json"));
  ASSERT_FALSE(state_before.empty());

  Answer refused = Post(rig.program, "/api/offline/delete", SaveBody("items", "keep-1", nullptr),
                        {{"Origin", "https://evil.example"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(qov::testing::ReadFile(rig.dir.file("desktop.sqlite.skeleton.json")), state_before);
  EXPECT_EQ(Uuids(rig.dashboard()["local_data"]["recent_items"]), std::vector<std::string>{"keep-1"});
  EXPECT_EQ(rig.panel()["queue"]["records"].size(), 1u);

  // The same request from a local tool is served.
  Answer served = rig.post("/api/offline/delete", SaveBody("items", "keep-1", nullptr));
  EXPECT_EQ(served.status, 200) << served.body;
  EXPECT_EQ(served.json["local_data"]["recent_items"], ordered_json::array());
}

TEST(LocalApiGuard, HostHeaderMustNameTheLoopback) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  const std::string port = std::to_string(rig.program.Port());
  struct Case {
    std::string host;
    int want;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"LocalHost:" + port, 200},
      {"127.0.0.1", 200},         {"evil.example:" + port, 403}, {"evil.example", 403},
      {"127.0.0.1.evil.example:" + port, 403}, {"localhost:1", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Answer a = Get(rig.program, "/api/status/panel", {{"Host", c.host}});
    EXPECT_EQ(a.status, c.want) << a.body;
    if (c.want == 403) {
      EXPECT_TRUE(a.json.contains("error")) << a.body;
    }
  }
  // A rebound name cannot write either.
  Answer write = Post(rig.program, "/api/offline/save", SaveBody("items", "rebound", {{"name", "x"}}),
                      {{"Host", "evil.example:" + port}});
  EXPECT_EQ(write.status, 403);
  EXPECT_EQ(rig.dashboard()["local_data"]["counts"]["items"], 0);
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
  bool send(const std::string& text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
  // The first bytes that arrive, or "" when the peer closes; `answered`
  // is false when the 15-second receive limit ran out instead.
  std::string readFirst(bool& answered) {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    answered = n >= 0 || errno == ECONNRESET;
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(LocalApiGuard, ConnectionWhoseHeadersStallIsDropped) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  RawConnection conn(rig.program.Port());
  ASSERT_TRUE(conn.connected());
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(conn.send("GET /api/status/panel HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  bool answered = false;
  std::string got = conn.readFirst(answered);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answered) << "the server kept a stalled request open";
  // Dropped: the connection is closed or refused with 400; no route runs.
  EXPECT_TRUE(got.empty() || got.starts_with("HTTP/1.1 400")) << got;
  EXPECT_GE(waited, std::chrono::seconds(4)) << "dropped before the header-read limit";
  EXPECT_LE(waited, std::chrono::seconds(8));
  // Other clients were served meanwhile and still are.
  EXPECT_EQ(rig.get("/health").status, 200);
}

TEST(LocalApiGuard, HeadlessServesTheInterfaceFiles) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  Answer page = rig.get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("حسابداری نیلوا"), std::string::npos) << "the window title is in the page";
  Answer index = rig.get("/index.html");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, page.body);

  // Every asset the page names is served with its type.
  std::regex ref(R"re((?:src|href)="\.?/?(assets/[^"]+)")re");
  int assets = 0;
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), ref), end; it != end; ++it) {
    std::string path = "/" + (*it)[1].str();
    SCOPED_TRACE(path);
    Answer asset = rig.get(path);
    ASSERT_EQ(asset.status, 200);
    EXPECT_FALSE(asset.body.empty());
    if (path.ends_with(".js")) {
      EXPECT_TRUE(asset.content_type.starts_with("text/javascript")) << asset.content_type;
    }
    if (path.ends_with(".css")) {
      EXPECT_TRUE(asset.content_type.starts_with("text/css")) << asset.content_type;
    }
    ++assets;
  }
  if (page.body.find("assets/") != std::string::npos) {
    EXPECT_GT(assets, 0);
  }
  EXPECT_EQ(rig.get("/assets/no-such-file.js").status, 404);
  EXPECT_EQ(rig.get("/assets/../index.html").status, 404);
}

}  // namespace
}  // namespace qov::blackbox
