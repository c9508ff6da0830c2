/*
 * Serves a small shop HTTP API from JSON held in memory, for tests and the qov-devshop program.
 * Start binds an httplib server and runs its listen loop on one extra thread. Every request goes
 * through handle, which counts it, records its target and checks the key. It then answers with a
 * scripted fault, the catalog, the documents or pushAnswer. Data, faults, counters and handed-out
 * ids all sit behind mu_, so setters and the read-back accessors can run while the server thread
 * answers. Stop, also run by the destructor, ends the loop and joins the thread.
 */
#include "tools/devshop/devshop.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include <httplib.h>

#include "runtime/common/json_parse.h"

namespace qov::devshop {
namespace {

using nlohmann::json;

// Compares without an early exit so the answer time says nothing about how
// much of a guessed key was right.
bool sameKey(std::string_view got, std::string_view want) {
  // An empty expected key never matches, so even an empty request key is refused; Start also
  // refuses to run with one.
  if (want.empty()) return false;
  // A length difference alone makes diff non-zero, and positions past the end of got are compared
  // against zero bytes. Example: want "abc", got "ab" gives size xor 1 and 'c'^0, so false.
  size_t diff = got.size() ^ want.size();
  for (size_t i = 0; i < want.size(); ++i) {
    diff |= static_cast<unsigned char>(want[i]) ^ static_cast<unsigned char>(i < got.size() ? got[i] : 0);
  }
  return diff == 0;
}

// The entry's "uuid" when it is a non-empty text, else "".
std::string uuidOf(const json& entry) {
  // Non-objects, a missing key or a non-text value all give "", which callers treat as "skip this
  // entry".
  if (!entry.is_object()) return "";
  auto it = entry.find("uuid");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string errorBody(std::string_view message) {
  return json{{"errors", json::array({json{{"message", message}}})}}.dump();
}

}  // namespace

Fault Fault::Status(int status) { return Fault{status, errorBody("scripted failure")}; }

Fault Fault::Malformed() { return Fault{200, "{\"documents\": [ this is not json"}; }

Fault Fault::Oversized(size_t bytes) {
  std::string body = "{\"parties\":[],\"items\":[],\"documents\":[],\"padding\":\"";
  // The prefix is 51 characters and the closing quote and brace add 2, so bytes = 100 pads 47 'x'
  // and the body is exactly 100; for bytes of 53 or less nothing is padded and the body is 53
  // bytes.
  if (body.size() + 2 < bytes) body.append(bytes - body.size() - 2, 'x');
  body += "\"}";
  return Fault{200, std::move(body)};
}

DevShop::DevShop(std::string key) : key_(std::move(key)) {}

DevShop::~DevShop() { Stop(); }

Result<void> DevShop::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot open shop data file");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = ParseJson(text.str());
  if (!parsed) return Fail(parsed.error());
  json data = std::move(*parsed);
  // Checked before taking the lock, so a rejected file changes nothing; both keys are copied as
  // given, without checking their shape.
  if (!data.is_object()) return Fail("shop data file must hold a JSON object");
  std::lock_guard lock(mu_);
  if (data.contains("catalog")) catalog_ = data["catalog"];
  if (data.contains("documents")) documents_ = data["documents"];
  return {};
}

void DevShop::SetCatalog(json catalog) {
  std::lock_guard lock(mu_);
  catalog_ = std::move(catalog);
}

void DevShop::SetDocuments(json documents) {
  std::lock_guard lock(mu_);
  documents_ = std::move(documents);
}

void DevShop::SetFault(std::string_view route, Fault fault) {
  std::lock_guard lock(mu_);
  faults_.insert_or_assign(std::string(route), std::move(fault));
}

void DevShop::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

void DevShop::SetPushBehaviour(PushBehaviour behaviour) {
  std::lock_guard lock(mu_);
  push_ = std::move(behaviour);
}

DevShop::Answer DevShop::pushAnswer(const std::string& body) {
  // A body that fails to parse or is not an object gets 400 and is not added to pushes_, so
  // PushBodies holds only objects.
  json pushed = ParseJsonOrDiscarded(body);
  if (pushed.is_discarded()) return {400, errorBody("push body is not JSON")};
  if (!pushed.is_object()) return {400, errorBody("push body must be an object")};
  pushes_.push_back(pushed);

  json answer = {{"accepted", json::array()}, {"errors", json::array()}, {"parties", json::array()},
                 {"items", json::array()}};
  // Missing or non-array lists read as empty, so a push with only "documents" still answers with
  // empty "parties" and "items".
  auto list = [&](const char* key) { return pushed.contains(key) && pushed[key].is_array() ? pushed[key] : json::array(); };
  if (push_.accept_documents) {
    for (const json& doc : list("documents")) {
      if (std::string uuid = uuidOf(doc); !uuid.empty()) answer["accepted"].push_back(uuid);
    }
  }
  // Ids stay the same for a UUID seen before, as a real shop would keep them.
  auto assign = [&](const char* key, std::map<std::string, int64_t>& ids) {
    for (const json& entry : list(key)) {
      std::string uuid = uuidOf(entry);
      if (uuid.empty()) continue;
      int64_t id = 0;
      // With zero_ids every entry answers id 0 and nothing is stored or counted, so PartyIDs and
      // ItemIDs stay as they were.
      if (!push_.zero_ids) {
        // One counter serves parties and items: from 1000, a push of parties A, B and item C gives
        // 1000, 1001, 1002, and a later push of A answers 1000 without advancing it.
        auto [it, fresh] = ids.try_emplace(uuid, next_id_);
        if (fresh) ++next_id_;
        id = it->second;
      }
      answer[key].push_back(json{{"uuid", uuid}, {"id", id}});
    }
  };
  assign("parties", party_ids_);
  assign("items", item_ids_);
  for (const std::string& message : push_.errors) answer["errors"].push_back(json{{"message", message}});
  return {200, answer.dump()};
}

DevShop::Answer DevShop::handle(std::string_view route, const std::string& key, const std::string& target,
                                const std::string& body) {
  std::lock_guard lock(mu_);
  // Counting and target logging come before the key check, so rejected requests also show in
  // RequestCount and Targets.
  ++counts_[std::string(route)];
  targets_.push_back(target);
  if (!sameKey(key, key_)) {
    ++rejected_keys_;
    return {401, errorBody("invalid key")};
  }
  // Faults apply only after the key check, so a wrong key still gets 401 on a faulted route.
  if (auto fault = faults_.find(route); fault != faults_.end()) return {fault->second.status, fault->second.body};
  if (route == kCatalogRoute) return {200, catalog_.dump()};
  if (route == kFetchRoute) return {200, json{{"documents", documents_}}.dump()};
  return pushAnswer(body);
}

Result<int> DevShop::Start(const std::string& host, int port) {
  if (server_) return Fail("shop dev server already started");
  if (key_.empty()) return Fail("shop dev server needs an access key");
  auto server = std::make_unique<httplib::Server>();
  auto route = [this](std::string_view name) {
    return [this, name](const httplib::Request& req, httplib::Response& res) {
      Answer answer = handle(name, req.get_param_value("key"), req.target, req.body);
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    };
  };
  server->Get("/desktop/shop-catalog", route(kCatalogRoute));
  server->Get("/desktop/shop-sync", route(kFetchRoute));
  server->Post("/desktop/shop-sync", route(kPushRoute));

  // bind_to_any_port returns the chosen port or -1, and a failed fixed-port bind maps to -1, so
  // anything below 1 means failure.
  int bound = port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return Fail("shop dev server cannot listen on " + host + ":" + std::to_string(port));
  httplib::Server* raw = server.get();
  thread_ = std::thread([raw] { raw->listen_after_bind(); });
  // stop() only takes effect once the listen loop runs, so wait for it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every millisecond for up to 5 seconds; if the loop is not up by then, Start still
  // returns the port.
  while (!raw->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server_ = std::move(server);
  host_ = host;
  port_ = bound;
  return bound;
}

void DevShop::Stop() {
  // Before Start or on a second call server_ is empty, so nothing happens.
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

std::string DevShop::BaseURL() const { return "http://" + host_ + ":" + std::to_string(port_); }

int DevShop::RequestCount(std::string_view route) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(route);
  return it == counts_.end() ? 0 : it->second;
}

int DevShop::RejectedKeyCount() const {
  std::lock_guard lock(mu_);
  return rejected_keys_;
}

std::vector<json> DevShop::PushBodies() const {
  std::lock_guard lock(mu_);
  return pushes_;
}

std::vector<std::string> DevShop::Targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

std::map<std::string, int64_t> DevShop::PartyIDs() const {
  std::lock_guard lock(mu_);
  return party_ids_;
}

std::map<std::string, int64_t> DevShop::ItemIDs() const {
  std::lock_guard lock(mu_);
  return item_ids_;
}

}  // namespace qov::devshop
