/*
 * Checks CleanPath on empty, doubled-separator, dot, dot-dot, root and bare-name inputs, and
 * JoinPath with two and three parts.
 */
#include "runtime/common/paths.h"

#include <gtest/gtest.h>

namespace qov {
namespace {

TEST(CleanPath, RemovesRedundantElements) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "."},
      {"a//b", "a/b"},
      {"./a/./b/", "a/b"},
      {"/x/y/../z", "/x/z"},
      {"/", "/"},
      {"desktop.sqlite", "desktop.sqlite"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(JoinPath, JoinsAndCleans) {
  // A trailing separator on the first part does not double the separator in the result.
  EXPECT_EQ(JoinPath("/home/u/.config/", "qov-desktop"), "/home/u/.config/qov-desktop");
  EXPECT_EQ(JoinPath(".qov-desktop", "desktop.sqlite"), ".qov-desktop/desktop.sqlite");
  EXPECT_EQ(JoinPath("/d", "logs", "qov-desktop.log"), "/d/logs/qov-desktop.log");
}

}  // namespace
}  // namespace qov
