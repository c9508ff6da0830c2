/*
 * Test doubles for the sync tests. ScriptedServer runs a real httplib server on a loopback port in
 * its own thread, records each request under a mutex and forwards it to whichever handler the test
 * installed last, so a test can change answers between ticks and inspect what was sent.
 * FakeRepository keeps queue, cursors and entity records in memory behind one mutex, offers
 * helpers to seed and inspect them, and lets a test make selected operations fail by setting an
 * Error.
 */
#pragma once

// Test doubles shared by the sync tests: a loopback HTTP server whose answers
// each test scripts, and an in-memory LocalRepository with switchable
// failures.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/repository/local_repository.h"

namespace qov::sync::testing {

// A copy of one request as the server thread received it, taken before the handler runs.
struct SeenRequest {
  std::string method;
  std::string target;  // path and raw query as sent
  std::string path;
  httplib::Headers headers;
  std::string body;

  // Returns the empty string when the header is absent, so use has() where an empty value must be
  // told apart from a missing one.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// Serves every method and path through one handler the test sets; records
// every request.
class ScriptedServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  ScriptedServer() {
    // The request is recorded and the handler copied under the lock, then the handler runs outside
    // it, so a handler may call Seen or Handle without deadlocking on the non-recursive mutex;
    // with no handler set the response is left as httplib built it.
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mu_);
        seen_.push_back(SeenRequest{req.method, req.target, req.path, req.headers, req.body});
        handler = handler_;
      }
      if (handler) handler(req, res);
    };
    // Only GET and POST are routed; the .* pattern matches every path.
    server_.Get(".*", dispatch);
    server_.Post(".*", dispatch);
    // Binding before the thread starts lets Port and Base be used right after construction; the
    // loop then waits until the server is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ScriptedServer() {
    // stop makes listen_after_bind return, which the join waits for.
    server_.stop();
    thread_.join();
  }

  void Handle(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  // Returns a copy, so the caller can read it while new requests arrive.
  std::vector<SeenRequest> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
};

// An in-memory store that follows the LocalRepository contract closely
// enough for the worker: queue, cursors and entity records, with one
// switchable failure per operation.
class FakeRepository : public repository::LocalRepository {
 public:
  // The latest state of one entity as last written by a remote or local change.
  struct Record {
    std::string Operation;
    std::string PayloadJSON;
    int64_t Version = 0;
  };

  // Errors the next calls of an operation return while set.
  std::optional<Error> fail_list_pending;
  // Nothing here resets a switch, and only ListPendingQueue, MarkQueueItemsSynced,
  // UpdateQueueItemStatuses and ApplyRemoteBatch check one.
  std::optional<Error> fail_mark_synced;
  std::optional<Error> fail_update_statuses;
  std::optional<Error> fail_apply_batch;
  // Called inside ListPendingQueue after the items are read, to model a
  // local edit that lands while a tick runs.
  std::function<void()> after_list_pending;

  // Appends a pending item with the next ID, counting from 1 and never reused, and returns it;
  // SaveQueueItem and SaveLocalChanges also go through here, so any ID or status the caller set is
  // ignored.
  int64_t Queue(std::string type, std::string uuid, std::string op, std::string payload, int64_t version = 1) {
    std::lock_guard lock(mu_);
    repository::QueueItem item;
    item.ID = ++last_id_;
    item.EntityType = std::move(type);
    item.EntityUUID = std::move(uuid);
    item.Operation = std::move(op);
    item.PayloadJSON = std::move(payload);
    item.Version = version;
    item.Status = "pending";
    queue_.push_back(item);
    return item.ID;
  }
  // A default QueueItem, with ID 0, means no item has that ID.
  repository::QueueItem Item(int64_t id) const {
    std::lock_guard lock(mu_);
    for (const auto& item : queue_)
      if (item.ID == id) return item;
    return {};
  }
  // Entities are keyed as type:uuid; nullopt after a delete or before any write.
  std::optional<Record> Entity(const std::string& type, const std::string& uuid) const {
    std::lock_guard lock(mu_);
    auto it = entities_.find(type + ":" + uuid);
    if (it == entities_.end()) return std::nullopt;
    return it->second;
  }
  size_t EntityCount() const {
    std::lock_guard lock(mu_);
    return entities_.size();
  }
  // Seeds the cursor stored under the key "pull" in the same map LoadCursor and SaveCursor use.
  void SetCursor(int64_t position) {
    std::lock_guard lock(mu_);
    cursors_["pull"] = position;
  }
  int BatchCount() const {
    std::lock_guard lock(mu_);
    return batches_;
  }

  // Writes directly and never fails; no failure switch applies here.
  Result<void> ApplyRemoteChange(std::string_view entity_type, std::string_view entity_uuid,
                                 std::string_view operation, std::string_view payload_json,
                                 int64_t version) override {
    std::lock_guard lock(mu_);
    applyLocked(entity_type, entity_uuid, operation, payload_json, version);
    return {};
  }
  Result<void> DeleteQueueItems(std::span<const int64_t> ids) override {
    std::lock_guard lock(mu_);
    // Items are removed outright, unlike MarkQueueItemsSynced, which keeps them with status
    // synced.
    std::erase_if(queue_, [&](const auto& item) { return std::find(ids.begin(), ids.end(), item.ID) != ids.end(); });
    return {};
  }
  Result<std::vector<repository::QueueItem>> ListPendingQueue() override {
    std::vector<repository::QueueItem> out;
    {
      std::lock_guard lock(mu_);
      if (fail_list_pending) return Fail(*fail_list_pending);
      for (const auto& item : queue_) {
        // Only the base status that ParseQueueStatus reports is compared, so items in any other
        // state, synced included, are left out.
        auto base = repository::ParseQueueStatus(item.Status).status;
        if (base == "pending" || base == "processing") out.push_back(item);
      }
    }
    // The hook runs after the lock is released, so it may call Queue or other locking members;
    // items it adds are not in out.
    if (after_list_pending) after_list_pending();
    return out;
  }
  Result<std::vector<repository::QueueItem>> ListQueueItems() override {
    std::lock_guard lock(mu_);
    std::vector<repository::QueueItem> out;
    // An item whose base status is neither pending, processing nor synced appears here but not in
    // ListPendingQueue.
    for (const auto& item : queue_)
      if (repository::ParseQueueStatus(item.Status).status != "synced") out.push_back(item);
    return out;
  }
  Result<repository::AccountingSnapshot> LoadAccountingSnapshot() override { return repository::AccountingSnapshot{}; }
  Result<int64_t> LoadCursor(std::string_view key) override {
    std::lock_guard lock(mu_);
    auto it = cursors_.find(std::string(key));
    // An unknown key reads as 0.
    return it == cursors_.end() ? 0 : it->second;
  }
  Result<void> MarkQueueItemsSynced(std::span<const int64_t> ids) override {
    std::lock_guard lock(mu_);
    if (fail_mark_synced) return Fail(*fail_mark_synced);
    for (auto& item : queue_)
      if (std::find(ids.begin(), ids.end(), item.ID) != ids.end()) item.Status = "synced";
    return {};
  }
  Result<void> ResetQueueItems(std::span<const int64_t> ids) override {
    std::lock_guard lock(mu_);
    for (auto& item : queue_)
      if (std::find(ids.begin(), ids.end(), item.ID) != ids.end()) item.Status = "pending";
    return {};
  }
  Result<void> SaveCursor(std::string_view key, int64_t position) override {
    std::lock_guard lock(mu_);
    cursors_[std::string(key)] = position;
    return {};
  }
  Result<void> SaveQueueItem(const repository::QueueItem& item) override {
    Queue(item.EntityType, item.EntityUUID, item.Operation, item.PayloadJSON, item.Version);
    return {};
  }
  // Each updated item's RetryCount goes up by one; IDs with no item are ignored.
  Result<void> UpdateQueueItemStatuses(const std::map<int64_t, std::string>& statuses) override {
    std::lock_guard lock(mu_);
    if (fail_update_statuses) return Fail(*fail_update_statuses);
    for (auto& item : queue_) {
      auto it = statuses.find(item.ID);
      if (it == statuses.end()) continue;
      item.Status = it->second;
      ++item.RetryCount;
    }
    return {};
  }
  Result<void> ApplyRemoteBatch(std::span<const repository::RemoteChange> changes,
                                const std::optional<repository::CursorPosition>& cursor) override {
    std::lock_guard lock(mu_);
    // The switch is checked before anything is written, so a failed batch leaves entities, cursors
    // and the batch count as they were.
    if (fail_apply_batch) return Fail(*fail_apply_batch);
    for (const auto& c : changes) applyLocked(c.EntityType, c.EntityUUID, c.Operation, c.PayloadJSON, c.Version);
    if (cursor) cursors_[cursor->Key] = cursor->Position;
    ++batches_;
    return {};
  }
  // Each change is applied and then queued as pending; the lock covers only applyLocked because
  // Queue takes the same non-recursive mutex itself.
  Result<void> SaveLocalChanges(std::span<const repository::LocalChange> changes) override {
    for (const auto& c : changes) {
      {
        std::lock_guard lock(mu_);
        applyLocked(c.EntityType, c.EntityUUID, c.Operation, c.PayloadJSON, c.Version);
      }
      Queue(c.EntityType, c.EntityUUID, c.Operation, c.PayloadJSON, c.Version);
    }
    return {};
  }
  Result<std::string> LoadDeviceToken() override { return std::string(); }
  Result<void> SaveDeviceToken(std::string_view) override { return {}; }

 private:
  // Caller must hold mu_. A delete removes the entity; any other operation replaces it whole with
  // this payload and version.
  void applyLocked(std::string_view type, std::string_view uuid, std::string_view op, std::string_view payload,
                   int64_t version) {
    std::string key = std::string(type) + ":" + std::string(uuid);
    if (op == "delete") {
      entities_.erase(key);
    } else {
      entities_[key] = Record{std::string(op), std::string(payload), version};
    }
  }

  mutable std::mutex mu_;
  int64_t last_id_ = 0;
  std::vector<repository::QueueItem> queue_;
  std::map<std::string, int64_t> cursors_;
  std::map<std::string, Record> entities_;
  int batches_ = 0;
};

}  // namespace qov::sync::testing
