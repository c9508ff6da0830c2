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
#include "runtime/repository/state_file.h"
#include "runtime/common/json_parse.h"

namespace qov::repository {
namespace {

using nlohmann::json;

constexpr mode_t kStateFileMode = 0644;
constexpr mode_t kDeviceFileMode = 0600;  // holds the device token, a secret
constexpr size_t kWriteChunk = 1 << 20;

// An entity record with its snapshot fields and its encoded piece of the
// state file, both made once when the record is written or loaded. The
// payload text is kept only inside the piece (PiecePayload reads it back):
// payloads are most of the state, and one copy of them is enough.
struct StoredRecord {
  PreparedRecord prepared;  // prepared.Record.PayloadJSON is empty
  std::string piece;

  QueueItem record() const {
    QueueItem out = prepared.Record;
    out.PayloadJSON = PiecePayload(piece);
    return out;
  }
};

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

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

json parsePayload(std::string_view text) {
  if (blank(text)) return json::object();
  // A payload that is not JSON is stored as passed and reads as empty fields.
  return ParseJsonOrDiscarded(text);
}

StoredRecord makeRecord(std::string_view key, QueueItem record, const json& payload) {
  StoredRecord out;
  out.piece = EncodeStorePiece(key, record);
  out.piece.shrink_to_fit();
  std::string().swap(record.PayloadJSON);
  out.prepared = PrepareRecord(std::move(record), payload);
  return out;
}

QueueEntry makeEntry(QueueItem item) {
  QueueEntry out;
  out.piece = EncodeQueuePiece(item);
  out.piece.shrink_to_fit();
  std::string().swap(item.PayloadJSON);
  out.item = std::move(item);
  return out;
}

// Buffers the pieces of a file and hands them to FileOps::Write a chunk at a
// time; after the first failed write the rest is dropped.
class ChunkWriter {
 public:
  ChunkWriter(FileOps& ops, int handle, std::string& buffer) : ops_(ops), handle_(handle), buffer_(buffer) {
    buffer_.clear();
  }
  void add(std::string_view bytes) {
    if (!result_) return;
    buffer_.append(bytes);
    if (buffer_.size() >= kWriteChunk) flush();
  }
  [[nodiscard]] Result<void> finish() {
    flush();
    return result_;
  }

 private:
  void flush() {
    if (result_ && !buffer_.empty()) result_ = ops_.Write(handle_, buffer_);
    buffer_.clear();
  }
  FileOps& ops_;
  int handle_;
  std::string& buffer_;
  Result<void> result_;
};

Result<void> makeDirs(const std::string& dir) {
  std::string prefix;
  std::filesystem::path path(dir);
  for (const auto& part : path) {
    prefix = prefix.empty() ? part.string() : (std::filesystem::path(prefix) / part).string();
    if (prefix == "/" || prefix == "." || prefix == "..") continue;
    if (::mkdir(prefix.c_str(), 0755) == 0) continue;
    int code = errno;
    struct stat st{};
    if (code == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Fail(SystemError("mkdir", prefix, code));
  }
  return {};
}

Result<void> touchDatabase(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  ::close(fd);
  return {};
}

}  // namespace

class SQLiteRepository::Impl {
 public:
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
  std::vector<QueueEntry> queue;
  std::map<std::string, int64_t, std::less<>> cursors;
  std::string device_token;
  std::optional<Error> device_error;  // why the device file could not be read
  Store store;
  int64_t next_id = 1;
  std::string write_buffer;  // reused by every write

  void adopt(DecodedState state) {
    queue.reserve(state.queue.size());
    for (QueueItem& item : state.queue) queue.push_back(makeEntry(std::move(item)));
    cursors.insert(state.cursors.begin(), state.cursors.end());
    for (auto& [type, records] : state.store) {
      TypeRecords& into = store[type];
      for (auto& [key, record] : records) {
        json payload = parsePayload(record.PayloadJSON);
        into.emplace(key, makeRecord(key, std::move(record), payload));
      }
    }
    next_id = state.next_id;
  }

  [[nodiscard]] Result<void> load() {
    auto content = ops->ReadFile(state_path);
    if (!content) return Fail(content.error());
    if (*content) {
      auto state = DecodeState(**content);
      if (!state) return Fail(state.error());
      adopt(std::move(*state));
    } else if (auto recovered = recoverFromTemp(); !recovered) {
      return recovered;
    }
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
    if (!content || !*content || blank(**content)) return {};
    auto state = DecodeState(**content);
    if (!state) {
      QOV_LOG("ignoring unfinished state file {}: {}", temp, state.error().message);
      return {};
    }
    adopt(std::move(*state));
    if (auto renamed = ops->Rename(temp, state_path); !renamed) return renamed;
    QOV_LOG("recovered state file {} from {}", state_path, temp);
    return ops->SyncDir(dir);
  }

  // Writes `path` by way of "<path>.tmp": write, fsync, rename, fsync of the
  // directory. On any failure before the rename the old file is untouched.
  template <class Assemble>
  [[nodiscard]] Result<void> writeDurably(const std::string& path, mode_t mode, Assemble assemble) {
    const std::string temp = path + ".tmp";
    auto handle = ops->OpenForWrite(temp, mode);
    if (!handle) return Fail(handle.error());
    ChunkWriter writer(*ops, *handle, write_buffer);
    assemble(writer);
    Result<void> result = writer.finish();
    if (result) result = ops->Sync(*handle);
    if (auto closed = ops->Close(*handle); result && !closed) result = closed;
    if (write_buffer.capacity() > 4 * kWriteChunk) std::string().swap(write_buffer);
    if (!result) {
      (void)ops->Remove(temp);  // partial content; the old file stays whole
      return result;
    }
    // rename(2) replaces the old file atomically, so it is never removed
    // first: a failed rename leaves the old file and the complete temporary
    // file, and the next write tries again.
    if (auto renamed = ops->Rename(temp, path); !renamed) return renamed;
    return ops->SyncDir(dir);
  }

  [[nodiscard]] Result<void> saveStateLocked() {
    return writeDurably(state_path, kStateFileMode, [this](ChunkWriter& w) { assembleState(w); });
  }

  void assembleState(ChunkWriter& w) const {
    w.add("{\n");
    if (queue.empty()) {
      w.add("  \"queue\": [],\n");
    } else {
      w.add("  \"queue\": [\n");
      for (size_t i = 0; i < queue.size(); ++i) {
        if (i > 0) w.add(",\n");
        w.add(queue[i].piece);
      }
      w.add("\n  ],\n");
    }
    std::string text;
    if (cursors.empty()) {
      w.add("  \"cursors\": {},\n");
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
      w.add(text);
    }
    if (store.empty()) {
      w.add("  \"store\": {},\n");
    } else {
      w.add("  \"store\": {\n");
      bool first_type = true;
      for (const auto& [type, records] : store) {
        text = first_type ? "    " : ",\n    ";
        first_type = false;
        AppendJSONString(text, type);
        text += records.empty() ? ": {}" : ": {\n";
        w.add(text);
        bool first = true;
        for (const auto& [key, record] : records) {
          if (!first) w.add(",\n");
          first = false;
          w.add(record.piece);
        }
        if (!records.empty()) w.add("\n    }");
      }
      w.add("\n  },\n");
    }
    w.add("  \"next_id\": " + std::to_string(next_id) + "\n}");
  }

  TypeRecords& typeRecords(std::string_view type) {
    auto it = store.find(type);
    if (it == store.end()) it = store.emplace(std::string(type), TypeRecords()).first;
    return it->second;
  }

  void applyChangeLocked(std::string_view type, std::string_view uuid, std::string_view operation,
                         std::string_view payload_json, int64_t version) {
    TypeRecords& records = typeRecords(type);
    auto existing = records.find(uuid);
    if (operation == "delete") {
      if (existing != records.end()) records.erase(existing);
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
    if (record.CreatedAt.empty()) record.CreatedAt = extractJSONField(payload, "created_at");
    if (record.CreatedAt.empty()) record.CreatedAt = NowRFC3339UTC();
    record.UpdatedAt = extractJSONField(payload, "updated_at");
    if (record.UpdatedAt.empty()) record.UpdatedAt = NowRFC3339UTC();
    StoredRecord stored = makeRecord(uuid, std::move(record), payload);
    if (existing != records.end())
      existing->second = std::move(stored);
    else
      records.emplace(std::string(uuid), std::move(stored));
  }

  // Applies `change` to every queue item whose ID is listed; true if any matched.
  template <class Change>
  bool updateItems(std::span<const int64_t> ids, Change change) {
    std::unordered_set<int64_t> wanted(ids.begin(), ids.end());
    bool matched = false;
    std::string now;
    for (QueueEntry& entry : queue) {
      if (!wanted.contains(entry.item.ID)) continue;
      if (now.empty()) now = NowRFC3339Local();
      QueueItem item = entry.full();
      change(item);
      item.UpdatedAt = now;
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

Result<void> SQLiteRepository::DeleteQueueItems(std::span<const int64_t> ids) {
  std::lock_guard lock(impl_->mu);
  std::unordered_set<int64_t> wanted(ids.begin(), ids.end());
  auto& queue = impl_->queue;
  size_t before = queue.size();
  std::erase_if(queue, [&](const QueueEntry& e) { return wanted.contains(e.item.ID); });
  if (queue.size() == before) return {};
  return impl_->saveStateLocked();
}

Result<std::vector<QueueItem>> SQLiteRepository::ListPendingQueue() {
  std::lock_guard lock(impl_->mu);
  return impl_->listItems([](const std::string& s) { return s == "pending" || s == "processing"; });
}

Result<std::vector<QueueItem>> SQLiteRepository::ListQueueItems() {
  std::lock_guard lock(impl_->mu);
  return impl_->listItems([](const std::string& s) { return s != "synced"; });
}

Result<AccountingSnapshot> SQLiteRepository::LoadAccountingSnapshot() {
  std::lock_guard lock(impl_->mu);
  PreparedIndex index;
  for (const auto& [type, records] : impl_->store) {
    if (!IsKnownEntityType(type)) continue;
    auto& list = index[type];
    list.reserve(records.size());
    for (const auto& [key, record] : records) list.push_back(&record.prepared);
  }
  return buildSQLiteSkeletonSnapshot(index);
}

Result<int64_t> SQLiteRepository::LoadCursor(std::string_view key) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->cursors.find(key);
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
  QueueItem stored = item;
  if (stored.ID == 0) stored.ID = impl_->next_id++;
  stored.UpdatedAt = NowRFC3339Local();
  if (stored.CreatedAt.empty()) stored.CreatedAt = stored.UpdatedAt;
  if (stored.Status.empty()) stored.Status = "pending";
  impl_->queue.push_back(makeEntry(std::move(stored)));
  return impl_->saveStateLocked();
}

Result<std::string> SQLiteRepository::LoadDeviceToken() {
  std::lock_guard lock(impl_->mu);
  if (impl_->device_error) return Fail(*impl_->device_error);
  return impl_->device_token;
}

Result<void> SQLiteRepository::SaveDeviceToken(std::string_view token) {
  std::lock_guard lock(impl_->mu);
  impl_->device_token = token;
  impl_->device_error.reset();
  std::string text = EncodeDeviceFile(token);
  return impl_->writeDurably(impl_->device_path, kDeviceFileMode, [&](ChunkWriter& w) { w.add(text); });
}

Result<std::map<std::string, std::vector<QueueItem>>> SQLiteRepository::EntityPayloads(
    std::span<const std::string> entity_types) {
  std::lock_guard lock(impl_->mu);
  std::map<std::string, std::vector<QueueItem>> out;
  for (const std::string& type : entity_types) {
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
    if (in.EntityType.empty() || in.EntityUUID.empty()) continue;
    TypeRecords& type_records = impl_->typeRecords(in.EntityType);
    auto existing = type_records.find(in.EntityUUID);
    QueueItem record;
    if (existing != type_records.end()) {
      const QueueItem& e = existing->second.prepared.Record;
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
    StoredRecord stored = makeRecord(in.EntityUUID, std::move(record), parsePayload(in.PayloadJSON));
    if (existing != type_records.end())
      existing->second = std::move(stored);
    else
      type_records.emplace(in.EntityUUID, std::move(stored));
  }
  return impl_->saveStateLocked();
}

Result<std::string> SQLiteRepository::DebugSnapshot() {
  std::lock_guard lock(impl_->mu);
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
  std::string db = CleanPath(database_path.empty() ? std::string_view("desktop.sqlite") : database_path);
  auto impl = std::make_unique<SQLiteRepository::Impl>(std::move(file_ops), db);
  if (impl->dir != ".")
    if (auto made = makeDirs(impl->dir); !made) return Fail(made.error());
  if (auto touched = touchDatabase(db); !touched) return Fail(touched.error());
  if (auto loaded = impl->load(); !loaded) return Fail(loaded.error());
  return std::unique_ptr<SQLiteRepository>(new SQLiteRepository(std::move(impl)));
}

}  // namespace qov::repository
