#pragma once

// Shared by the store tests: queue items built the way the tests need them.
#include <cstdint>
#include <string>
#include <utility>

#include "runtime/repository/queue_item.h"

namespace qov::repository::testing {

// A queued upsert of one record; status and times are left for the store
// to fill unless given.
inline QueueItem QueuedUpsert(std::string type, std::string uuid, std::string status = "", int64_t version = 1,
                              std::string payload = R"({"name":"x"})") {
  QueueItem item;
  item.EntityType = std::move(type);
  item.EntityUUID = std::move(uuid);
  item.Operation = "upsert";
  item.PayloadJSON = std::move(payload);
  item.Version = version;
  item.Status = std::move(status);
  return item;
}

}  // namespace qov::repository::testing
