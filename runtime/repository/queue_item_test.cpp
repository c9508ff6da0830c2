/*
 * Pins the text rules for queue items with case tables: how a status and reason are encoded and
 * split, how a payload field reads as text, the key order of the JSON form, and the set of known
 * entity types. Each failing case prints its input, so the broken row is plain to see.
 */
#include "runtime/repository/queue_item.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qov::repository {
namespace {

TEST(QueueItem, StatusValueTrimsAndDefaultsToPending) {
  struct Case {
    std::string status, reason, want;
  };
  // A blank or blank-only status falls back to pending, and a blank reason drops the bar entirely.
  const Case cases[] = {
      {"", "", "pending"},
      {"", "server said no", "pending|server said no"},
      {"  conflict ", "  version mismatch  ", "conflict|version mismatch"},
      {"rejected", "   ", "rejected"},
      {"synced", "", "synced"},
      {" \t", " x ", "pending|x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QueueStatusValue(c.status, c.reason), c.want) << "status=[" << c.status << "] reason=[" << c.reason << "]";
}

TEST(QueueItem, ParseStatusSplitsAtFirstBar) {
  struct Case {
    std::string text;
    QueueStatus want;
  };
  // A lone leading bar still yields pending, and a trailing bar yields an empty reason rather than
  // keeping the bar.
  const Case cases[] = {
      {"", {"pending", ""}},
      {"   ", {"pending", ""}},
      {"synced", {"synced", ""}},
      {"  synced  ", {"synced", ""}},
      {"|no reason given", {"pending", "no reason given"}},
      {"conflict|a|b", {"conflict", "a|b"}},
      {" rejected | bad payload ", {"rejected", "bad payload"}},
      {"pending|", {"pending", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseQueueStatus(c.text), c.want) << "text=[" << c.text << "]";
}

TEST(QueueItem, StatusRoundTripsThroughValueAndParse) {
  // The bar inside the reason survives because parsing splits at the first bar only; outer blanks
  // are trimmed on both passes.
  EXPECT_EQ(ParseQueueStatus(QueueStatusValue(" conflict", "stale | twice ")), (QueueStatus{"conflict", "stale | twice"}));
}

TEST(QueueItem, FieldTextFollowsThePayloadRule) {
  struct Case {
    std::string payload, field, want;
  };
  // The float rows show ties going to the even neighbour (0.5 to 0, 2.5 to 2, 3.5 to 4), -0.4
  // losing its sign, and large values such as 1e20 written out in full digits.
  const Case cases[] = {
      // numbers: nearest integer, ties to even, never exponent form
      {R"({"price": 2.5})", "price", "2"},
      {R"({"price": 3.5})", "price", "4"},
      {R"({"price": 12.75})", "price", "13"},
      {R"({"price": -2.5})", "price", "-2"},
      {R"({"price": -0.4})", "price", "0"},
      {R"({"price": 0.5})", "price", "0"},
      {R"({"price": 1.5})", "price", "2"},
      {R"({"price": 1e20})", "price", "100000000000000000000"},
      {R"({"price": 1.5e3})", "price", "1500"},
      {R"({"price": 42})", "price", "42"},
      {R"({"price": -7})", "price", "-7"},
      {R"({"price": 18446744073709551615})", "price", "18446744073709551615"},
      {R"({"price": 123456789012.0})", "price", "123456789012"},
      // text unchanged, booleans 1/0
      {R"({"price": "2.5"})", "price", "2.5"},
      {R"({"name": " کالای یک "})", "name", " کالای یک "},
      {R"({"ok": true})", "ok", "1"},
      {R"({"ok": false})", "ok", "0"},
      // everything else is empty
      {R"({"price": null})", "price", ""},
      {R"({"price": {"a": 1}})", "price", ""},
      {R"({"price": [1]})", "price", ""},
      {R"({"other": 1})", "price", ""},
      {R"([1, 2])", "price", ""},
      {R"("text")", "price", ""},
      {"not json", "price", ""},
      {"", "price", ""},
      {"   ", "price", ""},
      {R"({"price": 1)", "price", ""},
  };
  // The payload is a std::string, so this picks the inline overload that forwards to the text
  // form.
  for (const Case& c : cases) EXPECT_EQ(extractJSONField(c.payload, c.field), c.want) << c.payload;
}

// The parsed form applies the same rule to values built in code: a non-object reads "", 2.5 reads
// "2" and true reads "1".
TEST(QueueItem, FieldTextOfParsedPayloadMatchesText) {
  nlohmann::json array = nlohmann::json::array({1});
  EXPECT_EQ(extractJSONField(array, "price"), "");
  nlohmann::json object = {{"price", 2.5}, {"flag", true}};
  EXPECT_EQ(extractJSONField(object, "price"), "2");
  EXPECT_EQ(extractJSONField(object, "flag"), "1");
}

TEST(QueueItem, JSONKeysAreFieldNamesInFieldOrder) {
  QueueItem item{7, "sell", "u-1", "upsert", R"({"a":1})", 3, "pending", 1, "c", "u"};
  // Conversion goes through to_json, so the dump fixes both the key names and their field order.
  nlohmann::ordered_json j = item;
  EXPECT_EQ(j.dump(),
            R"({"ID":7,"EntityType":"sell","EntityUUID":"u-1","Operation":"upsert","PayloadJSON":"{\"a\":1}",)"
            R"("Version":3,"Status":"pending","RetryCount":1,"CreatedAt":"c","UpdatedAt":"u"})");
}

TEST(QueueItem, KnowsExactlyTheSevenEntityTypes) {
  for (const char* type : {"items", "parties", "sell", "sell_rel", "buy", "buy_rel", "pay"})
    EXPECT_TRUE(IsKnownEntityType(type)) << type;
  // Matching is exact: empty, wrong-case and plural forms are all rejected.
  for (const char* type : {"", "Items", "sells", "orders"}) EXPECT_FALSE(IsKnownEntityType(type)) << type;
}

}  // namespace
}  // namespace qov::repository
