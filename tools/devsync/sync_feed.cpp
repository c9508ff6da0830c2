/*
 * Holds the development sync server's change feed and the latest state of each record. Append is
 * the only writer of entries_ and latest_: it gives each change the next ID, marks the record's
 * previous entry Superseded and points latest_ at the new one. Bootstrap and Pull both page
 * through entries_ with scan, differing only in their end point and whether superseded entries are
 * skipped. ApplyPushed checks a pushed JSON change against the stored version before passing it to
 * Append, and Record reads a record's current state back through latest_.
 */
#include "tools/devsync/sync_feed.h"

#include <algorithm>
#include <array>

#include "runtime/common/clock.h"

namespace qov::devsync {

namespace {

constexpr std::array<std::string_view, 7> kEntityTypes = {"items", "parties", "sell", "sell_rel",
                                                          "buy",   "buy_rel", "pay"};

// Any other operation is refused by Append and ApplyPushed.
bool knownOperation(std::string_view op) { return op == "upsert" || op == "delete"; }

// Returns "" when the field is missing or not a string, so callers' empty or unknown checks also
// reject missing fields.
std::string textField(const nlohmann::ordered_json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

bool IsKnownEntityType(std::string_view type) {
  return std::find(kEntityTypes.begin(), kEntityTypes.end(), type) != kEntityTypes.end();
}

// The NUL separator keeps pairs such as ("ab", "c") and ("a", "bc") from sharing a key.
std::string SyncFeed::key(std::string_view entity_type, std::string_view entity_uuid) {
  std::string k(entity_type);
  k.push_back('\0');
  k.append(entity_uuid);
  return k;
}

Result<int64_t> SyncFeed::Append(std::string_view entity_type, std::string_view entity_uuid,
                                 std::string_view operation, std::optional<nlohmann::ordered_json> payload,
                                 int64_t version) {
  if (!IsKnownEntityType(entity_type)) return Fail("unknown entity type");
  if (entity_uuid.empty()) return Fail("entity uuid is required");
  if (!knownOperation(operation)) return Fail("unknown operation");
  if (operation == "upsert" && !payload) return Fail("upsert needs a payload");
  // A delete never stores a payload, even if one is passed, so Record reports an empty PayloadJSON
  // for it.
  if (operation == "delete") payload.reset();

  FeedEntry entry;
  entry.ID = Head() + 1;
  entry.EntityType = entity_type;
  entry.EntityUUID = entity_uuid;
  entry.Operation = operation;
  entry.Version = version;
  entry.Payload = std::move(payload);
  entry.OccurredAt = NowRFC3339UTC();

  // operator[] creates the Latest on the first change of a record, with change_id 0, so nothing is
  // marked superseded then.
  Latest& latest = latest_[key(entity_type, entity_uuid)];
  if (latest.change_id > 0) entries_[latest.change_id - 1].Superseded = true;
  latest.change_id = entry.ID;
  entries_.push_back(std::move(entry));
  return latest.change_id;
}

Page SyncFeed::scan(const PageRequest& request, int64_t end, bool skip_superseded) const {
  Page page;
  page.cursor = request.cursor;
  auto qualifies = [&](const FeedEntry& e) {
    if (skip_superseded && e.Superseded) return false;
    return request.entity_types.empty() || request.entity_types.contains(e.EntityType);
  };
  // A cursor is a change ID, and the entry with ID n sits at index n-1, so starting at index
  // cursor yields the entries after the cursor.
  int64_t id = request.cursor;
  for (; id < end && static_cast<int>(page.entries.size()) < request.limit; ++id) {
    const FeedEntry& e = entries_[id];
    if (qualifies(e)) page.entries.push_back(&e);
  }
  // The page is full: look ahead for one more entry before promising more.
  for (int64_t ahead = id; ahead < end && !page.has_more; ++ahead) page.has_more = qualifies(entries_[ahead]);
  // Example: cursor 0, limit 2, five qualifying entries, end 5: IDs 1 and 2 fill the page, ID 3
  // sets has_more, and next_cursor is 2. Without more, it is the end, and never less than the
  // cursor.
  page.next_cursor = page.has_more ? page.entries.back()->ID : std::max(end, request.cursor);
  return page;
}

Result<Page> SyncFeed::Bootstrap(const PageRequest& request) const {
  int64_t snapshot = request.snapshot_cursor > 0 ? request.snapshot_cursor : Head();
  if (snapshot > Head()) return Fail("snapshot_cursor is ahead of the change feed");
  if (request.cursor > snapshot) return Fail("cursor is past snapshot_cursor");
  // Superseded reflects the whole feed, not the snapshot, so a record changed after the snapshot
  // is left out here; a pull from the snapshot cursor returns its later change.
  Page page = scan(request, snapshot, /*skip_superseded=*/true);
  page.snapshot_cursor = snapshot;
  return page;
}

Result<Page> SyncFeed::Pull(const PageRequest& request) const {
  return scan(request, Head(), /*skip_superseded=*/false);
}

PushVerdict SyncFeed::ApplyPushed(const nlohmann::ordered_json& change) {
  PushVerdict verdict;
  auto reject = [&](std::string reason) {
    verdict.Status = "rejected";
    verdict.Reason = std::move(reason);
    return verdict;
  };
  if (!change.is_object()) return reject("change must be a JSON object");
  verdict.EntityType = textField(change, "entity_type");
  verdict.EntityUUID = textField(change, "entity_uuid");
  const std::string operation = textField(change, "operation");
  if (!IsKnownEntityType(verdict.EntityType)) return reject("unknown entity type");
  if (verdict.EntityUUID.empty()) return reject("entity uuid is required");
  if (!knownOperation(operation)) return reject("unknown operation");
  auto version = change.find("version");
  // Type, uuid and operation are checked before version, so a change with several faults reports
  // the first of these.
  if (version == change.end() || !version->is_number_integer()) return reject("version must be an integer");
  std::optional<nlohmann::ordered_json> payload;
  if (operation == "upsert") {
    auto data = change.find("data");
    if (data == change.end() || !data->is_object()) return reject("upsert needs a data object");
    payload = *data;
  }

  const int64_t pushed = version->get<int64_t>();
  auto existing = latest_.find(key(verdict.EntityType, verdict.EntityUUID));
  if (existing != latest_.end()) {
    const int64_t stored = entries_[existing->second.change_id - 1].Version;
    // Only an older version conflicts. Example: stored 3, push 2 gives a conflict, while push 3 or
    // 4 is accepted and appended.
    if (pushed < stored) {
      verdict.Status = "conflict";
      verdict.Reason = "version mismatch: server has version " + std::to_string(stored);
      return verdict;
    }
  }
  auto appended = Append(verdict.EntityType, verdict.EntityUUID, operation, std::move(payload), pushed);
  if (!appended) return reject(appended.error().message);
  // Only pushed changes count here; changes added directly through Append leave push_applied
  // unchanged.
  latest_[key(verdict.EntityType, verdict.EntityUUID)].push_applied++;
  verdict.Status = "accepted";
  return verdict;
}

// Returns nullopt only for a record that was never changed; a deleted record still comes back,
// with Deleted set.
std::optional<ServerRecord> SyncFeed::Record(std::string_view entity_type, std::string_view entity_uuid) const {
  auto it = latest_.find(key(entity_type, entity_uuid));
  if (it == latest_.end()) return std::nullopt;
  const FeedEntry& e = entries_[it->second.change_id - 1];
  ServerRecord record;
  record.EntityType = e.EntityType;
  record.EntityUUID = e.EntityUUID;
  record.Deleted = e.Operation == "delete";
  if (e.Payload) record.PayloadJSON = e.Payload->dump();
  record.Version = e.Version;
  record.ChangeID = e.ID;
  record.PushApplied = it->second.push_applied;
  return record;
}

}  // namespace qov::devsync
