#pragma once

// The records of the local user commands as they cross to the interface.
// None of them carries a password or a password hash.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qov::app {

struct LocalUserSummary {
  int64_t ID = 0;                           // "id"
  std::string Username;                     // "username"
  std::string DisplayName;                  // "display_name"
  bool IsAdmin = false;                     // "is_admin"
  std::map<std::string, bool> Permissions;  // "permissions", all twenty keys
  std::string CreatedAt;                    // "created_at"
  std::string UpdatedAt;                    // "updated_at"

  bool operator==(const LocalUserSummary&) const = default;
};

struct LocalAuthStatus {
  std::string DefaultAdminUsername;         // "default_admin_username"
  std::string StoragePath;                  // "storage_path"
  std::vector<std::string> PermissionKeys;  // "permission_keys"
  std::vector<LocalUserSummary> Users;      // "users"

  bool operator==(const LocalAuthStatus&) const = default;
};

// Keys in field order; "permissions" in ascending key order; lists [] when empty.
void to_json(nlohmann::ordered_json& out, const LocalUserSummary& user);
void to_json(nlohmann::ordered_json& out, const LocalAuthStatus& status);

}  // namespace qov::app
