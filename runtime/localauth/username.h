#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qov::localauth {

// The user name as accounts are matched and stored: Unicode simple lower
// case, white space trimmed at both ends, then every blank (U+0020) inside
// removed. " Ali Reza " becomes "alireza", "ADMIN" becomes "admin".
std::string normalizeUsername(std::string_view name);

// The first text that is not empty after trimming white space, trimmed;
// "" when there is none.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

// The text without Unicode white space at either end.
std::string_view trimSpace(std::string_view text);

// Unicode simple lower-case mapping of one code point (itself when it has none).
char32_t toLowerRune(char32_t c);

// UTF-8 text with every code point lower-cased by toLowerRune. Bytes that are
// not valid UTF-8 are kept as they are.
std::string toLowerUTF8(std::string_view text);

}  // namespace qov::localauth
