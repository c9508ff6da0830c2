#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "runtime/common/error.h"

namespace qov::app {
class App;
}

namespace qov::localapi {

struct Options {
  // "host:port"; empty means QOV_LOCAL_API_ADDR, else "127.0.0.1:17891".
  // Only loopback addresses are accepted (see ParseListenAddress).
  std::string address;
  // The token every "/api/" request must show (see token.h); required.
  std::string token;
  // Headless mode: also serve the embedded interface at "/" and "/assets/…"
  // and allow the API's own origin, so a local browser can use the program.
  bool serve_interface = false;
};

// The loopback JSON API over one App. Each connection is served on a thread
// of its own (up to a cap, far above what idle connections can use up, since
// a connection that sends nothing is dropped after a few seconds), so a
// running sync pass never blocks status reads.
//
// Before any route runs: the Host header must name the loopback, an Origin
// must be the interface page's, "/api/" requests must carry the token (401
// otherwise, before the body is read), and bodies over 16 MiB are refused
// with 413. A request's head must arrive within 5 seconds in total.
class Server {
 public:
  virtual ~Server() = default;
  // The bound address as "host:port" (the real port when 0 was asked for).
  virtual std::string Address() const = 0;
  virtual int Port() const = 0;
  // Stops accepting connections and waits up to deadline for requests in
  // progress; fails with "local api shutdown timed out" when they outlast it.
  [[nodiscard]] virtual Result<void> Shutdown(std::chrono::milliseconds deadline) = 0;
};

// Listens and starts serving in the background. Fails with "app is required"
// without a runtime, "local api token is required" without a token, or with
// the address's or the listen error.
[[nodiscard]] Result<std::unique_ptr<Server>> Start(app::App* app, const Options& options = {});

}  // namespace qov::localapi
