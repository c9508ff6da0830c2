#include "runtime/config/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "runtime/common/log.h"

namespace qov::config {
namespace {

constexpr const char* kLinePattern = "%Y/%m/%d %H:%M:%S.%f %s:%#: %v";
// The log names files, users and servers of the books: owner only.
constexpr mode_t kLogFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;

// Creates the missing directories of dir, owner only. Directories that exist
// keep their mode: the log may live in a folder that is not ours (the home
// folder, say).
Result<void> makeMissingDirectories(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(current.c_str(), kDirectoryMode) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Fail("mkdir " + current.string() + ": " + std::strerror(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

// spdlog's file sink opens with fopen("ab"), which creates files with the
// process umask only; this sink writes to a file opened with O_APPEND and 0600.
class AppendFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit AppendFileSink(int fd) : fd_(fd) {}
  ~AppendFileSink() override { ::close(fd_); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const char* data = formatted.data();
    size_t left = formatted.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a refused write loses this line only; stdout still has it
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  void flush_() override {}

 private:
  int fd_;
};

}  // namespace

Result<void> configureLogging(std::string_view path) {
  if (path.empty()) return {};
  std::filesystem::path file(path);
  if (auto made = makeMissingDirectories(file.parent_path()); !made) return made;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode);
  if (fd < 0) return Fail("open " + file.string() + ": " + std::strerror(errno));
  // A log left by an older version may be wider; only a plain file of ours
  // is narrowed (never a terminal or a device named as the log).
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::fchmod(fd, kLogFileMode);

  auto stdout_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  auto file_sink = std::make_shared<AppendFileSink>(fd);
  auto logger = std::make_shared<spdlog::logger>("qov", spdlog::sinks_init_list{stdout_sink, file_sink});
  logger->set_pattern(kLinePattern);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  QOV_LOG("desktop logging initialized: {}", std::string(path));
  return {};
}

}  // namespace qov::config

namespace qov::config {

void useDefaultLogging() {
  auto logger = std::make_shared<spdlog::logger>("qov", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger->set_pattern("%Y/%m/%d %H:%M:%S %v");
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

}  // namespace qov::config
