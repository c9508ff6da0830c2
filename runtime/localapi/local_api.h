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
  std::string address;
  // Headless mode: also serve the embedded interface at "/" and "/assets/…"
  // and allow the API's own origin, so a local browser can use the program.
  bool serve_interface = false;
};

// The loopback JSON API over one App. Each connection is served on a thread
// of its own pool, so a running sync pass never blocks status reads.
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
// without a runtime, or with the listen error.
[[nodiscard]] Result<std::unique_ptr<Server>> Start(app::App* app, const Options& options = {});

}  // namespace qov::localapi
