#pragma once

// The queue views of the status panel: per entity type, per item, and the
// health of the queue with its stuck rules. Pure functions over a list of
// queue items; App reads the store, the monitor and the log and passes what
// they hold.
#include <chrono>
#include <optional>
#include <span>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app/status_records.h"
#include "runtime/repository/queue_item.h"

namespace qov::app {

// A queue creation time as read, with the zone offset it was written in, so
// that it can be written back in the same zone.
struct QueueTimestamp {
  std::chrono::system_clock::time_point time;
  int offset_seconds = 0;  // east of UTC; 0 for "Z" and for the zone-less form

  bool operator==(const QueueTimestamp&) const = default;
};

// RFC 3339 ("2025-03-01T14:05:09+03:30", "...Z", an optional fraction of a
// second), else date and time separated by one blank with no zone, read as
// UTC (the SQL store's form). Anything else gives nullopt.
std::optional<QueueTimestamp> parseQueueTimestamp(std::string_view text);

// The time in RFC 3339 with whole seconds, "Z" for a zero offset.
std::string formatQueueTimestamp(const QueueTimestamp& ts);

// The earliest readable creation time; on equal times the first one met.
std::optional<QueueTimestamp> oldestQueueItemTime(std::span<const repository::QueueItem> items);

// Items whose base status is exactly "rejected" or "conflict".
int64_t rejectedQueueCount(std::span<const repository::QueueItem> items);

// Count per exact entity type, largest first, ties by type in byte order.
std::vector<QueueEntitySummary> summarizeQueueByEntity(std::span<const repository::QueueItem> items);
// The same from counts per entity type.
std::vector<QueueEntitySummary> summarizeQueueCounts(const std::map<std::string, int64_t>& counts);

// One entry per item, ordered by entity type then entity UUID (byte order).
std::vector<QueueRecordSummary> summarizeQueueRecords(std::span<const repository::QueueItem> items);

// What the connectivity monitor held at the time of the reading.
struct MonitorReading {
  std::string state;
  int64_t consecutive_failures = 0;
  std::string last_error;
};

// The health of the queue. monitor is nullopt when there is no monitor;
// retry_after is the last result's RetryScheduledAfter, nullopt without a
// diagnostics log. now is the moment ages are measured to.
QueueHealthSummary summarizeQueueHealth(std::span<const repository::QueueItem> items,
                                        const std::optional<MonitorReading>& monitor,
                                        const std::optional<std::string>& retry_after,
                                        std::chrono::system_clock::time_point now);

// The Persian form of a runtime error text for the user; texts it does not
// recognise come back trimmed, their case unchanged. Empty for blank text.
std::string friendlyRuntimeError(std::string_view kind, std::string_view text);

}  // namespace qov::app
