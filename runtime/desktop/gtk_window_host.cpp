// WebKitGTK window host. All GTK and WebKit calls happen on the thread that
// runs Run (the GTK main loop); bound calls run on worker threads and hand
// their answers back with g_main_context_invoke.
#include <gtk/gtk.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "runtime/common/launch_clock.h"
#include "runtime/common/log.h"
#include "runtime/desktop/export_file.h"
#include "runtime/desktop/close_guard.h"
#include "runtime/desktop/window_host.h"
#include "runtime/webassets/web_assets.h"
#include "runtime/common/json_parse.h"

namespace qov::desktop {
namespace {

constexpr const char* kScheme = "qov";
constexpr const char* kBridgeName = "qovBridge";
// After the window closes, bound calls still running get this long to end
// (a save finishing its write); answers that come later are dropped.
constexpr auto kInFlightLimit = std::chrono::seconds(5);

// Shared by the window and every bound call in flight, so a call that
// outlives Run still finds its callee and never touches a closed window.
struct HostState : std::enable_shared_from_this<HostState> {
  BoundCall call;
  std::string nonce;
  WebKitWebView* view = nullptr;      // main-loop thread only; null once closed
  std::atomic<uint64_t> page_load{0};  // answers for an older page are dropped
  // Start-up steps already logged (main-loop thread only).
  bool shown_logged = false, committed_logged = false, loaded_logged = false, script_logged = false,
       login_logged = false;
  std::function<int64_t()> unsynced_changes;  // may be empty
  std::atomic<bool> unsaved_form{false};      // as the page last reported it
  bool asking_to_close = false;               // main-loop thread only

  std::mutex mu;  // guards in_flight and closed
  std::condition_variable idle;
  int in_flight = 0;
  bool closed = false;
};

// One bound call in flight: owns a reference on the reply until answered.
struct PendingCall {
  std::shared_ptr<HostState> host;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  uint64_t page_load = 0;
  std::string method;
  std::string args;
  // Work of the host's own, run instead of the bound call when set.
  std::function<Result<std::string>()> work;
  Result<std::string> answer = std::string();
};

std::string randomNonce() {
  unsigned char raw[16];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n <= 0) return "";  // an empty nonce makes every message refused
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Main loop: sends the answer, unless the page that asked is gone.
gboolean deliverAnswer(gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  if (pending->host->view && pending->page_load == pending->host->page_load.load()) {
    if (pending->answer) {
      JSCValue* value = jsc_value_new_string(pending->context, pending->answer->c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(pending->reply, pending->answer.error().message.c_str());
    }
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
  return G_SOURCE_REMOVE;
}

// Worker thread: runs the call, then queues the answer on the main loop while
// the window is open (g_idle_add never runs it on this thread). After the
// window closed the main loop no longer runs, and the answer is dropped
// here; its WebKit references are left to the process's end.
void runCall(PendingCall* pending) {
  std::shared_ptr<HostState> host = pending->host;
  pending->answer = pending->work ? pending->work() : host->call(pending->method, pending->args);
  std::lock_guard lock(host->mu);
  if (!host->closed) g_idle_add(deliverAnswer, pending);
  if (--host->in_flight == 0) host->idle.notify_all();
}

void refuse(PendingCall* pending, std::string_view message) {
  pending->answer = Fail(std::string(message));
  g_main_context_invoke(nullptr, deliverAnswer, pending);
}

void startWorker(PendingCall* pending) {
  {
    std::lock_guard lock(pending->host->mu);
    ++pending->host->in_flight;
  }
  std::thread(runCall, pending).detach();
}

// Main loop: the save dialog has answered. The file is written on a worker
// thread, so a large list on a slow disk never stalls the window.
void onExportDialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  gchar* chosen = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  g_object_unref(dialog);
  if (!chosen) {
    pending->answer = ExportFileAnswer(false, "");
    deliverAnswer(pending);
    return;
  }
  std::string path = chosen;
  g_free(chosen);
  auto request = std::make_shared<ExportFileRequest>();
  request->text = std::move(pending->args);
  pending->work = [path, request]() -> Result<std::string> {
    if (auto written = WriteExportFile(path, request->text); !written) return Fail(written.error());
    QOV_LOG("desktop window: exported list saved");
    return ExportFileAnswer(true, path);
  };
  startWorker(pending);
}

// Main loop: asks where to save an exported list (with the system's own
// dialog where there is one, and a question before overwriting a file).
void askWhereToSaveExport(HostState& host, PendingCall* pending) {
  auto request = DecodeExportFileRequest(pending->args);
  if (!request) {
    refuse(pending, request.error().message);
    return;
  }
  GtkWidget* toplevel = host.view ? gtk_widget_get_toplevel(GTK_WIDGET(host.view)) : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "ذخیره فایل خروجی", GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
      "ذخیره", "انصراف");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, request->file_name.c_str());
  GtkFileFilter* csv = gtk_file_filter_new();
  gtk_file_filter_set_name(csv, "CSV");
  gtk_file_filter_add_pattern(csv, "*.csv");
  gtk_file_chooser_add_filter(chooser, csv);  // takes the filter
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Only the text waits for the answer; the decoded name is no longer needed.
  pending->args = std::move(request->text);
  g_signal_connect(dialog, "response", G_CALLBACK(onExportDialogResponse), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer user_data) {
  auto* host = static_cast<HostState*>(user_data);
  auto* pending = new PendingCall;
  pending->host = host->shared_from_this();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  pending->page_load = host->page_load.load();

  gchar* text = jsc_value_to_string(value);
  nlohmann::json message = ParseJsonOrDiscarded(text ? text : "");
  g_free(text);
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
    refuse(pending, "desktop bridge message is malformed");
    return TRUE;
  }
  std::string nonce = message.contains("nonce") && message["nonce"].is_string() ? message["nonce"].get<std::string>() : "";
  const char* uri = host->view ? webkit_web_view_get_uri(host->view) : nullptr;
  if (!BridgeMessageAllowed(uri ? uri : "", nonce, host->nonce)) {
    refuse(pending, "desktop bridge refuses messages from outside the interface page");
    return TRUE;
  }
  pending->method = message["method"].get<std::string>();
  pending->args = message.contains("args") && message["args"].is_string() ? message["args"].get<std::string>() : "{}";
  if (pending->method == kSaveExportFileMethod) {
    askWhereToSaveExport(*host, pending);
    return TRUE;
  }
  if (pending->method == kUnsavedFormMethod) {
    host->unsaved_form = ParseUnsavedFormReport(pending->args);
    pending->answer = std::string("{}");
    g_main_context_invoke(nullptr, deliverAnswer, pending);
    return TRUE;
  }
  startWorker(pending);
  return TRUE;
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const webassets::WebAsset* asset =
      uri && g_str_has_prefix(uri, kPageURL.data()) ? webassets::FindAsset(path ? path : "/") : nullptr;
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live in the program image for its whole life: no copy, no free.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->data.data(),
                                                             static_cast<gssize>(asset->data.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->data.size()));
  std::string type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void onWindowDestroyed(GtkWidget*, gpointer user_data) {
  static_cast<HostState*>(user_data)->view = nullptr;
  gtk_main_quit();
}

void openInBrowser(WebKitWebView* view, const char* uri) {
  GError* error = nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!gtk_show_uri_on_window(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, uri, GDK_CURRENT_TIME,
                              &error)) {
    // The address may carry credentials in its query; it is not logged.
    QOV_LOG("desktop window: could not open a web address in the system browser");
    g_clear_error(&error);
  }
}

// Frames inside the page may load web pages; the main frame's own moves are
// checked again when they start (onLoadChanged), since a policy decision does
// not say which frame it is for. New windows never open inside the program.
gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (MainFrameNavigation(target) == Navigation::OpenInBrowser) openInBrowser(view, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!SubframeNavigationAllowed(target)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void logStartupStep(bool& logged, std::string_view step) {
  if (logged) return;
  logged = true;
  QOV_LOG("desktop start-up: {} {} ms after launch", step, MillisSinceLaunch());
}

gboolean onWindowMapped(GtkWidget*, GdkEvent*, gpointer user_data) {
  logStartupStep(static_cast<HostState*>(user_data)->shown_logged, "window shown");
  return FALSE;
}

// The page's own start-up marks (see BuildUserScript): the mark's name and
// its time in milliseconds since the epoch. Anything else is ignored, and so
// is a mark already logged: the message only ever writes one log line.
void onStartupMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user_data) {
  auto* host = static_cast<HostState*>(user_data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  nlohmann::json message = ParseJsonOrDiscarded(text ? text : "");
  g_free(text);
  if (!message.is_object() || !message.contains("mark") || !message["mark"].is_string() || !message.contains("at") ||
      !message["at"].is_number())
    return;
  const std::string mark = message["mark"].get<std::string>();
  const double at = message["at"].get<double>();
  bool* logged = mark == "qov-script-start" ? &host->script_logged : mark == "qov-login-ready" ? &host->login_logged
                                                                                                 : nullptr;
  if (!logged || *logged) return;
  *logged = true;
  QOV_LOG("desktop start-up: {} {} ms after launch",
          mark == "qov-script-start" ? "page script started" : "login form usable", LaunchMillisAt(at));
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  auto* host = static_cast<HostState*>(user_data);
  if (event == WEBKIT_LOAD_COMMITTED) logStartupStep(host->committed_logged, "page committed");
  if (event == WEBKIT_LOAD_FINISHED) logStartupStep(host->loaded_logged, "page loaded");
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  Navigation where = MainFrameNavigation(uri ? uri : "");
  if (where != Navigation::Stay) {
    // Cancelling the provisional load keeps the page that is showing.
    std::string address = uri ? uri : "";
    webkit_web_view_stop_loading(view);
    if (where == Navigation::OpenInBrowser) openInBrowser(view, address.c_str());
    return;
  }
  if (event == WEBKIT_LOAD_STARTED) {
    host->page_load.fetch_add(1);
    host->unsaved_form = false;  // a fresh page has no form open
  }
}

// The web engine's context, serving the page's scheme from memory.
WebKitWebContext* newWebContext() {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return context;
}

// Closing with changes the sync server has not taken, or with a form being
// edited, asks first. A native dialog rather than one in the page: it shows
// even when the page hangs, and the count comes from the runtime, not from
// what the page last loaded. Staying is the default answer (Escape, Enter).
gboolean onDeleteEvent(GtkWidget* window, GdkEvent*, gpointer user_data) {
  auto* host = static_cast<HostState*>(user_data);
  // A second close while the question shows waits for its answer.
  if (host->asking_to_close) return TRUE;
  CloseState state;
  state.unsynced_changes = host->unsynced_changes ? host->unsynced_changes() : 0;
  state.unsaved_form = host->unsaved_form.load();
  if (!CloseNeedsQuestion(state)) return FALSE;
  const std::string question = CloseQuestionText(state);
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), kStayLabel, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kLeaveLabel, GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  host->asking_to_close = true;
  const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  host->asking_to_close = false;
  gtk_widget_destroy(dialog);
  const bool leave = answer == GTK_RESPONSE_ACCEPT;
  QOV_LOG("desktop window close asked with {} queued changes not yet synced{}: {}", state.unsynced_changes,
          state.unsaved_form ? " and an unsaved form" : "", leave ? "leaving" : "staying");
  return leave ? FALSE : TRUE;
}

class GtkWindowHost final : public WindowHost {
 public:
  // The web engine starts up here, before Run, so that it can overlap the
  // runtime's start-up (see main).
  GtkWindowHost() : context_(newWebContext()) {}
  ~GtkWindowHost() override {
    if (context_) g_object_unref(context_);
  }
  GtkWindowHost(const GtkWindowHost&) = delete;
  GtkWindowHost& operator=(const GtkWindowHost&) = delete;

  Result<void> Run(const WindowSettings& settings, BoundCall call) override {
    auto host_owner = std::make_shared<HostState>();
    host_owner->call = std::move(call);
    host_owner->nonce = randomNonce();
    host_owner->unsynced_changes = settings.unsynced_changes;
    HostState& host = *host_owner;

    WebKitWebContext* context = std::exchange(context_, nullptr);
    if (!context) return Fail("desktop window host runs only once");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = BuildUserScript(settings, host.nonce);
    // Only the page's own main frame gets the script (and the token in it).
    std::string page_pattern = std::string(kPageURL) + "*";
    const gchar* allow[] = {page_pattern.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(content, "script-message-with-reply-received::qovBridge", G_CALLBACK(onBridgeMessage), &host);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName, nullptr);
    g_signal_connect(content, "script-message-received::qovStartup", G_CALLBACK(onStartupMessage), &host);
    webkit_user_content_manager_register_script_message_handler(content, "qovStartup");

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    host.view = WEBKIT_WEB_VIEW(view);
    WebKitSettings* web_settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    if (settings.disable_gpu) {
      webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &host);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &host);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroyed), &host);
    g_signal_connect(window, "map-event", G_CALLBACK(onWindowMapped), &host);
    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), &host);
    if (settings.maximized) gtk_window_maximize(GTK_WINDOW(window));

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kPageURL.data());
    gtk_widget_show_all(window);
    QOV_LOG("desktop window opened");
    gtk_main();

    // The window is gone: answers are no longer delivered, and calls still
    // running get a short time to end before the program moves on.
    host.page_load.fetch_add(1);
    {
      std::unique_lock lock(host.mu);
      host.closed = true;
      if (!host.idle.wait_for(lock, kInFlightLimit, [&] { return host.in_flight == 0; })) {
        QOV_LOG("desktop window closed with {} bound calls still running; their answers are dropped",
                host.in_flight);
      }
    }
    g_object_unref(content);
    g_object_unref(context);
    return {};
  }

 private:
  WebKitWebContext* context_;  // owned until Run takes it
};

}  // namespace

Result<std::unique_ptr<WindowHost>> NewWindowHost() {
  if (!gtk_init_check(nullptr, nullptr)) {
    return Fail("no desktop display is available; set QOV_HEADLESS=1 to run without a window");
  }
  return std::unique_ptr<WindowHost>(std::make_unique<GtkWindowHost>());
}

}  // namespace qov::desktop
