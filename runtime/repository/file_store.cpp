/*
 * Holds the repository's whole state in memory under one mutex: the sync queue, the cursors, the
 * entity records by type and UUID, and the device token. After each change it rewrites the JSON
 * state file through FileOps. Every record and queue item keeps its already encoded piece of that
 * file, so a save only joins pieces, while the recency lists point into the store map and must be
 * taken out and put back around every record change. Loading reads the state file, or adopts a
 * complete temporary file when the state file is missing, and then the device file. Only
 * SaveLocalChanges keeps an undo log; the other writers leave their change in memory whatever the
 * save returns.
 */
#include "runtime/repository/file_store.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "runtime/common/clock.h"
#include "runtime/common/log.h"
#include "runtime/common/paths.h"
#include "runtime/repository/snapshot_builders.h"
#include "runtime/repository/snapshot_list.h"
#include "runtime/repository/state_file.h"
#include "runtime/common/json_parse.h"

namespace qov::repository {
namespace {

using nlohmann::json;

constexpr mode_t kDirectoryMode = 0700;  // folders the program makes: owner only

// An entity record with its snapshot fields, its snapshot entry and its
// encoded piece of the state file, all made once when the record is written
// or loaded. The payload text is kept only inside the piece (PiecePayload
// reads it back): payloads are most of the state, and one copy of them is
// enough.
struct StoredRecord : ListedRecord {  // prepared.Record.PayloadJSON is empty
  // The record's encoded piece of the state file. It is the only place the payload text is kept.
  std::string piece;

  // Rebuilds the full record by reading the payload back out of the piece, which costs one
  // extraction per call.
  QueueItem record() const {
    QueueItem out = prepared.Record;
    out.PayloadJSON = PiecePayload(piece);
    return out;
  }
};

// A queue item stored the same way: its fields without payload, plus its encoded piece.
struct QueueEntry {
  QueueItem item;  // item.PayloadJSON is empty, as above
  std::string piece;

  QueueItem full() const {
    QueueItem out = item;
    out.PayloadJSON = PiecePayload(piece);
    return out;
  }
};

using TypeRecords = std::map<std::string, StoredRecord, std::less<>>;
using Store = std::map<std::string, TypeRecords, std::less<>>;

// True for empty text too, since find_first_not_of then finds nothing.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// Blank text parses as an empty object, so field lookups on it find nothing.
json parsePayload(std::string_view text) {
  if (blank(text)) return json::object();
  // A payload that is not JSON is stored as passed and reads as empty fields.
  return ParseJsonOrDiscarded(text);
}

// The order matters. The piece is encoded while the record still carries its payload, and only
// then is the payload string released; swapping with a temporary frees its capacity, which clear
// would not.
StoredRecord makeRecord(std::string_view key, QueueItem record, const json& payload) {
  StoredRecord out;
  out.piece = EncodeStorePiece(key, record);
  // Pieces live as long as the record, so their spare capacity is dropped.
  out.piece.shrink_to_fit();
  std::string().swap(record.PayloadJSON);
  out.prepared = PrepareRecord(std::move(record), payload);
  out.entry = EncodeSnapshotEntry(out.prepared);
  out.entry.shrink_to_fit();
  return out;
}

// Same order as makeRecord: encode first, then drop the payload from the kept item.
QueueEntry makeEntry(QueueItem item) {
  QueueEntry out;
  out.piece = EncodeQueuePiece(item);
  out.piece.shrink_to_fit();
  std::string().swap(item.PayloadJSON);
  out.item = std::move(item);
  return out;
}

// Creates the database file empty with mode 0600 if it is missing. Without O_TRUNC an existing
// file is left as it is, and this code never writes to it afterwards.
Result<void> touchDatabase(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  ::close(fd);
  return {};
}

// The applied upsert ImportApplied stores for `in`, keeping the ID, retry
// count and creation time of the record it replaces (null when new).
StoredRecord importedRecord(const QueueItem& in, const StoredRecord* existing) {
  // Unlike applyChangeLocked, the payload's timestamps are not consulted. An imported record is
  // always an applied upsert with Version 1. CreatedAt comes from the replaced record, or else
  // equals the new UpdatedAt.
  QueueItem record;
  if (existing != nullptr) {
    const QueueItem& e = existing->prepared.Record;
    record.ID = e.ID;
    record.RetryCount = e.RetryCount;
    record.CreatedAt = e.CreatedAt;
  }
  record.EntityType = in.EntityType;
  record.EntityUUID = in.EntityUUID;
  record.Operation = "upsert";
  record.PayloadJSON = in.PayloadJSON;
  record.Version = 1;
  record.Status = "applied";
  record.UpdatedAt = NowRFC3339UTC();
  if (record.CreatedAt.empty()) record.CreatedAt = record.UpdatedAt;
  return makeRecord(in.EntityUUID, std::move(record), parsePayload(in.PayloadJSON));
}

}  // namespace

class SQLiteRepository::Impl {
 public:
  // For "/data/desktop.sqlite" this gives "/data/desktop.sqlite.skeleton.json",
  // "/data/desktop.sqlite.device.json" and dir "/data". A bare "desktop.sqlite" has an empty
  // parent, so dir becomes ".".
  Impl(std::shared_ptr<FileOps> file_ops, std::string db) : ops(std::move(file_ops)), db_path(std::move(db)) {
    state_path = db_path + ".skeleton.json";
    device_path = db_path + ".device.json";
    dir = std::filesystem::path(db_path).parent_path().string();
    if (dir.empty()) dir = ".";
  }

  const std::shared_ptr<FileOps> ops;
  const std::string db_path;
  std::string state_path;
  std::string device_path;
  std::string dir;

  std::mutex mu;  // guards every member below
  // Kept in insertion order, which is the order the state file lists it in.
  std::vector<QueueEntry> queue;
  // std::less<> lets string_view keys be looked up without building a string.
  std::map<std::string, int64_t, std::less<>> cursors;
  std::string device_token;
  // Set by load and returned by LoadDeviceToken until a new token is saved.
  std::optional<Error> device_error;  // why the device file could not be read
  // Type to UUID to record. Both maps are ordered, so the state file lists types and UUIDs sorted.
  Store store;
  // The snapshot's lists (pointers into store), in the order they are written.
  SnapshotList documents{kFileSnapshotDocumentCap}, parties{kFileSnapshotPartyCap}, items{kFileSnapshotItemCap},
      lines{kFileSnapshotLineCap};
  // The ID queueLocked gives the next item whose ID is 0; saved as "next_id".
  int64_t next_id = 1;

  // What a local save changed, so that a failed write can undo it.
  struct UndoLog {
    struct Record {
      std::string type;
      std::string uuid;
      // A full copy, piece included, so rollBack can put it back unchanged.
      std::optional<StoredRecord> previous;  // nullopt: the record was new
    };
    std::vector<Record> records;        // in the order of the changes
    std::vector<std::string> new_types;  // type mappings the changes added
    // The queue only grows during a local save, so shrinking back to this size removes the items
    // the save added.
    size_t queue_size = 0;
    int64_t next_id = 0;
  };

  // Empties the state in memory (not the device token), as before load.
  void clearLocked() {
    // Leaves device_token and device_error alone, since loading and restoring concern only the
    // state file.
    queue.clear();
    cursors.clear();
    // The lists are cleared before the store because they hold pointers into it.
    for (SnapshotList* list : {&documents, &parties, &items, &lines}) list->Clear();
    store.clear();
    next_id = 1;
  }

  // Expects cleared state. The queue is appended to, and cursor insert does not overwrite keys
  // already present.
  void adopt(DecodedState state) {
    queue.reserve(state.queue.size());
    for (QueueItem& item : state.queue) queue.push_back(makeEntry(std::move(item)));
    cursors.insert(state.cursors.begin(), state.cursors.end());
    for (auto& [type, records] : state.store) {
      TypeRecords& into = store[type];
      for (auto& [key, record] : records) {
        json payload = parsePayload(record.PayloadJSON);
        // emplace ignores a repeated key, so only the first record for a key is kept and listed.
        auto [it, added] = into.emplace(key, makeRecord(key, std::move(record), payload));
        // Bulk loading uses Add and settles each list once after the loop; single later changes go
        // through Insert and Erase instead.
        if (added) listOf(it->second.prepared.Record.EntityType, &SnapshotList::Add, it->second);
      }
    }
    for (SnapshotList* list : {&documents, &parties, &items, &lines}) list->Settle();
    next_id = state.next_id;
  }

  // An unreadable or undecodable state file fails the load, so a repository is not created from a
  // bad file. A bad device file only sets device_error.
  [[nodiscard]] Result<void> load() {
    auto content = ops->ReadFile(state_path);
    if (!content) return Fail(content.error());
    if (*content) {
      // A file that exists but does not decode is reported, not replaced by an empty state.
      auto state = DecodeState(**content);
      if (!state) return Fail(state.error());
      adopt(std::move(*state));
    } else if (auto recovered = recoverFromTemp(); !recovered) {
      return recovered;
    }
    // A read failure of the device file does not fail the load. It is kept and returned by
    // LoadDeviceToken.
    if (auto device = ops->ReadFile(device_path); !device) {
      device_error = device.error();
    } else if (*device) {
      auto token = DecodeDeviceFile(**device);
      if (token)
        device_token = std::move(*token);
      else
        device_error = token.error();
    }
    return {};
  }

  // The state file is missing. If a complete "<state>.tmp" is there, a
  // replacement did not finish (the rename failed after the temporary file
  // was synced): take that content and move it into place, because the next
  // write would truncate the only copy. A temporary file that does not parse
  // is a write that did not finish and is ignored.
  [[nodiscard]] Result<void> recoverFromTemp() {
    const std::string temp = state_path + ".tmp";
    auto content = ops->ReadFile(temp);
    // A read error, a missing file or a blank temporary file all mean there is nothing to recover,
    // and the load starts empty.
    if (!content || !*content || blank(**content)) return {};
    auto state = DecodeState(**content);
    if (!state) {
      QOV_LOG("ignoring unfinished state file {}: {}", temp, state.error().message);
      return {};
    }
    // Memory takes the content first. If the rename then fails, the load fails and no repository
    // is made from it.
    adopt(std::move(*state));
    if (auto renamed = ops->Rename(temp, state_path); !renamed) return renamed;
    QOV_LOG("recovered state file {} from {}", state_path, temp);
    // The directory sync makes the rename itself survive a power loss.
    return ops->SyncDir(dir);
  }

  // When `stage` is given it reports how far the replacement got, which tells callers whether the
  // file on disk already holds the new state.
  [[nodiscard]] Result<void> saveStateLocked(ReplaceStage* stage = nullptr) {
    return ReplaceFile(*ops, state_path, [this](FileSink& w) { assembleState(w); }, stage);
  }

  // With nothing stored the output is "{\n  \"queue\": [],\n  \"cursors\": {},\n  \"store\": {},\n
  // \"next_id\": 1\n}". Pieces are added verbatim between the separators written here.
  void assembleState(FileSink& w) const {
    w.Add("{\n");
    if (queue.empty()) {
      w.Add("  \"queue\": [],\n");
    } else {
      w.Add("  \"queue\": [\n");
      for (size_t i = 0; i < queue.size(); ++i) {
        if (i > 0) w.Add(",\n");
        w.Add(queue[i].piece);
      }
      w.Add("\n  ],\n");
    }
    // One scratch buffer serves the cursor block and each type header.
    std::string text;
    if (cursors.empty()) {
      w.Add("  \"cursors\": {},\n");
    } else {
      text = "  \"cursors\": {\n";
      bool first = true;
      for (const auto& [key, position] : cursors) {
        text += first ? "    " : ",\n    ";
        first = false;
        AppendJSONString(text, key);
        text += ": " + std::to_string(position);
      }
      text += "\n  },\n";
      w.Add(text);
    }
    if (store.empty()) {
      w.Add("  \"store\": {},\n");
    } else {
      w.Add("  \"store\": {\n");
      bool first_type = true;
      for (const auto& [type, records] : store) {
        text = first_type ? "    " : ",\n    ";
        first_type = false;
        AppendJSONString(text, type);
        // A type can exist with no records, for example after deleting its last one, and is then
        // written as "{}" on the header line.
        text += records.empty() ? ": {}" : ": {\n";
        w.Add(text);
        bool first = true;
        for (const auto& [key, record] : records) {
          if (!first) w.Add(",\n");
          first = false;
          w.Add(record.piece);
        }
        if (!records.empty()) w.Add("\n    }");
      }
      w.Add("\n  },\n");
    }
    // next_id comes last, so it carries no trailing comma.
    w.Add("  \"next_id\": " + std::to_string(next_id) + "\n}");
  }

  // The list a record of this type belongs to, or nullptr.
  SnapshotList* orderOf(std::string_view type) {
    // Any other type is stored and saved but has no recency list.
    if (type == "items") return &items;
    if (type == "parties") return &parties;
    if (type == "sell" || type == "buy" || type == "pay") return &documents;
    if (type == "sell_rel" || type == "buy_rel") return &lines;
    return nullptr;
  }
  void listOf(std::string_view type, void (SnapshotList::*change)(const ListedRecord*), const StoredRecord& r) {
    if (auto* list = orderOf(type)) (list->*change)(&r);
  }
  void order(const StoredRecord& r) { listOf(r.prepared.Record.EntityType, &SnapshotList::Insert, r); }
  void unorder(const StoredRecord& r) { listOf(r.prepared.Record.EntityType, &SnapshotList::Erase, r); }
  // Puts `stored` in place of the record `existing` points at, or adds it.
  void storeRecord(TypeRecords& records, TypeRecords::iterator existing, std::string_view uuid, StoredRecord stored) {
    if (existing != records.end()) {
      unorder(existing->second);
      existing->second = std::move(stored);
      order(existing->second);
    } else {
      auto it = records.emplace(std::string(uuid), std::move(stored)).first;
      order(it->second);
    }
  }

  // Counts every record of the type, not just those shown in a list; an absent type counts 0.
  int64_t countOf(std::string_view type) const {
    auto it = store.find(type);
    return it == store.end() ? 0 : static_cast<int64_t>(it->second.size());
  }

  // The snapshot's JSON text from the kept entries. REQUIRES: mu held.
  void appendSnapshot(std::string& out) {
    JSONWriter w(out);
    w.BeginObject();
    w.Key("counts");
    WriteJSON(w, AccountingCountSummary{countOf("items"), countOf("parties"), countOf("sell"), countOf("buy"),
                                        countOf("pay")});
    w.Key("recent_documents");
    w.Raw(documents.Text());
    w.Key("recent_parties");
    w.Raw(parties.Text());
    w.Key("recent_items");
    w.Raw(items.Text());
    w.Key("document_lines");
    w.Raw(lines.Text());
    w.EndObject();
  }

  // The records the snapshot reads. REQUIRES: mu held while the index is used.
  PreparedIndex snapshotIndex() const {
    PreparedIndex index;
    for (const auto& [type, records] : store) {
      if (!IsKnownEntityType(type)) continue;
      auto& list = index[type];
      list.reserve(records.size());
      for (const auto& [key, record] : records) list.push_back(&record.prepared);
    }
    return index;
  }

  // Creates the type's map on first use, and notes it in `undo` so a rollback can erase it.
  TypeRecords& typeRecords(std::string_view type, UndoLog* undo = nullptr) {
    auto it = store.find(type);
    if (it == store.end()) {
      it = store.emplace(std::string(type), TypeRecords()).first;
      if (undo) undo->new_types.emplace_back(type);
    }
    return it->second;
  }

  // Any operation other than "delete" stores the record under that operation name. A delete of an
  // unknown UUID changes nothing, but it still creates the type's map and leaves an undo entry.
  void applyChangeLocked(std::string_view type, std::string_view uuid, std::string_view operation,
                         std::string_view payload_json, int64_t version, UndoLog* undo = nullptr) {
    TypeRecords& records = typeRecords(type, undo);
    auto existing = records.find(uuid);
    if (undo) {
      // The undo entry is taken before any change, holding a copy of the record as it was.
      auto& entry = undo->records.emplace_back(std::string(type), std::string(uuid), std::nullopt);
      if (existing != records.end()) entry.previous = existing->second;
    }
    if (operation == "delete") {
      if (existing != records.end()) {
        unorder(existing->second);
        records.erase(existing);
      }
      return;
    }
    QueueItem record;
    if (existing != records.end()) {
      const QueueItem& e = existing->second.prepared.Record;
      record.ID = e.ID;
      record.RetryCount = e.RetryCount;
      record.CreatedAt = e.CreatedAt;
    }
    record.EntityType = type;
    record.EntityUUID = uuid;
    record.Operation = operation;
    record.PayloadJSON = payload_json;
    record.Version = version;
    record.Status = "applied";
    json payload = parsePayload(payload_json);
    // CreatedAt comes first from the replaced record, then from the payload's created_at, then
    // from the current time. For a new record whose payload has only updated_at "X", CreatedAt is
    // now and UpdatedAt is "X".
    if (record.CreatedAt.empty()) record.CreatedAt = extractJSONField(payload, "created_at");
    if (record.CreatedAt.empty()) record.CreatedAt = NowRFC3339UTC();
    record.UpdatedAt = extractJSONField(payload, "updated_at");
    if (record.UpdatedAt.empty()) record.UpdatedAt = NowRFC3339UTC();
    storeRecord(records, existing, uuid, makeRecord(uuid, std::move(record), payload));
  }

  void queueLocked(QueueItem item) {
    // Only an ID of 0 draws from next_id; a given ID is kept and next_id does not advance.
    if (item.ID == 0) item.ID = next_id++;
    // Queue times are local, while record times are UTC, and UpdatedAt is always overwritten.
    item.UpdatedAt = NowRFC3339Local();
    if (item.CreatedAt.empty()) item.CreatedAt = item.UpdatedAt;
    if (item.Status.empty()) item.Status = "pending";
    queue.push_back(makeEntry(std::move(item)));
  }

  // Captures the queue size and next_id before the first change.
  UndoLog startUndo() const {
    UndoLog undo;
    undo.queue_size = queue.size();
    undo.next_id = next_id;
    return undo;
  }

  // Puts memory back as it was before the changes in `undo`, last first.
  void rollBack(UndoLog& undo) {
    // Last first matters when one UUID changes twice in a save. With entries [new, v1], reversing
    // restores v1 and then erases the record, leaving it absent as before.
    for (auto it = undo.records.rbegin(); it != undo.records.rend(); ++it) {
      TypeRecords& records = store[it->type];
      auto current = records.find(it->uuid);
      // The recency lists point at the stored records: take the record out
      // of its list before it changes and put the restored one back.
      if (current != records.end()) unorder(current->second);
      if (it->previous) {
        if (current != records.end())
          current->second = std::move(*it->previous);
        else
          current = records.emplace(it->uuid, std::move(*it->previous)).first;
        order(current->second);
      } else if (current != records.end()) {
        records.erase(current);
      }
    }
    // Types created by this save hold only records the loop has just removed, so erasing them
    // loses nothing.
    for (const std::string& type : undo.new_types) store.erase(type);
    queue.resize(undo.queue_size);
    next_id = undo.next_id;
  }

  // Applies `change` to every queue item whose ID is listed; true if any matched.
  template <class Change>
  bool updateItems(std::span<const int64_t> ids, Change change) {
    // A set makes each queue lookup constant time, and repeated IDs do no harm.
    std::unordered_set<int64_t> wanted(ids.begin(), ids.end());
    bool matched = false;
    std::string now;
    for (QueueEntry& entry : queue) {
      if (!wanted.contains(entry.item.ID)) continue;
      // The time is read once, and only if something matches, so all matched items get the same
      // UpdatedAt.
      if (now.empty()) now = NowRFC3339Local();
      QueueItem item = entry.full();
      change(item);
      item.UpdatedAt = now;
      // The item is rebuilt with its payload, changed and re-encoded, so its piece matches the new
      // fields. There is no undo: a failed save leaves the change in memory.
      entry = makeEntry(std::move(item));
      matched = true;
    }
    return matched;
  }

  template <class Keep>
  std::vector<QueueItem> listItems(Keep keep) const {
    std::vector<QueueItem> out;
    out.reserve(queue.size());
    for (const QueueEntry& entry : queue)
      if (keep(ParseQueueStatus(entry.item.Status).status)) out.push_back(entry.full());
    return out;
  }
};

SQLiteRepository::SQLiteRepository(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SQLiteRepository::~SQLiteRepository() = default;

std::string SQLiteRepository::Path() const { return impl_->db_path; }
std::string SQLiteRepository::StatePath() const { return impl_->state_path; }
std::string SQLiteRepository::DevicePath() const { return impl_->device_path; }

Result<void> SQLiteRepository::ApplyRemoteChange(std::string_view entity_type, std::string_view entity_uuid,
                                                 std::string_view operation, std::string_view payload_json,
                                                 int64_t version) {
  std::lock_guard lock(impl_->mu);
  // No undo log: if the save fails the change stays in memory, and the next successful save writes
  // it.
  impl_->applyChangeLocked(entity_type, entity_uuid, operation, payload_json, version);
  return impl_->saveStateLocked();
}

Result<void> SQLiteRepository::ApplyRemoteBatch(std::span<const RemoteChange> changes,
                                                const std::optional<CursorPosition>& cursor) {
  std::lock_guard lock(impl_->mu);
  for (const RemoteChange& c : changes)
    impl_->applyChangeLocked(c.EntityType, c.EntityUUID, c.Operation, c.PayloadJSON, c.Version);
  if (cursor) impl_->cursors.insert_or_assign(cursor->Key, cursor->Position);
  return impl_->saveStateLocked();
}

Result<void> SQLiteRepository::SaveLocalChanges(std::span<const LocalChange> changes) {
  std::lock_guard lock(impl_->mu);
  Impl::UndoLog undo = impl_->startUndo();
  for (const LocalChange& c : changes) {
    // Each change updates the store and is also queued as a new item, pending unless a status is
    // set, with the next ID.
    impl_->applyChangeLocked(c.EntityType, c.EntityUUID, c.Operation, c.PayloadJSON, c.Version, &undo);
    QueueItem item;
    item.EntityType = c.EntityType;
    item.EntityUUID = c.EntityUUID;
    item.Operation = c.Operation;
    item.PayloadJSON = c.PayloadJSON;
    item.Version = c.Version;
    impl_->queueLocked(std::move(item));
  }
  ReplaceStage stage = ReplaceStage::kNotReplaced;
  auto written = impl_->saveStateLocked(&stage);
  if (written) return {};
  // Any failure puts memory back as it was before this call.
  impl_->rollBack(undo);
  // Only the directory sync failed: the file already holds the changes that
  // are being reported as not saved, so it gets the state without them back.
  if (stage == ReplaceStage::kReplaced) {
    // Only when the file was already replaced is it written a second time, now with the
    // rolled-back state. If that fails too it is only logged, and the first error is returned.
    if (auto restored = impl_->saveStateLocked(); !restored)
      QOV_LOG("state file {} may hold a save reported as failed: {}", impl_->state_path, restored.error().message);
  }
  return written;
}

Result<void> SQLiteRepository::DeleteQueueItems(std::span<const int64_t> ids) {
  std::lock_guard lock(impl_->mu);
  std::unordered_set<int64_t> wanted(ids.begin(), ids.end());
  auto& queue = impl_->queue;
  size_t before = queue.size();
  std::erase_if(queue, [&](const QueueEntry& e) { return wanted.contains(e.item.ID); });
  // Nothing matched, so the file is not rewritten.
  if (queue.size() == before) return {};
  return impl_->saveStateLocked();
}

Result<std::vector<QueueItem>> SQLiteRepository::ListPendingQueue() {
  std::lock_guard lock(impl_->mu);
  return impl_->listItems([](const std::string& s) { return s == "pending" || s == "processing"; });
}

Result<std::vector<QueueItem>> SQLiteRepository::ListQueueItems() {
  std::lock_guard lock(impl_->mu);
  // Everything except "synced", so failed or other statuses are listed too.
  return impl_->listItems([](const std::string& s) { return s != "synced"; });
}

Result<QueueCounts> SQLiteRepository::CountQueue() {
  std::lock_guard lock(impl_->mu);
  QueueCounts counts;
  for (const QueueEntry& entry : impl_->queue) {
    const std::string status = ParseQueueStatus(entry.item.Status).status;
    // Pending matches ListPendingQueue and ListedByType matches ListQueueItems. For two pending
    // "sell" items and one synced, Pending is 2 and ListedByType["sell"] is 2.
    if (status == "pending" || status == "processing") ++counts.Pending;
    if (status != "synced") ++counts.ListedByType[entry.item.EntityType];
  }
  return counts;
}

Result<std::vector<EntitySyncState>> SQLiteRepository::LatestSyncStates() {
  std::lock_guard lock(impl_->mu);
  SyncStateCollector states;
  // Entries are passed in queue order, from oldest to newest as appended.
  for (const QueueEntry& entry : impl_->queue) states.Add(entry.item.EntityUUID, entry.item.Status);
  return states.Take();
}

Result<AccountingSnapshot> SQLiteRepository::LoadAccountingSnapshot() {
  std::lock_guard lock(impl_->mu);
  // The index is built and consumed while the lock is held, as snapshotIndex requires.
  return buildSQLiteSkeletonSnapshot(impl_->snapshotIndex());
}

Result<void> SQLiteRepository::AppendAccountingSnapshotJSON(std::string& out) {
  std::lock_guard lock(impl_->mu);
  impl_->appendSnapshot(out);
  return {};
}

Result<bool> SQLiteRepository::HasAccountingData() {
  std::lock_guard lock(impl_->mu);
  for (const auto& [type, records] : impl_->store)
    if (IsKnownEntityType(type) && !records.empty()) return true;
  return false;
}

Result<int64_t> SQLiteRepository::LoadCursor(std::string_view key) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->cursors.find(key);
  // A key never saved reads as position 0.
  return it == impl_->cursors.end() ? 0 : it->second;
}

Result<void> SQLiteRepository::MarkQueueItemsSynced(std::span<const int64_t> ids) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->updateItems(ids, [](QueueItem& item) { item.Status = "synced"; })) return {};
  return impl_->saveStateLocked();
}

Result<void> SQLiteRepository::ResetQueueItems(std::span<const int64_t> ids) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->updateItems(ids, [](QueueItem& item) { item.Status = "pending"; })) return {};
  return impl_->saveStateLocked();
}

Result<void> SQLiteRepository::UpdateQueueItemStatuses(const std::map<int64_t, std::string>& statuses) {
  std::lock_guard lock(impl_->mu);
  std::vector<int64_t> ids;
  ids.reserve(statuses.size());
  for (const auto& [id, status] : statuses) ids.push_back(id);
  bool matched = impl_->updateItems(ids, [&](QueueItem& item) {
    // Only IDs taken from `statuses` can match, so at() always finds the key. Each update also
    // adds one to RetryCount.
    item.Status = statuses.at(item.ID);
    item.RetryCount += 1;
  });
  if (!matched) return {};
  return impl_->saveStateLocked();
}

Result<void> SQLiteRepository::SaveCursor(std::string_view key, int64_t position) {
  std::lock_guard lock(impl_->mu);
  impl_->cursors.insert_or_assign(std::string(key), position);
  return impl_->saveStateLocked();
}

Result<void> SQLiteRepository::SaveQueueItem(const QueueItem& item) {
  std::lock_guard lock(impl_->mu);
  // The item is copied, and its ID is kept when nonzero.
  impl_->queueLocked(item);
  return impl_->saveStateLocked();
}

Result<std::string> SQLiteRepository::LoadDeviceToken() {
  std::lock_guard lock(impl_->mu);
  // A failed device file read keeps being reported until SaveDeviceToken clears it.
  if (impl_->device_error) return Fail(*impl_->device_error);
  return impl_->device_token;
}

Result<void> SQLiteRepository::SaveDeviceToken(std::string_view token) {
  std::lock_guard lock(impl_->mu);
  // Memory is updated before the write, so if the write fails the new token is still returned by
  // LoadDeviceToken.
  impl_->device_token = token;
  impl_->device_error.reset();
  return ReplaceFile(*impl_->ops, impl_->device_path, EncodeDeviceFile(token));
}

Result<std::map<std::string, std::vector<QueueItem>>> SQLiteRepository::EntityPayloads(
    std::span<const std::string> entity_types) {
  std::lock_guard lock(impl_->mu);
  std::map<std::string, std::vector<QueueItem>> out;
  for (const std::string& type : entity_types) {
    // Every requested type gets an entry, empty when nothing of that type is stored. Records come
    // in UUID order with their payloads restored.
    auto& list = out[type];
    auto it = impl_->store.find(type);
    if (it == impl_->store.end()) continue;
    list.reserve(it->second.size());
    for (const auto& [key, record] : it->second) list.push_back(record.record());
  }
  return out;
}

Result<void> SQLiteRepository::ImportApplied(std::span<const QueueItem> records) {
  std::lock_guard lock(impl_->mu);
  for (const QueueItem& in : records) {
    // Items without a type or UUID are skipped. Any other item replaces the stored record whatever
    // its version, and there is no undo log.
    if (in.EntityType.empty() || in.EntityUUID.empty()) continue;
    TypeRecords& type_records = impl_->typeRecords(in.EntityType);
    auto existing = type_records.find(in.EntityUUID);
    impl_->storeRecord(type_records, existing, in.EntityUUID,
                       importedRecord(in, existing != type_records.end() ? &existing->second : nullptr));
  }
  return impl_->saveStateLocked();
}

Result<size_t> SQLiteRepository::ImportAppliedIfUnchanged(std::span<const ConditionalImport> imports) {
  std::lock_guard lock(impl_->mu);
  size_t written = 0;
  for (const ConditionalImport& in : imports) {
    const QueueItem& record = in.Record;
    auto type_records = impl_->store.find(record.EntityType);
    // A record is imported only if it still exists with the version and exact payload text it was
    // read with. A missing type or UUID means it was deleted meanwhile.
    if (type_records == impl_->store.end()) continue;
    auto existing = type_records->second.find(record.EntityUUID);
    if (existing == type_records->second.end()) continue;  // deleted since it was read
    const StoredRecord& stored = existing->second;
    if (stored.prepared.Record.Version != in.ReadVersion || PiecePayload(stored.piece) != in.ReadPayloadJSON) continue;
    impl_->storeRecord(type_records->second, existing, record.EntityUUID, importedRecord(record, &stored));
    ++written;
  }
  // The file is saved even when nothing was written. The count covers records changed in memory,
  // which stay changed if the save fails.
  if (auto saved = impl_->saveStateLocked(); !saved) return Fail(saved.error());
  return written;
}

namespace {

struct StringSink final : FileSink {
  std::string text;
  // Collects in memory the text that ReplaceFile would otherwise write to disk.
  void Add(std::string_view bytes) override { text += bytes; }
};

}  // namespace

Result<std::string> SQLiteRepository::ExportBackup() {
  StringSink sink;
  std::lock_guard lock(impl_->mu);
  // The same text the state file would receive.
  impl_->assembleState(sink);
  return std::move(sink.text);
}

Result<void> SQLiteRepository::CheckBackup(std::string_view data) {
  // Decodes only. It takes no lock and changes nothing.
  if (auto state = DecodeState(data); !state) return Fail(state.error());
  return {};
}

Result<void> SQLiteRepository::RestoreBackup(std::string_view data) {
  // Decoding happens before the lock and before any write, so a backup that does not decode never
  // reaches the disk. The file receives `data` exactly as given.
  auto state = DecodeState(data);
  if (!state) return Fail(state.error());
  std::lock_guard lock(impl_->mu);
  ReplaceStage stage = ReplaceStage::kNotReplaced;
  auto written = ReplaceFile(*impl_->ops, impl_->state_path, [&](FileSink& w) { w.Add(data); }, &stage);
  // Once the new file is in place memory must follow it, even when only the
  // directory sync failed, or the next write would put the old state back.
  if (written || stage == ReplaceStage::kReplaced) {
    // Memory is cleared first, because adopt appends to the queue and keeps existing cursor keys.
    impl_->clearLocked();
    impl_->adopt(std::move(*state));
  }
  return written;
}

Result<std::string> SQLiteRepository::DebugSnapshot() {
  std::lock_guard lock(impl_->mu);
  // ordered_json keeps keys in insertion order, so the output lists them as written here.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json cursors = nlohmann::ordered_json::object();
  for (const auto& [key, position] : impl_->cursors) cursors[key] = position;
  out["cursors"] = std::move(cursors);
  out["path"] = impl_->db_path;
  nlohmann::ordered_json queue = nlohmann::ordered_json::array();
  for (const QueueEntry& entry : impl_->queue) queue.push_back(entry.full());
  out["queue"] = std::move(queue);
  out["state_path"] = impl_->state_path;
  nlohmann::ordered_json store = nlohmann::ordered_json::object();
  for (const auto& [type, records] : impl_->store) {
    nlohmann::ordered_json by_uuid = nlohmann::ordered_json::object();
    for (const auto& [key, record] : records) by_uuid[key] = record.record();
    store[type] = std::move(by_uuid);
  }
  out["store"] = std::move(store);
  try {
    // The replace handler substitutes invalid UTF-8 instead of throwing. Other JSON exceptions are
    // caught and returned as an Error.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error(e.what()));
  }
}

Result<std::unique_ptr<SQLiteRepository>> NewSQLiteRepository(std::string_view database_path) {
  return NewSQLiteRepository(database_path, DefaultFileOps());
}

Result<std::unique_ptr<SQLiteRepository>> NewSQLiteRepository(std::string_view database_path,
                                                             std::shared_ptr<FileOps> file_ops) {
  // An empty path means "desktop.sqlite" in the working directory.
  std::string db = CleanPath(database_path.empty() ? std::string_view("desktop.sqlite") : database_path);
  auto impl = std::make_unique<SQLiteRepository::Impl>(std::move(file_ops), db);
  // Missing folders are made owner-only. The working directory is not touched.
  if (impl->dir != ".")
    if (auto made = MakeDirectories(impl->dir, kDirectoryMode); !made) return Fail(made.error());
  if (auto touched = touchDatabase(db); !touched) return Fail(touched.error());
  // The repository is handed out only after a successful load, so every instance starts from the
  // file's state.
  if (auto loaded = impl->load(); !loaded) return Fail(loaded.error());
  return std::unique_ptr<SQLiteRepository>(new SQLiteRepository(std::move(impl)));
}

}  // namespace qov::repository
