#pragma once

// The records of the backup commands as they cross to the interface.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qov::app {

struct BackupSummary {
  std::string Name;       // "name", a plain file name in the backups folder
  std::string CreatedAt;  // "created_at", RFC 3339 UTC
  int64_t SizeBytes = 0;  // "size_bytes"

  bool operator==(const BackupSummary&) const = default;
};

struct BackupList {
  std::vector<BackupSummary> Backups;  // "backups", newest first

  bool operator==(const BackupList&) const = default;
};

struct BackupCreated {
  BackupSummary Backup;  // "backup"

  bool operator==(const BackupCreated&) const = default;
};

struct BackupRestored {
  BackupSummary Restored;         // "restored"
  BackupSummary SafetyBackup;     // "safety_backup": the data as it was before
  int64_t PendingQueueCount = 0;  // "pending_queue_count", after the restore

  bool operator==(const BackupRestored&) const = default;
};

void to_json(nlohmann::ordered_json& out, const BackupSummary& backup);
void to_json(nlohmann::ordered_json& out, const BackupList& list);
void to_json(nlohmann::ordered_json& out, const BackupCreated& created);
void to_json(nlohmann::ordered_json& out, const BackupRestored& restored);

}  // namespace qov::app
