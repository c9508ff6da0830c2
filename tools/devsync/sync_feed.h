#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/common/error.h"

namespace qov::devsync {

// One entry of the server's change feed. IDs start at 1 and grow by one with
// every change, so the entry with ID n sits at index n-1.
struct FeedEntry {
  int64_t ID = 0;
  std::string EntityType;
  std::string EntityUUID;
  std::string Operation;  // "upsert" or "delete"
  int64_t Version = 0;
  std::optional<nlohmann::ordered_json> Payload;  // absent on deletes
  std::string OccurredAt;
  bool Superseded = false;  // a later entry changed the same record
};

// The latest state of one record as the server holds it.
struct ServerRecord {
  std::string EntityType;
  std::string EntityUUID;
  std::string PayloadJSON;  // empty when deleted
  int64_t Version = 0;
  bool Deleted = false;
  int64_t ChangeID = 0;   // feed entry that last wrote it
  int PushApplied = 0;    // how many pushed changes were applied to it
};

struct PageRequest {
  int64_t cursor = 0;
  int64_t snapshot_cursor = 0;  // bootstrap only; 0 = take the feed head
  int limit = 0;
  std::set<std::string> entity_types;  // empty = every type
};

// A page is a window of feed entries; changes and tombstones are the
// non-delete and delete entries of `entries`, in feed order.
struct Page {
  int64_t cursor = 0;
  int64_t snapshot_cursor = 0;
  int64_t next_cursor = 0;
  bool has_more = false;
  std::vector<const FeedEntry*> entries;  // valid until the next Append
};

struct PushVerdict {
  std::string EntityType;
  std::string EntityUUID;
  std::string Status;  // "accepted", "conflict" or "rejected"
  std::string Reason;
};

bool IsKnownEntityType(std::string_view type);

// The in-memory data of the development sync server: the change feed and
// the latest copy of every record. Not thread-safe; the server holds its
// lock around every call.
class SyncFeed {
 public:
  // Appends one change and makes it the record's latest state.
  [[nodiscard]] Result<int64_t> Append(std::string_view entity_type, std::string_view entity_uuid,
                                       std::string_view operation, std::optional<nlohmann::ordered_json> payload,
                                       int64_t version);

  // The live records (and deletions) whose latest change is at or before the
  // snapshot, ordered by that change's ID and paged by it. Because the
  // bootstrap cursor lives in the same number space as the feed, a device can
  // pull from any bootstrap cursor and miss nothing. The last page's
  // next_cursor is the snapshot itself.
  [[nodiscard]] Result<Page> Bootstrap(const PageRequest& request) const;

  // Every feed entry after the cursor, paged.
  [[nodiscard]] Result<Page> Pull(const PageRequest& request) const;

  // Judges one pushed change object and applies it when accepted.
  PushVerdict ApplyPushed(const nlohmann::ordered_json& change);

  int64_t Head() const { return static_cast<int64_t>(entries_.size()); }
  const std::vector<FeedEntry>& Entries() const { return entries_; }
  std::optional<ServerRecord> Record(std::string_view entity_type, std::string_view entity_uuid) const;

 private:
  struct Latest {
    int64_t change_id = 0;
    int push_applied = 0;
  };
  static std::string key(std::string_view entity_type, std::string_view entity_uuid);
  Page scan(const PageRequest& request, int64_t end, bool skip_superseded) const;

  std::vector<FeedEntry> entries_;
  std::unordered_map<std::string, Latest> latest_;
};

}  // namespace qov::devsync
