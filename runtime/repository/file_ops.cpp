/*
 * Carries out the store's file system calls with the plain POSIX functions and turns each failure
 * into an Error from SystemError that names the call, the path and the errno reason. ReadFile
 * keeps reading until end of file, and Write keeps writing until every byte is out; both retry on
 * EINTR. Write and Sync have only a handle, so they look up its path through /proc/self/fd for
 * their messages. DefaultFileOps hands every caller the same PosixFileOps instance.
 */
#include "runtime/repository/file_ops.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qov::repository {
namespace {

// Write handles remember their path so that errors can name it.
std::string pathOf(int handle) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
  char buf[4096];
  // readlink adds no terminating NUL, so the string is built from the returned length. When the
  // lookup fails, for example with no /proc or a closed handle, the message names the descriptor
  // number instead.
  ssize_t n = ::readlink(link, buf, sizeof buf);
  if (n <= 0) return "fd " + std::to_string(handle);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

Error SystemError(std::string_view call, std::string_view path, int code) {
  std::string reason = std::strerror(code);
  // Only a lone leading capital is lowered, so "No such file or directory" becomes "no such file
  // or directory", while a reason that starts with two capitals keeps its case.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && (reason.size() < 2 || !(reason[1] >= 'A' && reason[1] <= 'Z')))
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return Error(std::string(call) + " " + std::string(path) + ": " + reason);
}

Result<std::optional<std::string>> PosixFileOps::ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file returns an empty optional, which callers can tell apart from an existing
    // empty file, whose result is an empty string.
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(SystemError("open", path, errno));
  }
  std::string content;
  struct stat st{};
  // The size from fstat only sizes the reservation. The loop still reads until read returns 0, so
  // a file reporting size 0 or growing meanwhile is read whole.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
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
  // O_TRUNC empties an existing file, so the caller must write the whole content afresh.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  // O_CREAT's mode is filtered by the umask and ignored for an existing file;
  // a secret file must end up with exactly `mode` either way.
  if (::fchmod(fd, mode) != 0) {
    // errno is saved before close for the same reason as in ReadFile.
    int code = errno;
    ::close(fd);
    return Fail(SystemError("chmod", path, code));
  }
  return fd;
}

Result<void> PosixFileOps::Write(int handle, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(handle, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The handle stays open on failure; per the interface the caller still calls Close.
      return Fail(SystemError("write", pathOf(handle), errno));
    }
    // A short write removes only the bytes written, and the loop sends the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> PosixFileOps::Sync(int handle) {
  if (::fsync(handle) != 0) return Fail(SystemError("sync", pathOf(handle), errno));
  return {};
}

Result<void> PosixFileOps::Close(int handle) {
  // EINTR from close is reported as success, and the message names the descriptor rather than a
  // path.
  if (::close(handle) != 0 && errno != EINTR) return Fail(SystemError("close", "fd " + std::to_string(handle), errno));
  return {};
}

Result<void> PosixFileOps::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(SystemError("rename " + from, to, errno));
  return {};
}

Result<void> PosixFileOps::Remove(const std::string& path) {
  // ENOENT counts as success, so removing an already absent file is harmless.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(SystemError("remove", path, errno));
  return {};
}

Result<void> PosixFileOps::SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", dir, errno));
  int rc = ::fsync(fd);
  // errno is taken right after fsync, before close can change it.
  int code = errno;
  ::close(fd);
  // Some file systems cannot sync a directory and say so with EINVAL; the
  // rename is then as durable as that file system makes it.
  if (rc != 0 && code != EINVAL) return Fail(SystemError("sync", dir, code));
  return {};
}

std::shared_ptr<FileOps> DefaultFileOps() {
  // A function-local static, built once on first call with thread-safe initialisation, so all
  // callers share one instance.
  static const std::shared_ptr<FileOps> ops = std::make_shared<PosixFileOps>();
  return ops;
}

}  // namespace qov::repository
