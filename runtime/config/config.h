#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qov::config {

// The settings of one run, read once at start by Load and then owned by App.
struct Config {
  std::string APIBaseURL;       // sync server base address; request paths are appended
  std::string TenantCode;       // may be empty
  std::string DeviceID;         // configured identifier; App fills in the fingerprint when empty
  int64_t SyncIntervalSec = 0;  // App turns 0 or less into 300 s
  std::string LogLevel;         // kept, not consulted
  std::string SQLiteDatabase;   // local database path; stores and the users file sit beside it
  std::string SQLiteDriver;     // driver name for the "sql" store mode
  std::string RepositoryMode;   // "sqlite-skeleton", "memory" or "sql"
  std::string AppDataDir;
  std::string LogFile;

  // Installation settings without a built-in value. They are secrets or
  // site-specific, so they are never logged and never given a default.
  std::string AdminPassword;   // QOV_ADMIN_PASSWORD: initial administrator password
  std::string ShopBaseURL;     // QOV_SHOP_BASE_URL
  std::string ShopAccessKey;   // QOV_SHOP_ACCESS_KEY
  std::string OnlineSiteURL;   // QOV_ONLINE_SITE_URL
  std::string DeviceToken;     // QOV_DEVICE_TOKEN: a device token to store at start
};

// Reads the QOV_* environment variables; never fails and creates nothing.
// The secrets (QOV_ADMIN_PASSWORD, QOV_SHOP_ACCESS_KEY, QOV_DEVICE_TOKEN) are
// removed from the environment once read: a second Load sees them absent.
Config Load();

// The variable parsed as a signed decimal integer (optional sign, digits,
// nothing else), or fallback when absent, empty or unparsable.
int64_t envInt(std::string_view name, int64_t fallback);

// The per-user configuration directory joined with "qov-desktop", else the
// home directory joined with ".qov-desktop", else ".qov-desktop".
std::string defaultAppDataDir();

// The variable's value, or "" when unset. An empty value counts as absent.
std::string envText(std::string_view name);

}  // namespace qov::config
