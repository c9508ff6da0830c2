#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "runtime/common/error.h"

namespace qov::repository {

// The file system calls through which the file store reads and replaces its
// files. Production uses PosixFileOps; tests substitute one that fails a
// chosen call (disk full, fsync error, rename refused) to check that a failed
// write never damages the file already on disk.
//
// Errors carry the call, the path and the system's reason, e.g.
// "write /data/desktop.sqlite.skeleton.json.tmp: no space left on device".
class FileOps {
 public:
  virtual ~FileOps() = default;

  // The whole file, or std::nullopt when it does not exist.
  [[nodiscard]] virtual Result<std::optional<std::string>> ReadFile(const std::string& path) = 0;
  // Creates or truncates the file and sets its permissions to exactly `mode`.
  // The returned handle is closed by Close, also after a failed Write or Sync.
  [[nodiscard]] virtual Result<int> OpenForWrite(const std::string& path, mode_t mode) = 0;
  [[nodiscard]] virtual Result<void> Write(int handle, std::string_view bytes) = 0;
  // Flushes the file's data to stable storage (fsync).
  [[nodiscard]] virtual Result<void> Sync(int handle) = 0;
  [[nodiscard]] virtual Result<void> Close(int handle) = 0;
  // Atomically replaces `to` with `from`.
  [[nodiscard]] virtual Result<void> Rename(const std::string& from, const std::string& to) = 0;
  // Removes the file; a file that does not exist is not an error.
  [[nodiscard]] virtual Result<void> Remove(const std::string& path) = 0;
  // Flushes the directory entry changes of `dir` (fsync of the directory), so
  // that a completed rename survives a power loss.
  [[nodiscard]] virtual Result<void> SyncDir(const std::string& dir) = 0;
};

// The real calls (open/write/fsync/rename/unlink).
class PosixFileOps : public FileOps {
 public:
  [[nodiscard]] Result<std::optional<std::string>> ReadFile(const std::string& path) override;
  [[nodiscard]] Result<int> OpenForWrite(const std::string& path, mode_t mode) override;
  [[nodiscard]] Result<void> Write(int handle, std::string_view bytes) override;
  [[nodiscard]] Result<void> Sync(int handle) override;
  [[nodiscard]] Result<void> Close(int handle) override;
  [[nodiscard]] Result<void> Rename(const std::string& from, const std::string& to) override;
  [[nodiscard]] Result<void> Remove(const std::string& path) override;
  [[nodiscard]] Result<void> SyncDir(const std::string& dir) override;
};

std::shared_ptr<FileOps> DefaultFileOps();

// "<call> <path>: <reason>" with the reason of errno `code` in lower case.
Error SystemError(std::string_view call, std::string_view path, int code);

}  // namespace qov::repository
