/*
 * Trims ASCII and Unicode white space from both ends of UTF-8 text without copying, recognising
 * one space character at a time by its bytes, and lowers ASCII letters.
 */
#include "runtime/app/text_util.h"

#include <cstdint>

namespace qov::app {
namespace {

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isUnicodeSpace(uint32_t cp) {
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Length of the white-space character at the start of text, 0 if none.
size_t leadingSpace(std::string_view text) {
  if (text.empty()) return 0;
  auto c = static_cast<unsigned char>(text[0]);
  if (isAsciiSpace(c)) return 1;
  // In a two-byte sequence led by 0xC2 the second byte equals the code point, so U+0085 and U+00A0
  // are matched directly.
  if (c == 0xC2 && text.size() >= 2) {
    return isUnicodeSpace(static_cast<unsigned char>(text[1])) ? 2 : 0;
  }
  // Lead bytes 0xE1 to 0xE3 begin U+1000 to U+3FFF, and the code point is rebuilt from the low
  // bits of all three bytes.
  if ((c == 0xE1 || c == 0xE2 || c == 0xE3) && text.size() >= 3) {
    uint32_t cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[1]) & 0x3Fu) << 6) |
                  (static_cast<unsigned char>(text[2]) & 0x3Fu);
    return isUnicodeSpace(cp) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space character at the end of text, 0 if none.
size_t trailingSpace(std::string_view text) {
  if (text.empty()) return 0;
  if (isAsciiSpace(static_cast<unsigned char>(text.back()))) return 1;
  for (size_t len : {size_t{2}, size_t{3}}) {
    // A 2- or 3-byte tail counts only if it reads as one whole space of that length, e.g. E3 80 80
    // (U+3000) at length 3.
    if (text.size() >= len && leadingSpace(text.substr(text.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (size_t n = trailingSpace(text)) text.remove_suffix(n);
  return text;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace qov::app
