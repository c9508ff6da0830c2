// The local API's token: kept in a file only the owner can read, required by
// every "/api/" route in a header or a cookie, handed to a browser once by
// the address headless mode prints, and never written anywhere else.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/rig.h"

namespace qov::blackbox {
namespace {

using nlohmann::ordered_json;

const ordered_json kRefused = {{"error", "local api token is missing or wrong"}};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(LocalApiToken, EveryApiRouteWantsTheTokenInTheHeaderOrTheCookie) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  const std::string token = rig.program.Token();
  ASSERT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43,}"))) << token;
  std::string wrong = token;
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';

  struct Way {
    std::string name;
    httplib::Headers headers;
    bool served;
  };
  const std::vector<Way> ways = {
      {"no token", {}, false},
      {"wrong header", {{"X-Qov-Token", wrong}}, false},
      {"shorter header", {{"X-Qov-Token", token.substr(0, token.size() - 1)}}, false},
      {"empty header", {{"X-Qov-Token", ""}}, false},
      {"wrong cookie", {{"Cookie", "qov_token=" + wrong}}, false},
      {"token under another cookie name", {{"Cookie", "other=" + token}}, false},
      {"token in a Bearer header", {{"Authorization", "Bearer " + token}}, false},
      {"header", {{"X-Qov-Token", token}}, true},
      {"cookie", {{"Cookie", "theme=dark; qov_token=" + token + "; x=1"}}, true},
      {"wrong header, right cookie", {{"X-Qov-Token", wrong}, {"Cookie", "qov_token=" + token}}, true},
  };
  struct Call {
    std::string method;
    std::string path;
    std::string body;
    int served_status;
  };
  const std::vector<Call> calls = {
      {"GET", "/api/status/panel", "", 200},
      {"GET", "/api/runtime/snapshot", "", 200},
      {"GET", "/api/diagnostics/bundle", "", 200},
      {"GET", "/api/local-auth/status", "", 200},
      {"POST", "/api/local-auth/users/save", R"({"username":"mallory","password":"p","is_admin":true})", 400},
      {"POST", "/api/offline/save", "", 200},
      {"POST", "/api/sync/tick", "{}", 200},
      {"GET", "/api/no/such/route", "", 404},
  };
  // What one sync pass adds to the diagnostics, to count the passes later.
  const size_t events_before = rig.panel()["diagnostics"]["Events"].size();
  ASSERT_EQ(rig.post("/api/sync/tick", ordered_json::object()).status, 200);
  const size_t events_after_one = rig.panel()["diagnostics"]["Events"].size();
  const size_t per_pass = events_after_one - events_before;
  ASSERT_GT(per_pass, 0u);

  for (const Way& way : ways) {
    for (const Call& call : calls) {
      SCOPED_TRACE(way.name + ": " + call.method + " " + call.path);
      std::string body = call.body;
      // A served user save would make a second administrator; an id that
      // names no account and no password keeps it a refused save.
      if (way.served && call.path == "/api/local-auth/users/save") body = R"({"username":"mallory"})";
      // Each way saves its own item, so the count tells how many got through.
      if (call.path == "/api/offline/save") body = SaveBody("items", "item " + way.name, {{"name", "x"}}).dump();
      Answer a = Send(rig.program, call.method, call.path, body, way.headers, /*with_token=*/false);
      if (way.served) {
        EXPECT_EQ(a.status, call.served_status) << a.body;
        EXPECT_NE(a.json, kRefused);
      } else {
        EXPECT_EQ(a.status, 401) << a.body;
        EXPECT_EQ(a.content_type, "application/json");
        EXPECT_EQ(a.json, kRefused) << a.body;
      }
    }
  }
  // Refused requests ran nothing: one item and one sync pass per served way.
  EXPECT_EQ(rig.dashboard()["local_data"]["counts"]["items"], 3);
  EXPECT_EQ(rig.panel()["diagnostics"]["Events"].size(), events_after_one + 3 * per_pass);
  EXPECT_EQ(rig.get("/api/local-auth/status").json["users"].size(), 1u) << "no administrator was added";

  // "/health", the page and its files need no token, and carry none.
  for (const char* path : {"/health", "/", "/index.html"}) {
    SCOPED_TRACE(path);
    Answer a = Send(rig.program, "GET", path, "", {}, /*with_token=*/false);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.find(token), std::string::npos);
    EXPECT_FALSE(a.has("Set-Cookie"));
  }
}

TEST(LocalApiToken, RefusalComesBeforeTheBodyAndCarriesTheCrossOriginHeaders) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  RawConnection conn(rig.program.Port());
  ASSERT_TRUE(conn.connected());
  // A declared body that never comes: the refusal must not wait for it.
  ASSERT_TRUE(conn.send("POST /api/offline/save HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: 100000\r\n\r\n"));
  bool answered = false;
  std::string got = conn.readFirst(answered);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 401")) << got;

  // The interface page can read the refusal; its preflight needs no token.
  Answer pre = Send(rig.program, "OPTIONS", "/api/status/panel", "",
                    {{"Origin", kInterfaceOrigin}, {"Access-Control-Request-Headers", "x-qov-token"}}, false);
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "Content-Type, If-None-Match, X-Qov-Token");
  Answer refused = Send(rig.program, "GET", "/api/status/panel", "", {{"Origin", kInterfaceOrigin}}, false);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), kInterfaceOrigin);
}

TEST(LocalApiToken, ThePrintedAddressSetsTheCookieAndSendsTheBrowserOn) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  const std::string token = rig.program.Token();
  const std::string base = "http://127.0.0.1:" + std::to_string(rig.program.Port());
  ASSERT_TRUE(rig.program.WaitForStdout("open the interface at " + base + "/?token=" + token + "\n",
                                        std::chrono::seconds(5)))
      << rig.program.Output();

  Answer landing = Send(rig.program, "GET", "/?token=" + token, "", {}, false);
  EXPECT_EQ(landing.status, 303);
  EXPECT_EQ(landing.header("Location"), "/");
  EXPECT_EQ(landing.header("Set-Cookie"), "qov_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(landing.body.find(token), std::string::npos);

  // The cookie is what a browser then sends along.
  Answer with_cookie = Send(rig.program, "GET", "/api/status/panel", "", {{"Cookie", "qov_token=" + token}}, false);
  EXPECT_EQ(with_cookie.status, 200);

  for (const std::string& query : {std::string("?token=wrong"), std::string("?token="), "?token=" + token + "x"}) {
    SCOPED_TRACE(query);
    Answer a = Send(rig.program, "GET", "/" + query, "", {}, false);
    EXPECT_FALSE(a.has("Set-Cookie")) << "a wrong token sets nothing";
    EXPECT_NE(a.status, 200);
  }
  // A token in the query of an API route is no credential.
  EXPECT_EQ(Send(rig.program, "GET", "/api/status/panel?token=" + token, "", {}, false).status, 401);
}

TEST(LocalApiToken, TheTokenIsKeptAcrossRestartsAndWrittenNowhereElse) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  const std::string token = rig.program.Token();
  EXPECT_EQ(ModeOf(rig.program.TokenFile()), 0600u);
  // Requests that fail on the token, on the body and on a route.
  Send(rig.program, "GET", "/api/status/panel", "", {{"X-Qov-Token", token + "x"}}, false);
  Send(rig.program, "POST", "/api/offline/save", "{\"entity_type\":\"\xff\"}");
  Answer bundle = rig.get("/api/diagnostics/bundle");
  ASSERT_EQ(bundle.status, 200);
  EXPECT_EQ(bundle.body.find(token), std::string::npos) << "the support bundle carries no API token";
  for (const char* path : {"/api/runtime/snapshot", "/api/status/panel", "/health"}) {
    EXPECT_EQ(rig.get(path).body.find(token), std::string::npos) << path;
  }
  ASSERT_TRUE(rig.program.Stop());
  EXPECT_EQ(qov::testing::ReadFile(rig.program.DefaultLogFile()).find(token), std::string::npos)
      << "the log file holds the API token";
  EXPECT_EQ(rig.program.Stderr().find(token), std::string::npos);

  ASSERT_TRUE(rig.Start());
  EXPECT_EQ(rig.program.Token(), token);
  EXPECT_EQ(Send(rig.program, "GET", "/api/status/panel", "", {{"X-Qov-Token", token}}, false).status, 200);
}

}  // namespace
}  // namespace qov::blackbox
