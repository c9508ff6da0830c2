#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "runtime/common/error.h"

// File helpers for the small files the user store rewrites. Errors carry the
// failing step, the path and the system's text ("open /x/y.tmp: Permission
// denied").
namespace qov::localauth {

// The whole file, or nullopt when it does not exist.
[[nodiscard]] Result<std::optional<std::string>> readFileIfExists(const std::string& path);

// Replaces path with content so that a crash at any moment leaves either the
// old or the new file: writes path + ".tmp" with the given permissions,
// flushes it to disk, renames it over path and flushes the directory. On a
// failure before the rename, path is untouched and the temporary file is
// removed.
[[nodiscard]] Result<void> writeFileAtomically(const std::string& path, std::string_view content, mode_t mode);

// Removes path (a missing file is not an error) and flushes the directory.
[[nodiscard]] Result<void> removeFileDurably(const std::string& path);

// Creates dir and its missing parents with the given permissions.
[[nodiscard]] Result<void> makeDirectories(const std::string& dir, mode_t mode);

}  // namespace qov::localauth
