/*
 * Tests the connectivity monitor's transitions and the diagnostics log's level mapping, bound,
 * timestamps and copy behaviour. It also tests the Manager that joins them to a store. A
 * hand-moved clock, shared between each test and its objects, makes every stamped time exact, and
 * a fake repository stands in for the local store. The last test records from one thread while
 * another takes snapshots, to check that each snapshot's last event and last result belong
 * together.
 */
#include "runtime/sync/monitor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/common/clock.h"
#include "runtime/sync/diagnostics.h"
#include "runtime/sync/manager.h"
#include "runtime/sync/sync_test_support.h"

namespace qov::sync {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// A clock the test moves by hand.
struct ManualClock {
  // The time lives behind a shared pointer, so each Now handed out by fn sees later advance calls;
  // copies of the clock share it too.
  std::shared_ptr<TimePoint> now = std::make_shared<TimePoint>(std::chrono::sys_days{std::chrono::March / 1 / 2025});
  Now fn() const {
    // The lambda holds its own copy of the shared pointer, so it stays valid after the ManualClock
    // that made it is gone.
    return [now = now] { return *now; };
  }
  void advance(std::chrono::seconds s) const { *now += s; }
};

TEST(SyncMonitor, StartsIdleWithNothingRecorded) {
  ConnectivityMonitor monitor;
  EXPECT_EQ(monitor.State(), "idle");
  EXPECT_EQ(monitor.ConsecutiveFailures(), 0);
  EXPECT_EQ(monitor.LastError(), "");
  EXPECT_FALSE(monitor.LastSuccessAt());
  EXPECT_FALSE(monitor.LastFailureAt());
}

TEST(SyncMonitor, TransitionsChangeExactlyTheirFields) {
  ManualClock clock;
  ConnectivityMonitor monitor(clock.fn());
  // Trace: failures at start and start+5s, a success at start+10s, then one more failure after the
  // success, which resets the run to 1.
  TimePoint start = *clock.now;

  monitor.MarkOffline("first");
  EXPECT_EQ(monitor.State(), "offline");
  EXPECT_EQ(monitor.ConsecutiveFailures(), 1);
  clock.advance(5s);
  monitor.MarkOffline("second");
  EXPECT_EQ(monitor.ConsecutiveFailures(), 2);
  EXPECT_EQ(monitor.LastError(), "second");
  EXPECT_EQ(monitor.LastFailureAt(), start + 5s);

  // Syncing changes only the state: the failure run of 2, the error and the unset success time all
  // stay.
  monitor.MarkSyncing();
  EXPECT_EQ(monitor.State(), "syncing");
  EXPECT_EQ(monitor.ConsecutiveFailures(), 2);
  EXPECT_EQ(monitor.LastError(), "second");
  EXPECT_FALSE(monitor.LastSuccessAt());

  clock.advance(5s);
  monitor.MarkIdle();
  EXPECT_EQ(monitor.State(), "idle");
  EXPECT_EQ(monitor.ConsecutiveFailures(), 0);
  EXPECT_EQ(monitor.LastError(), "");
  EXPECT_EQ(monitor.LastSuccessAt(), start + 10s);
  EXPECT_EQ(monitor.LastFailureAt(), start + 5s);

  // A failure after MarkIdle starts a new run at 1, while the success time from before is kept.
  monitor.MarkError("disk");
  EXPECT_EQ(monitor.State(), "error");
  EXPECT_EQ(monitor.ConsecutiveFailures(), 1);
  EXPECT_EQ(monitor.LastError(), "disk");
  EXPECT_EQ(monitor.LastSuccessAt(), start + 10s);
}

TEST(SyncMonitor, RestoredOnlyLeavesOffline) {
  ConnectivityMonitor monitor;
  // MarkRestored answers false from idle and from error and leaves the state alone; only offline
  // turns into idle.
  EXPECT_FALSE(monitor.MarkRestored());
  monitor.MarkError("disk");
  EXPECT_FALSE(monitor.MarkRestored());
  EXPECT_EQ(monitor.State(), "error");
  monitor.MarkOffline("down");
  EXPECT_TRUE(monitor.MarkRestored());
  EXPECT_EQ(monitor.State(), "idle");
  EXPECT_EQ(monitor.ConsecutiveFailures(), 2);
  EXPECT_EQ(monitor.LastError(), "down");
}

TEST(SyncDiagnostics, LevelFollowsStatusExactly) {
  struct Case {
    const char* status;
    const char* level;
  };
  // Only the exact lowercase statuses map to error or warn; empty text and other casings fall
  // through to info.
  for (const auto& c : std::vector<Case>{{"error", "error"},
                                         {"offline", "warn"},
                                         {"deferred", "warn"},
                                         {"ok", "info"},
                                         {"startup", "info"},
                                         {"idle", "info"},
                                         {"", "info"},
                                         {"Error", "info"},
                                         {"OFFLINE", "info"}}) {
    EXPECT_EQ(LevelForStatus(c.status), c.level) << c.status;
  }
}

TEST(SyncDiagnostics, KeepsTheNewestEventsUpToTheBound) {
  Diagnostics log(100);
  // 150 records into a bound of 100 drop the oldest 50, leaving events 51 to 150 in order.
  for (int i = 1; i <= 150; ++i) log.Record("info", "event " + std::to_string(i), "ok");
  auto events = log.Events();
  ASSERT_EQ(events.size(), 100u);
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].Message, "event " + std::to_string(51 + i));

  // A bound of zero or below keeps nothing at all.
  for (int bound : {0, -3}) {
    Diagnostics none(bound);
    none.Record("info", "dropped", "ok");
    EXPECT_TRUE(none.Events().empty()) << bound;
  }
  Diagnostics one(1);
  one.Record("info", "a", "ok");
  one.Record("warn", "b", "offline");
  ASSERT_EQ(one.Events().size(), 1u);
  EXPECT_EQ(one.Events()[0].Message, "b");
}

TEST(SyncDiagnostics, EventsAreStampedWithLocalRFC3339Time) {
  ManualClock clock;
  // CreatedAt is the injected clock's time in local RFC 3339 form, so the whole event can be
  // compared at once.
  Diagnostics log(10, clock.fn());
  log.Record("warn", "m", "offline");
  ASSERT_EQ(log.Events().size(), 1u);
  EXPECT_EQ(log.Events()[0], (DiagnosticEvent{"warn", "m", "offline", FormatRFC3339Local(*clock.now)}));
}

TEST(SyncDiagnostics, CopiesDoNotChangeWithLaterRecording) {
  Diagnostics log(10);
  log.Record("info", "one", "ok");
  // Events and LastResult hand back copies: later recording changes neither the held vector nor
  // the held result.
  auto copy = log.Events();
  log.Record("info", "two", "ok");
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_EQ(log.Events().size(), 2u);

  WorkerResult first;
  first.Status = "startup";
  log.SetLastResult(first);
  auto held = log.LastResult();
  WorkerResult second;
  second.Status = "ok";
  log.SetLastResult(second);
  EXPECT_EQ(held.Status, "startup");
  EXPECT_EQ(log.LastResult().Status, "ok");
}

TEST(SyncManager, RecordResultSetsLastResultAndOneEvent) {
  auto log = std::make_shared<Diagnostics>(10);
  auto monitor = std::make_shared<ConnectivityMonitor>();
  Manager manager(nullptr, log, monitor);
  struct Case {
    const char* status;
    const char* level;
  };
  // Each case must set the last result and append one event whose level follows LevelForStatus.
  // Six cases under a bound of 10 leave six events.
  for (const auto& c : std::vector<Case>{{"offline", "warn"}, {"deferred", "warn"}, {"error", "error"},
                                         {"ok", "info"}, {"startup", "info"}, {"Error", "info"}}) {
    WorkerResult result;
    result.Status = c.status;
    result.Message = std::string("message for ") + c.status;
    manager.RecordResult(result);
    EXPECT_EQ(log->LastResult(), result);
    auto events = log->Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Level, c.level) << c.status;
    EXPECT_EQ(events.back().Message, result.Message);
    EXPECT_EQ(events.back().Status, c.status);
  }
  EXPECT_EQ(log->Events().size(), 6u);
}

TEST(SyncManager, SnapshotOfFreshPartsIsIdleAndEmpty) {
  Manager manager(nullptr, std::make_shared<Diagnostics>(10), std::make_shared<ConnectivityMonitor>());
  auto snapshot = manager.DiagnosticsSnapshot();
  EXPECT_EQ(snapshot.ConnectivityState, "idle");
  EXPECT_EQ(snapshot.ConsecutiveFailures, 0);
  EXPECT_EQ(snapshot.LastError, "");
  EXPECT_EQ(snapshot.LastSuccessAt, "");
  EXPECT_EQ(snapshot.LastFailureAt, "");
  EXPECT_EQ(snapshot.LastResult, WorkerResult{});
  EXPECT_TRUE(snapshot.Events.empty());

  // With all three parts null, recording does nothing and the snapshot equals a default one.
  Manager nothing(nullptr, nullptr, nullptr);
  WorkerResult ok;
  ok.Status = "ok";
  nothing.RecordResult(ok);
  EXPECT_EQ(nothing.DiagnosticsSnapshot(), DiagnosticsSnapshot{});
}

TEST(SyncManager, SnapshotCopiesMonitorAndLog) {
  ManualClock clock;
  auto log = std::make_shared<Diagnostics>(10, clock.fn());
  auto monitor = std::make_shared<ConnectivityMonitor>(clock.fn());
  Manager manager(nullptr, log, monitor);
  // The success is stamped at t and the failure at t+60s after the clock moves, so the two
  // formatted times differ by a minute.
  monitor->MarkIdle();
  clock.advance(60s);
  monitor->MarkOffline("connection refused");
  WorkerResult result;
  result.Status = "offline";
  result.Message = "connection refused";
  manager.RecordResult(result);

  auto snapshot = manager.DiagnosticsSnapshot();
  EXPECT_EQ(snapshot.ConnectivityState, "offline");
  EXPECT_EQ(snapshot.ConsecutiveFailures, 1);
  EXPECT_EQ(snapshot.LastError, "connection refused");
  EXPECT_EQ(snapshot.LastSuccessAt, FormatRFC3339Local(*clock.now - 60s));
  EXPECT_EQ(snapshot.LastFailureAt, FormatRFC3339Local(*clock.now));
  EXPECT_EQ(snapshot.LastResult, result);
  ASSERT_EQ(snapshot.Events.size(), 1u);
  EXPECT_EQ(snapshot.Events[0].Level, "warn");
}

TEST(SyncManager, QueueAndPendingPassThroughTheStore) {
  auto repo = std::make_shared<testing::FakeRepository>();
  Manager manager(repo, nullptr, nullptr);
  repository::QueueItem item;
  item.EntityType = "items";
  item.EntityUUID = "u1";
  item.Operation = "upsert";
  ASSERT_TRUE(manager.QueueChange(item));
  auto pending = manager.PendingChanges();
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].EntityUUID, "u1");

  // An injected list failure must come back with its message unchanged.
  repo->fail_list_pending = Error("database is locked");
  auto failed = manager.PendingChanges();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "database is locked");
}

TEST(SyncManager, SnapshotsNeverShowATornResult) {
  auto log = std::make_shared<Diagnostics>(5);
  Manager manager(nullptr, log, std::make_shared<ConnectivityMonitor>());
  std::atomic<bool> stop{false};
  // The writer ties each result's message to its pending count, so a result assembled from two
  // recordings would show a mismatch.
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      WorkerResult r;
      r.Status = "ok";
      r.Message = std::to_string(i);
      r.PendingCount = i;
      manager.RecordResult(r);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    auto snap = manager.DiagnosticsSnapshot();
    if (snap.Events.empty()) continue;
    // The last event and the last result come from the same recording.
    EXPECT_EQ(snap.Events.back().Message, snap.LastResult.Message);
    EXPECT_EQ(snap.LastResult.Message, std::to_string(snap.LastResult.PendingCount));
    // The bound of 5 must hold in every snapshot, even one taken mid-recording.
    EXPECT_LE(snap.Events.size(), 5u);
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace qov::sync
