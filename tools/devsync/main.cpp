// qov-devsync: the development sync server on loopback.
//
//   qov-devsync [HOST:PORT] [--seed N]
//
// The address comes from the first argument, else QOV_DEVSYNC_ADDR, else
// 127.0.0.1:18080. QOV_DEVSYNC_TENANT and QOV_DEVSYNC_TOKEN switch on the
// tenant and device-token checks; the token is read from the environment only,
// so it never shows in a process list. --seed N preloads N item and party
// records. Runs until SIGINT or SIGTERM.
#include <pthread.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/devsync/devsync_server.h"

namespace {

std::string envOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

bool parseInt(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool seed(qov::devsync::DevSyncServer& server, int count) {
  for (int i = 1; i <= count; ++i) {
    const bool item = i % 2 == 1;
    const std::string uuid = std::string(item ? "seed-item-" : "seed-party-") + std::to_string(i);
    nlohmann::ordered_json payload;
    payload["uuid"] = uuid;
    payload["name"] = (item ? "Item " : "Party ") + std::to_string(i);
    if (item) {
      payload["code"] = "I-" + std::to_string(i);
      payload["price"] = std::to_string(1000 * i);
    } else {
      payload["type"] = "customer";
    }
    if (!server.AddChange(item ? "items" : "parties", uuid, "upsert", payload.dump(), 1)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string addr = envOr("QOV_DEVSYNC_ADDR", "127.0.0.1:18080");
  int seed_count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      if (!parseInt(argv[++i], seed_count) || seed_count < 0) {
        std::fprintf(stderr, "qov-devsync: --seed needs a non-negative number\n");
        return 2;
      }
    } else if (!arg.starts_with("-")) {
      addr = arg;
    } else {
      std::fprintf(stderr, "usage: qov-devsync [HOST:PORT] [--seed N]\n");
      return 2;
    }
  }
  const size_t colon = addr.rfind(':');
  int port = -1;
  if (colon == std::string::npos || !parseInt(std::string_view(addr).substr(colon + 1), port) || port < 0 ||
      port > 65535) {
    std::fprintf(stderr, "qov-devsync: address must be HOST:PORT, got %s\n", addr.c_str());
    return 2;
  }

  // Block the stop signals before any thread starts so that only sigwait
  // below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  qov::devsync::DevSyncServer server;
  server.RequireTenant(envOr("QOV_DEVSYNC_TENANT", ""));
  server.RequireDeviceToken(envOr("QOV_DEVSYNC_TOKEN", ""));
  server.LogRequests(true);
  if (!seed(server, seed_count)) {
    std::fprintf(stderr, "qov-devsync: seeding failed\n");
    return 1;
  }
  auto started = server.Start(addr.substr(0, colon), port);
  if (!started) {
    std::fprintf(stderr, "qov-devsync: %s\n", started.error().message.c_str());
    return 1;
  }
  std::printf("qov-devsync listening on %s\n", server.BaseURL().c_str());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.Stop();
  std::printf("qov-devsync stopped\n");
  return 0;
}
