#include <nlohmann/json.hpp>

#include "runtime/desktop/window_host.h"

namespace qov::desktop {
namespace {

// The bound methods of the runtime object, in the order the page lists them,
// and last the window's own (answered by the host, see export_file.h).
constexpr const char* kBoundMethods[] = {
    "StatusPanel",    "RuntimeSnapshot", "AccountingDashboardSnapshot", "LocalAuthStatus",
    "LoginLocalUser", "SaveLocalUser",   "DeleteLocalUser",             "QueueLocalChange",
    "SaveOfflineRecord", "DeleteOfflineRecord", "SaveOfflineBatch", "RunSyncTick",
    "SaveExportFile",
    "ListBackups",    "CreateBackup",    "RestoreBackup",
};

std::string jsString(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isPageAddress(std::string_view uri) { return startsWith(uri, kPageURL); }

bool isWebAddress(std::string_view uri) { return startsWith(uri, "https://") || startsWith(uri, "http://"); }

}  // namespace

std::string BuildUserScript(const WindowSettings& settings, std::string_view bridge_nonce) {
  std::string script = "(function () {\n";
  if (!settings.local_api_base.empty()) {
    script += "  window.__QOV_LOCAL_API_BASE__ = " + jsString(settings.local_api_base) + ";\n";
  }
  if (!settings.local_api_token.empty()) {
    // Neither enumerable nor writable: it is read by name only.
    script += "  Object.defineProperty(window, '__QOV_LOCAL_API_TOKEN__', { value: " +
              jsString(settings.local_api_token) + " });\n";
  }
  if (!settings.online_site_url.empty()) {
    script += "  window.__QOV_ONLINE_SITE_URL__ = " + jsString(settings.online_site_url) + ";\n";
  }
  // Every call crosses as JSON text both ways, so key order survives. The
  // nonce stays inside this closure; frames of other origins cannot read it.
  script +=
      "  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qovBridge;\n"
      "  var nonce = " + jsString(bridge_nonce) + ";\n"
      "  function call(method, argText) {\n"
      "    if (!handler) return Promise.reject(new Error('desktop bridge is not available'));\n"
      "    var args = (typeof argText === 'string' && argText !== '') ? argText : '{}';\n"
      "    return handler.postMessage(JSON.stringify({ nonce: nonce, method: method, args: args }));\n"
      "  }\n"
      "  var app = {};\n";
  for (const char* method : kBoundMethods) {
    script += std::string("  app.") + method + " = function (argText) { return call('" + method + "', argText); };\n";
  }
  script +=
      "  var host = Object.freeze({ SetUnsavedForm: function (unsaved) {\n"
      "    return call('" + std::string(kUnsavedFormMethod) + "', JSON.stringify({ unsaved: !!unsaved }));\n"
      "  } });\n"
      "  window.qov = Object.freeze({ app: Object.freeze(app), window: host });\n";
  // The start-up figures: the page's marks go to the host's log. The login
  // form counts as usable once it is marked ready and has been painted (the
  // first contentful paint; where the engine does not report paints, the
  // frame after the mark).
  script +=
      "  var startup = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qovStartup;\n"
      "  if (startup && typeof PerformanceObserver === 'function') {\n"
      "    var reported = {};\n"
      "    var report = function (name, at) {\n"
      "      if (reported[name]) return;\n"
      "      reported[name] = true;\n"
      "      startup.postMessage(JSON.stringify({ mark: name, at: performance.timeOrigin + at }));\n"
      "    };\n"
      "    var loginAt = -1, paintAt = -1;\n"
      "    var paints = (PerformanceObserver.supportedEntryTypes || []).indexOf('paint') >= 0;\n"
      "    var reportLogin = function () {\n"
      "      if (loginAt >= 0 && paintAt >= 0) report('qov-login-ready', Math.max(loginAt, paintAt));\n"
      "    };\n"
      "    if (paints) new PerformanceObserver(function (list) {\n"
      "      list.getEntries().forEach(function (entry) {\n"
      "        if (entry.name === 'first-contentful-paint') { paintAt = entry.startTime; reportLogin(); }\n"
      "      });\n"
      "    }).observe({ type: 'paint', buffered: true });\n"
      "    new PerformanceObserver(function (list) {\n"
      "      list.getEntries().forEach(function (entry) {\n"
      "        if (entry.name === 'qov-script-start') report(entry.name, entry.startTime);\n"
      "        if (entry.name !== 'qov-login-ready') return;\n"
      "        loginAt = entry.startTime;\n"
      "        if (paints) return reportLogin();\n"
      "        requestAnimationFrame(function () { paintAt = performance.now(); reportLogin(); });\n"
      "      });\n"
      "    }).observe({ type: 'mark', buffered: true });\n"
      "  }\n"
      "})();\n";
  return script;
}

bool BridgeMessageAllowed(std::string_view view_uri, std::string_view message_nonce, std::string_view nonce) {
  if (nonce.empty() || message_nonce.size() != nonce.size()) return false;
  // Constant time: the nonce is a secret of the page.
  unsigned char diff = 0;
  for (size_t i = 0; i < nonce.size(); ++i) diff |= static_cast<unsigned char>(message_nonce[i] ^ nonce[i]);
  return diff == 0 && isPageAddress(view_uri);
}

Navigation MainFrameNavigation(std::string_view uri) {
  if (isPageAddress(uri)) return Navigation::Stay;
  if (isWebAddress(uri)) return Navigation::OpenInBrowser;
  return Navigation::Refuse;
}

bool SubframeNavigationAllowed(std::string_view uri) {
  return isPageAddress(uri) || isWebAddress(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace qov::desktop
