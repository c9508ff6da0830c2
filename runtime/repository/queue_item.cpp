/*
 * Holds the shared text rules for queue items: ASCII-blank trimming, the "status|reason" encoding
 * and its parse, the known entity types, JSON output of a QueueItem, and reading one payload field
 * as text. The text form of extractJSONField parses once and hands the value to the parsed form,
 * so both follow one rule.
 */
#include "runtime/repository/queue_item.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "runtime/common/json_parse.h"

namespace qov::repository {
namespace {

// Only these six ASCII characters count as blank; any other whitespace is kept.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Whole-number text of a JSON float: nearest integer with ties to even, in
// plain digits however large (amounts must never appear as 1e+20).
std::string formatRounded(double value) {
  if (!std::isfinite(value)) return "";
  // nearbyint honours the current rounding mode, which is round-to-nearest-
  // even unless someone changed it; rint-style rounding is what we want.
  double rounded = std::nearbyint(value);
  // For example, -0.4 rounds to -0, which would print as "-0"; because it compares equal to 0, it
  // is replaced by plain 0.
  if (rounded == 0) rounded = 0;  // no "-0"
  // %.0f of an integral double prints its exact decimal digits.
  char buf[400];
  // The buffer fits the longest finite double printed this way, a little over 300 digits; n is the
  // length snprintf wanted to write.
  int n = std::snprintf(buf, sizeof buf, "%.0f", rounded);
  if (n <= 0) return "";
  // min keeps the copy within the buffer even if the output was cut short.
  return std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

}  // namespace

bool IsKnownEntityType(std::string_view entity_type) {
  // Exact, case-sensitive match, so "Items" and "sells" are not known.
  return std::find(kEntityTypes.begin(), kEntityTypes.end(), entity_type) != kEntityTypes.end();
}

void to_json(nlohmann::ordered_json& out, const QueueItem& item) {
  out = nlohmann::ordered_json::object();
  out["ID"] = item.ID;
  out["EntityType"] = item.EntityType;
  out["EntityUUID"] = item.EntityUUID;
  out["Operation"] = item.Operation;
  out["PayloadJSON"] = item.PayloadJSON;
  out["Version"] = item.Version;
  out["Status"] = item.Status;
  out["RetryCount"] = item.RetryCount;
  out["CreatedAt"] = item.CreatedAt;
  out["UpdatedAt"] = item.UpdatedAt;
}

std::string QueueStatusValue(std::string_view status, std::string_view reason) {
  std::string_view s = trim(status);
  std::string_view r = trim(reason);
  // A blank status becomes "pending" even when a reason is given, and a blank reason adds no bar:
  // ("", " x ") gives "pending|x".
  std::string out = s.empty() ? std::string("pending") : std::string(s);
  if (!r.empty()) {
    out += '|';
    out += r;
  }
  return out;
}

QueueStatus ParseQueueStatus(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return {"pending", ""};
  // Only the first bar splits, so a reason that contains bars survives a round trip.
  size_t bar = t.find('|');
  if (bar == std::string_view::npos) return {std::string(t), ""};
  std::string_view status = trim(t.substr(0, bar));
  std::string_view reason = trim(t.substr(bar + 1));
  return {status.empty() ? std::string("pending") : std::string(status), std::string(reason)};
}

std::string extractJSONField(const nlohmann::json& payload, std::string_view field) {
  if (!payload.is_object()) return "";
  auto it = payload.find(field);
  if (it == payload.end()) return "";
  const nlohmann::json& value = *it;
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    // Integers print exactly with to_string; values above the int64 range arrive as unsigned, such
    // as 18446744073709551615.
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return formatRounded(value.get<double>());
    default:
      return "";
  }
}

std::string extractJSONField(std::string_view payload_json, std::string_view field) {
  // Blank text is answered without parsing. A parse failure comes back as a discarded value and
  // also gives "".
  if (trim(payload_json).empty()) return "";
  nlohmann::json payload = ParseJsonOrDiscarded(payload_json);
  if (payload.is_discarded()) return "";
  return extractJSONField(payload, field);
}

}  // namespace qov::repository
