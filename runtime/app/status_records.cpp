/*
 * Writes the runtime's status records as JSON in two parallel ways. The to_json overloads build
 * nlohmann ordered_json trees, and the WriteJSON overloads stream the same keys in the same order
 * into a JSONWriter. Composite records nest by calling the overload for each member's type, so a
 * bundle reaches every leaf record by recursion. The two sets must change together: a key added,
 * renamed or reordered in one only makes the outputs differ. The one list built by hand is
 * sync_states in to_json, while WriteJSON passes it whole to repository::WriteJSON.
 */
#include "runtime/app/status_records.h"

#include <nlohmann/json.hpp>

namespace qov::app {
namespace {

// Starting from array() rather than a default value keeps an empty vector as [] instead of null.
// Each push_back converts the item through the to_json overload for T.
template <class T>
nlohmann::ordered_json listJSON(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : items) out.push_back(item);
  return out;
}

}  // namespace

// Assigning a fresh object first drops whatever out held before, so earlier content never merges
// with these fields. Because ordered_json keeps insertion order, the order of these lines is the
// key order of the output.
void to_json(nlohmann::ordered_json& out, const StartupStatus& s) {
  out = nlohmann::ordered_json::object();
  out["RepositoryMode"] = s.RepositoryMode;
  out["APIBaseURL"] = s.APIBaseURL;
  out["LocalAPIBaseURL"] = s.LocalAPIBaseURL;
  out["TenantCode"] = s.TenantCode;
  out["DeviceID"] = s.DeviceID;
  // The token is written exactly as held in the record; any blanking must be done on the record
  // before this call.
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
  // The age is an integer count of minutes. The timestamps beside it pass through as text, with no
  // parsing here.
  out["oldest_age_minutes"] = h.OldestAgeMinutes;
  out["retry_attempt"] = h.RetryAttempt;
  out["retry_after"] = h.RetryAfter;
  out["last_error"] = h.LastError;
  out["last_error_friendly"] = h.LastErrorFriendly;
}

void to_json(nlohmann::ordered_json& out, const QueueSummary& q) {
  out = nlohmann::ordered_json::object();
  out["pending_count"] = q.PendingCount;
  // Entities and records go through listJSON, so each is [] when empty. Health always nests a full
  // object, even when every field has its default value.
  out["entities"] = listJSON(q.Entities);
  out["records"] = listJSON(q.Records);
  out["health"] = q.Health;
}

void to_json(nlohmann::ordered_json& out, const StatusPanel& p) {
  out = nlohmann::ordered_json::object();
  out["startup"] = p.Startup;
  out["queue"] = p.Queue;
  // Diagnostics converts through the to_json overload for sync::DiagnosticsSnapshot, found by
  // argument-dependent lookup.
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
  nlohmann::ordered_json states = nlohmann::ordered_json::array();
  for (const auto& state : d.SyncStates) {
    // Each state is a positional array [uuid, status]. Reason is appended as a third element only
    // when non-empty, so readers must accept both two and three entries: a row with reason
    // "timeout" gives ["u1","failed","timeout"].
    nlohmann::ordered_json entry = nlohmann::ordered_json::array({state.EntityUUID, state.Status});
    if (!state.Reason.empty()) entry.push_back(state.Reason);
    states.push_back(std::move(entry));
  }
  out["sync_states"] = std::move(states);
}

void to_json(nlohmann::ordered_json& out, const RuntimePaths& p) {
  out = nlohmann::ordered_json::object();
  // Relative and absolute forms sit side by side as held; nothing here derives one from the other.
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
  // These keys are capitalised like the struct fields, unlike the snake-case keys of the bundle
  // that contains this record.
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
  // Paths and Support are written here and again inside runtime_snapshot, so the same data appears
  // twice in one bundle.
  out["paths"] = b.Paths;
  out["support"] = b.Support;
}

namespace {

// Writes the key, then an array with each item passed to the WriteJSON overload for T. An empty
// vector still yields [].
template <class T>
void writeList(JSONWriter& w, std::string_view key, const std::vector<T>& items) {
  w.Key(key);
  w.BeginArray();
  for (const T& item : items) WriteJSON(w, item);
  w.EndArray();
}

// Strings go straight to the writer without a per-item overload. The result is [] when texts is
// empty.
void writeTexts(JSONWriter& w, std::string_view key, const std::vector<std::string>& texts) {
  w.Key(key);
  w.BeginArray();
  for (const std::string& text : texts) w.String(text);
  w.EndArray();
}

// Pairs the key with one nested record, which its own overload wraps in braces.
template <class T>
void writeMember(JSONWriter& w, std::string_view key, const T& record) {
  w.Key(key);
  WriteJSON(w, record);
}

}  // namespace

// Names and order here must stay in step with the to_json overload for StartupStatus, member for
// member.
void WriteJSON(JSONWriter& w, const StartupStatus& s) {
  w.BeginObject();
  w.Member("RepositoryMode", s.RepositoryMode);
  w.Member("APIBaseURL", s.APIBaseURL);
  w.Member("LocalAPIBaseURL", s.LocalAPIBaseURL);
  w.Member("TenantCode", s.TenantCode);
  w.Member("DeviceID", s.DeviceID);
  w.Member("DeviceToken", s.DeviceToken);
  w.Member("HealthState", s.HealthState);
  w.Member("HealthMessage", s.HealthMessage);
  w.Member("PullCursor", s.PullCursor);
  w.Member("PendingQueueCount", s.PendingQueueCount);
  w.Member("HasLocalSnapshot", s.HasLocalSnapshot);
  w.Member("DeviceTokenLoaded", s.DeviceTokenLoaded);
  w.Member("ReadyForOffline", s.ReadyForOffline);
  w.Member("ReadyForSync", s.ReadyForSync);
  w.EndObject();
}

void WriteJSON(JSONWriter& w, const QueueEntitySummary& e) {
  w.BeginObject();
  w.Member("entity_type", e.EntityType);
  w.Member("count", e.Count);
  w.EndObject();
}

void WriteJSON(JSONWriter& w, const QueueRecordSummary& r) {
  w.BeginObject();
  w.Member("id", r.ID);
  w.Member("entity_type", r.EntityType);
  w.Member("entity_uuid", r.EntityUUID);
  w.Member("operation", r.Operation);
  w.Member("status", r.Status);
  w.Member("reason", r.Reason);
  w.Member("retry_count", r.RetryCount);
  w.Member("created_at", r.CreatedAt);
  w.Member("updated_at", r.UpdatedAt);
  w.EndObject();
}

void WriteJSON(JSONWriter& w, const QueueHealthSummary& h) {
  w.BeginObject();
  w.Member("state", h.State);
  w.Member("stuck", h.Stuck);
  w.Member("stuck_reason", h.StuckReason);
  w.Member("oldest_created_at", h.OldestCreatedAt);
  w.Member("oldest_age_minutes", h.OldestAgeMinutes);
  w.Member("retry_attempt", h.RetryAttempt);
  w.Member("retry_after", h.RetryAfter);
  w.Member("last_error", h.LastError);
  w.Member("last_error_friendly", h.LastErrorFriendly);
  w.EndObject();
}

void WriteJSON(JSONWriter& w, const QueueSummary& q) {
  w.BeginObject();
  w.Member("pending_count", q.PendingCount);
  // writeList writes both lists as arrays even when empty, matching listJSON in the tree form.
  writeList(w, "entities", q.Entities);
  writeList(w, "records", q.Records);
  writeMember(w, "health", q.Health);
  w.EndObject();
}

void WriteJSON(JSONWriter& w, const StatusPanel& p) {
  w.BeginObject();
  // Each member nests through its own overload, so this writer only supplies the outer braces and
  // keys.
  writeMember(w, "startup", p.Startup);
  writeMember(w, "queue", p.Queue);
  writeMember(w, "diagnostics", p.Diagnostics);
  w.EndObject();
}

// Writes no braces, so the caller must already have opened an object. The members come in the same
// order as the start of the dashboard's to_json, so a caller appending local_data and sync_states
// after them matches that order.
void WriteDashboardHead(JSONWriter& w, const AccountingDashboardSnapshot& d) {
  w.Member("health_score", d.HealthScore);
  w.Member("health_state", d.HealthState);
  w.Member("pending_queue_count", d.PendingQueueCount);
  w.Member("diagnostics_count", d.DiagnosticsCount);
  w.Member("pull_cursor", d.PullCursor);
  w.Member("ready_for_sync", d.ReadyForSync);
  w.Member("ready_for_offline", d.ReadyForOffline);
  w.Member("repository_mode", d.RepositoryMode);
  w.Member("device_token_loaded", d.DeviceTokenLoaded);
  w.Member("has_local_snapshot", d.HasLocalSnapshot);
  w.Member("last_sync_status", d.LastSyncStatus);
  w.Member("last_sync_message", d.LastSyncMessage);
  writeTexts(w, "queue_entity_types", d.QueueEntityTypes);
  writeTexts(w, "top_attention_titles", d.TopAttentionTitles);
}

void WriteJSON(JSONWriter& w, const AccountingDashboardSnapshot& d) {
  w.BeginObject();
  WriteDashboardHead(w, d);
  writeMember(w, "local_data", d.LocalData);
  // The whole list goes to repository::WriteJSON, which writes the value that belongs to this key.
  w.Key("sync_states");
  repository::WriteJSON(w, d.SyncStates);
  w.EndObject();
}

void WriteJSON(JSONWriter& w, const RuntimePaths& p) {
  w.BeginObject();
  // Same keys and order as the to_json form for RuntimePaths; all eight values are plain text.
  w.Member("working_directory", p.WorkingDirectory);
  w.Member("app_data_dir", p.AppDataDir);
  w.Member("app_data_dir_abs", p.AppDataDirAbs);
  w.Member("sqlite_database", p.SQLiteDatabase);
  w.Member("sqlite_database_abs", p.SQLiteDatabaseAbs);
  w.Member("log_file", p.LogFile);
  w.Member("log_file_abs", p.LogFileAbs);
  w.Member("repository_storage_path", p.RepositoryStoragePath);
  w.EndObject();
}

void WriteJSON(JSONWriter& w, const SupportSnapshot& s) {
  w.BeginObject();
  w.Member("last_sync_error", s.LastSyncError);
  w.Member("last_sync_error_friendly", s.LastSyncErrorFriendly);
  w.Member("recommended_action", s.RecommendedAction);
  w.EndObject();
}

void WriteJSON(JSONWriter& w, const RuntimeSnapshot& s) {
  w.BeginObject();
  // Capitalised keys, kept in the same order as the to_json form for RuntimeSnapshot.
  writeMember(w, "Startup", s.Startup);
  writeMember(w, "Diagnostics", s.Diagnostics);
  writeMember(w, "Paths", s.Paths);
  writeMember(w, "Support", s.Support);
  w.EndObject();
}

void WriteJSON(JSONWriter& w, const DiagnosticsBundle& b) {
  w.BeginObject();
  // The timestamp text is written first and unchanged, then each record nested through its own
  // overload in field order.
  w.Member("generated_at", b.GeneratedAt);
  writeMember(w, "runtime_snapshot", b.RuntimeSnapshot);
  writeMember(w, "status_panel", b.StatusPanel);
  writeMember(w, "accounting_dashboard", b.AccountingDashboard);
  writeMember(w, "paths", b.Paths);
  writeMember(w, "support", b.Support);
  w.EndObject();
}

}  // namespace qov::app
