/*
 * Tests the depth limit at its boundary and at extreme depths through all four entry points. It
 * also checks that whole mode rejects trailing text while first-value mode ignores it, and that
 * reader errors stay valid UTF-8 and short.
 */
#include "runtime/common/json_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/common/utf8.h"

namespace qov {
namespace {

// Alternates arrays and objects, one level per step: nested(3) is [{"k":[1]}].
std::string nested(size_t depth, std::string_view inner = "1") {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += inner;
  for (size_t i = depth; i > 0; --i) text += (i - 1) % 2 == 0 ? "]" : "}";
  return text;
}

TEST(JsonParse, RefusesNestingDeeperThanTheLimitWithoutCrashing) {
  struct Case {
    size_t depth;
    bool ok;
  };
  for (const Case& c :
       std::vector<Case>{{1, true}, {255, true}, {256, true}, {257, false}, {10000, false}, {300000, false}}) {
    const std::string text = nested(c.depth);
    auto whole = ParseJson(text);
    // The trailing text is accepted only in first-value mode, and the depth limit still applies
    // there.
    auto first = ParseFirstJson<nlohmann::ordered_json>(text + " trailing");
    EXPECT_EQ(whole.has_value(), c.ok) << c.depth;
    EXPECT_EQ(first.has_value(), c.ok) << c.depth;
    EXPECT_EQ(IsValidJson(text), c.ok) << c.depth;
    EXPECT_EQ(ParseJsonOrDiscarded(text).is_discarded(), !c.ok) << c.depth;
    if (c.ok) {
      // This comparison holds because nested writes compact text with no blanks, as dump() does.
      EXPECT_EQ(whole->dump(), text) << "the value is whole";
    } else {
      EXPECT_EQ(whole.error().message, kJsonTooDeepMessage);
      EXPECT_EQ(first.error().message, kJsonTooDeepMessage);
    }
  }
  // Depth counts open levels, not how many there are side by side.
  std::string wide = "[";
  // 1000 siblings, each 200 deep, open at most 201 levels at once, which is within the limit.
  for (int i = 0; i < 1000; ++i) wide += (i ? "," : "") + nested(200);
  wide += "]";
  EXPECT_TRUE(ParseJson(wide));
}

TEST(JsonParse, WholeAndFirstValueModes) {
  EXPECT_EQ(ParseJson(" {\"a\":[1,2]} \n").value(), nlohmann::json::parse(R"({"a":[1,2]})"));
  EXPECT_FALSE(ParseJson(R"({"a":1} tail)"));
  EXPECT_EQ(ParseFirstJson(R"({"a":1} tail that is not JSON)").value(), nlohmann::json::parse(R"({"a":1})"));
  EXPECT_EQ(ParseFirstJson("\xEF\xBB\xBF[1]").value(), nlohmann::json::parse("[1]")) << "byte order mark skipped";
  auto ordered = ParseJson<nlohmann::ordered_json>(R"({"z":1,"a":2})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":2})");
}

TEST(JsonParse, ReaderErrorsAreValidUtf8AndShort) {
  auto empty = ParseJson("");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message.find("end of input"), std::string::npos) << empty.error().message;

  // The reader quotes the token it stopped in: here Latin-1 bytes and a long
  // string that never ends.
  for (const std::string& text : {std::string("<html>caf\xE9</html>"), "[\"" + std::string(100000, 'x') + "\xE9"}) {
    auto got = ParseJson(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(ToValidUtf8(got.error().message), got.error().message);
    // The cut is 2048 bytes, but each invalid byte left in it becomes the three-byte U+FFFD, so
    // the text can grow up to threefold.
    EXPECT_LE(got.error().message.size(), 2048u * 3);
    EXPECT_NE(got.error().message.find("parse error"), std::string::npos) << got.error().message.substr(0, 200);
  }
}

}  // namespace
}  // namespace qov
