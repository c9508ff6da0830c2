/*
 * Holds the sync link's state and failure history behind one mutex. Each Mark call is a single
 * locked update, and each getter or Read is a locked copy. Idle resets the failure run and stamps
 * a success. Offline and error share one path that counts the failure and stamps it. Restoring
 * only moves offline back to idle.
 */
#include "runtime/sync/monitor.h"

#include <utility>

namespace qov::sync {

ConnectivityMonitor::ConnectivityMonitor(Now now) : now_(std::move(now)) {}

std::string ConnectivityMonitor::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

int64_t ConnectivityMonitor::ConsecutiveFailures() const {
  std::lock_guard lock(mu_);
  return consecutive_failures_;
}

std::string ConnectivityMonitor::LastError() const {
  std::lock_guard lock(mu_);
  return last_error_;
}

std::optional<ConnectivityMonitor::TimePoint> ConnectivityMonitor::LastSuccessAt() const {
  std::lock_guard lock(mu_);
  return last_success_at_;
}

std::optional<ConnectivityMonitor::TimePoint> ConnectivityMonitor::LastFailureAt() const {
  std::lock_guard lock(mu_);
  return last_failure_at_;
}

ConnectivityMonitor::View ConnectivityMonitor::Read() const {
  std::lock_guard lock(mu_);
  return View{state_, consecutive_failures_, last_error_, last_success_at_, last_failure_at_};
}

void ConnectivityMonitor::MarkSyncing() {
  std::lock_guard lock(mu_);
  state_ = kStateSyncing;
}

void ConnectivityMonitor::MarkIdle() {
  // The clock is read before the lock is taken, so a supplied clock function never runs while mu_
  // is held.
  auto now = now_();
  std::lock_guard lock(mu_);
  state_ = kStateIdle;
  consecutive_failures_ = 0;
  last_error_.clear();
  last_success_at_ = now;
}

void ConnectivityMonitor::MarkOffline(std::string_view reason) { markFailure(kStateOffline, reason); }

void ConnectivityMonitor::MarkError(std::string_view reason) { markFailure(kStateError, reason); }

void ConnectivityMonitor::markFailure(std::string_view state, std::string_view reason) {
  auto now = now_();
  std::lock_guard lock(mu_);
  state_ = state;
  ++consecutive_failures_;
  last_error_ = reason;
  last_failure_at_ = now;
}

bool ConnectivityMonitor::MarkRestored() {
  std::lock_guard lock(mu_);
  // Only offline is left here; the failure count and last error stay. After an error and then an
  // offline, a restore shows idle with two failures.
  if (state_ != kStateOffline) return false;
  state_ = kStateIdle;
  return true;
}

std::shared_ptr<ConnectivityMonitor> NewConnectivityMonitor() { return std::make_shared<ConnectivityMonitor>(); }

}  // namespace qov::sync
