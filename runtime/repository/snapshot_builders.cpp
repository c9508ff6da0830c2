/*
 * Turns stored entity records into AccountingSnapshot values. PrepareRecord reads a record's
 * payload once, keeping only the fields listed for its entity type plus one timestamp. The
 * builders then work only on PreparedRecord pointers, grouped by type in a PreparedIndex.
 * buildSQLiteSkeletonSnapshot orders records by recency, applies large caps and fills captions,
 * defaults and fallbacks. buildMemorySnapshot orders records by UUID, applies small caps and uses
 * fixed subtitles. Every record an index points to must stay alive and must not move during a
 * build.
 */
#include "runtime/repository/snapshot_builders.h"

#include <algorithm>
#include <array>
#include <span>

#include <nlohmann/json.hpp>

#include "runtime/common/json_parse.h"

namespace qov::repository {
namespace {

using F = SnapshotField;

// The key text serves two purposes: it is read from the payload and it is the Details key in the
// output, so changing it affects both. Any enumerator without a case gets "".
constexpr std::string_view fieldName(F field) {
  switch (field) {
    case F::kName: return "name";
    case F::kCode: return "code";
    case F::kPrice: return "price";
    case F::kRetailPrice: return "retail_price";
    case F::kCatID: return "cat_id";
    case F::kDescription: return "description";
    case F::kCompany: return "company";
    case F::kRetailPurchaseEnabled: return "retail_purchase_enabled";
    case F::kWholesalePurchaseEnabled: return "wholesale_purchase_enabled";
    case F::kType: return "type";
    case F::kUserID: return "user_id";
    case F::kIsActive: return "is_active";
    case F::kDebit: return "debit";
    case F::kCredit: return "credit";
    case F::kBalance: return "balance";
    case F::kMobile: return "mobile";
    case F::kPhone: return "phone";
    case F::kNationalID: return "national_id";
    case F::kNumber: return "number";
    case F::kDes: return "des";
    case F::kTotal: return "total";
    case F::kStatus: return "status";
    case F::kPID: return "pid";
    case F::kSynced: return "synced";
    case F::kMethod: return "method";
    case F::kGatewayRef: return "gateway_ref";
    case F::kTax: return "tax";
    case F::kOID: return "oid";
    case F::kPaidAt: return "paid_at";
    case F::kSID: return "s_id";
    case F::kPIDLine: return "p_id";
    case F::kTransfer: return "transfer";
    case F::kUID: return "u_id";
    case F::kForward: return "forward";
    case F::kUnitCost: return "unit_cost";
  }
  return "";
}

// These lists decide which fields PrepareRecord keeps for each type. A field missing from its
// type's list always reads as empty through Field, even if the payload has it; for example,
// "number" on an "items" record.
constexpr std::array kItemFields = {F::kName,    F::kCode,    F::kPrice,
                                    F::kRetailPrice, F::kCatID, F::kDescription,
                                    F::kCompany, F::kRetailPurchaseEnabled, F::kWholesalePurchaseEnabled};
constexpr std::array kPartyFields = {F::kName,   F::kType,  F::kUserID, F::kIsActive, F::kDebit,     F::kCredit,
                                     F::kBalance, F::kMobile, F::kPhone, F::kCompany, F::kNationalID};
constexpr std::array kDocumentFields = {F::kNumber, F::kCode,   F::kDescription, F::kDes,        F::kTotal,
                                        F::kStatus, F::kPrice,  F::kPID,         F::kSynced,     F::kMethod,
                                        F::kGatewayRef, F::kTax, F::kOID,        F::kPaidAt};
constexpr std::array kLineFields = {F::kSID, F::kPIDLine, F::kDescription, F::kTransfer,
                                    F::kUID, F::kForward, F::kUnitCost};

// Unknown types get an empty span, so no fields are kept for them; their timestamp is still
// filled.
std::span<const F> fieldsOf(std::string_view type) {
  if (type == "items") return kItemFields;
  if (type == "parties") return kPartyFields;
  if (type == "sell" || type == "buy" || type == "pay") return kDocumentFields;
  if (type == "sell_rel" || type == "buy_rel") return kLineFields;
  return {};
}

// Returns a reference to one of the arguments; every caller here copies the result into a
// std::string member.
const std::string& firstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }
const std::string& firstNonEmpty(const std::string& a, const std::string& b, const std::string& c) {
  return !a.empty() ? a : firstNonEmpty(b, c);
}

// Only the empty string counts as missing, so a stored "0" is kept rather than replaced by the
// fallback.
std::string orDefault(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// A missing type returns a static empty vector, so the reference stays valid. The transparent
// std::less<> comparator lets find take a string_view without building a string.
const std::vector<const PreparedRecord*>& recordsOf(const PreparedIndex& index, std::string_view type) {
  static const std::vector<const PreparedRecord*> kNone;
  auto it = index.find(type);
  return it == index.end() ? kNone : it->second;
}

int64_t countOf(const PreparedIndex& index, std::string_view type) {
  return static_cast<int64_t>(recordsOf(index, type).size());
}

// These are totals of all records per type, not the sizes of the capped lists.
AccountingCountSummary countsOf(const PreparedIndex& index) {
  return {countOf(index, "items"), countOf(index, "parties"), countOf(index, "sell"), countOf(index, "buy"),
          countOf(index, "pay")};
}

// Most recent first: timestamp text desc, then UUID text desc.
bool moreRecent(const PreparedRecord* a, const PreparedRecord* b) {
  // Timestamps are compared as raw text, not as instants. For example, "not a date" sorts above
  // "2024-..." because 'n' > '2'. Ties fall back to descending UUID.
  if (int c = a->Timestamp.compare(b->Timestamp); c != 0) return c > 0;
  return a->Record.EntityUUID > b->Record.EntityUUID;
}

bool uuidDescending(const PreparedRecord* a, const PreparedRecord* b) {
  return a->Record.EntityUUID > b->Record.EntityUUID;
}

// The first `limit` records of `types` together in the order `before`; only
// the part that is kept is fully sorted.
template <class Less>
std::vector<const PreparedRecord*> topRecords(const PreparedIndex& index, std::initializer_list<std::string_view> types,
                                              size_t limit, Less before) {
  // All the requested types are merged before sorting, so the limit applies to them together; for
  // example, 160 documents across "sell", "buy" and "pay".
  std::vector<const PreparedRecord*> all;
  size_t total = 0;
  for (std::string_view type : types) total += recordsOf(index, type).size();
  all.reserve(total);
  for (std::string_view type : types) {
    const auto& records = recordsOf(index, type);
    all.insert(all.end(), records.begin(), records.end());
  }
  // partial_sort orders only the first limit elements and leaves the rest unordered; resize then
  // drops them. With 8005 items and a limit of 8000, the 8000 first in order are kept.
  if (all.size() > limit) {
    std::partial_sort(all.begin(), all.begin() + static_cast<ptrdiff_t>(limit), all.end(), before);
    all.resize(limit);
  } else {
    // When size is at most limit, nothing is dropped and the whole range is sorted.
    std::sort(all.begin(), all.end(), before);
  }
  return all;
}

AccountingRecentRecord recentItem(const PreparedRecord& r) {
  AccountingRecentRecord out;
  out.EntityType = r.Record.EntityType;
  out.UUID = r.Record.EntityUUID;
  // An empty or absent name falls back to the UUID. The code appears both as the subtitle and in
  // Details.
  out.Title = firstNonEmpty(r.Field(F::kName), r.Record.EntityUUID);
  out.Subtitle = r.Field(F::kCode);
  for (F f : {F::kPrice, F::kRetailPrice, F::kCode, F::kCatID, F::kDescription, F::kCompany})
    out.Details.emplace(fieldName(f), r.Field(f));
  for (F f : {F::kRetailPurchaseEnabled, F::kWholesalePurchaseEnabled})
    out.Details.emplace(fieldName(f), orDefault(r.Field(f), "1"));
  out.UpdatedAt = r.Timestamp;
  return out;
}

AccountingRecentRecord recentParty(const PreparedRecord& r) {
  AccountingRecentRecord out;
  out.EntityType = r.Record.EntityType;
  out.UUID = r.Record.EntityUUID;
  out.Title = firstNonEmpty(r.Field(F::kName), r.Record.EntityUUID);
  // The subtitle defaults to "party" and is_active to "1"; the other eight fields are copied as
  // stored, empty when absent.
  out.Subtitle = orDefault(r.Field(F::kType), "party");
  for (F f : {F::kUserID, F::kDebit, F::kCredit, F::kBalance, F::kMobile, F::kPhone, F::kCompany, F::kNationalID})
    out.Details.emplace(fieldName(f), r.Field(f));
  out.Details.emplace("is_active", orDefault(r.Field(F::kIsActive), "1"));
  out.UpdatedAt = r.Timestamp;
  return out;
}

AccountingRecentRecord recentDocument(const PreparedRecord& r) {
  AccountingRecentRecord out;
  out.EntityType = r.Record.EntityType;
  out.UUID = r.Record.EntityUUID;
  out.Title = sqliteSkeletonDocumentTitle(r);
  out.Subtitle = sqliteSkeletonDocumentSubtitle(r);
  for (F f : {F::kPID, F::kSynced, F::kPrice, F::kStatus, F::kMethod, F::kGatewayRef, F::kTax, F::kDes, F::kCode,
              F::kOID, F::kPaidAt})
    out.Details.emplace(fieldName(f), r.Field(f));
  // Neither "total" nor "description" is in the loop's list, so these two emplaces always insert:
  // total falls back to price, and description falls back to des.
  out.Details.emplace("total", firstNonEmpty(r.Field(F::kTotal), r.Field(F::kPrice)));
  out.Details.emplace("description", firstNonEmpty(r.Field(F::kDescription), r.Field(F::kDes)));
  out.UpdatedAt = r.Timestamp;
  return out;
}

// Builds a line for the file store's list, with defaults: quantity "0" when transfer is absent and
// a fixed unit label when u_id is absent. The amount is forward, or unit_cost when forward is
// empty.
AccountingDocumentLine fileDocumentLine(const PreparedRecord& r) {
  AccountingDocumentLine out;
  out.EntityType = r.Record.EntityType;
  out.UUID = r.Record.EntityUUID;
  out.DocumentUUID = r.Field(F::kSID);
  out.ItemUUID = r.Field(F::kPIDLine);
  out.Title = firstNonEmpty(r.Field(F::kDescription), r.Record.EntityUUID);
  out.Quantity = orDefault(r.Field(F::kTransfer), "0");
  out.Unit = orDefault(r.Field(F::kUID), "عدد");
  out.Amount = firstNonEmpty(r.Field(F::kForward), r.Field(F::kUnitCost));
  out.UpdatedAt = r.Timestamp;
  return out;
}

// The title is always the UUID and UpdatedAt is left empty. Details are copied without defaults,
// so absent fields become "".
AccountingRecentRecord memoryRecord(const PreparedRecord& r, std::string_view subtitle, std::span<const F> details) {
  AccountingRecentRecord out;
  out.EntityType = r.Record.EntityType;
  out.UUID = r.Record.EntityUUID;
  out.Title = r.Record.EntityUUID;
  out.Subtitle = subtitle;
  for (F f : details) out.Details.emplace(fieldName(f), r.Field(f));
  return out;
}

}  // namespace

// Linear scan of the few stored pairs. An absent field returns a reference to a static empty
// string that lives for the whole program.
const std::string& PreparedRecord::Field(SnapshotField field) const {
  static const std::string kEmpty;
  for (const auto& [f, text] : Fields)
    if (f == field) return text;
  return kEmpty;
}

// Empty extracted texts are not stored, so Field cannot tell an absent field from an empty one.
// shrink_to_fit trims the vector because prepared records are kept long after this call.
PreparedRecord PrepareRecord(QueueItem record, const nlohmann::json& payload) {
  PreparedRecord out;
  for (F f : fieldsOf(record.EntityType)) {
    std::string text = extractJSONField(payload, fieldName(f));
    if (!text.empty()) out.Fields.emplace_back(f, std::move(text));
  }
  out.Fields.shrink_to_fit();
  // Timestamp fallback chain: payload updated_at, payload created_at, the record's UpdatedAt, then
  // its CreatedAt. For example, a payload updated_at of 2022 wins over a created_at of 2030 and a
  // record time of 2031.
  out.Timestamp = extractJSONField(payload, "updated_at");
  if (out.Timestamp.empty()) out.Timestamp = extractJSONField(payload, "created_at");
  if (out.Timestamp.empty()) out.Timestamp = firstNonEmpty(record.UpdatedAt, record.CreatedAt);
  out.Record = std::move(record);
  return out;
}

PreparedRecord PrepareRecord(QueueItem record) {
  nlohmann::json payload = nlohmann::json::object();
  std::string_view text = record.PayloadJSON;
  // An empty or whitespace-only payload is not parsed, so the payload stays an empty object and
  // every field reads as empty.
  if (text.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos)
    payload = ParseJsonOrDiscarded(text);
  return PrepareRecord(std::move(record), payload);
}

std::string sqliteSkeletonDocumentTitle(const PreparedRecord& r) {
  const std::string& type = r.Record.EntityType;
  // Empty texts are dropped at preparation, so "number": "" still gives the UUID as the title.
  if (type == "sell" || type == "buy") return firstNonEmpty(r.Field(F::kNumber), r.Record.EntityUUID);
  if (type == "pay") return firstNonEmpty(r.Field(F::kCode), r.Record.EntityUUID);
  return r.Record.EntityUUID;
}

std::string sqliteSkeletonDocumentSubtitle(const PreparedRecord& r) {
  const std::string& type = r.Record.EntityType;
  // Three-way fallback; for example, a buy with only des "x" and total 5 gets "x".
  if (type == "sell" || type == "buy") return firstNonEmpty(r.Field(F::kDescription), r.Field(F::kDes), r.Field(F::kTotal));
  if (type == "pay") return firstNonEmpty(r.Field(F::kStatus), r.Field(F::kPrice));
  return "";
}

// PrepareRecord takes QueueItem by value, so each call copies the record and parses its payload
// again.
std::string sqliteSkeletonDocumentTitle(const QueueItem& record) { return sqliteSkeletonDocumentTitle(PrepareRecord(record)); }

std::string sqliteSkeletonDocumentSubtitle(const QueueItem& record) {
  return sqliteSkeletonDocumentSubtitle(PrepareRecord(record));
}

// Each list is chosen and sorted on its own. The literal caps are the same as the
// kFileSnapshot*Cap constants in the header.
AccountingSnapshot buildSQLiteSkeletonSnapshot(const PreparedIndex& index) {
  AccountingSnapshot out;
  out.Counts = countsOf(index);
  for (const PreparedRecord* r : topRecords(index, {"items"}, 8000, moreRecent)) out.RecentItems.push_back(recentItem(*r));
  for (const PreparedRecord* r : topRecords(index, {"parties"}, 8000, moreRecent))
    out.RecentParties.push_back(recentParty(*r));
  for (const PreparedRecord* r : topRecords(index, {"sell", "buy", "pay"}, 160, moreRecent))
    out.RecentDocuments.push_back(recentDocument(*r));
  for (const PreparedRecord* r : topRecords(index, {"sell_rel", "buy_rel"}, 1600, moreRecent))
    out.DocumentLines.push_back(fileDocumentLine(*r));
  return out;
}

AccountingSnapshot buildSQLiteSkeletonSnapshot(const std::map<std::string, std::map<std::string, QueueItem>>& store) {
  std::vector<PreparedRecord> prepared;
  size_t total = 0;
  for (const auto& [type, records] : store) total += records.size();
  // The reserve avoids reallocation, which would leave dangling the pointers to earlier elements
  // already stored in index.
  prepared.reserve(total);  // pointers below stay valid
  PreparedIndex index;
  for (const auto& [type, records] : store) {
    // index[type] creates an entry for every type in the store, including types with no records.
    auto& list = index[type];
    for (const auto& [uuid, record] : records) {
      prepared.push_back(PrepareRecord(record));
      list.push_back(&prepared.back());
    }
  }
  return buildSQLiteSkeletonSnapshot(index);
}

AccountingSnapshot buildMemorySnapshot(const PreparedIndex& index) {
  static constexpr std::array kMemoryItemDetails = {F::kPrice,   F::kCatID,
                                                    F::kDescription, F::kCompany,
                                                    F::kRetailPurchaseEnabled, F::kWholesalePurchaseEnabled};
  static constexpr std::array kMemoryPartyDetails = {F::kUserID, F::kIsActive};
  AccountingSnapshot out;
  out.Counts = countsOf(index);
  for (const PreparedRecord* r : topRecords(index, {"items"}, 5, uuidDescending))
    out.RecentItems.push_back(memoryRecord(*r, "local item snapshot", kMemoryItemDetails));
  for (const PreparedRecord* r : topRecords(index, {"parties"}, 5, uuidDescending))
    out.RecentParties.push_back(memoryRecord(*r, "local party snapshot", kMemoryPartyDetails));
  // Documents fill up type by type: all "sell" first, then "buy", then "pay".
  for (std::string_view type : {"sell", "buy", "pay"}) {
    // Once eight documents are held, later types are never read. For example, ten sales fill the
    // list and "pay" is skipped.
    if (out.RecentDocuments.size() >= 8) break;
    // The room left limits the next type, so the total never exceeds eight.
    size_t room = 8 - out.RecentDocuments.size();
    for (const PreparedRecord* r : topRecords(index, {type}, room, uuidDescending))
      out.RecentDocuments.push_back(memoryRecord(*r, "local document snapshot", {}));
  }
  for (std::string_view type : {"sell_rel", "buy_rel"}) {
    const auto& records = recordsOf(index, type);
    // Using the type's own size as the limit means no cap: every line is kept, sorted by UUID,
    // with all "sell_rel" lines before any "buy_rel" line.
    for (const PreparedRecord* r : topRecords(index, {type}, records.size(), uuidDescending)) {
      AccountingDocumentLine line;
      line.EntityType = r->Record.EntityType;
      line.UUID = r->Record.EntityUUID;
      line.DocumentUUID = r->Field(F::kSID);
      line.ItemUUID = r->Field(F::kPIDLine);
      // Unlike fileDocumentLine, this applies no defaults: title, quantity and unit stay empty
      // when absent, and only amount has a fallback.
      line.Title = r->Field(F::kDescription);
      line.Quantity = r->Field(F::kTransfer);
      line.Unit = r->Field(F::kUID);
      line.Amount = firstNonEmpty(r->Field(F::kForward), r->Field(F::kUnitCost));
      out.DocumentLines.push_back(std::move(line));
    }
  }
  return out;
}

}  // namespace qov::repository
