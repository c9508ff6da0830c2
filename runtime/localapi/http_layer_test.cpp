/*
 * Table-driven gtest cases for the HTTP layer. Each loop runs every input through the function and
 * tags a failed expectation with that input, so a bad case names itself. The cases pin the
 * accepted host:port forms, malformed and non-loopback addresses with their exact error text, the
 * Host and Origin checks, the compact JSON body, If-None-Match matching and the replacement of
 * invalid UTF-8.
 */
#include "runtime/localapi/http_layer.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace qov::localapi {
namespace {

TEST(ParseListenAddress, AcceptsHostPortForms) {
  struct Case {
    const char* in;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:17891", "127.0.0.1", 17891},
      {"localhost:0", "localhost", 0},
      {"[::1]:8080", "::1", 8080},
      {":9000", "127.0.0.1", 9000},
      {"127.0.0.2:80", "127.0.0.2", 80},
      {"127.255.255.254:80", "127.255.255.254", 80},
  };
  for (const auto& c : cases) {
    auto got = ParseListenAddress(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(got->host, c.host) << c.in;
    EXPECT_EQ(got->port, c.port) << c.in;
  }
}

TEST(ParseListenAddress, RejectsMalformedAddresses) {
  for (const char* in : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:http", "1.2.3.4:70000", "::1:80", "[::1]80"}) {
    EXPECT_FALSE(ParseListenAddress(in).has_value()) << in;
  }
}

TEST(ParseListenAddress, RejectsEveryAddressBeyondTheLoopback) {
  for (const char* in : {"0.0.0.0:17891", "[::]:17891", "192.168.1.10:80", "10.0.0.1:80", "128.0.0.1:80",
                         "example.com:80", "127.0.0.1.example.com:80", "127.1:80", "[::ffff:127.0.0.1]:80",
                         "localhost.:80"}) {
    auto got = ParseListenAddress(in);
    ASSERT_FALSE(got.has_value()) << in;
    // These must fail with the loopback message itself rather than a syntax one, and short or
    // trailing-dot spellings such as "127.1" and "localhost." are refused too.
    EXPECT_EQ(got.error().message, "listen address must be a loopback address (127.0.0.0/8, localhost or [::1])")
        << in;
  }
}

TEST(HostAllowed, OnlyLoopbackNamesOfThisServer) {
  struct Case {
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"127.0.0.1:17891", true}, {"localhost:17891", true}, {"LOCALHOST:17891", true}, {"[::1]:17891", true},
      {"127.0.0.1", true},       {"127.0.0.1:80", false},   {"evil.example:17891", false},
      {"", false},               {"127.0.0.1.evil.example:17891", false},
  };
  // Every case uses port 17891: a Host with another port fails, one without a port passes, and an
  // empty header fails.
  for (const auto& c : cases) EXPECT_EQ(HostAllowed(c.host, 17891), c.want) << c.host;
  // A server on another loopback address also answers to that address.
  EXPECT_TRUE(HostAllowed("127.0.0.2:17891", 17891, "127.0.0.2"));
  EXPECT_FALSE(HostAllowed("127.0.0.2:17891", 17891));
  EXPECT_TRUE(HostAllowed("[::1]:17891", 17891, "::1"));
}

TEST(OriginPolicy, AllowsOnlyListedOrigins) {
  OriginPolicy policy({std::string(kInterfaceOrigin)});
  EXPECT_TRUE(policy.Allows("qov://app"));
  // A trailing slash makes a different string, so it is refused.
  EXPECT_FALSE(policy.Allows("qov://app/"));
  EXPECT_FALSE(policy.Allows("https://example.com"));
  EXPECT_FALSE(policy.Allows("null"));
}

TEST(WriteJSON, EndsWithALineBreakAndSetsTheType) {
  httplib::Response res;
  writeError(res, 400, "method not allowed");
  EXPECT_EQ(res.status, 400);
  // The body is compact, with no spaces after separators, and ends with one line break.
  EXPECT_EQ(res.body, "{\"error\":\"method not allowed\"}\n");
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
}

TEST(HttpLayer, IfNoneMatchNamesTheTagWeaklyOrInAList) {
  struct Case {
    const char* header;
    const char* tag;
    bool match;
  };
  const Case cases[] = {
      {R"("d-1")", R"("d-1")", true},
      {R"(W/"d-1")", R"("d-1")", true},
      {R"("x", "d-1")", R"("d-1")", true},
      {" \"d-1\" ,\"x\"", R"("d-1")", true},
      {"*", R"("d-1")", true},
      {R"("d-2")", R"("d-1")", false},
      {R"("d-1)", R"("d-1")", false},
      {"", R"("d-1")", false},
      {R"("d-1")", "", false},  // an answer without a tag is always sent
      {"*", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ETagMatches(c.header, c.tag), c.match) << c.header << " / " << c.tag;
}

TEST(WriteJSON, InvalidUTF8InAnErrorTextBecomesReplacementCharacters) {
  // A parser's message can quote a request's stray byte or half a character.
  httplib::Response res;
  writeError(res, 400, "syntax error; last read: '\xFF\xD8'");
  EXPECT_EQ(res.status, 400);
  // Each of the two invalid bytes becomes its own U+FFFD in the body.
  EXPECT_EQ(res.body, "{\"error\":\"syntax error; last read: '\xEF\xBF\xBD\xEF\xBF\xBD'\"}\n");
}

}  // namespace
}  // namespace qov::localapi
