/*
 * Checks the pure helpers behind the desktop window without opening one: the text of the injected
 * page script, the nonce-and-address check on bridge messages, and where the main frame and
 * subframes may navigate. Each test either searches the generated script for exact fragments or
 * walks a table of inputs with expected results, so no display or web engine is needed.
 */
#include <gtest/gtest.h>

#include "runtime/desktop/window_host.h"

namespace qov::desktop {
namespace {

TEST(BuildUserScript, InstallsEveryBoundMethodAndOnlyGivenGlobals) {
  WindowSettings settings;
  std::string plain = BuildUserScript(settings, "n0nce");
  // This list repeats kBoundMethods by hand, so a method added there but not here is not checked.
  for (const char* method : {"StatusPanel", "RuntimeSnapshot", "AccountingDashboardSnapshot", "LocalAuthStatus",
                             "LoginLocalUser", "SaveLocalUser", "DeleteLocalUser", "QueueLocalChange",
                             "SaveOfflineRecord", "DeleteOfflineRecord", "SaveOfflineBatch", "RunSyncTick",
                             "SaveExportFile", "ListBackups", "CreateBackup", "RestoreBackup"}) {
    EXPECT_NE(plain.find(std::string("app.") + method + " = "), std::string::npos) << method;
  }
  // With default settings all three page globals are empty, so the script must not mention any of
  // them.
  EXPECT_EQ(plain.find("__QOV_LOCAL_API_BASE__"), std::string::npos);
  EXPECT_EQ(plain.find("__QOV_LOCAL_API_TOKEN__"), std::string::npos);
  EXPECT_EQ(plain.find("__QOV_ONLINE_SITE_URL__"), std::string::npos);
  // Every message carries the nonce.
  EXPECT_NE(plain.find("var nonce = \"n0nce\";"), std::string::npos);
  EXPECT_NE(plain.find("JSON.stringify({ nonce: nonce, method: method, args: args })"), std::string::npos);

  // The quotes in these values test the JSON escaping: a raw quote would end the script's string
  // literal early.
  settings.local_api_base = "http://127.0.0.1:9000";
  settings.local_api_token = "tok\"en";
  settings.online_site_url = "https://site.example/\"</script>";
  std::string with_globals = BuildUserScript(settings, "n0nce");
  EXPECT_NE(with_globals.find("window.__QOV_LOCAL_API_BASE__ = \"http://127.0.0.1:9000\";"), std::string::npos);
  EXPECT_NE(with_globals.find(R"(Object.defineProperty(window, '__QOV_LOCAL_API_TOKEN__', { value: "tok\"en" });)"),
            std::string::npos)
      << with_globals;
  // Values are written as JSON strings, so a quote cannot end the literal.
  EXPECT_NE(with_globals.find(R"(window.__QOV_ONLINE_SITE_URL__ = "https://site.example/\"</script>";)"),
            std::string::npos)
      << with_globals;
}

TEST(BridgeMessageAllowed, OnlyThePageWithTheNonce) {
  struct Case {
    const char* uri;
    const char* nonce;
    bool want;
  };
  const Case cases[] = {
      {"qov://app/", "abc123", true},
      {"qov://app/index.html", "abc123", true},
      {"qov://app/", "abc124", false},
      {"qov://app/", "", false},
      {"qov://app/", "abc1234", false},
      {"https://evil.example/", "abc123", false},
      {"qov://app.evil/", "abc123", false},
      {"qov://ap", "abc123", false},
      {"", "abc123", false},
  };
  for (const Case& c : cases) EXPECT_EQ(BridgeMessageAllowed(c.uri, c.nonce, "abc123"), c.want) << c.uri << " " << c.nonce;
  // An empty window nonce refuses everything, even an empty message nonce that would otherwise
  // match byte for byte.
  EXPECT_FALSE(BridgeMessageAllowed("qov://app/", "", "")) << "a window without a nonce accepts nothing";
}

TEST(Navigation, TheMainFrameStaysOnThePage) {
  struct Case {
    const char* uri;
    Navigation main;
    bool subframe;
  };
  // "about:blank" is refused for the main frame but allowed in a subframe, because
  // SubframeNavigationAllowed lists it by name.
  const Case cases[] = {
      {"qov://app/", Navigation::Stay, true},
      {"qov://app/assets/x.js", Navigation::Stay, true},
      {"https://site.example/admin?x=1", Navigation::OpenInBrowser, true},
      {"http://127.0.0.1:8080/", Navigation::OpenInBrowser, true},
      {"qov://other/", Navigation::Refuse, false},
      {"file:///etc/passwd", Navigation::Refuse, false},
      {"javascript:alert(1)", Navigation::Refuse, false},
      {"about:blank", Navigation::Refuse, true},
      {"data:text/html,hi", Navigation::Refuse, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MainFrameNavigation(c.uri), c.main) << c.uri;
    EXPECT_EQ(SubframeNavigationAllowed(c.uri), c.subframe) << c.uri;
  }
}

}  // namespace
}  // namespace qov::desktop
