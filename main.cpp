// Program entry: lock the data folder, assemble the runtime, open the log, start the runtime and
// the local API, run the window (or wait for a signal when headless), then
// shut the local API down within five seconds. Every failure on the way is
// one fatal log line and exit status 1.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "runtime/app/app.h"
#include "runtime/app/bindings.h"
#include "runtime/common/instance_lock.h"
#include "runtime/common/launch_clock.h"
#include "runtime/common/log.h"
#include "runtime/config/config.h"
#include "runtime/config/logging.h"
#include "runtime/localapi/http_layer.h"
#include "runtime/localapi/local_api.h"
#include "runtime/localapi/token.h"
#ifdef QOV_HAVE_WINDOW
#include "runtime/desktop/window_host.h"
#endif

namespace {

constexpr auto kShutdownLimit = std::chrono::seconds(5);

[[noreturn]] void fatal(std::string_view format_prefix, const std::string& message) {
  QOV_LOG("{}{}", format_prefix, message);
  spdlog::default_logger_raw()->flush();
  std::_Exit(1);
}

// Headless mode waits for SIGINT or SIGTERM. The signals are blocked before
// any thread starts so that every thread inherits the mask and sigwait here
// is the only receiver.
sigset_t blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void waitForStopSignal(const sigset_t& set) {
  int sig = 0;
  sigwait(&set, &sig);
  QOV_LOG("desktop headless run stopping on signal {}", sig);
}

// What stopping leaves behind, so that a service manager's stop shows in the
// log when changes were still waiting for the sync server.
void logUnsyncedChanges(const qov::app::App& app) {
  auto waiting = app.UnsyncedChangeCount();
  if (!waiting) {
    QOV_LOG("stopping; queued changes could not be counted: {}", waiting.error().message);
  } else if (*waiting > 0) {
    QOV_LOG("stopping with {} queued changes not yet synced", *waiting);
  }
}

// The local API as the page should call it: the address actually bound, or
// with the API off, a configured loopback address (where nothing answers, so
// the page turns to the bound object at once).
std::string pageApiBase(const qov::localapi::Server* api) {
  if (api) return "http://" + api->Address() + "/api";
  auto moved = qov::localapi::ParseListenAddress(qov::config::envText("QOV_LOCAL_API_ADDR"));
  return moved ? "http://" + moved->HostPort() + "/api" : "";
}

#ifdef QOV_HAVE_WINDOW
using WindowHostResult = qov::Result<std::unique_ptr<qov::desktop::WindowHost>>;
WindowHostResult prepareWindow() { return qov::desktop::NewWindowHost(); }
#else
using WindowHostResult = qov::Result<void>;
WindowHostResult prepareWindow() {
  return qov::Fail("no desktop window is available in this build; set QOV_HEADLESS=1 to run without one");
}
#endif

qov::Result<void> runWindow(WindowHostResult& host, qov::app::App& app, const qov::localapi::Server* api,
                            const std::string& api_token) {
  if (!host) return qov::Fail(host.error());
#ifdef QOV_HAVE_WINDOW
  qov::desktop::WindowSettings settings;
  settings.local_api_base = pageApiBase(api);
  settings.local_api_token = api_token;
  settings.online_site_url = app.Config().OnlineSiteURL;
  settings.disable_gpu = qov::config::envText("QOV_DISABLE_GPU") == "1";
  // A count that cannot be read asks nothing on its own (an unsaved form still does).
  settings.unsynced_changes = [&app] { return app.UnsyncedChangeCount().value_or(0); };
  // Owned by the call itself: a bound call still running when the window
  // closes keeps its bindings alive.
  auto bindings = std::make_shared<qov::app::Bindings>(&app);
  return (*host)->Run(settings, [bindings](std::string_view method, std::string_view args) {
    return bindings->Call(method, args);
  });
#else
  (void)app;
  (void)api;
  (void)api_token;
  return {};
#endif
}

struct Runtime {
  std::unique_ptr<qov::app::App> app;
  std::unique_ptr<qov::localapi::Server> api;  // null when switched off
  std::string api_token;
};

// What the start-up reads from the environment, read on the main thread
// before the runtime starts beside the window's toolkit, which may change the
// environment while it starts.
struct StartSettings {
  bool headless = false;
  bool api_enabled = true;
  std::string api_address;
};

StartSettings readStartSettings() {
  StartSettings s;
  s.headless = qov::config::envText("QOV_HEADLESS") == "1";
  s.api_enabled = qov::config::envText("QOV_DISABLE_LOCAL_API") != "1";
  s.api_address = qov::config::envText("QOV_LOCAL_API_ADDR");
  if (s.api_address.empty()) s.api_address = std::string(qov::localapi::kDefaultListenAddress);
  return s;
}

// Assembles and starts the runtime, opens the log and starts the local API.
// Every failure is fatal.
Runtime startRuntime(qov::config::Config config, const StartSettings& start) {
  Runtime out;
  auto app = qov::app::New(std::move(config));
  if (!app) fatal("desktop bootstrap failed: ", app.error().message);
  out.app = std::move(*app);

  if (auto logged = qov::config::configureLogging(out.app->Config().LogFile); !logged) {
    fatal("desktop logging bootstrap failed: ", logged.error().message);
  }

  out.app->Start();

  if (start.api_enabled) {
    auto token = qov::localapi::LoadOrCreateToken(qov::localapi::TokenPathBeside(out.app->AuthStore()->Path()));
    if (!token) fatal("local api start failed: ", token.error().message);
    out.api_token = std::move(*token);
    auto started =
        qov::localapi::Start(out.app.get(),
                             {.address = start.api_address, .token = out.api_token, .serve_interface = start.headless});
    if (!started) fatal("local api start failed: ", started.error().message);
    out.api = std::move(*started);
  }
  QOV_LOG("desktop start-up: runtime ready {} ms after launch", qov::MillisSinceLaunch());
  return out;
}

}  // namespace

int main() {
  qov::config::useDefaultLogging();
  const StartSettings start = readStartSettings();
  const bool headless = start.headless;
  sigset_t stop_signals{};
  if (headless) stop_signals = blockStopSignals();

  qov::config::Config config = qov::config::Load();
  // Held until the process ends: a second program on this data folder would
  // overwrite this one's saves.
  auto instance = qov::AcquireInstanceLock(config.SQLiteDatabase);
  if (!instance) fatal("desktop bootstrap failed: ", instance.error().message);

  Runtime runtime;
  std::thread backup;
  if (headless) {
    runtime = startRuntime(std::move(config), start);
    backup = std::thread([&runtime] { runtime.app->StartBackup(); });
    if (runtime.api) {
      QOV_LOG("desktop interface available at http://{}/", runtime.api->Address());
      // Standard output only: the log file never holds the token.
      std::printf("open the interface at http://%s/?token=%s\n", runtime.api->Address().c_str(),
                  runtime.api_token.c_str());
      std::fflush(stdout);
    }
    waitForStopSignal(stop_signals);
    logUnsyncedChanges(*runtime.app);
  } else {
    // The window's toolkit and web engine start on this thread (the one that
    // runs the window) while the runtime starts on another: neither needs the
    // other, and each takes a good part of the time to the login form.
    std::thread starting([&] { runtime = startRuntime(std::move(config), start); });
    WindowHostResult host = prepareWindow();
    starting.join();
    // The day's backup is made while the window opens, not before it.
    backup = std::thread([&runtime] { runtime.app->StartBackup(); });
    if (auto ran = runWindow(host, *runtime.app, runtime.api.get(), runtime.api_token); !ran) {
      fatal("desktop window runtime failed: ", ran.error().message);
    }
  }

  // A backup still being written finishes before the program ends.
  if (backup.joinable()) backup.join();
  auto& api = runtime.api;
  if (api) {
    if (auto stopped = api->Shutdown(kShutdownLimit); !stopped) {
      QOV_LOG("local api shutdown: {}", stopped.error().message);
    }
  }
  spdlog::default_logger_raw()->flush();
  // Requests that outlived the limit may still hold the runtime; end without
  // running destructors under them.
  std::_Exit(0);
}
