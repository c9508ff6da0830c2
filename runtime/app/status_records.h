#pragma once

// The status records of the runtime. They are computed afresh by App on every
// call and hold no state. Each is written as JSON by to_json with its keys in
// field order: declared snake-case keys where the record has them, the field
// names for StartupStatus and RuntimeSnapshot. Lists are [] when empty.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/common/json_writer.h"

#include "runtime/repository/snapshot.h"
#include "runtime/repository/sync_state.h"
#include "runtime/sync/records.h"

namespace qov::app {

// The local API address the interface is told about. It stays this value
// whatever address the API listens on, and also when the API is disabled.
inline constexpr const char* kLocalAPIBaseURL = "http://127.0.0.1:17891";

// Whether the runtime is ready to work offline and to sync. The empty record
// stands for a missing runtime.
struct StartupStatus {
  std::string RepositoryMode;
  std::string APIBaseURL;
  std::string LocalAPIBaseURL;
  std::string TenantCode;
  std::string DeviceID;
  std::string DeviceToken;
  std::string HealthState;
  std::string HealthMessage;
  int64_t PullCursor = 0;
  int64_t PendingQueueCount = 0;
  bool HasLocalSnapshot = false;
  bool DeviceTokenLoaded = false;
  bool ReadyForOffline = false;
  bool ReadyForSync = false;

  bool operator==(const StartupStatus&) const = default;
};

struct QueueEntitySummary {
  std::string EntityType;
  int64_t Count = 0;

  bool operator==(const QueueEntitySummary&) const = default;
};

struct QueueRecordSummary {
  int64_t ID = 0;
  std::string EntityType;
  std::string EntityUUID;
  std::string Operation;
  std::string Status;
  std::string Reason;
  int64_t RetryCount = 0;
  std::string CreatedAt;
  std::string UpdatedAt;

  bool operator==(const QueueRecordSummary&) const = default;
};

struct QueueHealthSummary {
  std::string State;
  bool Stuck = false;
  std::string StuckReason;
  std::string OldestCreatedAt;
  int64_t OldestAgeMinutes = 0;
  int64_t RetryAttempt = 0;
  std::string RetryAfter;
  std::string LastError;
  std::string LastErrorFriendly;

  bool operator==(const QueueHealthSummary&) const = default;
};

struct QueueSummary {
  int64_t PendingCount = 0;
  std::vector<QueueEntitySummary> Entities;
  std::vector<QueueRecordSummary> Records;
  QueueHealthSummary Health;

  bool operator==(const QueueSummary&) const = default;
};

struct StatusPanel {
  StartupStatus Startup;
  QueueSummary Queue;
  sync::DiagnosticsSnapshot Diagnostics;

  bool operator==(const StatusPanel&) const = default;
};

struct AccountingDashboardSnapshot {
  int64_t HealthScore = 0;
  std::string HealthState;
  int64_t PendingQueueCount = 0;
  int64_t DiagnosticsCount = 0;
  int64_t PullCursor = 0;
  bool ReadyForSync = false;
  bool ReadyForOffline = false;
  std::string RepositoryMode;
  bool DeviceTokenLoaded = false;
  bool HasLocalSnapshot = false;
  std::string LastSyncStatus;
  std::string LastSyncMessage;
  std::vector<std::string> QueueEntityTypes;
  std::vector<std::string> TopAttentionTitles;
  repository::AccountingSnapshot LocalData;
  // Latest queue state per entity UUID, for the lists' per-row sync badge.
  std::vector<repository::EntitySyncState> SyncStates;

  bool operator==(const AccountingDashboardSnapshot&) const = default;
};

struct RuntimePaths {
  std::string WorkingDirectory;
  std::string AppDataDir;
  std::string AppDataDirAbs;
  std::string SQLiteDatabase;
  std::string SQLiteDatabaseAbs;
  std::string LogFile;
  std::string LogFileAbs;
  std::string RepositoryStoragePath;

  bool operator==(const RuntimePaths&) const = default;
};

struct SupportSnapshot {
  std::string LastSyncError;
  std::string LastSyncErrorFriendly;
  std::string RecommendedAction;

  bool operator==(const SupportSnapshot&) const = default;
};

struct RuntimeSnapshot {
  StartupStatus Startup;
  sync::DiagnosticsSnapshot Diagnostics;
  RuntimePaths Paths;
  SupportSnapshot Support;

  bool operator==(const RuntimeSnapshot&) const = default;
};

// A support document: every status record at one time. The device token of
// the start-up records inside it is always blank.
struct DiagnosticsBundle {
  std::string GeneratedAt;
  // Qualified: a member may not share an unqualified name with its type.
  app::RuntimeSnapshot RuntimeSnapshot;
  app::StatusPanel StatusPanel;
  AccountingDashboardSnapshot AccountingDashboard;
  RuntimePaths Paths;
  SupportSnapshot Support;

  bool operator==(const DiagnosticsBundle&) const = default;
};

void to_json(nlohmann::ordered_json& out, const StartupStatus& status);
void to_json(nlohmann::ordered_json& out, const QueueEntitySummary& entry);
void to_json(nlohmann::ordered_json& out, const QueueRecordSummary& record);
void to_json(nlohmann::ordered_json& out, const QueueHealthSummary& health);
void to_json(nlohmann::ordered_json& out, const QueueSummary& summary);
void to_json(nlohmann::ordered_json& out, const StatusPanel& panel);
void to_json(nlohmann::ordered_json& out, const AccountingDashboardSnapshot& dashboard);
void to_json(nlohmann::ordered_json& out, const RuntimePaths& paths);
void to_json(nlohmann::ordered_json& out, const SupportSnapshot& support);
void to_json(nlohmann::ordered_json& out, const RuntimeSnapshot& snapshot);
void to_json(nlohmann::ordered_json& out, const DiagnosticsBundle& bundle);

// The same JSON text written straight into a buffer (json_writer.h); this is
// the form every answer of the local API and the bound object is sent in.
void WriteJSON(JSONWriter& w, const StartupStatus& status);
void WriteJSON(JSONWriter& w, const QueueEntitySummary& entry);
void WriteJSON(JSONWriter& w, const QueueRecordSummary& record);
void WriteJSON(JSONWriter& w, const QueueHealthSummary& health);
void WriteJSON(JSONWriter& w, const QueueSummary& summary);
void WriteJSON(JSONWriter& w, const StatusPanel& panel);
void WriteJSON(JSONWriter& w, const AccountingDashboardSnapshot& dashboard);
void WriteJSON(JSONWriter& w, const RuntimePaths& paths);
void WriteJSON(JSONWriter& w, const SupportSnapshot& support);
void WriteJSON(JSONWriter& w, const RuntimeSnapshot& snapshot);
void WriteJSON(JSONWriter& w, const DiagnosticsBundle& bundle);

// The members of the dashboard before "local_data", without the braces:
// the answer writer puts the store's local data after them.
void WriteDashboardHead(JSONWriter& w, const AccountingDashboardSnapshot& dashboard);

}  // namespace qov::app
