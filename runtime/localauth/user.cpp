/*
 * Converts accounts between User and the users file's JSON, and shapes them for callers. from_json
 * reads back what to_json writes, and sends "id" through wholeNumber. sanitizeUser clears the hash
 * and completes permissions through normalizedPermissions, which uses allPermissionsTrue for
 * administrators. sortUsers orders a finished list.
 */
#include "runtime/localauth/user.h"

#include <algorithm>
#include <tuple>

namespace qov::localauth {

void to_json(nlohmann::ordered_json& j, const User& user) {
  j = nlohmann::ordered_json::object();
  j["id"] = user.ID;
  j["username"] = user.Username;
  j["display_name"] = user.DisplayName;
  if (!user.PasswordHash.empty()) j["password_hash"] = user.PasswordHash;
  j["is_admin"] = user.IsAdmin;
  // An empty mapping is left out just like a missing one, so it reads back as nullopt.
  if (user.Permissions && !user.Permissions->empty()) j["permissions"] = *user.Permissions;
  j["created_at"] = user.CreatedAt;
  j["updated_at"] = user.UpdatedAt;
}

void from_json(const nlohmann::json& j, User& user) {
  // Starting from a fresh User means each key that is absent or null keeps its default rather than
  // a value from before.
  user = User{};
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "user record must be a JSON object", &j);
  auto read = [&](const char* key, auto& field) {
    auto it = j.find(key);
    if (it != j.end() && !it->is_null()) it->get_to(field);
  };
  if (auto it = j.find("id"); it != j.end() && !it->is_null()) user.ID = wholeNumber(*it, "id");
  read("username", user.Username);
  read("display_name", user.DisplayName);
  read("password_hash", user.PasswordHash);
  read("is_admin", user.IsAdmin);
  if (auto it = j.find("permissions"); it != j.end() && !it->is_null()) user.Permissions = it->get<PermissionMap>();
  read("created_at", user.CreatedAt);
  read("updated_at", user.UpdatedAt);
}

int64_t wholeNumber(const nlohmann::json& value, std::string_view key) {
  // Large positive values are held as unsigned, so 9223372036854775808 passes is_number_integer
  // and is refused only by the INT64_MAX check.
  if (value.is_number_integer() &&
      (!value.is_number_unsigned() || value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))) {
    return value.get<int64_t>();
  }
  std::string got = value.is_number() ? "number " + value.dump() : value.type_name();
  throw nlohmann::json::type_error::create(
      302, "\"" + std::string(key) + "\" must be a whole number within 64 bits, not " + got, &value);
}

PermissionMap allPermissionsTrue() {
  PermissionMap out;
  for (std::string_view key : kPermissionKeys) out.emplace(key, true);
  return out;
}

PermissionMap normalizedPermissions(const std::optional<PermissionMap>& requested, bool is_admin,
                                  const std::optional<PermissionMap>& fallback) {
  if (is_admin) return allPermissionsTrue();
  const std::optional<PermissionMap>& source = requested ? requested : fallback;
  PermissionMap out;
  // Looping over kPermissionKeys rather than over source drops unknown keys such as "bogus" and
  // fills missing ones with false.
  for (std::string_view key : kPermissionKeys) {
    bool granted = false;
    if (source) {
      auto it = source->find(std::string(key));
      granted = it != source->end() && it->second;
    } else {
      granted = key == "dashboard";
    }
    out.emplace(key, granted);
  }
  return out;
}

User sanitizeUser(User user) {
  user.PasswordHash.clear();
  // Because the same mapping is passed as requested and as fallback, a nullopt mapping falls
  // through to the dashboard-only default.
  user.Permissions = normalizedPermissions(user.Permissions, user.IsAdmin, user.Permissions);
  return user;
}

void sortUsers(std::vector<User>& users) {
  // std::string compares as unsigned char, which is UTF-8 byte order.
  auto key = [](const User& u) {
    // !IsAdmin sorts administrators (false) first, and stable_sort keeps the input order of users
    // whose three keys are equal.
    return std::tuple<bool, const std::string&, const std::string&>(!u.IsAdmin, u.DisplayName, u.Username);
  };
  std::stable_sort(users.begin(), users.end(), [&](const User& a, const User& b) { return key(a) < key(b); });
}

}  // namespace qov::localauth
