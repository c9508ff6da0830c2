#pragma once

// Where the runtime keeps its files, as the runtime snapshot reports them.
#include <string>
#include <string_view>

namespace qov::app {

// The configured directory trimmed, or the default application-data
// directory when that is empty.
std::string resolvedAppDataDir(std::string_view configured_dir);

// The configured log file trimmed, or <resolved app-data dir>/logs/qov-desktop.log
// when that is empty.
std::string resolvedLogFile(std::string_view configured_dir, std::string_view configured_log_file);

// Empty for blank text; otherwise the path made absolute against the current
// directory and normalised, or only normalised when that fails.
std::string absolutePath(std::string_view path);

// The current directory, empty when it cannot be read.
std::string workingDirectory();

}  // namespace qov::app
