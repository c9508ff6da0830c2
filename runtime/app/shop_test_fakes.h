#pragma once

// Test doubles for the shop exchange tests: an HttpTransport whose answers
// the test scripts, a store with the two shop capabilities and switchable
// failures, and a capture of the process log.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "runtime/repository/local_repository.h"
#include "runtime/sync/http_transport.h"

namespace qov::app::testing {

// Answers requests from a script in order; a request beyond the script
// fails with "no scripted answer". Like the real transport it cuts a body
// longer than request.max_body and flags it.
class FakeTransport : public sync::HttpTransport {
 public:
  struct Answer {
    Result<sync::HttpResponse> response;
  };

  void Reply(long status, std::string body) { script_.push_back({sync::HttpResponse{status, std::move(body), false}}); }
  void FailWith(std::string message) { script_.push_back({Fail(std::move(message))}); }

  Result<sync::HttpResponse> Do(const sync::HttpRequest& request) override {
    requests_.push_back(request);
    if (script_.empty()) return Fail("no scripted answer");
    Answer answer = std::move(script_.front());
    script_.pop_front();
    if (answer.response && request.max_body > 0 && answer.response->body.size() > request.max_body) {
      answer.response->body.resize(request.max_body);
      answer.response->truncated = true;
    }
    return answer.response;
  }

  const std::vector<sync::HttpRequest>& requests() const { return requests_; }
  size_t unused() const { return script_.size(); }

 private:
  std::deque<Answer> script_;
  std::vector<sync::HttpRequest> requests_;
};

// Only the store contract: stands for a store without the shop capabilities.
class BareStore : public repository::LocalRepository {
 public:
  Result<void> ApplyRemoteChange(std::string_view, std::string_view, std::string_view, std::string_view,
                                 int64_t) override {
    return {};
  }
  Result<void> DeleteQueueItems(std::span<const int64_t>) override { return {}; }
  Result<std::vector<repository::QueueItem>> ListPendingQueue() override { return std::vector<repository::QueueItem>{}; }
  Result<std::vector<repository::QueueItem>> ListQueueItems() override { return std::vector<repository::QueueItem>{}; }
  Result<repository::AccountingSnapshot> LoadAccountingSnapshot() override { return repository::AccountingSnapshot{}; }
  Result<int64_t> LoadCursor(std::string_view) override { return 0; }
  Result<void> MarkQueueItemsSynced(std::span<const int64_t>) override { return {}; }
  Result<void> ResetQueueItems(std::span<const int64_t>) override { return {}; }
  Result<void> SaveCursor(std::string_view, int64_t) override { return {}; }
  Result<void> SaveQueueItem(const repository::QueueItem&) override { return {}; }
  Result<void> UpdateQueueItemStatuses(const std::map<int64_t, std::string>&) override { return {}; }
  Result<void> ApplyRemoteBatch(std::span<const repository::RemoteChange>,
                                const std::optional<repository::CursorPosition>&) override {
    return {};
  }
  Result<void> SaveLocalChanges(std::span<const repository::LocalChange>) override { return {}; }
  Result<std::string> LoadDeviceToken() override { return std::string(); }
  Result<void> SaveDeviceToken(std::string_view) override { return {}; }
};

// Keeps entity records per type in first-write order; ImportApplied replaces
// a record in place. `import_errors` fail the next ImportApplied calls in turn
// (an empty text lets that call through).
class ShopStore : public BareStore, public repository::EntityPayloadSource, public repository::AppliedImporter {
 public:
  Result<std::map<std::string, std::vector<repository::QueueItem>>> EntityPayloads(
      std::span<const std::string> entity_types) override {
    std::map<std::string, std::vector<repository::QueueItem>> out;
    for (const std::string& type : entity_types) out[type] = records[type];
    return out;
  }

  Result<void> ImportApplied(std::span<const repository::QueueItem> batch) override {
    ++import_calls;
    if (!import_errors.empty()) {
      std::string error = import_errors.front();
      import_errors.erase(import_errors.begin());
      if (!error.empty()) return Fail(error);
    }
    for (repository::QueueItem record : batch) {
      record.Operation = "upsert";
      record.Status = "applied";
      Put(std::move(record));
    }
    return {};
  }

  void Put(repository::QueueItem record) {
    auto& list = records[record.EntityType];
    for (auto& existing : list) {
      if (existing.EntityUUID == record.EntityUUID) {
        existing = std::move(record);
        return;
      }
    }
    list.push_back(std::move(record));
  }
  void Put(std::string type, std::string uuid, std::string payload) {
    repository::QueueItem record;
    record.EntityType = std::move(type);
    record.EntityUUID = std::move(uuid);
    record.PayloadJSON = std::move(payload);
    Put(std::move(record));
  }
  // The payload of a record, or "<missing>".
  std::string Payload(const std::string& type, const std::string& uuid) const {
    auto it = records.find(type);
    if (it == records.end()) return "<missing>";
    for (const auto& record : it->second) {
      if (record.EntityUUID == uuid) return record.PayloadJSON;
    }
    return "<missing>";
  }
  size_t Count() const {
    size_t n = 0;
    for (const auto& [type, list] : records) n += list.size();
    return n;
  }

  std::map<std::string, std::vector<repository::QueueItem>> records;
  std::vector<std::string> import_errors;
  int import_calls = 0;
};

// One capability only, for the books exchange's refusal.
class ImporterOnlyStore : public BareStore, public repository::AppliedImporter {
 public:
  Result<void> ImportApplied(std::span<const repository::QueueItem>) override { return {}; }
};
class PayloadsOnlyStore : public BareStore, public repository::EntityPayloadSource {
 public:
  Result<std::map<std::string, std::vector<repository::QueueItem>>> EntityPayloads(
      std::span<const std::string>) override {
    return std::map<std::string, std::vector<repository::QueueItem>>{};
  }
};

// The stored payload of one record of a real store, "<missing>" when the
// store has no such record and "<error>" when it cannot list payloads.
inline std::string StoredPayload(repository::EntityPayloadSource& store, const std::string& type,
                                 const std::string& uuid) {
  std::vector<std::string> types = {type};
  auto records = store.EntityPayloads(types);
  if (!records) return "<error>";
  for (const auto& record : (*records)[type]) {
    if (record.EntityUUID == uuid) return record.PayloadJSON;
  }
  return "<missing>";
}

// Sends the process log into a string for the life of the object.
class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("shop-test", sink));
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() {
    spdlog::default_logger()->flush();
    return stream_.str();
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::ostringstream stream_;
};

}  // namespace qov::app::testing
