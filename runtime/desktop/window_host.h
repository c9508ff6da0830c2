#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/common/error.h"

namespace qov::desktop {

inline constexpr std::string_view kWindowTitle = "حسابداری نیلوا";

struct WindowSettings {
  std::string title{kWindowTitle};
  int width = 1360;  // size to restore to
  int height = 860;
  int min_width = 960;
  int min_height = 640;
  bool maximized = true;
  bool resizable = true;
  // Page globals installed before the page's own script runs; empty values
  // are left out.
  std::string local_api_base;   // __QOV_LOCAL_API_BASE__ ("http://host:port/api")
  std::string local_api_token;  // __QOV_LOCAL_API_TOKEN__, sent as X-Qov-Token
  std::string online_site_url;  // __QOV_ONLINE_SITE_URL__
  bool disable_gpu = false;     // software rendering (tests, virtual displays)
  // Asked when the user closes the window: how many queued changes the sync
  // server has not accepted yet. Unset means none.
  std::function<int64_t()> unsynced_changes;
};

// A bound call from the page: method name and its argument as JSON text;
// answers JSON text or an error whose message the page sees. Runs on a
// worker thread, never on the UI thread.
using BoundCall = std::function<Result<std::string>(std::string_view method, std::string_view args_json)>;

// The desktop window with its web view. Platform hosts (WebKitGTK here; a
// WebView2 host on Windows) implement it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Opens the window, serves the embedded interface at its page root, and
  // returns when the user closes the window.
  [[nodiscard]] virtual Result<void> Run(const WindowSettings& settings, BoundCall call) = 0;
};

// The host of this platform, or an error when no desktop window is available
// (for example no display). It starts the toolkit and the web engine, which
// takes a while; nothing of the runtime is needed for it, so the program does
// it while the runtime starts on another thread. Call from the thread that
// will call Run.
[[nodiscard]] Result<std::unique_ptr<WindowHost>> NewWindowHost();

// The page's address. Only its main frame, at this origin, may call bound
// methods, and the main frame never leaves it.
inline constexpr std::string_view kPageOrigin = "qov://app";
inline constexpr std::string_view kPageURL = "qov://app/";

// The bridge method the page calls to say whether a form holds unsaved
// edits ({"unsaved": true|false}); the window host answers it itself.
inline constexpr std::string_view kUnsavedFormMethod = "SetUnsavedForm";

// The script installed at document start of the page's main frame: the page
// globals, the binding namespace window.qov.app with one async function
// per bound method, and window.qov.window.SetUnsavedForm(flag). Every message carries bridge_nonce, which only this
// script knows, so that a message posted from any other frame is refused.
std::string BuildUserScript(const WindowSettings& settings, std::string_view bridge_nonce);

// What a bound-call message from the page must satisfy: the web view shows
// the page (main frame at kPageOrigin) and the message carries the nonce of
// this window's script.
bool BridgeMessageAllowed(std::string_view view_uri, std::string_view message_nonce, std::string_view nonce);

// Where the main frame may go: addresses of the page stay in the window;
// web addresses open in the system browser; anything else is refused.
enum class Navigation { Stay, OpenInBrowser, Refuse };
Navigation MainFrameNavigation(std::string_view uri);

// Frames inside the page may show web pages (the online sections) and the
// page itself, but no local files or other schemes.
bool SubframeNavigationAllowed(std::string_view uri);

}  // namespace qov::desktop
