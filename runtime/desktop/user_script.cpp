#include <nlohmann/json.hpp>

#include "runtime/desktop/window_host.h"

namespace qov::desktop {
namespace {

// The bound methods of the runtime object, in the order the page lists them.
constexpr const char* kBoundMethods[] = {
    "StatusPanel",    "RuntimeSnapshot", "AccountingDashboardSnapshot", "LocalAuthStatus",
    "LoginLocalUser", "SaveLocalUser",   "DeleteLocalUser",             "QueueLocalChange",
    "SaveOfflineRecord", "DeleteOfflineRecord", "SaveOfflineBatch", "RunSyncTick",
};

}  // namespace

std::string BuildUserScript(const WindowSettings& settings) {
  std::string script = "(function () {\n";
  if (!settings.local_api_base.empty()) {
    script += "  window.__QOV_LOCAL_API_BASE__ = " + nlohmann::json(settings.local_api_base).dump() + ";\n";
  }
  if (!settings.online_site_url.empty()) {
    script += "  window.__QOV_ONLINE_SITE_URL__ = " + nlohmann::json(settings.online_site_url).dump() + ";\n";
  }
  // Every call crosses as JSON text both ways, so key order survives.
  script +=
      "  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qovBridge;\n"
      "  function call(method, argText) {\n"
      "    if (!handler) return Promise.reject(new Error('desktop bridge is not available'));\n"
      "    var args = (typeof argText === 'string' && argText !== '') ? argText : '{}';\n"
      "    return handler.postMessage(JSON.stringify({ method: method, args: args }));\n"
      "  }\n"
      "  var app = {};\n";
  for (const char* method : kBoundMethods) {
    script += std::string("  app.") + method + " = function (argText) { return call('" + method + "', argText); };\n";
  }
  script +=
      "  window.qov = Object.freeze({ app: Object.freeze(app) });\n"
      "})();\n";
  return script;
}

}  // namespace qov::desktop
