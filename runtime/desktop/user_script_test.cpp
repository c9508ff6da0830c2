#include <gtest/gtest.h>

#include "runtime/desktop/window_host.h"

namespace qov::desktop {
namespace {

TEST(BuildUserScript, InstallsEveryBoundMethodAndOnlyGivenGlobals) {
  WindowSettings settings;
  std::string plain = BuildUserScript(settings);
  for (const char* method : {"StatusPanel", "RuntimeSnapshot", "AccountingDashboardSnapshot", "LocalAuthStatus",
                             "LoginLocalUser", "SaveLocalUser", "DeleteLocalUser", "QueueLocalChange",
                             "SaveOfflineRecord", "DeleteOfflineRecord", "SaveOfflineBatch", "RunSyncTick"}) {
    EXPECT_NE(plain.find(std::string("app.") + method + " = "), std::string::npos) << method;
  }
  EXPECT_EQ(plain.find("__QOV_LOCAL_API_BASE__"), std::string::npos);
  EXPECT_EQ(plain.find("__QOV_ONLINE_SITE_URL__"), std::string::npos);

  settings.local_api_base = "http://127.0.0.1:9000";
  settings.online_site_url = "https://site.example/\"</script>";
  std::string with_globals = BuildUserScript(settings);
  EXPECT_NE(with_globals.find("window.__QOV_LOCAL_API_BASE__ = \"http://127.0.0.1:9000\";"), std::string::npos);
  // Values are written as JSON strings, so a quote cannot end the literal.
  EXPECT_NE(with_globals.find(R"(window.__QOV_ONLINE_SITE_URL__ = "https://site.example/\"</script>";)"),
            std::string::npos)
      << with_globals;
}

}  // namespace
}  // namespace qov::desktop
