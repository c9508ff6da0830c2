#include "runtime/app/status_records.h"

#include <nlohmann/json.hpp>

namespace qov::app {
namespace {

template <class T>
nlohmann::ordered_json listJSON(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : items) out.push_back(item);
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const StartupStatus& s) {
  out = nlohmann::ordered_json::object();
  out["RepositoryMode"] = s.RepositoryMode;
  out["APIBaseURL"] = s.APIBaseURL;
  out["LocalAPIBaseURL"] = s.LocalAPIBaseURL;
  out["TenantCode"] = s.TenantCode;
  out["DeviceID"] = s.DeviceID;
  out["DeviceToken"] = s.DeviceToken;
  out["HealthState"] = s.HealthState;
  out["HealthMessage"] = s.HealthMessage;
  out["PullCursor"] = s.PullCursor;
  out["PendingQueueCount"] = s.PendingQueueCount;
  out["HasLocalSnapshot"] = s.HasLocalSnapshot;
  out["DeviceTokenLoaded"] = s.DeviceTokenLoaded;
  out["ReadyForOffline"] = s.ReadyForOffline;
  out["ReadyForSync"] = s.ReadyForSync;
}

void to_json(nlohmann::ordered_json& out, const QueueEntitySummary& e) {
  out = nlohmann::ordered_json::object();
  out["entity_type"] = e.EntityType;
  out["count"] = e.Count;
}

void to_json(nlohmann::ordered_json& out, const QueueRecordSummary& r) {
  out = nlohmann::ordered_json::object();
  out["id"] = r.ID;
  out["entity_type"] = r.EntityType;
  out["entity_uuid"] = r.EntityUUID;
  out["operation"] = r.Operation;
  out["status"] = r.Status;
  out["reason"] = r.Reason;
  out["retry_count"] = r.RetryCount;
  out["created_at"] = r.CreatedAt;
  out["updated_at"] = r.UpdatedAt;
}

void to_json(nlohmann::ordered_json& out, const QueueHealthSummary& h) {
  out = nlohmann::ordered_json::object();
  out["state"] = h.State;
  out["stuck"] = h.Stuck;
  out["stuck_reason"] = h.StuckReason;
  out["oldest_created_at"] = h.OldestCreatedAt;
  out["oldest_age_minutes"] = h.OldestAgeMinutes;
  out["retry_attempt"] = h.RetryAttempt;
  out["retry_after"] = h.RetryAfter;
  out["last_error"] = h.LastError;
  out["last_error_friendly"] = h.LastErrorFriendly;
}

void to_json(nlohmann::ordered_json& out, const QueueSummary& q) {
  out = nlohmann::ordered_json::object();
  out["pending_count"] = q.PendingCount;
  out["entities"] = listJSON(q.Entities);
  out["records"] = listJSON(q.Records);
  out["health"] = q.Health;
}

void to_json(nlohmann::ordered_json& out, const StatusPanel& p) {
  out = nlohmann::ordered_json::object();
  out["startup"] = p.Startup;
  out["queue"] = p.Queue;
  out["diagnostics"] = p.Diagnostics;
}

void to_json(nlohmann::ordered_json& out, const AccountingDashboardSnapshot& d) {
  out = nlohmann::ordered_json::object();
  out["health_score"] = d.HealthScore;
  out["health_state"] = d.HealthState;
  out["pending_queue_count"] = d.PendingQueueCount;
  out["diagnostics_count"] = d.DiagnosticsCount;
  out["pull_cursor"] = d.PullCursor;
  out["ready_for_sync"] = d.ReadyForSync;
  out["ready_for_offline"] = d.ReadyForOffline;
  out["repository_mode"] = d.RepositoryMode;
  out["device_token_loaded"] = d.DeviceTokenLoaded;
  out["has_local_snapshot"] = d.HasLocalSnapshot;
  out["last_sync_status"] = d.LastSyncStatus;
  out["last_sync_message"] = d.LastSyncMessage;
  out["queue_entity_types"] = listJSON(d.QueueEntityTypes);
  out["top_attention_titles"] = listJSON(d.TopAttentionTitles);
  out["local_data"] = d.LocalData;
}

void to_json(nlohmann::ordered_json& out, const RuntimePaths& p) {
  out = nlohmann::ordered_json::object();
  out["working_directory"] = p.WorkingDirectory;
  out["app_data_dir"] = p.AppDataDir;
  out["app_data_dir_abs"] = p.AppDataDirAbs;
  out["sqlite_database"] = p.SQLiteDatabase;
  out["sqlite_database_abs"] = p.SQLiteDatabaseAbs;
  out["log_file"] = p.LogFile;
  out["log_file_abs"] = p.LogFileAbs;
  out["repository_storage_path"] = p.RepositoryStoragePath;
}

void to_json(nlohmann::ordered_json& out, const SupportSnapshot& s) {
  out = nlohmann::ordered_json::object();
  out["last_sync_error"] = s.LastSyncError;
  out["last_sync_error_friendly"] = s.LastSyncErrorFriendly;
  out["recommended_action"] = s.RecommendedAction;
}

void to_json(nlohmann::ordered_json& out, const RuntimeSnapshot& s) {
  out = nlohmann::ordered_json::object();
  out["Startup"] = s.Startup;
  out["Diagnostics"] = s.Diagnostics;
  out["Paths"] = s.Paths;
  out["Support"] = s.Support;
}

void to_json(nlohmann::ordered_json& out, const DiagnosticsBundle& b) {
  out = nlohmann::ordered_json::object();
  out["generated_at"] = b.GeneratedAt;
  out["runtime_snapshot"] = b.RuntimeSnapshot;
  out["status_panel"] = b.StatusPanel;
  out["accounting_dashboard"] = b.AccountingDashboard;
  out["paths"] = b.Paths;
  out["support"] = b.Support;
}

}  // namespace qov::app
