/*
 * Keeps a bounded, mutex-guarded deque of timestamped sync events together with the last worker
 * result. Public methods take mu_ and leave appending to recordLocked. That lets RecordResult
 * update the result and log its event under one lock, and lets Read return both as one consistent
 * copy.
 */
#include "runtime/sync/diagnostics.h"

#include <utility>

#include "runtime/common/clock.h"

namespace qov::sync {

std::string LevelForStatus(std::string_view status) {
  if (status == "error") return "error";
  // Any other status, the empty one included, maps to "info".
  if (status == "offline" || status == "deferred") return "warn";
  return "info";
}

Diagnostics::Diagnostics(int64_t max_entries, Now now) : max_entries_(max_entries), now_(std::move(now)) {}

void Diagnostics::Record(std::string_view level, std::string_view message, std::string_view status) {
  std::lock_guard lock(mu_);
  recordLocked(level, message, status);
}

void Diagnostics::recordLocked(std::string_view level, std::string_view message, std::string_view status) {
  events_.push_back(DiagnosticEvent{std::string(level), std::string(message), std::string(status),
                                    FormatRFC3339Local(now_())});
  // When max_entries is 0 or less, the bound is 0 and the loop empties the deque right after each
  // push.
  size_t bound = max_entries_ > 0 ? static_cast<size_t>(max_entries_) : 0;
  while (events_.size() > bound) events_.pop_front();
}

void Diagnostics::SetLastResult(const WorkerResult& result) {
  std::lock_guard lock(mu_);
  last_result_ = result;
}

void Diagnostics::RecordResult(const WorkerResult& result) {
  std::lock_guard lock(mu_);
  last_result_ = result;
  recordLocked(LevelForStatus(result.Status), result.Message, result.Status);
}

WorkerResult Diagnostics::LastResult() const {
  std::lock_guard lock(mu_);
  return last_result_;
}

std::vector<DiagnosticEvent> Diagnostics::Events() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so later records never change what the caller already holds.
  return {events_.begin(), events_.end()};
}

Diagnostics::Copy Diagnostics::Read() const {
  std::lock_guard lock(mu_);
  return Copy{last_result_, {events_.begin(), events_.end()}};
}

std::shared_ptr<Diagnostics> NewDiagnostics(int64_t max_entries) { return std::make_shared<Diagnostics>(max_entries); }

}  // namespace qov::sync
