#pragma once

#include <string>
#include <string_view>

namespace qov {

// Lexical clean of a path: repeated separators, "." elements and resolvable
// ".." elements removed, no trailing separator; "" becomes ".".
std::string CleanPath(std::string_view path);

// Joins the parts with the platform separator and cleans the result.
std::string JoinPath(std::string_view a, std::string_view b);
std::string JoinPath(std::string_view a, std::string_view b, std::string_view c);

}  // namespace qov
