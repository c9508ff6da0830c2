/*
 * Resolves the configured data directory and log file to the paths actually used, and makes paths
 * absolute for display. Blank settings fall back to defaults. The filesystem calls use error_code
 * overloads, so a failure becomes a fallback value instead of an exception.
 */
#include "runtime/app/support_paths.h"

#include <filesystem>
#include <system_error>

#include "runtime/app/text_util.h"
#include "runtime/common/paths.h"
#include "runtime/config/config.h"

namespace qov::app {

std::string resolvedAppDataDir(std::string_view configured_dir) {
  std::string_view dir = TrimSpace(configured_dir);
  if (!dir.empty()) return std::string(dir);
  return config::defaultAppDataDir();
}

std::string resolvedLogFile(std::string_view configured_dir, std::string_view configured_log_file) {
  std::string_view file = TrimSpace(configured_log_file);
  if (!file.empty()) return std::string(file);
  // A blank log setting follows the data directory, so changing only that setting moves the log
  // too.
  return JoinPath(resolvedAppDataDir(configured_dir), "logs", "qov-desktop.log");
}

std::string absolutePath(std::string_view path) {
  if (TrimSpace(path).empty()) return "";
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return CleanPath(path);
  return CleanPath(abs.string());
}

std::string workingDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return "";
  return cwd.string();
}

}  // namespace qov::app
