#include "runtime/common/utf8.h"

#include <utf8cpp/utf8.h>

#include <iterator>

namespace qov {
namespace {

bool isTrail(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool isLead(char c) { return static_cast<unsigned char>(c) >= 0xC0; }

}  // namespace

std::string ToValidUtf8(std::string_view text) {
  if (utf8::is_valid(text.begin(), text.end())) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

std::string_view Utf8Prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // A character is at most four bytes, so its first byte lies at most three
  // bytes before the cut; more trail bytes than that are invalid anyway.
  size_t lead = max_bytes;
  while (lead > 0 && max_bytes - lead < 3 && isTrail(text[lead])) --lead;
  size_t cut = isTrail(text[max_bytes]) && isLead(text[lead]) ? lead : max_bytes;
  return text.substr(0, cut);
}

std::string KeepUtf8(std::string_view text, size_t max_bytes) { return ToValidUtf8(Utf8Prefix(text, max_bytes)); }

}  // namespace qov
