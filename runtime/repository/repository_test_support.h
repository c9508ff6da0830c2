#pragma once

// Shared by the store tests: queue items built the way the tests need them.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "runtime/common/durable_file.h"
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

enum class Call { kNone, kOpen, kWrite, kSync, kClose, kRename, kSyncDir };

// Real file operations, one of which can be made to fail. A failing Write
// first writes half of its bytes, as a disk that fills up does.
class FaultyFileOps : public PosixFileOps {
 public:
  std::atomic<Call> fail{Call::kNone};
  std::atomic<int> renames{0};

  Result<int> OpenForWrite(const std::string& path, mode_t mode) override {
    if (fail == Call::kOpen) return Fail("open " + path + ": read-only file system");
    return PosixFileOps::OpenForWrite(path, mode);
  }
  Result<void> Write(int handle, std::string_view bytes) override {
    if (fail != Call::kWrite) return PosixFileOps::Write(handle, bytes);
    (void)PosixFileOps::Write(handle, bytes.substr(0, bytes.size() / 2));
    return Fail("write: no space left on device");
  }
  Result<void> Sync(int handle) override {
    if (fail == Call::kSync) return Fail("sync: input/output error");
    return PosixFileOps::Sync(handle);
  }
  Result<void> Close(int handle) override {
    auto closed = PosixFileOps::Close(handle);
    if (fail == Call::kClose) return Fail("close: input/output error");
    return closed;
  }
  Result<void> Rename(const std::string& from, const std::string& to) override {
    if (fail == Call::kRename) return Fail("rename " + from + " " + to + ": permission denied");
    ++renames;
    return PosixFileOps::Rename(from, to);
  }
  Result<void> SyncDir(const std::string& dir) override {
    if (fail == Call::kSyncDir) return Fail("sync " + dir + ": input/output error");
    return PosixFileOps::SyncDir(dir);
  }
};

}  // namespace qov::repository::testing
