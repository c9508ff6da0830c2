#pragma once

// Valid UTF-8 out of text that comes from outside the program (server
// answers, error pages, files): the status records and the local API write
// text with a strict JSON writer, so every text kept from outside is made
// valid where it is taken in.
#include <cstddef>
#include <string>
#include <string_view>

namespace qov {

// The text with every invalid UTF-8 sequence (a Latin-1 byte, a cut or
// overlong sequence, a surrogate) replaced by U+FFFD.
std::string ToValidUtf8(std::string_view text);

// The longest prefix of at most max_bytes bytes that does not end inside a
// multi-byte character. Invalid bytes count as one character each.
std::string_view Utf8Prefix(std::string_view text, size_t max_bytes);

// At most max_bytes bytes of text from outside, cut between characters and
// made valid: Utf8Prefix, then ToValidUtf8 (which may make the result longer
// than max_bytes when bytes are replaced).
std::string KeepUtf8(std::string_view text, size_t max_bytes);

}  // namespace qov
