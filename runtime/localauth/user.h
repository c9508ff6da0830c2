#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qov::localauth {

// Permission key -> granted. Keys are kept in ascending order, as mappings
// are written.
using PermissionMap = std::map<std::string, bool>;

// The twenty permission keys, in the order the interface lists them.
inline constexpr std::array<std::string_view, 20> kPermissionKeys = {
    "dashboard", "sales",    "pending",      "treasury", "pnl",      "approvals",     "ops_board",
    "quick_reports", "reports", "parties",  "products", "edit_delete", "warehouse", "cheques",
    "journal_entry", "settings", "cash_daily", "bank_balances", "tax", "others"};

inline constexpr std::string_view kDefaultAdminUsername = "admin";
inline constexpr std::string_view kDefaultAdminDisplayName = "مدیر آفلاین";

// One account as the users file stores it.
struct User {
  int64_t ID = 0;
  std::string Username;      // normalised (normalizeUsername)
  std::string DisplayName;
  std::string PasswordHash;  // bcrypt; empty in every record handed to callers
  bool IsAdmin = false;
  // nullopt when the file has no "permissions" key; an empty mapping is kept
  // apart from a missing one because permission completion treats them
  // differently (see normalizedPermissions).
  std::optional<PermissionMap> Permissions;
  std::string CreatedAt;     // RFC 3339, local offset
  std::string UpdatedAt;
};

// Keys "id", "username", "display_name", "password_hash" (left out when
// empty), "is_admin", "permissions" (left out when absent or empty),
// "created_at", "updated_at", in that order.
void to_json(nlohmann::ordered_json& j, const User& user);

// Reads the keys to_json writes; missing keys keep their zero value. Throws
// nlohmann::json::exception on a value of the wrong type.
void from_json(const nlohmann::json& j, User& user);

// A number of the users file: a whole number within the signed 64-bit range.
// Throws nlohmann::json::exception for anything else, fractions and numbers
// beyond the range included (converting those would be undefined).
int64_t wholeNumber(const nlohmann::json& value, std::string_view key);

// What Store::Save is asked to store. ID 0 (or a number no account has)
// creates an account; Permissions nullopt means "none given".
struct SaveUserInput {
  int64_t ID = 0;
  std::string Username;
  std::string DisplayName;
  std::string Password;
  bool IsAdmin = false;
  std::optional<PermissionMap> Permissions;
};

// All twenty keys, true.
PermissionMap allPermissionsTrue();

// All twenty keys and nothing else: every key true for an administrator;
// otherwise the value in requested when a requested mapping is given (even an
// empty one), else the value in fallback when one is given, a key missing from
// the chosen mapping being false; with neither, "dashboard" alone is true.
PermissionMap normalizedPermissions(const std::optional<PermissionMap>& requested, bool is_admin,
                                  const std::optional<PermissionMap>& fallback);

// The account as callers may see it: no password hash, permissions completed.
User sanitizeUser(User user);

// Administrators first; then by display name, then by user name, comparing
// UTF-8 bytes.
void sortUsers(std::vector<User>& users);

}  // namespace qov::localauth
