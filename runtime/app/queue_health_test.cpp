/*
 * Table-driven tests of the queue views: reading and writing timestamps, choosing the oldest time,
 * the entity and record summaries, the rejected count, the ordered state and stuck rules of
 * summarizeQueueHealth, and the friendly error messages. The helpers build pending upsert queue
 * items and the UTC time points that parsed values are compared against.
 */
#include "runtime/app/queue_health.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace qov::app {
namespace {

using repository::QueueItem;
using std::chrono::system_clock;

// Builds a queue item with operation "upsert". The status defaults to "pending" and the creation
// time to empty, which parseQueueTimestamp cannot read.
QueueItem item(std::string type, std::string uuid, std::string status = "pending", std::string created = "") {
  QueueItem it;
  it.EntityType = std::move(type);
  it.EntityUUID = std::move(uuid);
  it.Operation = "upsert";
  it.Status = std::move(status);
  it.CreatedAt = std::move(created);
  return it;
}

// Builds the UTC instant of the given civil date and time, for comparison with parsed timestamps.
system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d} + std::chrono::hours(hh) + std::chrono::minutes(mm) +
         std::chrono::seconds(ss);
}

TEST(QueueHealth, ParsesTheTwoTimestampFormsAndRejectsOthers) {
  struct Case {
    const char* text;
    bool ok;
    system_clock::time_point want;
    int offset;
  };
  // Every accepted case names the same instant, 10:35:09 UTC, written in different zones. Both
  // 14:05:09 at +03:30 (offset 12600) and 05:35:09 at -05:00 (offset -18000) come back to it, and
  // ".250" adds 250 milliseconds.
  const auto base = utc(2025, 3, 1, 10, 35, 9);
  // The refused forms cover a missing zone, a zone on the blank-separated form, an impossible
  // date, hour 24, an offset without a colon, a dot without digits, free text and empty text.
  const std::vector<Case> cases = {
      {"2025-03-01T14:05:09+03:30", true, base, 12600},
      {"2025-03-01T10:35:09Z", true, base, 0},
      {"2025-03-01T05:35:09-05:00", true, base, -18000},
      {"2025-03-01T10:35:09.250Z", true, base + std::chrono::milliseconds(250), 0},
      {"2025-03-01 10:35:09", true, base, 0},  // SQL store form, read as UTC
      {"2025-03-01T10:35:09", false, {}, 0},   // RFC 3339 needs a zone
      {"2025-03-01 10:35:09Z", false, {}, 0},
      {"2025-02-30T10:35:09Z", false, {}, 0},
      {"2025-03-01T24:00:00Z", false, {}, 0},
      {"2025-03-01T10:35:09+0330", false, {}, 0},
      {"2025-03-01T10:35:09.Z", false, {}, 0},
      {"not a time", false, {}, 0},
      {"", false, {}, 0},
  };
  for (const auto& c : cases) {
    auto ts = parseQueueTimestamp(c.text);
    // ASSERT ends the test at the first wrong acceptance or refusal, so the dereferences below
    // never meet an empty optional.
    ASSERT_EQ(ts.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(ts->time, c.want) << c.text;
    EXPECT_EQ(ts->offset_seconds, c.offset) << c.text;
  }
}

TEST(QueueHealth, WritesTimesBackInTheZoneTheyWereReadIn) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Times are written back with whole seconds in the zone they were read in. ".999" is dropped
  // rather than rounded, and "+00:00" becomes "Z". 23:30 at -01:00 is 00:30 UTC on the next day
  // and year, yet it is still written as the old day.
  const std::vector<Case> cases = {
      {"2025-03-01T14:05:09+03:30", "2025-03-01T14:05:09+03:30"},
      {"2025-03-01T14:05:09.999+03:30", "2025-03-01T14:05:09+03:30"},
      {"2025-03-01T10:35:09+00:00", "2025-03-01T10:35:09Z"},
      {"2024-12-31T23:30:00-01:00", "2024-12-31T23:30:00-01:00"},
      {"2025-03-01 10:35:09", "2025-03-01T10:35:09Z"},
  };
  for (const auto& c : cases) {
    auto ts = parseQueueTimestamp(c.in);
    ASSERT_TRUE(ts) << c.in;
    EXPECT_EQ(formatQueueTimestamp(*ts), c.out) << c.in;
  }
}

TEST(QueueHealth, OldestTimeSkipsUnreadableAndKeepsTheFirstOfEqualTimes) {
  // b and c are the same instant written in two zones. a cannot be read and is skipped, and d is
  // later.
  std::vector<QueueItem> items = {
      item("sell", "a", "pending", "garbage"),
      item("sell", "b", "pending", "2025-03-01T14:05:09+03:30"),
      item("sell", "c", "pending", "2025-03-01T10:35:09Z"),  // same instant as b
      item("sell", "d", "pending", "2025-03-02T00:00:00Z"),
  };
  auto oldest = oldestQueueItemTime(items);
  ASSERT_TRUE(oldest);
  // Offset 12600 identifies b, which shows that the first of equal instants is kept.
  EXPECT_EQ(oldest->offset_seconds, 12600);  // b, met first

  // A zone-less time before 10:35:09 UTC now wins and is written back with "Z".
  items[1].CreatedAt = "2025-03-01 09:00:00";
  oldest = oldestQueueItemTime(items);
  ASSERT_TRUE(oldest);
  EXPECT_EQ(formatQueueTimestamp(*oldest), "2025-03-01T09:00:00Z");

  // A single item whose time cannot be read gives no oldest time at all.
  EXPECT_FALSE(oldestQueueItemTime(std::vector<QueueItem>{item("sell", "x", "pending", "")}));
}

TEST(QueueHealth, CountsPerEntityTypeLargestFirstThenByName) {
  // sell appears twice and comes first. buy and items tie at one and follow in the byte order of
  // their names.
  std::vector<QueueItem> items = {item("items", "1"), item("sell", "2"), item("buy", "3"), item("sell", "4")};
  auto entities = summarizeQueueByEntity(items);
  ASSERT_EQ(entities.size(), 3u);
  EXPECT_EQ(entities[0], (QueueEntitySummary{"sell", 2}));
  EXPECT_EQ(entities[1], (QueueEntitySummary{"buy", 1}));
  EXPECT_EQ(entities[2], (QueueEntitySummary{"items", 1}));
}

TEST(QueueHealth, RecordsSplitStatusAndReasonAndSortByTypeThenUUID) {
  // The stored status puts the reason after "|", and the test expects ParseQueueStatus to split
  // the two there.
  QueueItem rejected = item("sell", "b", "rejected|price below cost");
  rejected.ID = 7;
  rejected.RetryCount = 2;
  // Sorted by type then UUID, the expected order is items/z, sell/a, sell/b, so the rejected item
  // with ID 7 comes last.
  std::vector<QueueItem> items = {rejected, item("items", "z", ""), item("sell", "a", "conflict")};
  auto records = summarizeQueueRecords(items);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].EntityType, "items");
  EXPECT_EQ(records[0].Status, "pending");  // empty status reads as pending
  EXPECT_EQ(records[1].EntityUUID, "a");
  EXPECT_EQ(records[1].Status, "conflict");
  EXPECT_EQ(records[1].Reason, "");
  EXPECT_EQ(records[2].ID, 7);
  EXPECT_EQ(records[2].Status, "rejected");
  EXPECT_EQ(records[2].Reason, "price below cost");
  EXPECT_EQ(records[2].RetryCount, 2);
}

TEST(QueueHealth, RejectedCountTakesOnlyExactRejectedAndConflict) {
  // Only items 1 and 2 count. "Rejected" differs in case, "pending|rejected" has the base status
  // pending, and "synced" is neither rejected nor conflict.
  std::vector<QueueItem> items = {item("a", "1", "rejected|x"), item("a", "2", "conflict"),
                                  item("a", "3", "Rejected"), item("a", "4", "pending|rejected"),
                                  item("a", "5", "synced")};
  EXPECT_EQ(rejectedQueueCount(items), 2);
}

TEST(QueueHealth, StateAndStuckRulesApplyInOrder) {
  const auto now = utc(2025, 3, 1, 12, 0, 0);
  // Writes a creation time the given distance before now in RFC 3339 UTC, so ages come out as
  // whole minutes after truncation.
  auto createdAgo = [&](std::chrono::seconds ago) {
    return formatQueueTimestamp(QueueTimestamp{now - ago, 0});
  };
  // These strings must match the reason constants in queue_health.cpp byte for byte.
  const std::string repeated = "صف چند بار پشت سر هم خطا خورده و نیاز به رسیدگی دارد";
  const std::string old_item = "قدیمیترین آیتم صف مدت زیادی بدون سینک مانده است";
  const std::string rejected = "بعضی آیتمهای صف توسط سرور رد شدهاند و باید ویرایش، retry یا پاک شوند";
  const std::string retrying = "سینک در حال retry بعد از خطای قبلی است";

  struct Case {
    const char* name;
    std::vector<QueueItem> items;
    std::optional<MonitorReading> monitor;
    std::string want_state;
    bool want_stuck;
    std::string want_reason;
    int64_t want_age;
  };
  // Each case isolates one rule or boundary: the empty queue, the rejected rule beating failures,
  // the one-minute guard on repeated failures, the ten-minute age, and the initial state with and
  // without a monitor.
  const std::vector<Case> cases = {
      {"empty queue, idle monitor", {}, MonitorReading{"idle", 0, ""}, "idle", false, "", 0},
      {"empty queue, empty monitor state", {}, MonitorReading{"", 0, ""}, "clear", false, "", 0},
      {"empty queue, no monitor", {}, std::nullopt, "clear", false, "", 0},
      {"rejected item",
       {item("sell", "a", "rejected|bad", createdAgo(std::chrono::seconds(5)))},
       MonitorReading{"idle", 0, ""},
       "needs_review",
       true,
       rejected,
       0},
      {"conflict beats five failures",
       {item("sell", "a", "conflict", createdAgo(std::chrono::minutes(30)))},
       MonitorReading{"offline", 5, "x"},
       "needs_review",
       true,
       rejected,
       30},
      {"two minutes old, three failures",
       {item("sell", "a", "pending", createdAgo(std::chrono::minutes(2)))},
       MonitorReading{"offline", 3, "x"},
       "offline",
       true,
       repeated,
       2},
      {"twelve minutes old, no failures",
       {item("sell", "a", "pending", createdAgo(std::chrono::minutes(12)))},
       MonitorReading{"idle", 0, ""},
       "idle",
       true,
       old_item,
       12},
      {"thirty seconds old, three failures",
       {item("sell", "a", "pending", createdAgo(std::chrono::seconds(30)))},
       MonitorReading{"offline", 3, "x"},
       "retrying",
       false,
       retrying,
       0},
      {"fresh item, idle monitor", {item("sell", "a")}, MonitorReading{"idle", 0, ""}, "idle", false, "", 0},
      {"fresh item, empty monitor state", {item("sell", "a")}, MonitorReading{"", 0, ""}, "queued", false, "", 0},
      // Without a monitor nothing replaces the initial state.
      {"fresh item, no monitor", {item("sell", "a")}, std::nullopt, "clear", false, "", 0},
      {"nine minutes fifty-nine, no failures",
       {item("sell", "a", "pending", createdAgo(std::chrono::seconds(599)))},
       MonitorReading{"idle", 0, ""},
       "idle",
       false,
       "",
       9},
  };
  for (const auto& c : cases) {
    // retry_after is nullopt throughout, because this test checks only the state, the stuck flag,
    // the reason and the age.
    auto h = summarizeQueueHealth(c.items, c.monitor, std::nullopt, now);
    EXPECT_EQ(h.State, c.want_state) << c.name;
    EXPECT_EQ(h.Stuck, c.want_stuck) << c.name;
    EXPECT_EQ(h.StuckReason, c.want_reason) << c.name;
    EXPECT_EQ(h.OldestAgeMinutes, c.want_age) << c.name;
  }
}

TEST(QueueHealth, CopiesMonitorAndRetryWindowFieldsForANonEmptyQueue) {
  const auto now = utc(2025, 3, 1, 12, 0, 0);
  // Created one minute before now in the zone-less form, so the age is 1 and the oldest time is
  // written back with "Z".
  std::vector<QueueItem> items = {item("sell", "a", "pending", "2025-03-01 11:59:00")};
  auto h = summarizeQueueHealth(items, MonitorReading{"offline", 1, "  dial tcp: connection refused "},
                                std::string("1m0s"), now);
  EXPECT_EQ(h.RetryAttempt, 1);
  // LastError is copied unchanged, spaces included. The friendly form is matched on the trimmed,
  // lowercased text.
  EXPECT_EQ(h.LastError, "  dial tcp: connection refused ");
  EXPECT_EQ(h.LastErrorFriendly, "سرور در دسترس نیست؛ داده ها محلی مانده اند و بعداً باید دوباره sync شوند.");
  EXPECT_EQ(h.RetryAfter, "1m0s");
  EXPECT_EQ(h.OldestCreatedAt, "2025-03-01T11:59:00Z");
  EXPECT_EQ(h.OldestAgeMinutes, 1);

  // An empty queue reports the monitor state only.
  auto empty = summarizeQueueHealth({}, MonitorReading{"offline", 4, "boom"}, std::string("8m0s"), now);
  // The monitor reports four failures and an error, and a retry window is given, yet an empty
  // queue keeps only the monitor's state. Every other field stays at its zero value.
  EXPECT_EQ(empty, (QueueHealthSummary{"offline", false, "", "", 0, 0, "", "", ""}));
}

TEST(QueueHealth, UnreadableCreationTimesLeaveNoOldestTime) {
  // "yesterday" matches neither timestamp form, so no age is computed and the real clock does not
  // affect the result.
  std::vector<QueueItem> items = {item("sell", "a", "pending", "yesterday")};
  auto h = summarizeQueueHealth(items, MonitorReading{"idle", 0, ""}, std::nullopt, system_clock::now());
  EXPECT_EQ(h.OldestCreatedAt, "");
  EXPECT_EQ(h.OldestAgeMinutes, 0);
}

TEST(QueueHealth, FriendlyErrorsMatchInOrderOnLowerCasedText) {
  const std::string unreachable = "سرور در دسترس نیست؛ داده ها محلی مانده اند و بعداً باید دوباره sync شوند.";
  const std::string slow = "درخواست به خاطر کندی یا قطع شبکه کامل نشد؛ چند لحظه بعد دوباره تلاش کن.";
  const std::string restart = "هسته برنامه کامل بالا نیامده است؛ یک بار برنامه را ببند و دوباره اجرا کن.";
  struct Case {
    const char* text;
    std::string want;
  };
  // The cases cover these rules: blank text gives an empty message, case does not affect matching,
  // the first rule wins when several match, and an unmatched message is only trimmed.
  const std::vector<Case> cases = {
      {"", ""},
      {"   \t ", ""},
      {"dial tcp 127.0.0.1:1: Connection Refused", unreachable},
      {"dial tcp: connectex: No connection could be made", unreachable},
      {"lookup sync.example: no such host", unreachable},
      {"context deadline exceeded", slow},
      {"Operation TIMEOUT after 20000 ms", slow},
      {"connection refused after timeout", unreachable},  // first rule wins
      {"sync worker is not initialized", restart},
      {"  Remote Request Failed With Status 500  ", "Remote Request Failed With Status 500"},
  };
  for (const auto& c : cases) EXPECT_EQ(friendlyRuntimeError("sync", c.text), c.want) << c.text;
}

}  // namespace
}  // namespace qov::app
