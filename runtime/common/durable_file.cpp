/*
 * Implements FileOps with POSIX calls and builds durable replacement on top of it. ReplaceFile
 * streams content through a ChunkSink, which batches pieces into Write calls on "<path>.tmp". It
 * then runs Sync, Close, Rename and SyncDir in that order, stopping at the first failure and
 * removing the temporary file while the rename has not happened. Failures become SystemError
 * messages naming the call and path. DefaultFileOps hands out one shared PosixFileOps for the
 * overloads that take no ops.
 */
#include "runtime/common/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace qov {
namespace {

// Content reaches FileOps::Write in chunks of about this size.
constexpr size_t kWriteChunk = 1 << 20;

// Write errors name the file the handle was opened for.
std::string pathOf(int handle) {
  char link[64];
  // Linux exposes each open descriptor as a symbolic link under /proc/self/fd. readlink adds no
  // terminator, so only the first n bytes are used.
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
  char buf[4096];
  ssize_t n = ::readlink(link, buf, sizeof buf);
  if (n <= 0) return "fd " + std::to_string(handle);
  return std::string(buf, static_cast<size_t>(n));
}

// Buffers the pieces and hands them to FileOps::Write a chunk at a time;
// after the first failed write the rest is dropped.
class ChunkSink final : public FileSink {
 public:
  ChunkSink(FileOps& ops, int handle) : ops_(ops), handle_(handle) { buffer_.reserve(kWriteChunk); }
  void Add(std::string_view bytes) override {
    // Once a write has failed every later piece is dropped, so Finish reports the first error.
    if (!result_) return;
    // Flushing before a piece that would overflow the buffer keeps the bytes in order: with 900
    // KiB buffered, a 200 KiB piece flushes the 900 KiB and is then buffered.
    if (buffer_.size() + bytes.size() > kWriteChunk) flush();
    // A piece of a chunk or more goes straight to Write without being copied into the buffer.
    if (bytes.size() >= kWriteChunk) {
      if (result_) result_ = ops_.Write(handle_, bytes);
      return;
    }
    buffer_.append(bytes);
  }
  [[nodiscard]] Result<void> Finish() {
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
  std::string buffer_;
  Result<void> result_;
};

}  // namespace

Error SystemError(std::string_view call, std::string_view path, int code) {
  std::string reason = std::strerror(code);
  // "No such file" becomes "no such file"; an acronym ("I/O") stays as it is.
  if (reason.size() >= 2 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z'))
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return Error(std::string(call) + " " + std::string(path) + ": " + reason);
}

Result<std::optional<std::string>> PosixFileOps::ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(SystemError("open", path, errno));
  }
  std::string content;
  struct stat st{};
  // The size only reserves memory; the loop reads until read returns 0, whatever fstat reported.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return Fail(SystemError("read", path, code));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

Result<int> PosixFileOps::OpenForWrite(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  // O_CREAT's mode is filtered by the umask and ignored for an existing file
  // (a temporary file left by an earlier run); the file must end up with
  // exactly `mode` either way.
  if (::fchmod(fd, mode) != 0) {
    int code = errno;
    ::close(fd);
    return Fail(SystemError("chmod", path, code));
  }
  return fd;
}

Result<void> PosixFileOps::Write(int handle, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the rest is retried until all bytes are written,
    // and an interrupted call is repeated.
    ssize_t n = ::write(handle, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write", pathOf(handle), errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> PosixFileOps::Sync(int handle) {
  if (::fsync(handle) != 0) return Fail(SystemError("sync", pathOf(handle), errno));
  return {};
}

Result<void> PosixFileOps::Close(int handle) {
  // An interrupted close is not reported as a failure. The message names the descriptor, because
  // after close it can no longer be resolved to a path.
  if (::close(handle) != 0 && errno != EINTR) return Fail(SystemError("close", "fd " + std::to_string(handle), errno));
  return {};
}

Result<void> PosixFileOps::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(SystemError("rename " + from, to, errno));
  return {};
}

Result<void> PosixFileOps::Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(SystemError("remove", path, errno));
  return {};
}

Result<void> PosixFileOps::SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", dir, errno));
  int rc = ::fsync(fd);
  int code = errno;
  ::close(fd);
  if (rc != 0 && code != EINVAL) return Fail(SystemError("sync", dir, code));
  return {};
}

std::shared_ptr<FileOps> DefaultFileOps() {
  static const std::shared_ptr<FileOps> ops = std::make_shared<PosixFileOps>();
  return ops;
}

std::string ParentDirectory(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

Result<void> ReplaceFile(FileOps& ops, const std::string& path, const std::function<void(FileSink&)>& fill,
                         ReplaceStage* stage) {
  if (stage) *stage = ReplaceStage::kNotReplaced;
  const std::string temp = path + ".tmp";
  auto handle = ops.OpenForWrite(temp, kPrivateFileMode);
  if (!handle) return Fail(handle.error());
  Result<void> result;
  {
    // The sink lives only in this scope, and Finish hands all its bytes to Write before Sync runs.
    ChunkSink sink(ops, *handle);
    fill(sink);
    result = sink.Finish();
  }
  if (result) result = ops.Sync(*handle);
  // Close runs whatever happened before, so the handle is not leaked, but its error is reported
  // only when nothing earlier failed.
  if (auto closed = ops.Close(*handle); result && !closed) result = closed;
  // A failed rename leaves the temporary file complete; it is removed all the
  // same, because its content was reported as not written.
  if (result) result = ops.Rename(temp, path);
  // The result of the removal is ignored, so the earlier error is the one returned.
  if (!result) {
    (void)ops.Remove(temp);
    return result;
  }
  // This is marked before the directory sync, since from here on the new content is in place even
  // if SyncDir fails.
  if (stage) *stage = ReplaceStage::kReplaced;
  return ops.SyncDir(ParentDirectory(path));
}

Result<void> ReplaceFile(FileOps& ops, const std::string& path, std::string_view content) {
  return ReplaceFile(ops, path, [content](FileSink& sink) { sink.Add(content); });
}

Result<void> ReplaceFile(const std::string& path, std::string_view content) {
  return ReplaceFile(*DefaultFileOps(), path, content);
}

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  return DefaultFileOps()->ReadFile(path);
}

Result<void> RemoveFileDurably(FileOps& ops, const std::string& path) {
  if (auto removed = ops.Remove(path); !removed) return removed;
  return ops.SyncDir(ParentDirectory(path));
}

Result<void> RemoveFileDurably(const std::string& path) { return RemoveFileDurably(*DefaultFileOps(), path); }

Result<void> MakeDirectories(const std::string& dir, mode_t mode) {
  std::string prefix;
  // Each part extends the prefix, so "/a/b" is tried as "/", "/a" and "/a/b". The root, empty
  // parts, "." and ".." are not created but stay in the prefix.
  for (const auto& part : std::filesystem::path(dir)) {
    prefix = prefix.empty() ? part.string() : (std::filesystem::path(prefix) / part).string();
    if (part.empty() || prefix == "/" || part == "." || part == "..") continue;
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    int code = errno;
    struct stat st{};
    // EEXIST on a directory is fine. On anything else it is reported as ENOTDIR, so a file in the
    // way reads "not a directory".
    if (code == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Fail(SystemError("mkdir", prefix, code == EEXIST ? ENOTDIR : code));
  }
  return {};
}

}  // namespace qov
