#pragma once

// The one JSON reader for text from outside the program: server answers,
// stored files, request bodies. nlohmann's parser itself copes with any
// nesting, but writing, copying or comparing a value recurses once per level,
// so a value nested a few hundred thousand levels deep would overflow the
// stack long after it was read. Every parse therefore refuses values nested
// deeper than kMaxJsonDepth.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "runtime/common/error.h"

namespace qov {

// Arrays and objects inside one another: "[]" is one level, "[[]]" two.
inline constexpr size_t kMaxJsonDepth = 256;

// The error text of a value nested deeper than kMaxJsonDepth.
inline constexpr std::string_view kJsonTooDeepMessage = "json nesting is deeper than 256 levels";

// Parses text that holds exactly one JSON value (blanks around it allowed).
// Fails with the reader's error text (made valid UTF-8 and cut to 2048
// bytes, since it quotes the input) or with kJsonTooDeepMessage.
template <class Json = nlohmann::json>
[[nodiscard]] Result<Json> ParseJson(std::string_view text);

// Parses the first JSON value of text; text after it is not read.
template <class Json = nlohmann::json>
[[nodiscard]] Result<Json> ParseFirstJson(std::string_view text);

// ParseJson for callers that test is_discarded(): the parsed value, or a
// discarded value when the text is not valid JSON or nested too deeply.
template <class Json = nlohmann::json>
Json ParseJsonOrDiscarded(std::string_view text);

// Whether ParseJson would succeed.
bool IsValidJson(std::string_view text);

extern template Result<nlohmann::json> ParseJson<nlohmann::json>(std::string_view);
extern template Result<nlohmann::ordered_json> ParseJson<nlohmann::ordered_json>(std::string_view);
extern template Result<nlohmann::json> ParseFirstJson<nlohmann::json>(std::string_view);
extern template Result<nlohmann::ordered_json> ParseFirstJson<nlohmann::ordered_json>(std::string_view);
extern template nlohmann::json ParseJsonOrDiscarded<nlohmann::json>(std::string_view);
extern template nlohmann::ordered_json ParseJsonOrDiscarded<nlohmann::ordered_json>(std::string_view);

}  // namespace qov
