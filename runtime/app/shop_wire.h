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

// The key can reach an error text in two places only: a transport error that
// quotes the request address, and a text quoted from the shop's answer (its
// error messages, the reader's "last read" excerpt of its body). Each is
// redacted there, so a short key never garbles the program's own texts.
//
// In a text that may quote the request address: "key=" followed by the key,
// raw or percent-encoded, becomes "key=***".
std::string redactAddress(std::string text, const ShopSettings& settings);
// In a text that came from the shop: every occurrence of the key, raw or
// percent-encoded, becomes "***".
std::string redactQuoted(std::string text, const ShopSettings& settings);

// Sends one request to the shop; transport failures come back with the
// request address redacted.
[[nodiscard]] Result<sync::HttpResponse> send(sync::HttpTransport& http, const ShopSettings& settings,
                                              sync::HttpRequest request);

// Parses an answer body; the reader's error text on failure, with the
// excerpt it quotes from the body redacted and cut short.
[[nodiscard]] Result<nlohmann::json> parseBody(const std::string& body, const ShopSettings& settings);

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
