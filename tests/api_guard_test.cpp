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

// Every answer to the allowed origin echoes that exact origin and names the allowed methods, the
// request headers the page may send, and ETag as readable by the page.
void ExpectCorsHeaders(const Answer& a, const std::string& origin) {
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), origin);
  EXPECT_EQ(a.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(a.header("Access-Control-Allow-Headers"), "Content-Type, If-None-Match, X-Qov-Token");
  EXPECT_EQ(a.header("Access-Control-Expose-Headers"), "ETag");
}

TEST(LocalApiGuard, InterfaceOriginGetsTheCrossOriginHeaders) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  // The Origin header a page at the interface origin sends with each request.
  const httplib::Headers page = {{"Origin", kInterfaceOrigin}};

  Answer panel = Get(rig.program, "/api/status/panel", page);
  EXPECT_EQ(panel.status, 200);
  ExpectCorsHeaders(panel, kInterfaceOrigin);

  // A preflight is answered before routing: 204, no body, nothing saved.
  for (const char* path : {"/api/offline/save", "/api/status/panel", "/no/such/route"}) {
    SCOPED_TRACE(path);
    // A preflight for a save, a read and an unknown path alike: the answer must come before
    // routing, so even the missing route gets 204.
    Answer pre = Send(rig.program, "OPTIONS", path, "",
                      {{"Origin", kInterfaceOrigin}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(pre.status, 204);
    EXPECT_EQ(pre.body, "");
    ExpectCorsHeaders(pre, kInterfaceOrigin);
  }
  // Without an Origin header the preflight still gets 204, only without the cross-origin headers.
  Answer bare = Send(rig.program, "OPTIONS", "/api/offline/save");
  EXPECT_EQ(bare.status, 204) << "OPTIONS without an origin is a preflight too";
  EXPECT_EQ(bare.body, "");
  EXPECT_FALSE(bare.has("Access-Control-Allow-Origin"));

  // A real write from the interface origin is served and saved, and still carries the headers.
  Answer saved = Post(rig.program, "/api/offline/save", SaveBody("parties", "p-1", {{"name", "Nima"}}), page);
  EXPECT_EQ(saved.status, 200) << saved.body;
  ExpectCorsHeaders(saved, kInterfaceOrigin);
  EXPECT_EQ(saved.json["local_data"]["counts"]["parties"], 1);

  // A local tool sends no origin: served, without cross-origin headers.
  Answer tool = rig.get("/api/status/panel");
  EXPECT_EQ(tool.status, 200);
  // Without an Origin the answer has no cross-origin headers at all.
  EXPECT_FALSE(tool.has("Access-Control-Allow-Origin"));
  EXPECT_FALSE(tool.has("Access-Control-Allow-Methods"));
}

TEST(LocalApiGuard, HeadlessAlsoAllowsThePageItServesItself) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  // The program's own loopback address with its port, which is the page it serves when headless.
  const std::string own = "http://127.0.0.1:" + std::to_string(rig.program.Port());
  Answer a = Get(rig.program, "/api/status/panel", {{"Origin", own}});
  EXPECT_EQ(a.status, 200);
  ExpectCorsHeaders(a, own);
}

TEST(LocalApiGuard, ForeignOriginsAreRefusedOnEveryPathAndMethod) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  // A loopback origin on a port the program is not on: port 1, unless the program happens to
  // listen on 1, then port 2.
  const std::string other_port = "http://127.0.0.1:" + std::to_string(rig.program.Port() == 1 ? 2 : 1);
  // Every origin here must be refused, including a loopback one on the wrong port and localhost
  // with no port at all.
  const std::vector<std::string> origins = {"https://evil.example", "null", "qov://app.evil.example",
                                            "qov://ap", other_port, "http://localhost"};
  struct Call {
    std::string method;
    std::string path;
    std::string body;
  };
  // The calls span reads, a preflight, writes, a sync, an admin-user creation, an unknown route
  // and the page, so the 403 has to come before routing and before OPTIONS handling.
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
      // Each pair must give a JSON 403 with an error field and no cross-origin headers, so the
      // refusal is not readable as an allowed answer.
      Answer a = Send(rig.program, call.method, call.path, call.body, {{"Origin", origin}});
      EXPECT_EQ(a.status, 403) << a.body;
      EXPECT_EQ(a.content_type, "application/json");
      EXPECT_TRUE(a.json.is_object() && a.json.contains("error")) << a.body;
      EXPECT_FALSE(a.has("Access-Control-Allow-Origin"));
      EXPECT_FALSE(a.has("Access-Control-Allow-Methods"));
    }
  }
  // No refused call reached the sync server or saved an item.
  EXPECT_EQ(rig.sync.RequestCount(devsync::Route::Any), 0u);
  EXPECT_EQ(rig.dashboard()["local_data"]["counts"]["items"], 0);
  // Still only the default user: the admin creation was refused.
  EXPECT_EQ(rig.get("/api/local-auth/status").json["users"].size(), 1u);
}

TEST(LocalApiGuard, ForeignOriginCannotDeleteARecord) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("items", "keep-1", {{"name", "Tea"}})).status, 200);
  // Byte copy of the state file, compared after the refused delete.
  const std::string state_before = qov::testing::ReadFile(rig.dir.file("desktop.sqlite.skeleton.json"));
  ASSERT_FALSE(state_before.empty());

  // The delete names the record saved above; its payload is null.
  Answer refused = Post(rig.program, "/api/offline/delete", SaveBody("items", "keep-1", nullptr),
                        {{"Origin", "https://evil.example"}});
  EXPECT_EQ(refused.status, 403);
  // The state file must be byte-for-byte unchanged.
  EXPECT_EQ(qov::testing::ReadFile(rig.dir.file("desktop.sqlite.skeleton.json")), state_before);
  EXPECT_EQ(Uuids(rig.dashboard()["local_data"]["recent_items"]), std::vector<std::string>{"keep-1"});
  // Only the save's queue record: the refused delete queued nothing.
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
  // Loopback address or localhost, with the program's port or none and in any letter case, is
  // served; any other name, a name that only begins with the loopback address, and localhost on
  // another port get 403.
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
  // The refused save left no item behind.
  EXPECT_EQ(rig.dashboard()["local_data"]["counts"]["items"], 0);
}

TEST(LocalApiGuard, ConnectionWhoseHeadersStallIsDropped) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  RawConnection conn(rig.program.Port());
  ASSERT_TRUE(conn.connected());
  auto start = std::chrono::steady_clock::now();
  // The header section is never ended with its blank line, so the request stays incomplete.
  ASSERT_TRUE(conn.send("GET /api/status/panel HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  bool answered = false;
  std::string got = conn.readFirst(answered);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answered) << "the server kept a stalled request open";
  // Dropped: the connection is closed or refused with 400; no route runs.
  EXPECT_TRUE(got.empty() || got.starts_with("HTTP/1.1 400")) << got;
  // The drop must come no sooner than 4 s and no later than 8 s after the partial request was
  // sent.
  EXPECT_GE(waited, std::chrono::seconds(4)) << "dropped before the header-read limit";
  EXPECT_LE(waited, std::chrono::seconds(8));
  // Other clients were served meanwhile and still are.
  EXPECT_EQ(rig.get("/health").status, 200);
}

// Headless, the program serves the embedded page at "/" and "/index.html" and the assets it names.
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
  // The pattern takes src or href values under assets/, with an optional "./" or "/" before them:
  // src="./assets/index-abc.js" gives assets/index-abc.js, fetched as /assets/index-abc.js.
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
  // A served asset is only required when the page names one, so a page without assets still
  // passes.
  if (page.body.find("assets/") != std::string::npos) {
    EXPECT_GT(assets, 0);
  }
  EXPECT_EQ(rig.get("/assets/no-such-file.js").status, 404);
  // A ".." path is not resolved to the page: it gets 404.
  EXPECT_EQ(rig.get("/assets/../index.html").status, 404);
}

}  // namespace
}  // namespace qov::blackbox

namespace qov::blackbox {
namespace {

// The head of a POST with a declared body length, the body not sent.
std::string PostHead(const Program& program, const std::string& path, uint64_t length, bool token = true) {
  // Ends with the blank line, so the server has the whole header section and must decide on the
  // declared length alone.
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (token) head += "X-Qov-Token: " + program.Token() + "\r\n";
  return head + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Splits at the first blank line and parses the rest without throwing; a missing split or a body
// that is not JSON gives null.
ordered_json BodyOf(const std::string& response) {
  size_t split = response.find("\r\n\r\n");
  if (split == std::string::npos) return nullptr;
  ordered_json body = ordered_json::parse(response.substr(split + 4), nullptr, false);
  return body.is_discarded() ? ordered_json(nullptr) : body;
}

TEST(LocalApiGuard, BodiesOverSixteenMebibytesAreRefusedBeforeTheyAreRead) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  // 16 << 20 is 16,777,216 bytes, 16 MiB; the head declares one byte more.
  const uint64_t limit = 16u << 20;
  for (const char* path : {"/api/offline/save", "/api/sync/tick", "/api/local-auth/users/save"}) {
    SCOPED_TRACE(path);
    RawConnection conn(rig.program.Port());
    ASSERT_TRUE(conn.connected());
    // Only the head goes out: the answer must come without the body.
    ASSERT_TRUE(conn.send(PostHead(rig.program, path, limit + 1)));
    auto start = std::chrono::steady_clock::now();
    std::string got = conn.readToEnd();
    // Nothing of the body is sent, so an answer within 5 s shows the refusal rests on the header
    // alone.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "the server waited for a body it should refuse";
    EXPECT_TRUE(got.starts_with("HTTP/1.1 413")) << got;
    // The connection is closed, since the announced body was never read and would otherwise follow
    // on it.
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
    // The error body must be exactly this one field.
    EXPECT_EQ(BodyOf(got), (ordered_json{{"error", "request body is larger than 16 MiB"}})) << got;
  }
  // A body of exactly 16 MiB is read and decoded (it is no JSON object: 400),
  // whatever type it declares.
  for (const char* type : {"application/json", "application/x-www-form-urlencoded", "text/plain"}) {
    SCOPED_TRACE(type);
    // limit - 2 spaces plus "[]" is exactly limit bytes; JSON allows the leading spaces, so the
    // decoder reaches the array and fails on it, proving the full body was read under each
    // declared type.
    Answer at_limit =
        Send(rig.program, "POST", "/api/sync/tick", std::string(limit - 2, ' ') + "[]", {{"Content-Type", type}});
    EXPECT_EQ(at_limit.status, 400) << at_limit.body;
    EXPECT_EQ(at_limit.json.value("error", ""), "cannot decode array into an object") << at_limit.body;
  }
  // None of the oversized or at-limit calls reached the sync server, and the server still answers.
  EXPECT_EQ(rig.sync.RequestCount(devsync::Route::Any), 0u);
  EXPECT_EQ(rig.get("/health").status, 200);
}

TEST(LocalApiGuard, BodiesThatAreNotUtf8OrNotJsonAnswer400) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  struct Case {
    std::string path;
    std::string body;
    std::string error;  // exact text; empty: any
  };
  // A lone 0xFF byte, a single 0xE9 byte and a lone 0xD8 lead byte are not valid UTF-8 and get the
  // fixed text; the pair of two-byte sequences is valid UTF-8 but not a quoted JSON value, and the
  // cut-off array is plain bad JSON, so either error text is accepted.
  const std::vector<Case> cases = {
      {"/api/offline/save", "{\"entity_type\":\"items\",\"entity_uuid\":\"\xff\",\"payload\":{}}",
       "input must be valid UTF-8 text"},
      {"/api/offline/save", "{\"entity_type\":\"items\",\"entity_uuid\":\"i\",\"payload\":{\"name\":\"caf\xe9\"}}",
       "input must be valid UTF-8 text"},
      {"/api/sync/tick", "\xff", "input must be valid UTF-8 text"},
      {"/api/local-auth/login", "{\"username\":\"\xd8\"}", "input must be valid UTF-8 text"},
      {"/api/local-auth/users/save", "{\"username\": \xd8\xb6\xd8\xb6}", ""},
      {"/api/queue/retry", "{\"ids\":[1,", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Answer a = Send(rig.program, "POST", c.path, c.body);
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.content_type, "application/json");
    ASSERT_TRUE(a.json.is_object()) << a.body;
    std::string error = a.json.value("error", "");
    if (c.error.empty()) {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  // The refused bodies saved no item, added no user and made no sync call.
  EXPECT_EQ(rig.dashboard()["local_data"]["counts"]["items"], 0);
  EXPECT_EQ(rig.get("/api/local-auth/status").json["users"].size(), 1u);
  EXPECT_EQ(rig.sync.RequestCount(devsync::Route::Any), 0u);
}

TEST(LocalApiGuard, ASenderTricklingItsHeadersIsDroppedAtTheLimit) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  RawConnection conn(rig.program.Port());
  ASSERT_TRUE(conn.connected());
  // The padding header is left open so bytes can keep arriving without the head ever ending.
  const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
  auto start = std::chrono::steady_clock::now();
  // One byte every 500 ms: each read comes well within any per-read limit.
  bool dropped = false;
  // At most 30 bytes at 500 ms each, about 15 s, stopping once the server has dropped the
  // connection.
  for (size_t i = 0; i < 30 && !dropped; ++i) {
    // A failed send counts as dropped.
    dropped = !conn.send(std::string(1, i < head.size() ? head[i] : 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!dropped) {
      // Dropped: the socket is closed or reset, or an answer (400) came to
      // a request that was never finished.
      char probe[4096];
      // Cleared first, so an older error value cannot be read as a reset.
      errno = 0;
      ssize_t n = ::recv(conn.fd(), probe, sizeof probe, MSG_DONTWAIT);
      // n > 0 is an answer, n == 0 an orderly close, -1 with ECONNRESET a reset; -1 with any other
      // error, such as would-block, means the connection is still open.
      dropped = n >= 0 || errno == ECONNRESET;
    }
  }
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(dropped) << "a trickling sender held its connection for 15 s";
  // Within 8 s means within about 16 bytes, though no single byte took longer than 500 ms to come.
  EXPECT_LE(took, std::chrono::seconds(8));
  EXPECT_EQ(rig.get("/health").status, 200);
}

TEST(LocalApiGuard, IdleConnectionsDoNotHoldBackARealRequest) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  // A burst of connections that then sit idle, half of them having started a
  // request and stopped mid-way; neither the accept queue nor the threads
  // may run out.
  auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<RawConnection>> idle;
  // 100 connections; the 50 with even index send a request line and then stop.
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<RawConnection>(rig.program.Port()));
    ASSERT_TRUE(idle.back()->connected());
    if (i % 2 == 0) {
      ASSERT_TRUE(idle.back()->send("GET /health HTTP/1.1\r\n"));
    }
  }
  Answer a = rig.get("/api/status/panel");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(a.status, 200) << a.body;
  // The 2 s covers opening all 100 connections too, so the real request cannot have waited out an
  // idle timeout.
  EXPECT_LT(took, std::chrono::seconds(2)) << "a request waited behind idle connections";
}

}  // namespace
}  // namespace qov::blackbox
