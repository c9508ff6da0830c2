/*
 * Converts the snapshot types to JSON in two parallel ways. The to_json overloads build
 * nlohmann::ordered_json trees, which nlohmann finds through argument-dependent lookup when a
 * snapshot is assigned to a JSON value. The WriteJSON overloads send the same keys, in the same
 * order, to a JSONWriter. The snapshot-level function in each family calls the count and element
 * functions of the same family for its nested values. Both families must change together, or the
 * two outputs will differ.
 */
#include "runtime/repository/snapshot.h"

#include <nlohmann/json.hpp>

namespace qov::repository {
namespace {

// Starting from array() makes an empty vector produce [] rather than null, and push_back converts
// each element through its to_json overload.
template <class T>
nlohmann::ordered_json listJSON(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : items) out.push_back(item);
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const AccountingCountSummary& counts) {
  // ordered_json keeps insertion order, so the assignment order below is the key order of the
  // output.
  out = nlohmann::ordered_json::object();
  out["items"] = counts.Items;
  out["parties"] = counts.Parties;
  out["sell"] = counts.Sell;
  out["buy"] = counts.Buy;
  out["pay"] = counts.Pay;
}

void to_json(nlohmann::ordered_json& out, const AccountingRecentRecord& record) {
  out = nlohmann::ordered_json::object();
  out["entity_type"] = record.EntityType;
  out["uuid"] = record.UUID;
  out["title"] = record.Title;
  out["subtitle"] = record.Subtitle;
  // An empty map leaves the "details" key out entirely; a map with entries always writes them in
  // ascending key order.
  if (!record.Details.empty()) {
    // std::map iterates in ascending key order, which is the order mappings
    // are written in.
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
    for (const auto& [key, value] : record.Details) details[key] = value;
    out["details"] = std::move(details);
  }
  out["updated_at"] = record.UpdatedAt;
}

void to_json(nlohmann::ordered_json& out, const AccountingDocumentLine& line) {
  out = nlohmann::ordered_json::object();
  out["entity_type"] = line.EntityType;
  out["uuid"] = line.UUID;
  out["document_uuid"] = line.DocumentUUID;
  out["item_uuid"] = line.ItemUUID;
  out["title"] = line.Title;
  out["quantity"] = line.Quantity;
  out["unit"] = line.Unit;
  out["amount"] = line.Amount;
  out["updated_at"] = line.UpdatedAt;
}

void to_json(nlohmann::ordered_json& out, const AccountingSnapshot& snapshot) {
  out = nlohmann::ordered_json::object();
  // Assigning the struct goes through the AccountingCountSummary overload above, which gives a
  // nested object.
  out["counts"] = snapshot.Counts;
  out["recent_documents"] = listJSON(snapshot.RecentDocuments);
  out["recent_parties"] = listJSON(snapshot.RecentParties);
  out["recent_items"] = listJSON(snapshot.RecentItems);
  out["document_lines"] = listJSON(snapshot.DocumentLines);
}

void WriteJSON(JSONWriter& w, const AccountingCountSummary& counts) {
  w.BeginObject();
  w.Member("items", counts.Items);
  w.Member("parties", counts.Parties);
  w.Member("sell", counts.Sell);
  w.Member("buy", counts.Buy);
  w.Member("pay", counts.Pay);
  w.EndObject();
}

void WriteJSON(JSONWriter& w, const AccountingRecentRecord& record) {
  w.BeginObject();
  w.Member("entity_type", record.EntityType);
  w.Member("uuid", record.UUID);
  w.Member("title", record.Title);
  w.Member("subtitle", record.Subtitle);
  // Uses the same omission rule as to_json, so both paths produce identical text for empty
  // Details.
  if (!record.Details.empty()) {
    // Key followed by BeginObject makes the nested object the value of "details".
    w.Key("details");
    w.BeginObject();
    for (const auto& [key, value] : record.Details) w.Member(key, value);
    w.EndObject();
  }
  w.Member("updated_at", record.UpdatedAt);
  w.EndObject();
}

void WriteJSON(JSONWriter& w, const AccountingDocumentLine& line) {
  w.BeginObject();
  w.Member("entity_type", line.EntityType);
  w.Member("uuid", line.UUID);
  w.Member("document_uuid", line.DocumentUUID);
  w.Member("item_uuid", line.ItemUUID);
  w.Member("title", line.Title);
  w.Member("quantity", line.Quantity);
  w.Member("unit", line.Unit);
  w.Member("amount", line.Amount);
  w.Member("updated_at", line.UpdatedAt);
  w.EndObject();
}

namespace {

// Writes the key and its array even when items is empty, giving "key":[] to match listJSON.
template <class T>
void writeList(JSONWriter& w, std::string_view key, const std::vector<T>& items) {
  w.Key(key);
  w.BeginArray();
  for (const T& item : items) WriteJSON(w, item);
  w.EndArray();
}

}  // namespace

void WriteJSON(JSONWriter& w, const AccountingSnapshot& snapshot) {
  w.BeginObject();
  // Counts is an object value, so its key is written first and the count overload then writes the
  // object body.
  w.Key("counts");
  WriteJSON(w, snapshot.Counts);
  writeList(w, "recent_documents", snapshot.RecentDocuments);
  writeList(w, "recent_parties", snapshot.RecentParties);
  writeList(w, "recent_items", snapshot.RecentItems);
  writeList(w, "document_lines", snapshot.DocumentLines);
  w.EndObject();
}

}  // namespace qov::repository
