// qov-devshop: a development shop server on loopback.
//
//   QOV_SHOP_ACCESS_KEY=secret qov-devshop [--addr 127.0.0.1] [--port 18090]
//       [--data shop.json] [--fail catalog|fetch|push=STATUS|malformed|oversized]
//       [--push-error MESSAGE] [--push-error-keeps-documents] [--zero-ids]
//       [--delay catalog|fetch|push=MILLISECONDS]
//
// The key comes from the environment, not the command line, so it does not
// show in process listings; it is never printed.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/devshop/devshop.h"

namespace {

// Prints the reason and the usage to stderr and returns 2, which main passes on as the exit status
// for every setup error.
int usage(const char* why) {
  std::cerr << "qov-devshop: " << why << "\n"
            << "usage: QOV_SHOP_ACCESS_KEY=KEY qov-devshop [--addr HOST] [--port N] [--data FILE]\n"
            << "         [--fail catalog|fetch|push=STATUS|malformed|oversized] [--push-error MESSAGE]\n"
            << "         [--push-error-keeps-documents] [--zero-ids] [--delay catalog|fetch|push=MS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* key = std::getenv("QOV_SHOP_ACCESS_KEY");
  // An unset or empty variable is refused here; DevShop::Start would refuse an empty key as well.
  if (key == nullptr || *key == '\0') return usage("set QOV_SHOP_ACCESS_KEY to the access key to expect");
  qov::devshop::DevShop shop(key);
  qov::devshop::PushBehaviour push;
  std::string host = "127.0.0.1";
  int port = 18090;
  bool keep_documents = false;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Advances i past the value it hands back, so a value is never read as a flag; a flag in last
    // place gets nullptr.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--addr" || arg == "--port" || arg == "--data" || arg == "--fail" || arg == "--push-error" ||
        arg == "--delay") {
      const char* v = value();
      if (v == nullptr) return usage("missing value");
      std::string_view text = v;
      if (arg == "--addr") {
        host = v;
      } else if (arg == "--port") {
        // atoi gives 0 for text that is not a number, and port 0 makes Start pick a free port.
        port = std::atoi(v);
      } else if (arg == "--data") {
        // Files load in command-line order, so with two --data flags the later file's keys replace
        // the earlier ones.
        if (auto ok = shop.LoadFile(v); !ok) return usage(ok.error().message.c_str());
      } else if (arg == "--push-error") {
        push.errors.emplace_back(v);
      } else {
        // Splits "push=503" into route "push" and value "503"; only the first '=' splits.
        size_t eq = text.find('=');
        if (eq == std::string_view::npos) return usage("--fail and --delay take ROUTE=VALUE");
        std::string_view name = text.substr(0, eq), what = text.substr(eq + 1);
        std::string_view route = name == "catalog" ? qov::devshop::kCatalogRoute
                                 : name == "fetch" ? qov::devshop::kFetchRoute
                                 : name == "push"  ? qov::devshop::kPushRoute
                                                   : std::string_view();
        if (route.empty()) return usage("the route is catalog, fetch or push");
        if (arg == "--delay") {
          // The value goes through atol, so "fetch=250" holds fetch answers for 250 ms, and text
          // that is not a number gives 0.
          shop.SetDelay(route, std::chrono::milliseconds(std::atol(std::string(what).c_str())));
          continue;
        }
        // "malformed" and "oversized" pick the canned faults; anything else is read as a status,
        // so "catalog=503" answers 503 with an error body, and a repeated --fail on one route
        // replaces the earlier fault.
        qov::devshop::Fault fault = what == "malformed"   ? qov::devshop::Fault::Malformed()
                                    : what == "oversized" ? qov::devshop::Fault::Oversized(13 * 1024 * 1024)
                                                          : qov::devshop::Fault::Status(std::atoi(std::string(what).c_str()));
        shop.SetFault(route, fault);
      }
    } else if (arg == "--push-error-keeps-documents") {
      keep_documents = true;
    } else if (arg == "--zero-ids") {
      push.zero_ids = true;
    } else {
      return usage("unknown argument");
    }
  }
  // Without --push-error-keeps-documents a scripted error means nothing was accepted.
  if (!push.errors.empty() && !keep_documents) push.accept_documents = false;
  shop.SetPushBehaviour(push);

  // The mask must be set before Start: the server threads it creates inherit it, so SIGINT and
  // SIGTERM stay pending for sigwait here instead of ending the process mid-request.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // server threads inherit the mask

  auto bound = shop.Start(host, port);
  if (!bound) return usage(bound.error().message.c_str());
  std::cout << "qov-devshop listening on " << shop.BaseURL() << std::endl;
  int sig = 0;
  // Blocks until either signal arrives; Stop then ends the listen loop and joins its thread before
  // the 0 exit.
  sigwait(&signals, &sig);
  shop.Stop();
  return 0;
}
