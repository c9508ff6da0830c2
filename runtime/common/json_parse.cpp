/*
 * Parses JSON through nlohmann's SAX interface with a builder that forwards each event to the
 * library's own value builder, but counts open arrays and objects and stops the reader once
 * nesting passes kMaxJsonDepth. One internal routine serves both the whole-text and first-value
 * modes. It turns a depth stop into kJsonTooDeepMessage and a library parse exception into an
 * Error whose text is cut and made valid UTF-8. The public templates are instantiated here for
 * json and ordered_json only, matching the extern declarations.
 */
#include "runtime/common/json_parse.h"

#include <string>

#include "runtime/common/utf8.h"

namespace qov {
namespace {

// The reader's error quotes the token it stopped in, which can be megabytes
// of whatever bytes the input held.
constexpr size_t kMaxErrorText = 2048;

// nlohmann's own value builder, with a depth count in front that stops the
// reader (returning false ends sax_parse) one level past the limit.
template <class Json>
class DepthLimitedBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  // With exceptions allowed, dom_.parse_error throws, and the catch in parse turns that exception
  // into an Error.
  explicit DepthLimitedBuilder(Json& root) : dom_(root, /*allow_exceptions_=*/true) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return dom_.number_float(value, text); }
  bool string(string_t& value) { return dom_.string(value); }
  bool binary(binary_t& value) { return dom_.binary(value); }
  bool key(string_t& value) { return dom_.key(value); }

  // enter runs first and && short-circuits, so a level past the limit is refused before the value
  // builder creates the container.
  bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }

  // Throws the reader's exception, as nlohmann::json::parse would.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& ex) {
    return dom_.parse_error(position, last_token, ex);
  }

  bool tooDeep() const { return too_deep_; }

 private:
  bool enter() {
    // Depth 256 passes and 257 fails: for 257 nested brackets, the 257th start_array raises depth_
    // to 257, and the reader stops.
    if (++depth_ <= kMaxJsonDepth) return true;
    // The flag is needed because sax_parse only returns false, which looks like any other stop.
    too_deep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  size_t depth_ = 0;
  bool too_deep_ = false;
};

template <class Json>
Result<Json> parse(std::string_view text, bool whole) {
  Json value;
  DepthLimitedBuilder<Json> builder(value);
  try {
    // With whole true the input must end after the value, blanks aside; with false the reader
    // stops after the first value and ignores what follows.
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, whole);
    // Checked before ok, since a depth stop also makes ok false.
    if (builder.tooDeep()) return Fail(std::string(kJsonTooDeepMessage));
    if (!ok) return Fail("json reader stopped without an error");
  } catch (const nlohmann::json::exception& e) {
    // e.what() can quote megabytes of raw input; KeepUtf8 cuts it to kMaxErrorText bytes at a
    // character boundary and replaces invalid bytes.
    return Fail(KeepUtf8(e.what(), kMaxErrorText));
  }
  return value;
}

}  // namespace

template <class Json>
Result<Json> ParseJson(std::string_view text) {
  return parse<Json>(text, /*whole=*/true);
}

template <class Json>
Result<Json> ParseFirstJson(std::string_view text) {
  return parse<Json>(text, /*whole=*/false);
}

template <class Json>
Json ParseJsonOrDiscarded(std::string_view text) {
  auto parsed = ParseJson<Json>(text);
  // Every failure, including too-deep nesting, becomes the same discarded value; the reason is
  // dropped.
  if (!parsed) return Json(Json::value_t::discarded);
  return std::move(*parsed);
}

bool IsValidJson(std::string_view text) { return ParseJson<nlohmann::json>(text).has_value(); }

template Result<nlohmann::json> ParseJson<nlohmann::json>(std::string_view);
template Result<nlohmann::ordered_json> ParseJson<nlohmann::ordered_json>(std::string_view);
template Result<nlohmann::json> ParseFirstJson<nlohmann::json>(std::string_view);
template Result<nlohmann::ordered_json> ParseFirstJson<nlohmann::ordered_json>(std::string_view);
template nlohmann::json ParseJsonOrDiscarded<nlohmann::json>(std::string_view);
template nlohmann::ordered_json ParseJsonOrDiscarded<nlohmann::ordered_json>(std::string_view);

}  // namespace qov
