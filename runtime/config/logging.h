#pragma once

#include <optional>
#include <string_view>

#include "runtime/common/error.h"

namespace qov::config {

// Points the process log at standard output and the log file (appended,
// never truncated), in the line format
// "YYYY/MM/DD HH:MM:SS.uuuuuu file.cpp:LINE: message". An empty path leaves
// the default (standard error, no fraction, no source position).
// Fails when the directory cannot be created or the file cannot be opened.
[[nodiscard]] Result<void> configureLogging(std::string_view path);

}  // namespace qov::config

namespace qov::config {

// The log before configureLogging: standard error, date and time without
// fraction or source position. Called first thing by the program entry.
void useDefaultLogging();

}  // namespace qov::config
