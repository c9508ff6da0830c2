/*
 * Tests the user-name helpers with tables of inputs from several scripts and with byte strings
 * that are not valid UTF-8.
 */
#include "runtime/localauth/username.h"

#include <gtest/gtest.h>

namespace qov::localauth {
namespace {

TEST(NormalizeUsername, LowerCasesTrimsAndDropsInnerBlanks) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Only Unicode white space at the ends is trimmed; inside the name, only the plain blank is
  // removed, so a tab in the middle survives.
  const Case cases[] = {
      {"ADMIN", "admin"},
      {"  Ali Reza  ", "alireza"},
      {"\t Admin\n", "admin"},
      {"a  b c", "abc"},
      {"\xC2\xA0" "Sara\xE3\x80\x80", "sara"},  // no-break and ideographic spaces trimmed
      {"ali\tkhan", "ali\tkhan"},                // only U+0020 goes from the inside
      {"علی رضا", "علیرضا"},                      // Persian has no case
      {"مریم‌بانو", "مریم‌بانو"},                  // zero-width non-joiner kept
      {"ÉLODIE", "élodie"},
      {"ŁUKASZ", "łukasz"},
      {"ΣΩΚΡΆΤΗΣ", "σωκράτησ"},                  // simple mapping: no final-sigma rule
      {"ИВАН Ёлкин", "иванёлкин"},
      {"ԱՐԱՄ", "արամ"},
      {"   ", ""},
      {"", ""},
  };
  // Streaming c.in names the failing input in the message.
  for (const Case& c : cases) EXPECT_EQ(normalizeUsername(c.in), c.want) << c.in;
}

TEST(ToLowerRune, FollowsTheSimpleMappingAcrossScripts) {
  struct Case {
    char32_t in;
    char32_t want;
  };
  // Some pairs must map a code point to itself, so a mapping that changes too much is caught as
  // well as one that changes too little.
  const Case cases[] = {
      {U'A', U'a'},         {U'Z', U'z'},         {U'a', U'a'},         {U'@', U'@'},
      {U'[', U'['},         {0x00C0, 0x00E0},     {0x00D6, 0x00F6},     {0x00D7, 0x00D7},  // × has no case
      {0x00DE, 0x00FE},     {0x00DF, 0x00DF},     {0x0100, 0x0101},     {0x0101, 0x0101},
      {0x012E, 0x012F},     {0x0130, U'i'},       {0x0131, 0x0131},     {0x0139, 0x013A},
      {0x0147, 0x0148},     {0x0149, 0x0149},     {0x014A, 0x014B},     {0x0178, 0x00FF},
      {0x0179, 0x017A},     {0x017D, 0x017E},     {0x017F, 0x017F},     {0x0181, 0x0253},
      {0x0386, 0x03AC},     {0x0388, 0x03AD},     {0x038C, 0x03CC},     {0x038F, 0x03CE},
      {0x0391, 0x03B1},     {0x03A1, 0x03C1},     {0x03A2, 0x03A2},     {0x03A3, 0x03C3},
      {0x03AB, 0x03CB},     {0x03C2, 0x03C2},     {0x03D8, 0x03D9},     {0x03F4, 0x03B8},
      {0x0400, 0x0450},     {0x040F, 0x045F},     {0x0410, 0x0430},     {0x042F, 0x044F},
      {0x0460, 0x0461},     {0x04C0, 0x04CF},     {0x04C1, 0x04C2},     {0x04D0, 0x04D1},
      {0x0531, 0x0561},     {0x0556, 0x0586},     {0x0557, 0x0557},     {0x0561, 0x0561},
      {0x1E9E, 0x00DF},     {0x2126, 0x03C9},     {0x212A, U'k'},       {0xFF21, 0xFF41},
      {0x10400, 0x10428},   {0x0628, 0x0628},     {0x06CC, 0x06CC},     {0x10FFFF, 0x10FFFF},
  };
  for (const Case& c : cases) {
    // Both sides are compared as uint32_t, and the input is reported in hex.
    EXPECT_EQ(static_cast<uint32_t>(toLowerRune(c.in)), static_cast<uint32_t>(c.want)) << std::hex << static_cast<uint32_t>(c.in);
  }
}

TEST(ToLowerUTF8, KeepsBytesThatAreNotUTF8) {
  // A stray byte and a sequence cut off at the end are copied through, while the ASCII letters
  // around them are still lowered.
  EXPECT_EQ(toLowerUTF8("A\xFF" "B\xC3"), "a\xFF" "b\xC3");
  EXPECT_EQ(toLowerUTF8("\xE0\x80\x80Q"), "\xE0\x80\x80q");  // overlong form left alone
  EXPECT_EQ(toLowerUTF8("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");  // four-byte form lower-cased
}

TEST(TrimSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trimSpace("  a b  "), "a b");
  EXPECT_EQ(trimSpace("\xE2\x80\x83x\xE2\x80\xA8"), "x");  // em space, line separator
  EXPECT_EQ(trimSpace("\xE2\x80\x8Cx"), "\xE2\x80\x8Cx");  // zero-width non-joiner is not space
  // A trailing byte that starts an incomplete sequence is not taken as space and stays.
  EXPECT_EQ(trimSpace("x\xC2"), "x\xC2");                  // cut-off sequence kept
  EXPECT_EQ(trimSpace(" \r\n\t"), "");
}

TEST(FirstNonEmpty, PicksTheFirstTextWithContentTrimmed) {
  EXPECT_EQ(firstNonEmpty({"  ", " Ali ", "Reza"}), "Ali");
  EXPECT_EQ(firstNonEmpty({"", "\t", "x"}), "x");
  // Texts made only of blanks count as empty, and so does an empty list; both give the empty
  // string.
  EXPECT_EQ(firstNonEmpty({" ", ""}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
}

}  // namespace
}  // namespace qov::localauth
