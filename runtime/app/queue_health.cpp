/*
 * Reads queue creation times in two text forms, writes them back in the zone they came in, and
 * derives the status panel's queue views from a list of queue items. The per-entity and per-record
 * summaries count and sort items. summarizeQueueHealth combines the oldest readable creation time,
 * the rejected count and a monitor reading into a state and at most one stuck reason, trying its
 * rules in a fixed order. friendlyRuntimeError maps known error texts to user messages and also
 * supplies the health's friendly last error. Nothing here keeps state, so each result depends only
 * on the arguments.
 */
#include "runtime/app/queue_health.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "runtime/app/text_util.h"

namespace qov::app {
namespace {

using std::chrono::system_clock;

// Reads exactly n decimal digits at text[pos]; advances pos.
std::optional<int> readDigits(std::string_view text, size_t& pos, size_t n) {
  // Fails when fewer than n bytes remain or any of them is not an ASCII digit; pos moves only on
  // success.
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return value;
}

// Consumes c only when it is the next byte; returns false at the end of the text.
bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DD<sep>hh:mm:ss[.fraction]" at the start of text. Returns the
// civil time as if it were UTC; pos is left after the fraction.
std::optional<system_clock::time_point> readCivil(std::string_view text, size_t& pos, char sep) {
  auto year = readDigits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  auto month = readDigits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  auto day = readDigits(text, pos, 2);
  if (!day || !expect(text, pos, sep)) return std::nullopt;
  auto hour = readDigits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  auto minute = readDigits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  auto second = readDigits(text, pos, 2);
  if (!second) return std::nullopt;

  // ymd.ok() rejects dates such as February 30. Hours above 23 and minutes or seconds above 59 are
  // refused, so "24:00:00" and a leap second ":60" both give nullopt.
  std::chrono::year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                  std::chrono::day{static_cast<unsigned>(*day)}};
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::chrono::nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t nanos = 0;
    // Each digit is weighted by its place in nanoseconds: ".250" gives 2*100000000 + 5*10000000 +
    // 0*1000000 = 250000000. After the ninth digit scale reaches 0, so later digits are consumed
    // but add nothing.
    int64_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A dot with no digit after it, as in "10:35:09.Z", is refused.
    if (pos == start) return std::nullopt;
    fraction = std::chrono::nanoseconds(nanos);
  }
  auto civil = std::chrono::sys_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
               std::chrono::seconds(*second) + fraction;
  return std::chrono::time_point_cast<system_clock::duration>(civil);
}

std::optional<QueueTimestamp> parseRFC3339(std::string_view text) {
  size_t pos = 0;
  auto civil = readCivil(text, pos, 'T');
  if (!civil) return std::nullopt;
  // A zone is required. Text that ends right after the seconds is refused here, and parseSpaced
  // refuses it too because its separator is 'T', not a blank.
  if (pos == text.size()) return std::nullopt;
  if (text[pos] == 'Z') {
    if (pos + 1 != text.size()) return std::nullopt;
    return QueueTimestamp{*civil, 0};
  }
  char sign = text[pos];
  if (sign != '+' && sign != '-') return std::nullopt;
  ++pos;
  auto hours = readDigits(text, pos, 2);
  if (!hours || !expect(text, pos, ':')) return std::nullopt;
  auto minutes = readDigits(text, pos, 2);
  // An offset without a colon, such as "+0330", already fails at the expect call above; this check
  // also rejects anything after the minutes.
  if (!minutes || pos != text.size() || *hours > 23 || *minutes > 59) return std::nullopt;
  // Offset in seconds east of UTC: "+03:30" gives 3*3600 + 30*60 = 12600, and "-05:00" gives
  // -18000. Subtracting it turns the local reading into UTC, so 14:05:09+03:30 is kept as 10:35:09
  // UTC.
  int offset = (*hours * 3600 + *minutes * 60) * (sign == '-' ? -1 : 1);
  return QueueTimestamp{*civil - std::chrono::seconds(offset), offset};
}

std::optional<QueueTimestamp> parseSpaced(std::string_view text) {
  size_t pos = 0;
  auto civil = readCivil(text, pos, ' ');
  // The zone-less form must end right after the seconds or the fraction, so a trailing "Z" makes
  // it fail.
  if (!civil || pos != text.size()) return std::nullopt;
  return QueueTimestamp{*civil, 0};
}

constexpr const char* kReasonRejected =
    "بعضی آیتمهای صف توسط سرور رد شدهاند و باید ویرایش، retry یا پاک شوند";
constexpr const char* kReasonRepeatedFailures = "صف چند بار پشت سر هم خطا خورده و نیاز به رسیدگی دارد";
constexpr const char* kReasonOldItem = "قدیمیترین آیتم صف مدت زیادی بدون سینک مانده است";
constexpr const char* kReasonRetrying = "سینک در حال retry بعد از خطای قبلی است";

}  // namespace

// RFC 3339 is tried first. The two forms differ at the separator after the date, so at most one of
// them can match.
std::optional<QueueTimestamp> parseQueueTimestamp(std::string_view text) {
  if (auto ts = parseRFC3339(text)) return ts;
  return parseSpaced(text);
}

std::string formatQueueTimestamp(const QueueTimestamp& ts) {
  // Flooring to whole seconds drops any fraction, so ".999" is written as ":09". Adding the offset
  // turns UTC back into local wall time, which is then split into a date and a time of day. For
  // example, 10:35:09 UTC with offset 12600 gives 14:05:09, written with "+03:30".
  auto local = std::chrono::floor<std::chrono::seconds>(ts.time) + std::chrono::seconds(ts.offset_seconds);
  auto days = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss hms{local - days};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()));
  std::string out(buf, static_cast<size_t>(n));
  // Every zero offset is written as "Z", including one read from "+00:00" or from the zone-less
  // form.
  if (ts.offset_seconds == 0) return out + "Z";
  int off = ts.offset_seconds < 0 ? -ts.offset_seconds : ts.offset_seconds;
  n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", ts.offset_seconds < 0 ? '-' : '+', off / 3600,
                    (off % 3600) / 60);
  return out + std::string(buf, static_cast<size_t>(n));
}

std::optional<QueueTimestamp> oldestQueueItemTime(std::span<const repository::QueueItem> items) {
  std::optional<QueueTimestamp> oldest;
  for (const auto& item : items) {
    auto ts = parseQueueTimestamp(item.CreatedAt);
    if (!ts) continue;
    // The strict less-than keeps the first of equal instants, whatever zone each was written in.
    // Items whose CreatedAt cannot be read are skipped, and nullopt comes back when no item can be
    // read.
    if (!oldest || ts->time < oldest->time) oldest = ts;
  }
  return oldest;
}

int64_t rejectedQueueCount(std::span<const repository::QueueItem> items) {
  int64_t count = 0;
  for (const auto& item : items) {
    // Only the base status from ParseQueueStatus counts. The comparison is exact, so case matters.
    std::string status = repository::ParseQueueStatus(item.Status).status;
    if (status == "rejected" || status == "conflict") ++count;
  }
  return count;
}

std::vector<QueueEntitySummary> summarizeQueueByEntity(std::span<const repository::QueueItem> items) {
  std::map<std::string, int64_t> counts;
  // The map gives each distinct type one count and iterates types in ascending byte order.
  for (const auto& item : items) ++counts[item.EntityType];
  return summarizeQueueCounts(counts);
}

std::vector<QueueEntitySummary> summarizeQueueCounts(const std::map<std::string, int64_t>& counts) {
  std::vector<QueueEntitySummary> out;
  out.reserve(counts.size());
  for (auto& [type, count] : counts) out.push_back({type, count});
  // The map already yields types in ascending byte order; a stable sort by
  // count keeps that order among equal counts.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Count > b.Count; });
  return out;
}

std::vector<QueueRecordSummary> summarizeQueueRecords(std::span<const repository::QueueItem> items) {
  std::vector<QueueRecordSummary> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto parsed = repository::ParseQueueStatus(item.Status);
    out.push_back({item.ID, item.EntityType, item.EntityUUID, item.Operation, std::move(parsed.status),
                   std::move(parsed.reason), item.RetryCount, item.CreatedAt, item.UpdatedAt});
  }
  // stable_sort keeps input order among items that have the same type and UUID.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.EntityType != b.EntityType) return a.EntityType < b.EntityType;
    return a.EntityUUID < b.EntityUUID;
  });
  return out;
}

QueueHealthSummary summarizeQueueHealth(std::span<const repository::QueueItem> items,
                                        const std::optional<MonitorReading>& monitor,
                                        const std::optional<std::string>& retry_after,
                                        std::chrono::system_clock::time_point now) {
  QueueHealthSummary health;
  health.State = "clear";
  // An empty queue reports only the monitor's state, or "clear" when there is no monitor or its
  // state is empty. retry_after and the monitor's other fields are not copied.
  if (items.empty()) {
    if (monitor && !monitor->state.empty()) health.State = monitor->state;
    return health;
  }

  if (auto oldest = oldestQueueItemTime(items)) {
    // When no creation time can be read, OldestCreatedAt stays empty and OldestAgeMinutes stays 0,
    // so neither age rule below can fire.
    health.OldestCreatedAt = formatQueueTimestamp(*oldest);
    // duration_cast truncates toward zero, so a time a little in the future
    // reads as 0 minutes.
    health.OldestAgeMinutes = std::chrono::duration_cast<std::chrono::minutes>(now - oldest->time).count();
  }
  if (monitor) {
    // The monitor's state replaces "clear" even when it is empty; an empty state becomes "queued"
    // at the end. Without a monitor, the state stays "clear" unless a rule below sets it, and
    // RetryAttempt stays 0.
    health.State = monitor->state;
    health.RetryAttempt = monitor->consecutive_failures;
    health.LastError = monitor->last_error;
    health.LastErrorFriendly = friendlyRuntimeError("sync", monitor->last_error);
  }
  if (retry_after) health.RetryAfter = *retry_after;

  // The rules are tried in order, and only the first that holds applies. Rejected or conflict
  // items always win and force "needs_review". Three or more failures count only once the oldest
  // item is at least a minute old, so a 30-second-old item with three failures falls through to
  // the retrying rule. An item ten minutes old is stuck even with no failures; at 599 seconds the
  // age reads 9 and nothing fires. The two later stuck rules keep the monitor's state.
  if (rejectedQueueCount(items) >= 1) {
    health.State = "needs_review";
    health.Stuck = true;
    health.StuckReason = kReasonRejected;
  } else if (health.RetryAttempt >= 3 && health.OldestAgeMinutes >= 1) {
    health.Stuck = true;
    health.StuckReason = kReasonRepeatedFailures;
  } else if (health.OldestAgeMinutes >= 10) {
    health.Stuck = true;
    health.StuckReason = kReasonOldItem;
  } else if (health.RetryAttempt >= 1) {
    health.State = "retrying";
    health.StuckReason = kReasonRetrying;
  }
  if (health.State.empty()) health.State = "queued";
  return health;
}

// The kind argument is not used. Matching runs on the trimmed, ASCII-lowercased text, and the
// checks run in order, so "connection refused after timeout" gets the unreachable message.
// Unmatched text comes back trimmed, with its original case.
std::string friendlyRuntimeError(std::string_view /*kind*/, std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return "";
  std::string s = AsciiLower(trimmed);
  auto has = [&s](std::string_view needle) { return s.find(needle) != std::string::npos; };
  if (has("connection refused") || has("connectex") || has("no such host")) {
    return "سرور در دسترس نیست؛ داده ها محلی مانده اند و بعداً باید دوباره sync شوند.";
  }
  if (has("deadline exceeded") || has("timeout")) {
    return "درخواست به خاطر کندی یا قطع شبکه کامل نشد؛ چند لحظه بعد دوباره تلاش کن.";
  }
  if (has("not initialized")) {
    return "هسته برنامه کامل بالا نیامده است؛ یک بار برنامه را ببند و دوباره اجرا کن.";
  }
  return std::string(trimmed);
}

}  // namespace qov::app
