#include "runtime/common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qov {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kSin = "\xD8\xB3";            // س, two bytes
const std::string kEuro = "\xE2\x82\xAC";       // €, three bytes
const std::string kEmoji = "\xF0\x9F\x98\x80";  // 😀, four bytes

TEST(Utf8, ReplacesEveryInvalidSequenceAndKeepsValidText) {
  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {kSin + kEuro + kEmoji, kSin + kEuro + kEmoji},
      {"caf\xE9 cr\xE8me", "caf" + kFffd + " cr" + kFffd + "me"},  // Latin-1 page
      {"\xFF\xFE", kFffd + kFffd},
      {"ab\xD8", "ab" + kFffd},  // cut after the lead byte
      {"\xE2\x82"
       "x",
       kFffd + "x"},                                     // three-byte character missing its last byte
      {"\xC0\xAF", kFffd},                               // overlong "/"
      {"\xED\xA0\x80", kFffd},                           // surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is valid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(ToValidUtf8(c.in), c.want) << c.in;
}

TEST(Utf8, PrefixNeverEndsInsideACharacter) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  const std::string persian = "a" + kSin + kSin;  // 5 bytes: a, then two characters of two bytes
  std::vector<Case> cases = {
      {persian, 10, persian},
      {persian, 5, persian},
      {persian, 4, "a" + kSin},  // would cut the second س after its first byte
      {persian, 3, "a" + kSin},
      {persian, 2, "a"},
      {persian, 0, ""},
      {"x" + kEmoji, 4, "x"},  // cut after three of the four bytes
      {"x" + kEmoji, 2, "x"},
      {"xy" + kEuro, 4, "xy"},
      {"ab\xE9"
       "cd",
       3, "ab\xE9"},              // an invalid byte is one character
      {"a\x80\x80", 2, "a\x80"},  // stray trail bytes are not a character to keep whole
      {"\x80\x80\x80\x80\x80", 4, "\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8Prefix(c.in, c.max), c.want) << c.in << " at " << c.max;
}

TEST(Utf8, KeptTextIsValidWhereverTheCutFalls) {
  std::string page;
  for (int i = 0; i < 700; ++i) page += kSin + "\xE9" + kEmoji;
  auto count = [](std::string_view text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  };
  for (size_t max = 0; max < 40; ++max) {
    std::string kept = KeepUtf8(page, max);
    EXPECT_EQ(ToValidUtf8(kept), kept) << max;
    // Only the Latin-1 bytes are replaced; no character is cut into a U+FFFD.
    EXPECT_EQ(count(kept, kFffd), count(Utf8Prefix(page, max), "\xE9")) << max;
    EXPECT_LE(Utf8Prefix(page, max).size(), max);
  }
  std::string kept = KeepUtf8(std::string(2047, 'x') + kSin, 2048);
  EXPECT_EQ(kept, std::string(2047, 'x'));
}

}  // namespace
}  // namespace qov
