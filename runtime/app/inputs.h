#pragma once

// The input records of the runtime commands, as the interface sends them.
// Decoding (record_json.h) is tolerant of unknown and missing keys and strict
// about value types.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qov::app {

// One offline save or delete. Payload holds the bytes of the "payload" value
// exactly as received ("null" for a JSON null, empty when the key is absent).
struct OfflineRecordInput {
  std::string EntityType;  // "entity_type"
  std::string EntityUUID;  // "entity_uuid"
  std::string Payload;     // "payload"
  int64_t Version = 0;     // "version"; 0 or less means 1

  bool operator==(const OfflineRecordInput&) const = default;
};

struct QueueLocalChangeRequest {
  std::string EntityType;  // "entity_type"
  std::string EntityUUID;  // "entity_uuid"
  std::string Operation;   // "operation"
  std::string Payload;     // "payload", raw bytes as for OfflineRecordInput
  int64_t Version = 0;     // "version"

  bool operator==(const QueueLocalChangeRequest&) const = default;
};

// One record of a batch save: an upsert (the default when "operation" is
// absent or empty) or a delete, with the keys of OfflineRecordInput.
struct OfflineBatchRecord {
  std::string EntityType;  // "entity_type"
  std::string EntityUUID;  // "entity_uuid"
  std::string Operation;   // "operation": "upsert" (default) or "delete"
  std::string Payload;     // "payload", raw bytes as for OfflineRecordInput
  int64_t Version = 0;     // "version"; 0 or less means 1

  bool operator==(const OfflineBatchRecord&) const = default;
};

// A batch save: the records land together or not at all.
struct OfflineBatchInput {
  std::vector<OfflineBatchRecord> Records;  // "records"

  bool operator==(const OfflineBatchInput&) const = default;
};

// The most records one batch save takes.
inline constexpr size_t kMaxBatchRecords = 1000;

struct QueueRecordActionInput {
  std::vector<int64_t> IDs;  // "ids"

  bool operator==(const QueueRecordActionInput&) const = default;
};

struct LocalAuthLoginInput {
  std::string Username;  // "username"
  std::string Password;  // "password"

  bool operator==(const LocalAuthLoginInput&) const = default;
};

struct LocalAuthUserSaveInput {
  int64_t ID = 0;            // "id"; 0 for a new account
  std::string Username;      // "username"
  std::string DisplayName;   // "display_name"
  std::string Password;      // "password"
  bool IsAdmin = false;      // "is_admin"
  // "permissions"; nullopt when absent or null, which differs from {}: a new
  // account without a mapping gets the default permission, with {} none.
  std::optional<std::map<std::string, bool>> Permissions;

  bool operator==(const LocalAuthUserSaveInput&) const = default;
};

struct LocalAuthUserDeleteInput {
  int64_t ID = 0;  // "id"

  bool operator==(const LocalAuthUserDeleteInput&) const = default;
};

struct BackupRestoreInput {
  std::string Name;  // "name"

  bool operator==(const BackupRestoreInput&) const = default;
};

// JSON forms with the declared keys. A raw payload is written as the JSON it
// holds (null when empty).
void to_json(nlohmann::ordered_json& out, const OfflineRecordInput& input);
void to_json(nlohmann::ordered_json& out, const QueueLocalChangeRequest& input);
void to_json(nlohmann::ordered_json& out, const QueueRecordActionInput& input);

}  // namespace qov::app
