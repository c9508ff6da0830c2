/*
 * Tests the sync client end to end against a local scripted HTTP server over the real curl
 * transport. It covers the target and headers each call builds, form encoding and push bodies. It
 * checks how error statuses, redirects, oversized answers, timeouts and connection failures become
 * messages. It also checks that the decoder keeps payloads as raw text, and it pins the
 * fingerprint digest. clientFor builds a client with an empty tenant and device id. answerJSON
 * makes the server answer every request with one fixed body. server.Seen() exposes the requests
 * received, in order.
 */
#include "runtime/sync/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/sync/sync_test_support.h"

namespace qov::sync {
namespace {

using testing::ScriptedServer;

// Smallest page that decodes as a pull or bootstrap answer, so calls in the target and header
// tests succeed.
constexpr const char* kEmptyPage = R"({"next_cursor":0,"has_more":false})";

// A 5-second limit keeps failing cases short; the base is the server address plus a path prefix.
Client clientFor(const ScriptedServer& server, std::string path = "/qov/api/v1",
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return Client(server.Base() + path, "", "", NewCurlTransport(), timeout);
}

void answerJSON(ScriptedServer& server, std::string body) {
  // body is captured by value because the handler outlives this function.
  server.Handle([body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
}

TEST(SyncClient, BuildsTheRequestTargetOfEachExchange) {
  ScriptedServer server;
  answerJSON(server, kEmptyPage);
  std::vector<std::string> types = {"items", "parties"};
  std::vector<std::string> none;
  struct Case {
    const char* base_path;
    std::function<bool(const Client&)> call;
    std::string want_target;
  };
  // Each case shows one query rule: zero values dropped, keys sorted, commas escaped, a bare "?"
  // when nothing is set, and a base's trailing slash kept as "//".
  std::vector<Case> cases = {
      {"/qov/api/v1", [&](const Client& c) { return c.Pull(0, 200, none).has_value(); },
       "/qov/api/v1/sync/pull?cursor=0&limit=200"},
      {"/qov/api/v1", [&](const Client& c) { return c.Pull(17, 0, types).has_value(); },
       "/qov/api/v1/sync/pull?cursor=17&entity_types=items%2Cparties"},
      {"/qov/api/v1", [&](const Client& c) { return c.Bootstrap(0, 0, 200, none).has_value(); },
       "/qov/api/v1/sync/bootstrap?limit=200"},
      {"/qov/api/v1", [&](const Client& c) { return c.Bootstrap(40, 35, 200, none).has_value(); },
       "/qov/api/v1/sync/bootstrap?cursor=40&limit=200&snapshot_cursor=35"},
      {"/qov/api/v1", [&](const Client& c) { return c.Bootstrap(0, 0, 0, types).has_value(); },
       "/qov/api/v1/sync/bootstrap?entity_types=items%2Cparties"},
      {"/qov/api/v1", [&](const Client& c) { return c.Bootstrap(0, 0, 0, none).has_value(); },
       "/qov/api/v1/sync/bootstrap?"},
      {"/qov/api/v1/", [&](const Client& c) { return c.Pull(3, 0, none).has_value(); },
       "/qov/api/v1//sync/pull?cursor=3"},
  };
  for (const auto& c : cases) {
    // A fresh client per case because the base differs; the server keeps its history, so back() is
    // this call's request.
    Client client = clientFor(server, c.base_path);
    ASSERT_TRUE(c.call(client)) << c.want_target;
    auto seen = server.Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, "GET");
    EXPECT_EQ(seen.back().target, c.want_target);
    // GET requests carry no body because NewRequest was given nullptr.
    EXPECT_EQ(seen.back().body, "");
  }
}

TEST(SyncClient, FormEncodesQueryText) {
  struct Case {
    std::string in, want;
  };
  // Covers comma, space, the unreserved set, reserved punctuation, and a two-byte non-ASCII
  // sequence escaped byte by byte.
  for (const auto& c : std::vector<Case>{{"items,parties", "items%2Cparties"},
                                         {"a b", "a+b"},
                                         {"A-z_0.9~", "A-z_0.9~"},
                                         {"x&y=z/?", "x%26y%3Dz%2F%3F"},
                                         {"\xd8\xa7", "%D8%A7"}}) {
    EXPECT_EQ(FormEscape(c.in), c.want) << c.in;
  }
}

TEST(SyncClient, JoinsEntityTypesWithCommasInOrder) {
  EXPECT_EQ(joinEntityTypes(std::vector<std::string>{}), "");
  EXPECT_EQ(joinEntityTypes(std::vector<std::string>{"sell"}), "sell");
  EXPECT_EQ(joinEntityTypes(std::vector<std::string>{"parties", "items", "sell_rel"}), "parties,items,sell_rel");
}

TEST(SyncClient, SendsIdentityHeadersOnlyWhenSet) {
  ScriptedServer server;
  answerJSON(server, kEmptyPage);

  Client bare = clientFor(server);
  // The empty braces make an empty span of entity types; cursor 0 with limit 0 still sends cursor.
  ASSERT_TRUE(bare.Pull(0, 0, {}));
  auto first = server.Seen().back();
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  // Empty tenant code and device id mean these headers are left out, not sent empty.
  EXPECT_FALSE(first.has("X-Tenant-Code"));
  EXPECT_FALSE(first.has("X-Device-Id"));
  EXPECT_FALSE(first.has("Authorization"));
  EXPECT_FALSE(first.has("X-Device-Token"));

  Client full(server.Base() + "/qov/api/v1", "acme", "dev-1", NewCurlTransport(), std::chrono::seconds(5));
  full.SetDeviceToken("tok-9");
  ASSERT_TRUE(full.Bootstrap(0, 0, 0, {}));
  auto second = server.Seen().back();
  EXPECT_EQ(second.header("Content-Type"), "application/json");
  EXPECT_EQ(second.header("X-Tenant-Code"), "acme");
  EXPECT_EQ(second.header("X-Device-Id"), "dev-1");
  EXPECT_EQ(second.header("Authorization"), "Bearer tok-9");
  EXPECT_EQ(second.header("X-Device-Token"), "tok-9");
  // Only one Authorization header, even though the token also goes into X-Device-Token.
  EXPECT_EQ(second.headers.count("Authorization"), 1u);

  // Clearing the token drops both token headers from later requests.
  full.SetDeviceToken("");
  ASSERT_TRUE(full.Pull(0, 0, {}));
  auto third = server.Seen().back();
  EXPECT_FALSE(third.has("Authorization"));
  EXPECT_FALSE(third.has("X-Device-Token"));
}

TEST(SyncClient, PushSendsChangesAndIdempotencyKey) {
  ScriptedServer server;
  answerJSON(server,
             R"({"server_time":"t","device_id":"d","accepted":1,"rejected":0,)"
             R"("results":[{"entity_type":"items","entity_uuid":"u1","status":"accepted","reason":""}]})");
  Client client = clientFor(server);
  std::vector<nlohmann::json> changes = {
      nlohmann::json{{"entity_type", "items"}, {"entity_uuid", "u1"}, {"operation", "upsert"}, {"version", 2}}};

  auto answer = client.Push(changes, "abc123");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->Accepted, 1);
  ASSERT_EQ(answer->Results.size(), 1u);
  EXPECT_EQ(answer->Results[0], (PushResult{"items", "u1", "accepted", ""}));
  auto seen = server.Seen().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/qov/api/v1/sync/push");
  EXPECT_EQ(seen.header("Idempotency-Key"), "abc123");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  // dump writes compact JSON with object keys in sorted order, which makes the exact body text
  // predictable.
  EXPECT_EQ(seen.body,
            R"({"changes":[{"entity_type":"items","entity_uuid":"u1","operation":"upsert","version":2}]})");

  // An empty change list still serialises as an empty array, and an empty key leaves out the
  // header.
  ASSERT_TRUE(client.Push({}, ""));
  seen = server.Seen().back();
  EXPECT_FALSE(seen.has("Idempotency-Key"));
  EXPECT_EQ(seen.body, R"({"changes":[]})");
}

TEST(SyncClient, ErrorStatusesBecomeMessagesWithAtMost2048BytesOfBody) {
  ScriptedServer server;
  std::string long_body(5000, 'x');
  // Marker bytes at 0, 2047 and 2048: 'Z' is the last byte kept and 'Q' the first byte cut.
  long_body[0] = 'A';
  long_body[2047] = 'Z';
  long_body[2048] = 'Q';
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  std::vector<Case> cases = {
      {404, "not found", "remote request failed with status 404: not found"},
      {503, "", "remote request failed with status 503"},
      {400, "  spaced \n", "remote request failed with status 400:   spaced \n"},
      {500, long_body, "remote request failed with status 500: " + long_body.substr(0, 2048)},
      // Cut between characters: the س whose first byte is byte 2048 is left out whole.
      {502, std::string(2047, 'x') + "\xD8\xB3 \xD8\xAE\xD8\xB7\xD8\xA7",
       "remote request failed with status 502: " + std::string(2047, 'x')},
      // A Latin-1 page: its bytes become U+FFFD.
      {503, "donn\xE9" "es indisponibles", "remote request failed with status 503: donn\xEF\xBF\xBD" "es indisponibles"},
  };
  for (const auto& c : cases) {
    // The handler is replaced for each case before the request; c is captured by reference and
    // outlives the call.
    server.Handle([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
    auto got = clientFor(server).Pull(0, 0, {});
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error().message, c.want);
  }
}

TEST(SyncClient, EmptySuccessBodyFailsWithTheReadersEndOfInputError) {
  ScriptedServer server;
  for (int status : {200, 204}) {
    // No content is set, so each status comes with an empty body.
    server.Handle([status](const httplib::Request&, httplib::Response& res) { res.status = status; });
    auto got = clientFor(server).Pull(0, 0, {});
    ASSERT_FALSE(got) << status;
    // The message comes from the JSON decoder, so only the "end of input" part is checked.
    EXPECT_NE(got.error().message.find("end of input"), std::string::npos) << got.error().message;
  }
}

TEST(SyncClient, FollowsRedirects) {
  ScriptedServer server;
  server.Handle([](const httplib::Request& req, httplib::Response& res) {
    // Only the redirected path answers; every other request gets a 302 with a relative Location.
    if (req.path == "/moved/sync/pull") {
      res.set_content(R"({"cursor":4,"next_cursor":9,"has_more":true})", "application/json");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/moved/sync/pull?cursor=4");
  });
  auto got = clientFor(server).Pull(4, 0, {});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->NextCursor, 9);
  EXPECT_TRUE(got->HasMore);
  // Two requests reached the server: the original and the redirected one.
  EXPECT_EQ(server.Seen().size(), 2u);
}

TEST(SyncClient, RedirectsOnlyWithinTheConfiguredOrigin) {
  struct Case {
    std::string base, from, to;
    bool same_origin;
    std::string want;  // empty: followed
  };
  // Host comparison ignores case and fills in the default port, so 443 matches. Another port, an
  // IP against a name, or a scheme change counts as another origin. https to http is refused
  // whatever same_origin says. Without same_origin another host is allowed, but only over http or
  // https.
  std::vector<Case> cases = {
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b?x=1", true, ""},
      {"https://sync.example/a", "https://sync.example/a", "https://SYNC.example:443/b", true, ""},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", true,
       "redirect to another origin (127.0.0.1:8081) is refused"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/a", "http://localhost:8080/a", true,
       "redirect to another origin (localhost:8080) is refused"},
      {"http://sync.example/a", "http://sync.example/a", "https://sync.example/a", true,
       "redirect to another origin (sync.example:443) is refused"},
      {"https://sync.example/a", "https://sync.example/a", "http://sync.example/a", true,
       "redirect from https to http is refused"},
      {"https://sync.example/a", "https://sync.example/a", "http://sync.example/a", false,
       "redirect from https to http is refused"},
      {"http://sync.example/a", "http://sync.example/a", "http://elsewhere.example/a", false, ""},
      {"http://sync.example/a", "http://sync.example/a", "ftp://sync.example/a", false,
       "redirect to an unusable address"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.base;
    request.same_origin_redirects = c.same_origin;
    // RedirectRefusal is called directly with the request, the current URL and the target; an
    // empty answer means the redirect is followed.
    EXPECT_EQ(RedirectRefusal(request, c.from, c.to), c.want) << c.from << " -> " << c.to;
  }

  // Through the transport: the token never reaches the other server.
  ScriptedServer other;
  answerJSON(other, kEmptyPage);
  ScriptedServer home;
  home.Handle([&](const httplib::Request& req, httplib::Response& res) {
    res.status = 302;
    // Redirects to the same target on the other server, so following it would send the token
    // there.
    res.set_header("Location", other.Base() + req.target);
  });
  Client client = clientFor(home);
  client.SetDeviceToken("secret-token");
  auto got = client.Pull(0, 0, {});
  ASSERT_FALSE(got);
  // The message names the method and host:port of the home server, never the path, query or token.
  EXPECT_EQ(got.error().message, "GET 127.0.0.1:" + std::to_string(home.Port()) +
                                     ": redirect to another origin (127.0.0.1:" + std::to_string(other.Port()) +
                                     ") is refused");
  // The other server received nothing, so no header carrying the token left the home origin.
  EXPECT_TRUE(other.Seen().empty());
}

TEST(SyncClient, FollowsAtMostFiveRedirects) {
  ScriptedServer server;
  server.Handle([](const httplib::Request& req, httplib::Response& res) {
    // The hop count travels in the query, and each answer redirects to hop+1, keeping "stop" when
    // present.
    int hop = req.has_param("hop") ? std::stoi(req.get_param_value("hop")) : 0;
    if (hop == 5 && req.has_param("stop")) {
      res.set_content(kEmptyPage, "application/json");
      return;
    }
    res.status = 307;
    res.set_header("Location", req.path + "?hop=" + std::to_string(hop + 1) + (req.has_param("stop") ? "&stop=1" : ""));
  });
  Client client = clientFor(server);
  // value() throws if NewRequest fails, which ends the test with an error.
  auto endless = client.Do(client.NewRequest("GET", "/x", nullptr).value());
  ASSERT_FALSE(endless);
  EXPECT_NE(endless.error().message.find("stopped after 5 redirects"), std::string::npos) << endless.error().message;
  // Six requests: the original plus five followed redirects; the sixth redirect is refused.
  EXPECT_EQ(server.Seen().size(), 6u);
  // With stop set, the fifth redirect lands on hop 5, which answers, so exactly five redirects
  // succeed.
  auto five = client.Do(client.NewRequest("GET", "/x?stop=1", nullptr).value());
  ASSERT_TRUE(five) << five.error().message;
}

TEST(SyncClient, AnswersLargerThan64MiBAreRefused) {
  ScriptedServer server;
  // kSyncMaxAnswer bytes of padding plus the JSON framing make the body a few bytes over the
  // limit.
  std::string body = std::string(R"({"pad":")") + std::string(kSyncMaxAnswer, 'x') + R"("})";
  // With its length announced (and, with the charset named, not compressed):
  // the transfer ends before the body is read.
  server.Handle([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json; charset=utf-8");
  });
  auto got = clientFor(server).Pull(0, 0, {});
  ASSERT_FALSE(got);
  // The message names host:port and the limit in MiB.
  EXPECT_EQ(got.error().message, "GET 127.0.0.1:" + std::to_string(server.Port()) +
                                     ": answer is larger than the 64 MiB limit");
}

TEST(SyncClient, KeepsRawPayloadTextAndIgnoresTextAfterTheFirstValue) {
  ScriptedServer server;
  // Payload forms under test: an object with spacing and number forms, a missing payload, a JSON
  // null, and a string on a tombstone.
  answerJSON(server, R"({"changes":[)"
                     R"({"id":1,"entity_type":"items","entity_uuid":"u1","payload": {"z":1.50, "a":[2e3,"x\"y"]} },)"
                     R"({"id":2,"entity_type":"items","entity_uuid":"u2"},)"
                     R"({"id":3,"entity_type":"items","entity_uuid":"u3","payload":null}],)"
                     R"("tombstones":[{"id":4,"entity_type":"sell","entity_uuid":"s1","operation":"delete","payload":"gone"}],)"
                     R"("next_cursor":4,"has_more":false} trailing text that is not JSON)");
  // The trailing non-JSON text does not fail the call; decoding stops after the first complete
  // value.
  auto got = clientFor(server).Pull(0, 0, {});
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->Changes.size(), 3u);
  // The payload keeps its exact source text, including spaces, "1.50" and "2e3", rather than being
  // re-serialised.
  EXPECT_EQ(got->Changes[0].Payload, R"({"z":1.50, "a":[2e3,"x\"y"]})");
  // A missing payload gives empty text, while an explicit null gives the text "null".
  EXPECT_EQ(got->Changes[1].Payload, "");
  EXPECT_EQ(got->Changes[2].Payload, "null");
  ASSERT_EQ(got->Tombstones.size(), 1u);
  EXPECT_EQ(got->Tombstones[0].Payload, R"("gone")");
  EXPECT_EQ(got->NextCursor, 4);
}

TEST(SyncClient, RefusedConnectionNamesItWithoutQueryOrToken) {
  int port;
  {
    // The server lives only for this block, leaving a port with nothing listening so the
    // connection is refused.
    ScriptedServer gone;
    port = gone.Port();
  }
  Client client("http://127.0.0.1:" + std::to_string(port) + "/qov/api/v1", "", "", NewCurlTransport(),
                std::chrono::seconds(5));
  client.SetDeviceToken("secret-token");
  // A distinctive cursor and token let the checks show that neither appears in the error text.
  auto got = client.Pull(12345, 200, {});
  ASSERT_FALSE(got);
  const std::string& text = got.error().message;
  EXPECT_NE(text.find("connection refused"), std::string::npos) << text;
  EXPECT_EQ(text.find("12345"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
}

TEST(SyncClient, UnresolvedHostSaysNoSuchHost) {
  // The ".invalid" top-level domain is reserved never to resolve, so name lookup fails without any
  // server.
  Client client("http://qov-no-such-host.invalid/qov/api/v1", "", "", NewCurlTransport(), std::chrono::seconds(5));
  auto got = client.Pull(0, 0, {});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("no such host"), std::string::npos) << got.error().message;
  EXPECT_EQ(got.error().message.find("cursor="), std::string::npos) << got.error().message;
}

TEST(SyncClient, WholeRequestLimitEndsWithTimeout) {
  ScriptedServer server;
  server.Handle([](const httplib::Request&, httplib::Response& res) {
    // The 700 ms sleep is well past the 150 ms whole-request limit set below.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    res.set_content(kEmptyPage, "application/json");
  });
  auto got = clientFor(server, "/qov/api/v1", std::chrono::milliseconds(150)).Pull(77, 0, {});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("timeout"), std::string::npos) << got.error().message;
  // Even the timeout message leaves out the query with its cursor.
  EXPECT_EQ(got.error().message.find("cursor=77"), std::string::npos) << got.error().message;
}

TEST(SyncClient, InvalidURLFailsBeforeSending) {
  // The unclosed IPv6 bracket makes URL parsing fail, so nothing is sent over the network.
  Client client("http://[::1/qov", "", "", NewCurlTransport());
  auto got = client.NewRequest("GET", "/sync/pull?cursor=0", nullptr);
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().message.empty());
}

TEST(SyncClient, BodyThatCannotBeSerialisedFails) {
  // Port 1 is never contacted because NewRequest fails before any sending.
  Client client("http://127.0.0.1:1", "", "", NewCurlTransport());
  // Bytes 0xff and 0xfe are not valid UTF-8, so dump throws and NewRequest returns its message.
  nlohmann::json body = {{"bad", std::string("\xff\xfe")}};
  auto got = client.NewRequest("POST", "/sync/push", &body);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("UTF-8"), std::string::npos) << got.error().message;
}

TEST(SyncClient, DeviceFingerprintIsSha256OfHostAndPlatform) {
  // Fixed digests pin the input format host|platform; an empty host still hashes the separator and
  // the platform.
  EXPECT_EQ(FingerprintOf("host", "linux/amd64"), "43bbb0d7d4208067adbad9b342f9ca46392be694b1cb6a49dca3b1135f545e86");
  EXPECT_EQ(FingerprintOf("", "windows/amd64"), "05b83c0d79994aac789bb033e3189d4a7c926d6d495754850a2cffcec2977cb3");

  auto first = BuildDeviceFingerprint();
  auto second = BuildDeviceFingerprint();
  // The same host and build give the same fingerprint on every call.
  EXPECT_EQ(first.fingerprint, second.fingerprint);
  ASSERT_EQ(first.fingerprint.size(), 64u);
  EXPECT_EQ(first.fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first.fingerprint, FingerprintOf(first.hostname, first.platform));
#if defined(__linux__) && defined(__x86_64__)
  // The exact platform text is checked only where the build target is known at compile time.
  EXPECT_EQ(first.platform, "linux/amd64");
#endif
}

}  // namespace
}  // namespace qov::sync
