/*
 * Cleans and joins paths lexically through std::filesystem::path, without touching the file
 * system; JoinPath sends every result through CleanPath.
 */
#include "runtime/common/paths.h"

#include <filesystem>

namespace qov {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  // lexically_normal keeps a trailing separator ("./a/./b/" becomes "a/b/"), which the loop then
  // strips; the size check keeps "/" as it is.
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == std::filesystem::path::preferred_separator) out.pop_back();
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  // When b is absolute, operator/ replaces a with b.
  return CleanPath((std::filesystem::path(a) / std::filesystem::path(b)).string());
}

std::string JoinPath(std::string_view a, std::string_view b, std::string_view c) {
  return JoinPath(JoinPath(a, b), c);
}

}  // namespace qov
