/*
 * Checks FormatDuration against a table of spans and their expected texts. The cases cover the
 * unit switches at 1µs, 1ms and 1s, trimmed fractions, minute and hour carries, and negative
 * spans. They also include both int64 extremes, whose texts differ only in the last digit because
 * the most negative value is negated exactly.
 */
#include "runtime/sync/duration.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qov::sync {
namespace {

using namespace std::chrono_literals;

TEST(SyncDuration, WritesSpansAsDurationText) {
  struct Case {
    std::chrono::nanoseconds span;
    const char* want;
  };
  std::vector<Case> cases = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\u00b5s"},
      {1us, "1\u00b5s"},
      {300ms, "300ms"},
      {1500us, "1.5ms"},
      {1ms + 1ns, "1.000001ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {30s, "30s"},
      {29750ms, "29.75s"},
      {1min, "1m0s"},
      {2min, "2m0s"},
      {5min, "5m0s"},
      {8min, "8m0s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {1h + 1s + 1ns, "1h0m1.000000001s"},
      {-30s, "-30s"},
      {-1500us, "-1.5ms"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
  };
  // Streaming the raw count labels a failing row with its nanoseconds.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.span), c.want) << c.span.count();
}

}  // namespace
}  // namespace qov::sync
