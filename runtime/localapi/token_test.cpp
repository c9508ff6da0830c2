/*
 * Tests the token helpers: the token file's name and place, and the format, mode and persistence
 * of a created token. They also cover the rewriting of a file with unusable content, a write that
 * cannot succeed, whole-token comparison and cookie parsing.
 */
#include "runtime/localapi/token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "testsupport/testsupport.h"

namespace qov::localapi {
namespace {

using qov::testing::ReadFile;
using qov::testing::TempDir;
using qov::testing::WriteFile;

// Gives 0 when stat fails, which never equals 0600, so a missing file fails the mode checks.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(LoadOrCreateToken, MakesAnOwnerOnlyUrlSafeTokenOnceAndKeepsIt) {
  TempDir dir;
  const std::string path = TokenPathBeside(dir.file("desktop.sqlite.users.json"));
  EXPECT_EQ(path, dir.file("local-api-token"));
  auto first = LoadOrCreateToken(path);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(std::regex_match(*first, std::regex("[A-Za-z0-9_-]{43}"))) << *first;
  EXPECT_EQ(ReadFile(path), *first + "\n");
  EXPECT_EQ(modeOf(path), 0600u);
  auto again = LoadOrCreateToken(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);

  // Another installation gets another token.
  TempDir other;
  // A separate directory has no token file, so this call draws a second random token.
  auto second = LoadOrCreateToken(other.file("local-api-token"));
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
}

TEST(LoadOrCreateToken, ReplacesAFileThatHoldsNoUsableToken) {
  // The cases are empty text, a lone newline that trims to empty, text under 43 characters, and
  // two long strings that fail the alphabet check: one with spaces, one with '/' and '+'.
  for (const char* content : {"", "\n", "short", "has spaces in it and is long enough to pass the length check",
                              "tok/with+base64/chars/that/are/not/url/safe/at/all/xx"}) {
    SCOPED_TRACE(content);
    TempDir dir;
    const std::string path = dir.file("local-api-token");
    WriteFile(path, content);
    ::chmod(path.c_str(), 0644);
    auto token = LoadOrCreateToken(path);
    ASSERT_TRUE(token);
    EXPECT_NE(*token, content);
    EXPECT_EQ(token->size(), 43u);
    EXPECT_EQ(modeOf(path), 0600u);
  }
}

TEST(LoadOrCreateToken, FailsWhenTheFileCannotBeWritten) {
  TempDir dir;
  WriteFile(dir.file("plain"), "x");
  // The parent of this path is a regular file, so the token file cannot be created, and the error
  // must carry a message.
  auto token = LoadOrCreateToken(dir.file("plain") + "/local-api-token");
  ASSERT_FALSE(token);
  EXPECT_FALSE(token.error().message.empty());
}

TEST(TokenEquals, MatchesOnlyTheWholeToken) {
  struct Case {
    const char* given;
    const char* want;
    bool equal;
  };
  // Prefixes, extensions, a case difference and an empty want all fail.
  const Case cases[] = {
      {"abc", "abc", true}, {"abd", "abc", false}, {"ab", "abc", false}, {"abcd", "abc", false},
      {"", "abc", false},   {"", "", false},       {"ABC", "abc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TokenEquals(c.given, c.want), c.equal) << c.given << " vs " << c.want;
}

TEST(CookieValue, FindsTheNamedCookie) {
  struct Case {
    const char* header;
    const char* want;
  };
  // Covers no space after ';', a quoted value, names that contain or extend the wanted name, the
  // name inside another cookie's value, and a pair with no '='.
  const Case cases[] = {
      {"qov_token=abc", "abc"},
      {"a=1; qov_token=abc; b=2", "abc"},
      {"a=1;qov_token=abc", "abc"},
      {"qov_token=\"abc\"", "abc"},
      {"xqov_token=abc", ""},
      {"qov_token_old=abc", ""},
      {"a=qov_token=abc", ""},
      {"", ""},
      {"qov_token", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CookieValue(c.header, "qov_token"), c.want) << c.header;
}

}  // namespace
}  // namespace qov::localapi
