/*
 * Pins the small text helpers of the shop exchange: how jsonField reads each JSON value kind, how
 * firstText picks the first non-blank text, how refNote reads a note nested in a JSON string, and
 * how shopURL joins the path and percent-encodes the key. Each table feeds one fixed input per
 * case and compares the exact text returned.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/app/shop_exchange.h"

namespace qov::app {
namespace {

TEST(ShopFields, JsonFieldReadsEachValueKindByTheShopRule) {
  struct Case {
    std::string payload;
    std::string want;
  };
  // Numbers are written in plain decimal: 2.0 reads as "2", 1e-7 as "0.0000001" and 1e21 with all
  // 21 zeros. The unsigned and signed 64-bit maxima keep every digit. Payloads that are not
  // objects, empty text and invalid JSON all read as "".
  const Case cases[] = {
      {R"({"f":"  text with blanks \t"})", "text with blanks"},
      {R"({"f":2})", "2"},
      {R"({"f":-17})", "-17"},
      {R"({"f":12.75})", "12.75"},
      {R"({"f":2.0})", "2"},
      {R"({"f":0.1})", "0.1"},
      {R"({"f":-3.5})", "-3.5"},
      {R"({"f":1e-7})", "0.0000001"},
      {R"({"f":1e21})", "1000000000000000000000"},
      {R"({"f":18446744073709551615})", "18446744073709551615"},
      {R"({"f":9223372036854775807})", "9223372036854775807"},
      {R"({"f":true})", "true"},
      {R"({"f":false})", "false"},
      {R"({"f":null})", ""},
      {R"({"g":"other"})", ""},
      {R"({"f":{"a":1}})", ""},
      {R"({"f":[1,2]})", ""},
      {R"(["f"])", ""},
      {R"("f")", ""},
      {"", ""},
      {"not json", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonField(c.payload, "f"), c.want) << c.payload;
  }
}

TEST(ShopFields, FirstTextSkipsBlankTextsAndTrimsTheOneItTakes) {
  EXPECT_EQ(firstText({"", "  ", " b ", "c"}), "b");
  EXPECT_EQ(firstText({"a", "b"}), "a");
  EXPECT_EQ(firstText({" ", "\t"}), "");
  EXPECT_EQ(firstText({}), "");
}

TEST(ShopFields, RefNoteReadsTheNoteInsideTheGatewayReferenceText) {
  // gateway_ref holds JSON as a string, which is parsed a second time; the note found inside is
  // trimmed.
  EXPECT_EQ(refNote(R"({"gateway_ref":"{\"type\":\"receipt\",\"note\":\" rent \"}"})"), "rent");
  EXPECT_EQ(refNote(R"({"gateway_ref":"{\"type\":\"receipt\"}"})"), "");
  EXPECT_EQ(refNote(R"({"gateway_ref":"not json"})"), "");
  // A reference stored as an object rather than as text yields no note.
  EXPECT_EQ(refNote(R"({"gateway_ref":{"note":"rent"}})"), "");
  EXPECT_EQ(refNote(R"({"description":"x"})"), "");
}

TEST(ShopFields, ShopURLPercentEncodesTheKeyAndJoinsThePath) {
  struct Case {
    std::string base;
    std::string key;
    std::string want;
  };
  // Letters, digits and -_.~ pass through unencoded. Every trailing slash of the base is dropped
  // before the path is added, and a non-ASCII key is encoded one byte at a time from its UTF-8
  // form.
  const Case cases[] = {
      {"https://shop.example", "abc-_.~XYZ09", "https://shop.example/desktop/shop-sync?key=abc-_.~XYZ09"},
      {"https://shop.example/", "a b&c=d/e?f#g+h%", "https://shop.example/desktop/shop-sync?key=a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%25"},
      {"https://shop.example/store//", "کلید", "https://shop.example/store/desktop/shop-sync?key=%DA%A9%D9%84%DB%8C%D8%AF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shopURL(ShopSettings{c.base, c.key}, "/desktop/shop-sync"), c.want) << c.key;
  }
}

}  // namespace
}  // namespace qov::app
