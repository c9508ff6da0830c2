/*
 * Builds file helpers on POSIX calls, each returning a Result whose error names the step, the path
 * and the system message. writeFileAtomically writes a temporary sibling through writeAndSync,
 * renames it over the target, and then syncs the parent directory through syncDirectory.
 * removeFileDurably unlinks and syncs the directory the same way. readFileIfExists tells a missing
 * file apart from an empty one, and makeDirectories creates a path one component at a time.
 */
#include "runtime/localauth/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qov::localauth {
namespace {

std::unexpected<Error> sysError(std::string_view step, const std::string& path, int err) {
  return Fail(std::string(step) + " " + path + ": " + std::strerror(err));
}

// A bare file name has an empty parent, which open cannot take, so the current directory is used.
std::string parentDir(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

// A rename or unlink is only durable once the directory entry is on disk.
Result<void> syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", dir, errno);
  int rc = ::fsync(fd);
  // errno is saved before close, because close may overwrite it.
  int err = errno;
  ::close(fd);
  if (rc != 0) return sysError("sync", dir, err);
  return {};
}

Result<void> writeAndSync(const std::string& path, std::string_view content, mode_t mode) {
  // O_TRUNC empties a temporary file left behind by an interrupted earlier write.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return sysError("open", path, errno);
  // O_CREAT does not change the mode of a file left over from an earlier run.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return sysError("chmod", path, err);
  }
  size_t done = 0;
  // write may store fewer bytes than asked, so the loop continues from where it stopped and
  // retries on EINTR.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return sysError("write", path, err);
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a crash could leave path naming an empty
  // or partial file.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return sysError("sync", path, err);
  }
  if (::close(fd) != 0) return sysError("close", path, errno);
  return {};
}

}  // namespace

Result<std::optional<std::string>> readFileIfExists(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file yields an empty optional, while an existing empty file yields an empty
    // string.
    if (errno == ENOENT) return std::optional<std::string>();
    return sysError("open", path, errno);
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return sysError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

Result<void> writeFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  std::string tmp = path + ".tmp";
  if (auto written = writeAndSync(tmp, content, mode); !written) {
    ::unlink(tmp.c_str());
    return written;
  }
  // POSIX rename replaces the target in one step. The target is never
  // deleted first: if a rename after such a delete failed, the only copy
  // would be the temporary file, which nothing reads.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sysError("rename", tmp, err);
  }
  // The rename has already happened by this point, so a failed directory sync reports an error
  // even though path already holds the new content.
  return syncDirectory(parentDir(path));
}

Result<void> removeFileDurably(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    // An already absent file counts as success and skips the directory sync.
    if (errno == ENOENT) return {};
    return sysError("remove", path, errno);
  }
  return syncDirectory(parentDir(path));
}

Result<void> makeDirectories(const std::string& dir, mode_t mode) {
  std::filesystem::path p(dir);
  std::string current;
  for (const auto& part : p) {
    // For "/a/b" the parts are "/", "a" and "b", giving "/", "/a" and "/a/b". A trailing slash
    // adds an empty part, which is skipped.
    current = current.empty() ? part.string() : (std::filesystem::path(current) / part).string();
    if (part == "/" || part.empty()) continue;
    if (::mkdir(current.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st {};
    // An existing directory is accepted, while an existing non-directory is reported as ENOTDIR.
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return sysError("mkdir", current, err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

}  // namespace qov::localauth
