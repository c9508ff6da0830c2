/*
 * Tests for Load, defaultAppDataDir and envInt. Each test first clears every QOV_* variable that
 * Load reads, then sets only the ones it examines. The tests cover the defaults, the directory
 * fallbacks, given paths, empty and verbatim values, the removal of secrets, and the strict
 * integer parse.
 */
#include "runtime/config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace qov::config {
namespace {

using qov::testing::ScopedEnv;

// Clears every variable Load reads so that each test starts from nothing.
struct CleanEnv {
  std::vector<std::unique_ptr<ScopedEnv>> guards;
  CleanEnv() {
    for (const char* name :
         {"QOV_APP_DATA_DIR", "QOV_SQLITE_DATABASE", "QOV_API_BASE_URL", "QOV_TENANT_CODE", "QOV_DEVICE_ID",
          "QOV_SYNC_INTERVAL_SEC", "QOV_LOG_LEVEL", "QOV_SQLITE_DRIVER", "QOV_REPOSITORY_MODE", "QOV_LOG_FILE",
          "QOV_ADMIN_PASSWORD", "QOV_SHOP_BASE_URL", "QOV_SHOP_ACCESS_KEY", "QOV_ONLINE_SITE_URL",
          "QOV_DEVICE_TOKEN"}) {
      // std::nullopt is the form these tests use for an unset variable, as the EnvInt table's
      // "<unset>" row shows.
      guards.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }
};

TEST(Load, DefaultsLiveUnderTheUserConfigDirectory) {
  CleanEnv clean;
  // XDG_CONFIG_HOME is fixed so the expected paths do not depend on the account running the test.
  ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
  Config cfg = Load();
  EXPECT_EQ(cfg.AppDataDir, "/cfg/qov-desktop");
  EXPECT_EQ(cfg.SQLiteDatabase, "/cfg/qov-desktop/desktop.sqlite");
  EXPECT_EQ(cfg.LogFile, "/cfg/qov-desktop/logs/qov-desktop.log");
  EXPECT_EQ(cfg.APIBaseURL, "http://localhost/qov/api/v1");
  // 300 is envInt's fallback for the cleared QOV_SYNC_INTERVAL_SEC.
  EXPECT_EQ(cfg.SyncIntervalSec, 300);
  EXPECT_EQ(cfg.LogLevel, "info");
  EXPECT_EQ(cfg.SQLiteDriver, "sqlite");
  EXPECT_EQ(cfg.RepositoryMode, "sqlite-skeleton");
  EXPECT_EQ(cfg.TenantCode, "");
  EXPECT_EQ(cfg.DeviceID, "");
  // Settings without a built-in value stay empty.
  EXPECT_EQ(cfg.AdminPassword, "");
  EXPECT_EQ(cfg.ShopBaseURL, "");
  EXPECT_EQ(cfg.ShopAccessKey, "");
  EXPECT_EQ(cfg.OnlineSiteURL, "");
  EXPECT_EQ(cfg.DeviceToken, "");
}

TEST(Load, FallsBackToHomeThenToARelativeDirectory) {
  CleanEnv clean;
  {
    // The inner block checks the HOME/.config step through defaultAppDataDir. The outer part
    // clears HOME as well, leaving only the relative ".qov-desktop".
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(defaultAppDataDir(), "/home/u/.config/qov-desktop");
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  Config cfg = Load();
  EXPECT_EQ(cfg.AppDataDir, ".qov-desktop");
  EXPECT_EQ(cfg.SQLiteDatabase, ".qov-desktop/desktop.sqlite");
}

TEST(Load, GivenDirectoryAndDatabase) {
  CleanEnv clean;
  ScopedEnv dir("QOV_APP_DATA_DIR", "/data/app");
  // A given database path is taken as it is, while the log file still follows QOV_APP_DATA_DIR.
  ScopedEnv db("QOV_SQLITE_DATABASE", "/elsewhere/my.sqlite");
  Config cfg = Load();
  EXPECT_EQ(cfg.SQLiteDatabase, "/elsewhere/my.sqlite");
  EXPECT_EQ(cfg.LogFile, "/data/app/logs/qov-desktop.log");
}

TEST(Load, EmptyVariableCountsAsUnsetAndValuesAreVerbatim) {
  CleanEnv clean;
  // The empty mode falls back to its default. The leading space in the driver and the spaces in
  // the key are kept untrimmed.
  ScopedEnv mode("QOV_REPOSITORY_MODE", "");
  ScopedEnv driver("QOV_SQLITE_DRIVER", " sqlite");
  ScopedEnv secret("QOV_SHOP_ACCESS_KEY", "k e y");
  Config cfg = Load();
  EXPECT_EQ(cfg.RepositoryMode, "sqlite-skeleton");
  EXPECT_EQ(cfg.SQLiteDriver, " sqlite");
  EXPECT_EQ(cfg.ShopAccessKey, "k e y");
}

TEST(Load, TakesTheSecretsOutOfTheEnvironment) {
  CleanEnv clean;
  ScopedEnv password("QOV_ADMIN_PASSWORD", "pw");
  ScopedEnv key("QOV_SHOP_ACCESS_KEY", "key");
  ScopedEnv token("QOV_DEVICE_TOKEN", "tok");
  // A non-secret variable is set beside the secrets to show that only the secrets are unset.
  ScopedEnv site("QOV_ONLINE_SITE_URL", "https://site.example");
  Config cfg = Load();
  EXPECT_EQ(cfg.AdminPassword, "pw");
  EXPECT_EQ(cfg.ShopAccessKey, "key");
  EXPECT_EQ(cfg.DeviceToken, "tok");
  // After Load, getenv finds none of the three secrets.
  for (const char* name : {"QOV_ADMIN_PASSWORD", "QOV_SHOP_ACCESS_KEY", "QOV_DEVICE_TOKEN"}) {
    EXPECT_EQ(std::getenv(name), nullptr) << name << " is still in the environment";
  }
  // Settings that are not secret stay.
  EXPECT_EQ(envText("QOV_ONLINE_SITE_URL"), "https://site.example");
}

TEST(EnvInt, ParsesSignedDecimalsOnly) {
  struct Case {
    std::optional<std::string> value;
    int64_t want;
  };
  // The rows cover an unset or empty value, stray characters or spaces, a lone sign, both int64
  // limits, and one past the maximum.
  const Case cases[] = {
      {std::nullopt, 300}, {"", 300},     {"abc", 300}, {" 60", 300},
      {"1.5", 300},        {"60 ", 300},  {"+", 300},   {"0", 0},
      {"-5", -5},          {"+45", 45},   {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", 300},
  };
  for (const auto& c : cases) {
    // Every row reuses one variable name.
    ScopedEnv env("QOV_TEST_INT", c.value);
    EXPECT_EQ(envInt("QOV_TEST_INT", 300), c.want) << (c.value ? *c.value : "<unset>");
  }
}

}  // namespace
}  // namespace qov::config
