/*
 * Builds the run's Config from QOV_* environment variables, filling any unset or empty one with a
 * built-in default. Load resolves the data directory first, because the database and log defaults
 * are joined under it. The three secrets are read through takeSecret, which unsets them. envInt
 * accepts only an optional sign followed by decimal digits. Nothing is created on disk.
 */
#include "runtime/config/config.h"

#include <charconv>
#include <cstdlib>

#include "runtime/common/paths.h"

namespace qov::config {
namespace {

// Reads a secret and removes it from the environment, so that no process
// started later (the web view's helper processes among them) inherits it.
std::string takeSecret(std::string_view name) {
  // The value is copied into a std::string by envText before unsetenv runs, so it outlives the
  // variable.
  std::string value = envText(name);
  ::unsetenv(std::string(name).c_str());
  return value;
}

// An empty variable counts as unset, e.g. QOV_LOG_LEVEL="" yields "info".
std::string envOr(std::string_view name, std::string_view fallback) {
  std::string value = envText(name);
  return value.empty() ? std::string(fallback) : value;
}

// Returns APPDATA on Windows. Elsewhere it tries XDG_CONFIG_HOME, then HOME joined with ".config".
// It returns "" when none is set, e.g. HOME=/home/u gives "/home/u/.config".
std::string userConfigDir() {
#ifdef _WIN32
  return envText("APPDATA");
#else
  std::string xdg = envText("XDG_CONFIG_HOME");
  if (!xdg.empty()) return xdg;
  std::string home = envText("HOME");
  if (home.empty()) return "";
  return JoinPath(home, ".config");
#endif
}

std::string homeDir() {
#ifdef _WIN32
  return envText("USERPROFILE");
#else
  return envText("HOME");
#endif
}

}  // namespace

std::string envText(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::string(value) : std::string();
}

// Examples: "+45" gives 45, " 60" and "60 " fail the digit loop, "+" leaves no digits, and
// "9223372036854775808" is out of range. Each failure returns fallback.
int64_t envInt(std::string_view name, int64_t fallback) {
  std::string text = envText(name);
  if (text.empty()) return fallback;
  std::string_view digits = text;
  bool negative = false;
  // std::from_chars takes no leading '+', so the sign is stripped here and only a '-' is put back
  // before parsing.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fallback;
  for (char c : digits) {
    if (c < '0' || c > '9') return fallback;
  }
  // Parse with the sign attached so that the most negative value fits.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // Out-of-range input sets ec, and trailing bytes leave end short; either way the fallback is
  // used.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return fallback;
  return value;
}

std::string defaultAppDataDir() {
  if (std::string dir = userConfigDir(); !dir.empty()) return JoinPath(dir, "qov-desktop");
  if (std::string home = homeDir(); !home.empty()) return JoinPath(home, ".qov-desktop");
  return ".qov-desktop";
}

Config Load() {
  Config cfg;
  std::string default_dir = defaultAppDataDir();
  // The directory is settled before the paths that default to sitting under it. A given
  // QOV_APP_DATA_DIR moves the database and log defaults along with it.
  cfg.AppDataDir = envOr("QOV_APP_DATA_DIR", default_dir);
  cfg.SQLiteDatabase = envOr("QOV_SQLITE_DATABASE", JoinPath(cfg.AppDataDir, "desktop.sqlite"));
  cfg.APIBaseURL = envOr("QOV_API_BASE_URL", "http://localhost/qov/api/v1");
  cfg.TenantCode = envText("QOV_TENANT_CODE");
  cfg.DeviceID = envText("QOV_DEVICE_ID");
  cfg.SyncIntervalSec = envInt("QOV_SYNC_INTERVAL_SEC", 300);
  cfg.LogLevel = envOr("QOV_LOG_LEVEL", "info");
  cfg.SQLiteDriver = envOr("QOV_SQLITE_DRIVER", "sqlite");
  cfg.RepositoryMode = envOr("QOV_REPOSITORY_MODE", "sqlite-skeleton");
  cfg.LogFile = envOr("QOV_LOG_FILE", JoinPath(cfg.AppDataDir, "logs", "qov-desktop.log"));

  cfg.AdminPassword = takeSecret("QOV_ADMIN_PASSWORD");
  cfg.ShopBaseURL = envText("QOV_SHOP_BASE_URL");
  cfg.ShopAccessKey = takeSecret("QOV_SHOP_ACCESS_KEY");
  cfg.OnlineSiteURL = envText("QOV_ONLINE_SITE_URL");
  cfg.DeviceToken = takeSecret("QOV_DEVICE_TOKEN");
  return cfg;
}

}  // namespace qov::config
