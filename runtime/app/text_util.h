#pragma once

#include <string>
#include <string_view>

namespace qov::app {

// Removes white space at both ends: ASCII white space and the Unicode space
// characters (no-break space, the U+2000 block, line and paragraph separators,
// ideographic space and the like), as text typed or pasted by a user carries.
std::string_view TrimSpace(std::string_view text);

// ASCII letters lowered; other bytes (UTF-8 sequences included) unchanged.
std::string AsciiLower(std::string_view text);

}  // namespace qov::app
