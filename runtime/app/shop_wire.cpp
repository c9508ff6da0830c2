/*
 * Builds the requests sent to the shop and reads its answers. shopURL joins the trimmed base
 * address, a path and the percent-encoded access key. send passes a request to the transport and
 * runs any failure through redact, so neither the raw nor the encoded key stays in the message.
 * parseBody and the strict readers requireObject, textAt and listAt reject wrong shapes and name
 * the place. The payload helpers parsePayload, fieldText, jsonField and refNote turn anything
 * malformed or missing into empty text instead.
 */
#include "runtime/app/shop_wire.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "runtime/common/json_parse.h"
#include "runtime/common/utf8.h"

namespace qov::app::shopwire {
namespace {

// Only the six ASCII whitespace bytes count, so bytes of multibyte UTF-8 characters are never
// trimmed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without advancing, so the text is returned
  // unchanged.
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skipping past the inserted text keeps it from being scanned again: replacing "ab" with "***"
    // in "xaby" gives "x***y" and stops.
    pos += to.size();
  }
  return text;
}

// Shortest decimal that reads back as the same double, in plain digits.
std::string formatDouble(double value) {
  if (!std::isfinite(value)) return "";
  char buf[512];
  // In fixed format with no precision, to_chars gives the shortest digits that read back exactly
  // and never an exponent: 1e21 becomes 1000000000000000000000. The 512 bytes hold the widest
  // finite double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "";
  return std::string(buf, end);
}

std::string typeName(const nlohmann::json& value) { return value.type_name(); }

}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble comes first, then the low one: a space (0x20) becomes %20 and byte 0xC3
      // becomes %C3.
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

Result<void> checkSettings(const ShopSettings& settings) {
  if (trim(settings.BaseURL).empty()) return Fail("shop base address is not configured");
  if (trim(settings.AccessKey).empty()) return Fail("shop access key is not configured");
  return {};
}

Error redact(Error error, const ShopSettings& settings) {
  // A blank key is refused before any request, so it cannot have leaked;
  // replacing blanks would only garble the message.
  if (trim(settings.AccessKey).empty()) return error;
  std::string encoded = percentEncode(settings.AccessKey);
  // The raw key is masked first, then its encoded form. A key "a b" is masked both as itself and
  // as "a%20b". For a key of only unreserved characters both forms match, so the second pass finds
  // nothing.
  error.message = replaceAll(std::move(error.message), settings.AccessKey, "***");
  error.message = replaceAll(std::move(error.message), encoded, "***");
  return error;
}

Result<sync::HttpResponse> send(sync::HttpTransport& http, const ShopSettings& settings, sync::HttpRequest request) {
  auto response = http.Do(request);
  // Only the failure path is redacted; a successful response comes back untouched.
  if (!response) return Fail(redact(response.error(), settings));
  return response;
}

Result<nlohmann::json> parseBody(const std::string& body) {
  auto parsed = ParseJson(body);
  if (parsed) return parsed;
  // The reader quotes the token it stopped in, which for a body cut at the
  // size cap can be megabytes long; that must not become an error text or
  // a log line of that size.
  std::string message = std::move(parsed.error().message);
  constexpr size_t kMaxMessage = 240;
  // Longer messages are cut to the 240-byte limit by KeepUtf8 and marked with "..."; shorter ones
  // pass through whole.
  if (message.size() > kMaxMessage) message = KeepUtf8(message, kMaxMessage) + "...";
  return Fail(std::move(message));
}

Result<void> requireObject(const nlohmann::json& value, std::string_view where) {
  // Null passes so that a missing section reads as an object without keys in textAt and listAt.
  if (value.is_object() || value.is_null()) return {};
  return Fail("shop answer: " + std::string(where) + " must be an object, not " + typeName(value));
}

Result<std::string> textAt(const nlohmann::json& object, std::string_view key, std::string_view where) {
  // Any non-object reads as empty here, not only null. An array or number at this level is caught
  // only if requireObject ran first.
  if (!object.is_object()) return std::string();
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    return Fail("shop answer: " + std::string(where) + " field \"" + std::string(key) + "\" must be text, not " +
                typeName(*it));
  }
  return it->get<std::string>();
}

Result<const nlohmann::json*> listAt(const nlohmann::json& object, std::string_view key, std::string_view where) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_array()) {
    return Fail("shop answer: " + std::string(where) + " field \"" + std::string(key) + "\" must be a list, not " +
                typeName(*it));
  }
  // The pointer points into object and stays valid only while that JSON value lives unmodified.
  return &*it;
}

std::string fieldText(const nlohmann::json& payload, std::string_view field) {
  if (!payload.is_object()) return "";
  auto it = payload.find(field);
  if (it == payload.end()) return "";
  const nlohmann::json& value = *it;
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      // Strings are trimmed. Numbers and booleans become their text, so 42 gives "42" and 12.5
      // gives "12.5".
      return std::string(trim(value.get_ref<const std::string&>()));
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return formatDouble(value.get<double>());
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    default:
      // null, objects and arrays: a gateway reference stored as an object
      // rather than as text therefore yields no type and no note.
      return "";
  }
}

nlohmann::json parsePayload(std::string_view payload_json) {
  auto parsed = ParseJson(payload_json);
  // Both unreadable text and a non-object result become null, which fieldText reads as having no
  // fields.
  if (parsed && parsed->is_object()) return std::move(*parsed);
  return nullptr;
}

}  // namespace qov::app::shopwire

namespace qov::app {

std::string shopURL(const ShopSettings& settings, std::string_view path) {
  std::string_view base = shopwire::trim(settings.BaseURL);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += path;
  url += "?key=";
  url += shopwire::percentEncode(settings.AccessKey);
  return url;
}

std::string jsonField(std::string_view payload_json, std::string_view field) {
  return shopwire::fieldText(shopwire::parsePayload(payload_json), field);
}

std::string firstText(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    std::string_view trimmed = shopwire::trim(text);
    // The first entry that is not blank wins, returned trimmed: {" ", " x "} gives "x", and
    // all-blank input gives empty text.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "";
}

// The text of gateway_ref is parsed as JSON a second time and "note" is read from it. A
// gateway_ref string holding an object with note "paid" gives "paid", and any other gateway_ref
// gives empty text.
std::string refNote(std::string_view payload_json) { return jsonField(jsonField(payload_json, "gateway_ref"), "note"); }

}  // namespace qov::app
