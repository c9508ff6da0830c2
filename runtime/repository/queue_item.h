#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qov::repository {

// The seven entity types the system knows.
inline constexpr std::array<std::string_view, 7> kEntityTypes = {"items", "parties", "sell", "sell_rel",
                                                                 "buy",   "buy_rel", "pay"};
bool IsKnownEntityType(std::string_view entity_type);

// One queued local change. The file and memory stores also hold each entity
// record in this shape (Status "applied", ID 0 unless carried over).
struct QueueItem {
  int64_t ID = 0;
  std::string EntityType;
  std::string EntityUUID;
  std::string Operation;
  std::string PayloadJSON;
  int64_t Version = 0;
  std::string Status;
  int64_t RetryCount = 0;
  std::string CreatedAt;
  std::string UpdatedAt;

  bool operator==(const QueueItem&) const = default;
};

// JSON object with the field names as keys, in field order.
void to_json(nlohmann::ordered_json& out, const QueueItem& item);

struct QueueStatus {
  std::string status;
  std::string reason;
  bool operator==(const QueueStatus&) const = default;
};

// Encodes status and reason as "status|reason" (or "status" alone); blanks
// around both are trimmed and an empty status becomes "pending".
std::string QueueStatusValue(std::string_view status, std::string_view reason);
// Splits an encoded status at the first "|"; empty parts read as "pending".
QueueStatus ParseQueueStatus(std::string_view text);

// Field F of a payload object, read as text: strings unchanged, numbers
// rounded half to even with no decimals and never in exponent form, booleans
// "1"/"0", anything else (absent, null, object, array, unparsable payload) "".
std::string extractJSONField(std::string_view payload_json, std::string_view field);
// The same rule for a payload that is already parsed (any non-object reads "").
std::string extractJSONField(const nlohmann::json& payload, std::string_view field);
// Text arguments would otherwise be ambiguous between the two forms above
// (nlohmann::json converts implicitly from text).
inline std::string extractJSONField(const std::string& payload_json, std::string_view field) {
  return extractJSONField(std::string_view(payload_json), field);
}
inline std::string extractJSONField(const char* payload_json, std::string_view field) {
  return extractJSONField(std::string_view(payload_json), field);
}

}  // namespace qov::repository
