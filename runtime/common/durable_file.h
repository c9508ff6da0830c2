#pragma once

// Every file the program replaces (the state file, the device token file, the
// users file and the initial password file) goes through ReplaceFile, so that
// a crash or a failing disk at any moment leaves either the old file or the
// new one, never a mixture and never neither.
//
// The file system calls go through FileOps: production uses PosixFileOps;
// tests substitute one that fails a chosen call (disk full, fsync error,
// rename refused, directory sync refused) to check what a failure leaves.
//
// Errors carry the call, the path and the system's reason in lower case, e.g.
// "write /data/desktop.sqlite.skeleton.json.tmp: no space left on device".
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/common/error.h"

namespace qov {

// Files the program writes are readable by their owner only: they hold the
// books, password hashes and the device token.
inline constexpr mode_t kPrivateFileMode = 0600;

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
  // that a completed rename survives a power loss. A file system that cannot
  // sync a directory at all (EINVAL) is not an error: the rename is then as
  // durable as that file system makes it.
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

// Takes the content of a file being replaced piece by piece, so that a large
// file is never assembled whole in memory.
class FileSink {
 public:
  virtual ~FileSink() = default;
  virtual void Add(std::string_view bytes) = 0;
};

// How far a failed ReplaceFile got: with kReplaced the new content is already
// in place (only the directory sync failed), so readers and a restart may see
// it; before that the old file is untouched.
enum class ReplaceStage { kNotReplaced, kReplaced };

// Replaces `path` with the content `fill` adds: writes "<path>.tmp" with
// kPrivateFileMode, fsyncs it, renames it over `path` and fsyncs the
// directory. On a failure before the rename the temporary file is removed and
// `path` keeps its old content. The old file is never removed first: rename
// replaces it in one step. `stage`, when given, tells how far a failure got.
[[nodiscard]] Result<void> ReplaceFile(FileOps& ops, const std::string& path,
                                       const std::function<void(FileSink&)>& fill,
                                       ReplaceStage* stage = nullptr);
[[nodiscard]] Result<void> ReplaceFile(FileOps& ops, const std::string& path, std::string_view content);
// With the real calls.
[[nodiscard]] Result<void> ReplaceFile(const std::string& path, std::string_view content);

// The whole file, or std::nullopt when it does not exist (real calls).
[[nodiscard]] Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

// Removes `path` (a missing file is not an error) and fsyncs the directory.
[[nodiscard]] Result<void> RemoveFileDurably(FileOps& ops, const std::string& path);
[[nodiscard]] Result<void> RemoveFileDurably(const std::string& path);

// Creates `dir` and its missing parents with the given permissions; an
// existing directory is fine, an existing non-directory fails with ENOTDIR.
[[nodiscard]] Result<void> MakeDirectories(const std::string& dir, mode_t mode);

// The directory part of `path`, "." when it has none.
std::string ParentDirectory(const std::string& path);

}  // namespace qov
