// WebKitGTK window host. All GTK and WebKit calls happen on the thread that
// runs Run (the GTK main loop); bound calls run on worker threads and hand
// their answers back with g_main_context_invoke.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "runtime/common/log.h"
#include "runtime/desktop/window_host.h"
#include "runtime/webassets/web_assets.h"
#include "runtime/common/json_parse.h"

namespace qov::desktop {
namespace {

constexpr const char* kScheme = "qov";
constexpr const char* kPageURL = "qov://app/";
constexpr const char* kBridgeName = "qovBridge";

struct HostState : std::enable_shared_from_this<HostState> {
  BoundCall call;
  std::atomic<uint64_t> page_load{0};  // answers for an older page are dropped
};

// One bound call in flight: owns a reference on the reply until answered.
struct PendingCall {
  std::shared_ptr<HostState> host;  // outlives Run while calls are in flight
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  uint64_t page_load = 0;
  std::string method;
  std::string args;
  Result<std::string> answer = std::string();
};

gboolean deliverAnswer(gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  if (pending->page_load == pending->host->page_load.load()) {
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
    pending->answer = Fail("desktop bridge message is malformed");
    g_main_context_invoke(nullptr, deliverAnswer, pending);
    return TRUE;
  }
  pending->method = message["method"].get<std::string>();
  pending->args = message.contains("args") && message["args"].is_string() ? message["args"].get<std::string>() : "{}";
  std::thread([pending] {
    pending->answer = pending->host->call(pending->method, pending->args);
    g_main_context_invoke(nullptr, deliverAnswer, pending);
  }).detach();
  return TRUE;
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const webassets::WebAsset* asset = webassets::FindAsset(path ? path : "/");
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

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<HostState*>(user_data)->page_load.fetch_add(1);
}

class GtkWindowHost final : public WindowHost {
 public:
  Result<void> Run(const WindowSettings& settings, BoundCall call) override {
    auto host_owner = std::make_shared<HostState>();
    host_owner->call = std::move(call);
    HostState& host = *host_owner;

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = BuildUserScript(settings);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(content, "script-message-with-reply-received::qovBridge", G_CALLBACK(onBridgeMessage), &host);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName, nullptr);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    WebKitSettings* web_settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    if (settings.disable_gpu) {
      webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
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
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (settings.maximized) gtk_window_maximize(GTK_WINDOW(window));

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kPageURL);
    gtk_widget_show_all(window);
    QOV_LOG("desktop window opened");
    gtk_main();

    // Calls still in flight answer into a page that is gone; they are dropped.
    host.page_load.fetch_add(1);
    g_object_unref(content);
    g_object_unref(context);
    return {};
  }
};

}  // namespace

Result<std::unique_ptr<WindowHost>> NewWindowHost() {
  if (!gtk_init_check(nullptr, nullptr)) {
    return Fail("no desktop display is available; set QOV_HEADLESS=1 to run without a window");
  }
  return std::unique_ptr<WindowHost>(std::make_unique<GtkWindowHost>());
}

}  // namespace qov::desktop
