#pragma once

// Internal to App: the store reads of one status call. Each read runs at most
// once per call and only when a record needs it, so a composite record (the
// dashboard, the bundle) reads the queue and builds the accounting snapshot
// once, not once per part. A fresh Reads is made for every public call, so
// nothing outlives the call.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/app/app.h"

namespace qov::app {

struct App::Reads {
  explicit Reads(repository::LocalRepository* repo) : repo(repo) {}

  repository::LocalRepository* repo;  // may be null

  // Each returns the store's answer, or nullptr when the read failed (or
  // there is no store); a failed read is not tried again within the call.
  const int64_t* PullCursor();
  const std::vector<repository::QueueItem>* Pending();
  const std::vector<repository::QueueItem>* Queue();
  const repository::AccountingSnapshot* Snapshot();
  // The snapshot moved out, for a caller that needs it last; Snapshot()
  // answers nullptr afterwards.
  std::optional<repository::AccountingSnapshot> TakeSnapshot();
  const std::string* DeviceToken();
  // Whether the store holds local data: from the snapshot when it is read
  // already, else from the store's cheaper check when it offers one.
  bool HasLocalData();
  // The pending item count and the listed items per entity type, from the
  // store's QueueCounter when it offers one (no item is copied), else from
  // the lists above.
  std::optional<int64_t> PendingCount();
  std::optional<std::map<std::string, int64_t>> ListedByType();

  // Records already computed in this call.
  std::optional<app::StartupStatus> startup;
  std::optional<app::StatusPanel> panel;

 private:
  // One store read: done once, its value kept when it succeeded.
  template <class T>
  struct Slot {
    bool done = false;
    std::optional<T> value;
  };

  template <class T, class ReadFn>
  const T* load(Slot<T>& slot, ReadFn read) {
    if (!slot.done) {
      slot.done = true;
      if (repo) {
        auto result = read(*repo);
        if (result) slot.value.emplace(std::move(*result));
      }
    }
    return slot.value ? &*slot.value : nullptr;
  }

  Slot<int64_t> cursor_;
  Slot<std::vector<repository::QueueItem>> pending_;
  Slot<std::vector<repository::QueueItem>> queue_;
  Slot<repository::AccountingSnapshot> snapshot_;
  Slot<std::string> token_;
  Slot<bool> has_data_;
  Slot<repository::QueueCounts> counts_;
  // The store's counter, or nullptr.
  const repository::QueueCounts* counted();
};

}  // namespace qov::app
