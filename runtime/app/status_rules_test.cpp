/*
 * Checks the status rules against tables of inputs and expected outputs: the score and its label,
 * the order of attention titles, the support recommendation, the start-up health precedence and
 * what counts as local data. Each score case also feeds its score to dashboardHealthState, so the
 * two functions are tested as a chain.
 */
#include "runtime/app/status_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace qov::app {
namespace {

TEST(StatusRules, ScoreLosesSevenPerItemOrEventDownToFortyTwo) {
  struct Case {
    int64_t pending, events, score;
    std::string label;
  };
  const std::string good = "خوب", medium = "متوسط", attention = "نیازمند رسیدگی";
  // Each row loses 7 per item or event. {2, 1} is 100 - 21 = 79, just under the 80 that the first
  // label needs, and {9, 0} would be 37 but is held at 42.
  const std::vector<Case> cases = {
      {0, 0, 100, good}, {0, 1, 93, good},      {1, 1, 86, good},      {2, 1, 79, medium},
      {4, 0, 72, medium}, {0, 5, 65, medium},   {5, 1, 58, attention}, {7, 0, 51, attention},
      {8, 0, 44, attention}, {9, 0, 42, attention}, {50, 100, 42, attention},
      {INT64_MAX / 2, INT64_MAX / 2, 42, attention},
  };
  // The last row sums to INT64_MAX - 1 without overflow, and the clamp then keeps the product
  // small and the score at 42.
  for (const auto& c : cases) {
    int64_t score = dashboardHealthScore(c.pending, c.events);
    EXPECT_EQ(score, c.score) << c.pending << "+" << c.events;
    EXPECT_EQ(dashboardHealthState(score), c.label) << score;
  }
  // The exact edges: 80 and 60 each open a band, and 59 falls to the last.
  EXPECT_EQ(dashboardHealthState(80), good);
  EXPECT_EQ(dashboardHealthState(60), medium);
  EXPECT_EQ(dashboardHealthState(59), attention);
}

TEST(StatusRules, AttentionTitlesListEntitiesThenDiagnosticsThenSync) {
  std::vector<QueueEntitySummary> entities = {{"sell", 2}, {"items", 1}};
  EXPECT_EQ(topAttentionTitles(entities, 3, false),
            (std::vector<std::string>{"sell", "items", "diagnostics", "sync"}));
  EXPECT_EQ(topAttentionTitles(entities, 0, true), (std::vector<std::string>{"sell", "items"}));
  // An empty span still yields the two trailing titles.
  EXPECT_EQ(topAttentionTitles({}, 1, false), (std::vector<std::string>{"diagnostics", "sync"}));
  EXPECT_TRUE(topAttentionTitles({}, 0, true).empty());
}

TEST(StatusRules, RecommendationDependsOnErrorAndPendingCount) {
  const std::string check = "اتصال به سرور و tenant را بررسی کن، سپس یک sync دستی بزن.";
  const std::string stable = "وضعیت هسته پایدار است و برای استفاده روزمره آماده است.";
  const std::string run = "برای خالی شدن صف، یک sync دستی اجرا کن.";
  struct Case {
    const char* error;
    int64_t pending;
    std::string want;
  };
  // Any non-empty error text, even one that reads like a success, selects the check message while
  // items are pending. With nothing pending, including -1, the stable message wins over the error.
  const std::vector<Case> cases = {
      {"connection refused", 2, check}, {"desktop runtime restored its local state", 2, check},
      {"connection refused", 0, stable}, {"", 0, stable}, {"", -1, stable}, {"", 3, run},
  };
  for (const auto& c : cases) EXPECT_EQ(recommendedSupportActionFor(c.error, c.pending), c.want) << c.error;
}

TEST(StatusRules, StartupHealthTakesTheFirstRuleThatApplies) {
  const std::string pending_msg = "برنامه آماده است ولی تغییرات معوق دارد؛ بعد از اتصال یک sync دستی بزن.";
  const std::string restored = "هسته آفلاین آماده است و snapshot محلی هم بازیابی شده است.";
  const std::string fresh = "هسته آفلاین آماده است؛ بعد از اولین bootstrap داده های محلی کامل تر می شوند.";
  struct Case {
    bool token;
    int64_t pending;
    bool snapshot;
    std::string state;
    std::string message;  // empty: the missing-token sentence, checked apart
  };
  // The first row has every other condition set, so its warn can only come from the missing token.
  // Its sentence is checked for two words rather than in full.
  const std::vector<Case> cases = {
      {false, 3, true, "warn", ""},   {true, 3, true, "warn", pending_msg},
      {true, 0, true, "ok", restored}, {true, 0, false, "ok", fresh},
  };
  for (const auto& c : cases) {
    StartupStatus s;
    s.DeviceTokenLoaded = c.token;
    s.PendingQueueCount = c.pending;
    s.HasLocalSnapshot = c.snapshot;
    applyStartupHealth(s);
    EXPECT_EQ(s.HealthState, c.state);
    if (c.message.empty()) {
      EXPECT_NE(s.HealthMessage.find("توکن"), std::string::npos) << s.HealthMessage;
      EXPECT_NE(s.HealthMessage.find("sync"), std::string::npos) << s.HealthMessage;
    } else {
      EXPECT_EQ(s.HealthMessage, c.message);
    }
  }
}

TEST(StatusRules, LocalDataIsAnyCountRecentRecordOrDocumentLine) {
  repository::AccountingSnapshot empty;
  EXPECT_FALSE(snapshotHasLocalData(empty));
  // Each check starts from an empty snapshot and changes one field, so a true result comes from
  // that field alone. A default element added to a list is enough, whatever it holds.
  auto with = [](auto change) {
    repository::AccountingSnapshot s;
    change(s);
    return snapshotHasLocalData(s);
  };
  EXPECT_TRUE(with([](auto& s) { s.Counts.Pay = 1; }));
  EXPECT_TRUE(with([](auto& s) { s.Counts.Items = 1; }));
  EXPECT_TRUE(with([](auto& s) { s.RecentParties.emplace_back(); }));
  EXPECT_TRUE(with([](auto& s) { s.DocumentLines.emplace_back(); }));
}

}  // namespace
}  // namespace qov::app
