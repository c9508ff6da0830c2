// The write commands of App: offline records, the queue and sync passes.
#include <nlohmann/json.hpp>

#include "runtime/app/app.h"
#include "runtime/common/json_parse.h"

namespace qov::app {
namespace {

bool validJSON(std::string_view text) { return IsValidJson(text); }

// A version of 0 or less becomes 1. For example, 0 gives 1, -5 gives 1, and 2 stays 2.
int64_t effectiveVersion(int64_t version) { return version > 0 ? version : 1; }

// This is the result handed back when no sync worker exists. It pairs Status "error" with the
// message also used for the Error.
sync::WorkerResult workerMissingResult() {
  sync::WorkerResult result;
  result.Status = "error";
  result.Message = "sync worker is not initialized";
  return result;
}

// A checked local change: the identity first, then the operation and, for
// an upsert, the payload. A delete ignores its payload and queues none.
Result<repository::LocalChange> checkedChange(std::string_view type, std::string_view uuid, std::string_view operation,
                                              std::string_view payload, int64_t version) {
  // The identity is checked first, so a record missing its uuid reports that error even if its
  // payload is also bad.
  if (type.empty() || uuid.empty()) return Fail("entity_type and entity_uuid are required");
  // PayloadJSON starts empty and is filled only for an upsert, so a delete always carries an empty
  // payload, whatever text was passed.
  repository::LocalChange change{std::string(type), std::string(uuid), std::string(operation), "",
                                 effectiveVersion(version)};
  if (operation == "delete") return change;
  // The comparison is exact and case-sensitive, so "DELETE" or "purge" fail here.
  if (operation != "upsert") return Fail("operation must be \"upsert\" or \"delete\"");
  // An upsert needs a non-empty payload, unlike queueChange below, which accepts an empty one.
  if (payload.empty() || !validJSON(payload)) return Fail("payload must be valid JSON");
  change.PayloadJSON = payload;
  return change;
}

}  // namespace

// Each public write has two forms that share one private step. This one reads a fresh dashboard
// record, while the Answer form returns the cached encoded text.
Result<AccountingDashboardSnapshot> App::SaveOfflineRecord(const OfflineRecordInput& input) {
  if (auto saved = saveOfflineRecord(input); !saved) return Fail(saved.error());
  return GetAccountingDashboardSnapshot();
}

Result<Answer> App::SaveOfflineRecordAnswer(const OfflineRecordInput& input) {
  if (auto saved = saveOfflineRecord(input); !saved) return Fail(saved.error());
  return DashboardAnswer();
}

Result<void> App::saveOfflineRecord(const OfflineRecordInput& input) {
  // The scope is opened on changes_ before any check. changes_ is the same counter the cached
  // answers pass to Get.
  ChangeCounter::Scope changing(changes_);
  if (!parts_.Repository || !parts_.SyncManager) return Fail("app runtime is not initialized");
  // The operation is forced to "upsert" whatever the input holds.
  auto change = checkedChange(input.EntityType, input.EntityUUID, "upsert", input.Payload, input.Version);
  if (!change) return Fail(change.error());
  // The single change is wrapped as a one-element span, so single saves and batches go through the
  // same store call.
  return saveLocalChanges(std::span(&*change, 1));
}

Result<AccountingDashboardSnapshot> App::DeleteOfflineRecord(const OfflineRecordInput& input) {
  if (auto deleted = deleteOfflineRecord(input); !deleted) return Fail(deleted.error());
  return GetAccountingDashboardSnapshot();
}

Result<Answer> App::DeleteOfflineRecordAnswer(const OfflineRecordInput& input) {
  if (auto deleted = deleteOfflineRecord(input); !deleted) return Fail(deleted.error());
  return DashboardAnswer();
}

Result<void> App::deleteOfflineRecord(const OfflineRecordInput& input) {
  ChangeCounter::Scope changing(changes_);
  if (!parts_.Repository || !parts_.SyncManager) return Fail("app runtime is not initialized");
  auto change = checkedChange(input.EntityType, input.EntityUUID, "delete", "", input.Version);
  if (!change) return Fail(change.error());
  return saveLocalChanges(std::span(&*change, 1));
}

Result<AccountingDashboardSnapshot> App::SaveOfflineBatch(const OfflineBatchInput& input) {
  if (auto saved = saveOfflineBatch(input); !saved) return Fail(saved.error());
  return GetAccountingDashboardSnapshot();
}

Result<Answer> App::SaveOfflineBatchAnswer(const OfflineBatchInput& input) {
  if (auto saved = saveOfflineBatch(input); !saved) return Fail(saved.error());
  return DashboardAnswer();
}

// The order is: initialisation check, size cap, then every record checked into a vector. Only when
// all records pass is the store called once, so a bad record anywhere leaves the store untouched.
Result<void> App::saveOfflineBatch(const OfflineBatchInput& input) {
  ChangeCounter::Scope changing(changes_);
  if (!parts_.Repository || !parts_.SyncManager) return Fail("app runtime is not initialized");
  if (input.Records.size() > kMaxBatchRecords) {
    return Fail("a batch holds at most " + std::to_string(kMaxBatchRecords) + " records, this one holds " +
                std::to_string(input.Records.size()));
  }
  std::vector<repository::LocalChange> changes;
  changes.reserve(input.Records.size());
  for (size_t i = 0; i < input.Records.size(); ++i) {
    const OfflineBatchRecord& r = input.Records[i];
    // An empty operation defaults to "upsert". Any other text is passed through to checkedChange
    // as given.
    auto change = checkedChange(r.EntityType, r.EntityUUID, r.Operation.empty() ? "upsert" : r.Operation, r.Payload,
                                r.Version);
    // The index names the failing record. For example, a bad third record gives "records[2]:
    // payload must be valid JSON".
    if (!change) return Fail("records[" + std::to_string(i) + "]: " + change.error().message);
    changes.push_back(std::move(*change));
  }
  // An empty batch succeeds without any store call.
  if (changes.empty()) return {};
  return saveLocalChanges(changes);
}

Result<void> App::saveLocalChanges(std::span<const repository::LocalChange> changes) {
  // The record and its queue item are one store write: a failure leaves
  // neither, so the interface may simply save again.
  std::shared_lock data(data_mu_);
  return parts_.Repository->SaveLocalChanges(changes);
}

// Unlike checkedChange, any non-empty operation is accepted here (such as "archive"), and an empty
// payload is allowed. The item goes to the SyncManager rather than to the repository's
// SaveLocalChanges.
Result<void> App::queueChange(const QueueLocalChangeRequest& input) {
  ChangeCounter::Scope change(changes_);
  std::shared_lock data(data_mu_);
  if (!parts_.SyncManager) return Fail("sync manager is not initialized");
  if (input.EntityType.empty() || input.EntityUUID.empty() || input.Operation.empty()) {
    return Fail("entity_type, entity_uuid, and operation are required");
  }
  // The payload is parsed only when it is non-empty.
  if (!input.Payload.empty() && !validJSON(input.Payload)) return Fail("payload must be valid JSON");

  repository::QueueItem item;
  item.EntityType = input.EntityType;
  item.EntityUUID = input.EntityUUID;
  item.Operation = input.Operation;
  item.PayloadJSON = input.Payload;
  item.Version = effectiveVersion(input.Version);
  return parts_.SyncManager->QueueChange(item);
}

Result<app::QueueSummary> App::QueueLocalChange(const QueueLocalChangeRequest& input) {
  if (auto queued = queueChange(input); !queued) return Fail(queued.error());
  return QueueSummary();
}

Result<void> App::retryQueueItems(const QueueRecordActionInput& input) {
  ChangeCounter::Scope change(changes_);
  std::shared_lock data(data_mu_);
  if (!parts_.Repository) return Fail("app repository is not initialized");
  // With no IDs given, the store is not called and the worker is not notified, yet the call still
  // succeeds.
  if (!input.IDs.empty()) {
    if (auto reset = parts_.Repository->ResetQueueItems(input.IDs); !reset) return Fail(reset.error());
    // The worker is notified only when one exists; a reset without a worker still succeeds.
    if (parts_.SyncWorker) parts_.SyncWorker->NotifyConnectivityRestored();
  }
  return {};
}

Result<void> App::deleteQueueItems(const QueueRecordActionInput& input) {
  ChangeCounter::Scope change(changes_);
  std::shared_lock data(data_mu_);
  if (!parts_.Repository) return Fail("app repository is not initialized");
  if (!input.IDs.empty()) {
    if (auto dropped = parts_.Repository->DeleteQueueItems(input.IDs); !dropped) return Fail(dropped.error());
  }
  return {};
}

Result<app::StatusPanel> App::RetryQueueItems(const QueueRecordActionInput& input) {
  if (auto done = retryQueueItems(input); !done) return Fail(done.error());
  return StatusPanel();
}

Result<app::StatusPanel> App::DeleteQueueItems(const QueueRecordActionInput& input) {
  if (auto done = deleteQueueItems(input); !done) return Fail(done.error());
  return StatusPanel();
}

Result<Answer> App::RetryQueueItemsAnswer(const QueueRecordActionInput& input) {
  if (auto done = retryQueueItems(input); !done) return Fail(done.error());
  return StatusPanelAnswer();
}

Result<Answer> App::DeleteQueueItemsAnswer(const QueueRecordActionInput& input) {
  if (auto done = deleteQueueItems(input); !done) return Fail(done.error());
  return StatusPanelAnswer();
}

// A missing worker returns both a result and an Error. The result is recorded only when a
// SyncManager exists.
SyncCommandOutcome App::RunSyncTick() {
  ChangeCounter::Scope change(changes_);
  if (!parts_.SyncWorker) return {workerMissingResult(), Error("sync worker is not initialized")};
  sync::WorkerResult result = parts_.SyncWorker->Tick();
  if (parts_.SyncManager) parts_.SyncManager->RecordResult(result);
  return {std::move(result), std::nullopt};
}

SyncCommandOutcome App::NotifyConnectivityRestored() {
  ChangeCounter::Scope change(changes_);
  if (!parts_.SyncWorker) return {workerMissingResult(), Error("sync worker is not initialized")};
  parts_.SyncWorker->NotifyConnectivityRestored();
  sync::WorkerResult result;
  result.Status = "idle";
  result.Message = "connectivity restored and retry window cleared";
  // The pending count comes from a full QueueSummary read, which is made after the worker has been
  // notified.
  result.PendingCount = QueueSummary().PendingCount;
  // RemoteReady is true exactly when the worker has a client.
  result.RemoteReady = parts_.SyncWorker->Client() != nullptr;
  if (parts_.SyncManager) parts_.SyncManager->RecordResult(result);
  return {std::move(result), std::nullopt};
}

}  // namespace qov::app
