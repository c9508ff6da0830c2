/*
 * Checks AppendJSONText and JSONWriter byte for byte against nlohmann's dump with the replace
 * error handler. The inputs are hand-picked UTF-8 edge cases, 20000 random short byte strings, and
 * one structure that uses every kind of writer call.
 */
#include "runtime/common/json_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace qov {
namespace {

// What the tree encoder writes for the same text, invalid bytes replaced.
std::string treeText(const std::string& text) {
  // Compact output (indent -1), non-ASCII kept as is (ensure_ascii false), and U+FFFD for invalid
  // bytes: these are the settings the writer reproduces.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string written(const std::string& text) {
  std::string out;
  AppendJSONText(out, text);
  return out;
}

TEST(JSONWriter, TextIsWrittenAsTheTreeEncoderWritesIt) {
  struct Case {
    const char* name;
    std::string text;
  };
  // For example, "\xC3\xC3\xA9" gives one replacement for the first C3, whose next byte is not a
  // continuation, and then é; "\xE2\x80" "A" gives a single replacement for the two-byte
  // beginning, and then A.
  const Case cases[] = {
      {"empty", ""},
      {"plain", "hello"},
      {"persian", "حسابداری نیلوا ۱۲۳"},
      {"quote and backslash", "a\"b\\c/d"},
      {"named escapes", "\b\f\n\r\t"},
      {"other controls", std::string("\x00\x01\x1f\x7f", 4)},
      {"html characters stay", "<a href='x'>&</a>"},
      {"line separators stay", "\xE2\x80\xA8\xE2\x80\xA9"},
      {"four-byte character", "\xF0\x9F\x98\x80"},
      {"lone 0xFF", "a\xFFz"},
      {"lone continuation", "\x80"},
      {"overlong lead", "\xC0\xAF"},
      {"cut Persian letter at the end", "\xD8\xB3\xD9"},
      {"cut three-byte at the end", "x\xE2\x80"},
      {"sequence broken by ASCII", "\xE2\x80" "A"},
      {"sequence broken by a new lead", "\xC3\xC3\xA9"},
      {"surrogate half", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"E0 overlong", "\xE0\x80\x80"},
      {"F0 overlong", "\xF0\x80\x80\x80"},
      {"Latin-1 page", "caf\xE9 na\xEFve"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.text), treeText(c.text)) << c.name;
}

TEST(JSONWriter, RandomBytesMatchTheTreeEncoder) {
  // A fixed seed makes a failure repeat with the same round number.
  std::mt19937 random(7);
  // Bytes weighted toward the UTF-8 lead and continuation ranges, where the
  // replacement rules have their edges.
  const unsigned char pool[] = {'a', '"', '\\', 0x01, 0x1F, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                0xD9, 0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  // Lengths run from 0 to 12 bytes, short enough that lead bytes often meet the end of the text.
  std::uniform_int_distribution<size_t> pick(0, sizeof pool - 1), length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (size_t i = length(random); i > 0; --i) text += static_cast<char>(pool[pick(random)]);
    // ASSERT stops at the first mismatch instead of reporting thousands.
    ASSERT_EQ(written(text), treeText(text)) << "round " << round;
  }
}

TEST(JSONWriter, PlacesCommasAndWritesNumbersAsTheTreeDoes) {
  std::string out;
  JSONWriter w(out);
  w.BeginObject();
  // INT64_MIN is 20 characters with its sign, which tests the 24-byte buffer in Int.
  w.Member("min", int64_t{INT64_MIN});
  w.Member("max", int64_t{INT64_MAX});
  w.Member("yes", true);
  w.Key("none");
  w.Null();
  w.Key("list");
  w.BeginArray();
  // Each close sets need_comma_, so the empty object and array that follow inside the list still
  // get their commas.
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.String("x");
  w.Int(-1);
  w.EndArray();
  w.Key("raw");
  // Raw copies the text unchanged; the tree dumps {"a":1} the same way.
  w.Raw(R"({"a":1})");
  w.EndObject();
  // ordered_json keeps insertion order, so its dump lists the keys in the order the writer wrote
  // them.
  nlohmann::ordered_json tree = {{"min", INT64_MIN}, {"max", INT64_MAX}, {"yes", true}, {"none", nullptr}};
  tree["list"] = nlohmann::ordered_json::array({nlohmann::ordered_json::object(), nlohmann::ordered_json::array(), "x", -1});
  tree["raw"] = {{"a", 1}};
  EXPECT_EQ(out, tree.dump());
}

}  // namespace
}  // namespace qov
