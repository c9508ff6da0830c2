#pragma once

// Development shop server: speaks the shop protocol ("/desktop/shop-catalog"
// GET, "/desktop/shop-sync" GET and POST, each with the query parameter
// "key") over loopback, from a JSON file or from data set in memory, and can
// be told to misbehave. Used in-process by tests and as the program
// qov-devshop.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/common/error.h"

namespace httplib {
class Server;
}

namespace qov::devshop {

// Route names used for faults and counters.
inline constexpr std::string_view kCatalogRoute = "GET /desktop/shop-catalog";
inline constexpr std::string_view kFetchRoute = "GET /desktop/shop-sync";
inline constexpr std::string_view kPushRoute = "POST /desktop/shop-sync";

// An answer that replaces the normal one on a route.
struct Fault {
  int status = 500;
  std::string body;

  static Fault Status(int status);
  // Status 200 with a body that is not JSON.
  static Fault Malformed();
  // Status 200 with a valid JSON object of at least `bytes` bytes.
  static Fault Oversized(size_t bytes);
};

// How the shop answers a push.
struct PushBehaviour {
  std::vector<std::string> errors;   // messages put into "errors"
  bool accept_documents = true;      // list the pushed documents as "accepted"
  bool zero_ids = false;             // answer every party and item with id 0
};

class DevShop {
 public:
  // `key` is the access key requests must carry; it is never logged.
  explicit DevShop(std::string key);
  ~DevShop();
  DevShop(const DevShop&) = delete;
  DevShop& operator=(const DevShop&) = delete;

  // Reads {"catalog": {"parties": [...], "items": [...]}, "documents": [...]}.
  // Missing keys leave the current data in place.
  [[nodiscard]] Result<void> LoadFile(const std::string& path);
  void SetCatalog(nlohmann::json catalog);
  void SetDocuments(nlohmann::json documents);
  // Answers `route` with the fault until ClearFaults.
  void SetFault(std::string_view route, Fault fault);
  void ClearFaults();
  // Holds every answer on `route` back for `delay` after the request was
  // counted and handled (a push is taken before the wait), as a slow shop
  // would; zero removes the delay.
  void SetDelay(std::string_view route, std::chrono::milliseconds delay);
  void SetPushBehaviour(PushBehaviour behaviour);

  // Listens on host:port (port 0 picks a free one); returns the bound port.
  [[nodiscard]] Result<int> Start(const std::string& host = "127.0.0.1", int port = 0);
  // Stops listening and joins the server thread; safe to call twice.
  void Stop();
  // "http://host:port" once started.
  std::string BaseURL() const;

  // What the shop has seen.
  int RequestCount(std::string_view route) const;
  int RejectedKeyCount() const;
  std::vector<nlohmann::json> PushBodies() const;
  std::vector<std::string> Targets() const;  // raw request targets, query included
  // The ids the shop has handed out so far, by local UUID.
  std::map<std::string, int64_t> PartyIDs() const;
  std::map<std::string, int64_t> ItemIDs() const;

 private:
  struct Answer {
    int status = 200;
    std::string body;
  };
  Answer handle(std::string_view route, const std::string& key, const std::string& target, const std::string& body);
  Answer pushAnswer(const std::string& body);  // REQUIRES: mu_ held
  std::chrono::milliseconds delayFor(std::string_view route) const;

  const std::string key_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;

  mutable std::mutex mu_;  // guards everything below
  nlohmann::json catalog_ = nlohmann::json::object();
  nlohmann::json documents_ = nlohmann::json::array();
  std::map<std::string, Fault, std::less<>> faults_;
  std::map<std::string, std::chrono::milliseconds, std::less<>> delays_;
  PushBehaviour push_;
  std::map<std::string, int, std::less<>> counts_;
  int rejected_keys_ = 0;
  std::vector<nlohmann::json> pushes_;
  std::vector<std::string> targets_;
  std::map<std::string, int64_t> party_ids_;
  std::map<std::string, int64_t> item_ids_;
  int64_t next_id_ = 1000;
};

}  // namespace qov::devshop
