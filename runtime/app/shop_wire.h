#pragma once

// Helpers shared by the shop catalog import and the books exchange: the
// request path with the secret key, strict reading of the shop's answers,
// and the payload field rule. Not part of App's surface.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/app/shop_exchange.h"

namespace qov::app::shopwire {

std::string_view trim(std::string_view text);
// RFC 3986: unreserved characters stay, every other byte becomes %XX.
std::string percentEncode(std::string_view text);

// Fails with "shop base address is not configured" or "shop access key is not
// configured" (in that order) when a setting is empty after trimming.
[[nodiscard]] Result<void> checkSettings(const ShopSettings& settings);

// Replaces every occurrence of the key, raw or percent-encoded, with "***".
// Applied to every error that leaves the exchange, so a transport or a
// reader that echoes the request address cannot leak the key.
Error redact(Error error, const ShopSettings& settings);

// Sends one request to the shop; transport failures come back redacted.
[[nodiscard]] Result<sync::HttpResponse> send(sync::HttpTransport& http, const ShopSettings& settings,
                                              sync::HttpRequest request);

// Parses an answer body; the reader's error text on failure.
[[nodiscard]] Result<nlohmann::json> parseBody(const std::string& body);

// Strict field readers for the shop's answers. `object` must be a JSON object
// or null (null reads as an object without keys). A missing or null field
// reads as empty; any other type than the one asked for fails.
[[nodiscard]] Result<std::string> textAt(const nlohmann::json& object, std::string_view key, std::string_view where);
// A list field: nullptr when missing or null.
[[nodiscard]] Result<const nlohmann::json*> listAt(const nlohmann::json& object, std::string_view key,
                                                   std::string_view where);
// The answer's top level or one list entry: an object, or null.
[[nodiscard]] Result<void> requireObject(const nlohmann::json& value, std::string_view where);

// The shop exchange's field rule (see jsonField) over a parsed payload.
std::string fieldText(const nlohmann::json& payload, std::string_view field);
// Parses a payload text; anything but an object becomes null.
nlohmann::json parsePayload(std::string_view payload_json);

}  // namespace qov::app::shopwire
