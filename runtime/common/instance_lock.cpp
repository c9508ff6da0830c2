#include "runtime/common/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "runtime/common/durable_file.h"
#include "runtime/common/paths.h"

namespace qov {
namespace {

constexpr mode_t kDirectoryMode = 0755;

// The process id written in the lock file, 0 when it names none.
long holderPid(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  long pid = 0;
  auto [end, ec] = std::from_chars(buf, buf + n, pid);
  (void)end;
  return ec == std::errc() && pid > 0 ? pid : 0;
}

std::string absoluteFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(ParentDirectory(path), ec);
  return ec ? ParentDirectory(path) : abs.lexically_normal().string();
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the flock
}

Result<InstanceLock> AcquireInstanceLock(const std::string& database_path) {
  const std::string db = CleanPath(database_path.empty() ? std::string("desktop.sqlite") : database_path);
  const std::string path = db + ".lock";
  if (const std::string dir = ParentDirectory(path); dir != ".") {
    if (auto made = MakeDirectories(dir, kDirectoryMode); !made) return Fail(made.error());
  }
  // O_CLOEXEC: a child process must not inherit, and so keep, the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    if (code != EWOULDBLOCK) {
      ::close(fd);
      return Fail(SystemError("lock", path, code));
    }
    long pid = holderPid(fd);
    ::close(fd);
    std::string message = "the data folder " + absoluteFolder(path) + " is in use by another running copy of the program";
    if (pid > 0) message += " (pid " + std::to_string(pid) + ")";
    return Fail(message);
  }
  // The pid is only for the message above; failing to write it changes nothing.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return InstanceLock(path, fd);
}

}  // namespace qov
