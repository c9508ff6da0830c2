#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/sync/now.h"
#include "runtime/sync/records.h"

namespace qov::sync {

// Event level of a result status, compared exactly: "error" -> "error",
// "offline"/"deferred" -> "warn", anything else -> "info".
std::string LevelForStatus(std::string_view status);

// Bounded log of sync events plus the last sync result. Every operation is
// atomic (guarded by mu_); copies handed out never change afterwards.
class Diagnostics {
 public:
  // Keeps at most `max_entries` events (none when it is 0 or less).
  explicit Diagnostics(int64_t max_entries, Now now = SystemNow);

  // Appends one event stamped now (RFC 3339 local time), dropping the oldest
  // beyond the bound.
  void Record(std::string_view level, std::string_view message, std::string_view status);
  void SetLastResult(const WorkerResult& result);
  // Sets the last result and records its event in one step.
  void RecordResult(const WorkerResult& result);

  WorkerResult LastResult() const;
  std::vector<DiagnosticEvent> Events() const;
  int64_t MaxEntries() const { return max_entries_; }

  // Last result and events read under one lock.
  struct Copy {
    WorkerResult last_result;
    std::vector<DiagnosticEvent> events;
  };
  Copy Read() const;

 private:
  void recordLocked(std::string_view level, std::string_view message, std::string_view status);

  const int64_t max_entries_;
  Now now_;
  mutable std::mutex mu_;              // guards events_ and last_result_
  std::deque<DiagnosticEvent> events_;  // oldest first; trimmed from the front
  WorkerResult last_result_;
};

std::shared_ptr<Diagnostics> NewDiagnostics(int64_t max_entries);

}  // namespace qov::sync
