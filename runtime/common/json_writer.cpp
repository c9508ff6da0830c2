#include "runtime/common/json_writer.h"

#include <array>
#include <charconv>

namespace qov {
namespace {

// Which ASCII bytes need an escape: control characters, '"' and '\\'.
constexpr std::array<bool, 128> kEscape = [] {
  std::array<bool, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// The number of bytes from s[i] on that start a well-formed UTF-8 sequence:
// the whole sequence when it is complete, else the length of its longest
// valid beginning (0 when s[i] cannot begin a sequence at all).
struct Utf8Span {
  size_t valid;     // bytes that are part of a complete character, or 0
  size_t subpart;   // bytes of an unfinished beginning when valid is 0
};

Utf8Span utf8At(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100u; };
  const unsigned c = at(i);
  size_t need = 0;
  unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  for (size_t k = 1; k <= need; ++k) {
    const unsigned b = at(i + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return {0, k};
  }
  return {need + 1, 0};
}

}  // namespace

void AppendJSONText(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!kEscape[c]) {
        ++i;
        continue;
      }
      out.append(s.data() + run, i - run);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      run = ++i;
      continue;
    }
    const Utf8Span span = utf8At(s, i);
    if (span.valid > 0) {
      i += span.valid;
      continue;
    }
    // One replacement for the unfinished beginning (or the lone bad byte);
    // the byte that broke the sequence is read again on its own.
    out.append(s.data() + run, i - run);
    out += "\xEF\xBF\xBD";
    i += span.subpart > 0 ? span.subpart : 1;
    run = i;
  }
  out.append(s.data() + run, n - run);
  out += '"';
}

void JSONWriter::Int(int64_t value) {
  comma();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 24 bytes hold every 64-bit integer
  out_.append(buf, end);
  need_comma_ = true;
}

}  // namespace qov
