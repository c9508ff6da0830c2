#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/common/json_writer.h"

namespace qov::repository {

struct AccountingCountSummary {
  int64_t Items = 0;
  int64_t Parties = 0;
  int64_t Sell = 0;
  int64_t Buy = 0;
  int64_t Pay = 0;
  bool operator==(const AccountingCountSummary&) const = default;
};

struct AccountingRecentRecord {
  std::string EntityType;
  std::string UUID;
  std::string Title;
  std::string Subtitle;
  std::map<std::string, std::string> Details;  // "details" is left out of JSON when empty
  std::string UpdatedAt;
  bool operator==(const AccountingRecentRecord&) const = default;
};

struct AccountingDocumentLine {
  std::string EntityType;
  std::string UUID;
  std::string DocumentUUID;
  std::string ItemUUID;
  std::string Title;
  std::string Quantity;
  std::string Unit;
  std::string Amount;
  std::string UpdatedAt;
  bool operator==(const AccountingDocumentLine&) const = default;
};

// Counts and recent records of the local entity data.
struct AccountingSnapshot {
  AccountingCountSummary Counts;
  std::vector<AccountingRecentRecord> RecentDocuments;
  std::vector<AccountingRecentRecord> RecentParties;
  std::vector<AccountingRecentRecord> RecentItems;
  std::vector<AccountingDocumentLine> DocumentLines;
  bool operator==(const AccountingSnapshot&) const = default;
};

// JSON forms with the declared snake-case keys in field order; lists are []
// when empty.
void to_json(nlohmann::ordered_json& out, const AccountingCountSummary& counts);
void to_json(nlohmann::ordered_json& out, const AccountingRecentRecord& record);
void to_json(nlohmann::ordered_json& out, const AccountingDocumentLine& line);
void to_json(nlohmann::ordered_json& out, const AccountingSnapshot& snapshot);

// The same JSON text written straight into a buffer (json_writer.h).
void WriteJSON(JSONWriter& w, const AccountingCountSummary& counts);
void WriteJSON(JSONWriter& w, const AccountingRecentRecord& record);
void WriteJSON(JSONWriter& w, const AccountingDocumentLine& line);
void WriteJSON(JSONWriter& w, const AccountingSnapshot& snapshot);

}  // namespace qov::repository
