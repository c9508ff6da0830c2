// The write commands of App: offline records, the queue and sync passes.
#include <nlohmann/json.hpp>

#include "runtime/app/app.h"
#include "runtime/common/json_parse.h"

namespace qov::app {
namespace {

bool validJSON(std::string_view text) { return IsValidJson(text); }

int64_t effectiveVersion(int64_t version) { return version > 0 ? version : 1; }

sync::WorkerResult workerMissingResult() {
  sync::WorkerResult result;
  result.Status = "error";
  result.Message = "sync worker is not initialized";
  return result;
}

}  // namespace

Result<AccountingDashboardSnapshot> App::SaveOfflineRecord(const OfflineRecordInput& input) {
  if (!parts_.Repository || !parts_.SyncManager) return Fail("app runtime is not initialized");
  if (input.EntityType.empty() || input.EntityUUID.empty()) {
    return Fail("entity_type and entity_uuid are required");
  }
  if (input.Payload.empty() || !validJSON(input.Payload)) return Fail("payload must be valid JSON");
  const int64_t version = effectiveVersion(input.Version);

  if (auto applied = parts_.Repository->ApplyRemoteChange(input.EntityType, input.EntityUUID, "upsert",
                                                          input.Payload, version);
      !applied) {
    return Fail(applied.error());
  }
  // The record stays applied when queueing fails; saving again applies the
  // same record again and queues it once.
  // The queue step is QueueLocalChange without its summary, which the
  // dashboard below would only recompute.
  if (auto queued = queueChange({input.EntityType, input.EntityUUID, "upsert", input.Payload, version}); !queued) {
    return Fail(queued.error());
  }
  return GetAccountingDashboardSnapshot();
}

Result<AccountingDashboardSnapshot> App::DeleteOfflineRecord(const OfflineRecordInput& input) {
  if (!parts_.Repository || !parts_.SyncManager) return Fail("app runtime is not initialized");
  if (input.EntityType.empty() || input.EntityUUID.empty()) {
    return Fail("entity_type and entity_uuid are required");
  }
  const int64_t version = effectiveVersion(input.Version);
  if (auto applied = parts_.Repository->ApplyRemoteChange(input.EntityType, input.EntityUUID, "delete", "", version);
      !applied) {
    return Fail(applied.error());
  }
  if (auto queued = queueChange({input.EntityType, input.EntityUUID, "delete", "", version}); !queued) {
    return Fail(queued.error());
  }
  return GetAccountingDashboardSnapshot();
}

Result<void> App::queueChange(const QueueLocalChangeRequest& input) {
  if (!parts_.SyncManager) return Fail("sync manager is not initialized");
  if (input.EntityType.empty() || input.EntityUUID.empty() || input.Operation.empty()) {
    return Fail("entity_type, entity_uuid, and operation are required");
  }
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

Result<app::StatusPanel> App::RetryQueueItems(const QueueRecordActionInput& input) {
  if (!parts_.Repository) return Fail("app repository is not initialized");
  if (!input.IDs.empty()) {
    if (auto reset = parts_.Repository->ResetQueueItems(input.IDs); !reset) return Fail(reset.error());
    if (parts_.SyncWorker) parts_.SyncWorker->NotifyConnectivityRestored();
  }
  return StatusPanel();
}

Result<app::StatusPanel> App::DeleteQueueItems(const QueueRecordActionInput& input) {
  if (!parts_.Repository) return Fail("app repository is not initialized");
  if (!input.IDs.empty()) {
    if (auto dropped = parts_.Repository->DeleteQueueItems(input.IDs); !dropped) return Fail(dropped.error());
  }
  return StatusPanel();
}

SyncCommandOutcome App::RunSyncTick() {
  if (!parts_.SyncWorker) return {workerMissingResult(), Error("sync worker is not initialized")};
  sync::WorkerResult result = parts_.SyncWorker->Tick();
  if (parts_.SyncManager) parts_.SyncManager->RecordResult(result);
  return {std::move(result), std::nullopt};
}

SyncCommandOutcome App::NotifyConnectivityRestored() {
  if (!parts_.SyncWorker) return {workerMissingResult(), Error("sync worker is not initialized")};
  parts_.SyncWorker->NotifyConnectivityRestored();
  sync::WorkerResult result;
  result.Status = "idle";
  result.Message = "connectivity restored and retry window cleared";
  result.PendingCount = QueueSummary().PendingCount;
  result.RemoteReady = parts_.SyncWorker->Client() != nullptr;
  if (parts_.SyncManager) parts_.SyncManager->RecordResult(result);
  return {std::move(result), std::nullopt};
}

}  // namespace qov::app
