#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/sync/now.h"

namespace qov::sync {

// Connectivity states.
inline constexpr std::string_view kStateIdle = "idle";
inline constexpr std::string_view kStateSyncing = "syncing";
inline constexpr std::string_view kStateOffline = "offline";
inline constexpr std::string_view kStateError = "error";

// The state of the link to the sync server. Every operation is atomic
// (guarded by mu_); none fails.
class ConnectivityMonitor {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // All fields read under one lock, for a consistent snapshot.
  struct View {
    std::string state;
    int64_t consecutive_failures = 0;
    std::string last_error;
    std::optional<TimePoint> last_success_at;
    std::optional<TimePoint> last_failure_at;
  };

  explicit ConnectivityMonitor(Now now = SystemNow);

  std::string State() const;
  int64_t ConsecutiveFailures() const;
  std::string LastError() const;
  std::optional<TimePoint> LastSuccessAt() const;
  std::optional<TimePoint> LastFailureAt() const;
  View Read() const;

  // state "syncing"; nothing else changes.
  void MarkSyncing();
  // state "idle", failures 0, error cleared, last success now.
  void MarkIdle();
  // state "offline", failures plus 1, error = reason, last failure now.
  void MarkOffline(std::string_view reason);
  // state "error", failures plus 1, error = reason, last failure now.
  void MarkError(std::string_view reason);
  // "offline" becomes "idle"; nothing else changes. Returns whether it did.
  bool MarkRestored();

 private:
  // Offline and error differ only in the state they leave behind.
  void markFailure(std::string_view state, std::string_view reason);

  Now now_;
  mutable std::mutex mu_;  // guards every field below
  std::string state_{kStateIdle};
  int64_t consecutive_failures_ = 0;
  std::string last_error_;
  std::optional<TimePoint> last_success_at_;
  std::optional<TimePoint> last_failure_at_;
};

std::shared_ptr<ConnectivityMonitor> NewConnectivityMonitor();

}  // namespace qov::sync
