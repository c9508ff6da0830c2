#include "runtime/repository/snapshot_builders.h"

#include <algorithm>
#include <array>
#include <span>

#include <nlohmann/json.hpp>

#include "runtime/common/json_parse.h"

namespace qov::repository {
namespace {

using F = SnapshotField;

constexpr size_t kItemCap = kFileSnapshotItemCap;
constexpr size_t kPartyCap = kFileSnapshotPartyCap;
constexpr size_t kDocumentCap = kFileSnapshotDocumentCap;
constexpr size_t kLineCap = kFileSnapshotLineCap;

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
    case F::kRID: return "r_id";
  }
  return "";
}

constexpr std::array kItemFields = {F::kName,    F::kCode,    F::kPrice,
                                    F::kRetailPrice, F::kCatID, F::kDescription,
                                    F::kCompany, F::kRetailPurchaseEnabled, F::kWholesalePurchaseEnabled};
constexpr std::array kPartyFields = {F::kName,   F::kType,  F::kUserID, F::kIsActive, F::kDebit,     F::kCredit,
                                     F::kBalance, F::kMobile, F::kPhone, F::kCompany, F::kNationalID};
constexpr std::array kDocumentFields = {F::kNumber, F::kCode,   F::kDescription, F::kDes,        F::kTotal,
                                        F::kStatus, F::kPrice,  F::kPID,         F::kSynced,     F::kMethod,
                                        F::kGatewayRef, F::kTax, F::kOID,        F::kPaidAt, F::kRID};
constexpr std::array kLineFields = {F::kSID, F::kPIDLine, F::kDescription, F::kTransfer,
                                    F::kUID, F::kForward, F::kUnitCost};

std::span<const F> fieldsOf(std::string_view type) {
  if (type == "items") return kItemFields;
  if (type == "parties") return kPartyFields;
  if (type == "sell" || type == "buy" || type == "pay") return kDocumentFields;
  if (type == "sell_rel" || type == "buy_rel") return kLineFields;
  return {};
}

const std::string& firstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }
const std::string& firstNonEmpty(const std::string& a, const std::string& b, const std::string& c) {
  return !a.empty() ? a : firstNonEmpty(b, c);
}

std::string_view orDefault(const std::string& value, std::string_view fallback) {
  return value.empty() ? fallback : std::string_view(value);
}

// The captions of a document as views into the record.
std::string_view documentTitle(const PreparedRecord& r) {
  const std::string& type = r.Record.EntityType;
  if (type == "sell" || type == "buy") return firstNonEmpty(r.Field(F::kNumber), r.Record.EntityUUID);
  if (type == "pay") return firstNonEmpty(r.Field(F::kCode), r.Record.EntityUUID);
  return r.Record.EntityUUID;
}

std::string_view documentSubtitle(const PreparedRecord& r) {
  const std::string& type = r.Record.EntityType;
  if (type == "sell" || type == "buy") return firstNonEmpty(r.Field(F::kDescription), r.Field(F::kDes), r.Field(F::kTotal));
  if (type == "pay") return firstNonEmpty(r.Field(F::kStatus), r.Field(F::kPrice));
  return {};
}

const std::vector<const PreparedRecord*>& recordsOf(const PreparedIndex& index, std::string_view type) {
  static const std::vector<const PreparedRecord*> kNone;
  auto it = index.find(type);
  return it == index.end() ? kNone : it->second;
}

int64_t countOf(const PreparedIndex& index, std::string_view type) {
  return static_cast<int64_t>(recordsOf(index, type).size());
}

AccountingCountSummary countsOf(const PreparedIndex& index) {
  return {countOf(index, "items"), countOf(index, "parties"), countOf(index, "sell"), countOf(index, "buy"),
          countOf(index, "pay")};
}

// Most recent first: timestamp text desc, then UUID text desc.
bool moreRecent(const PreparedRecord* a, const PreparedRecord* b) {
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
  std::vector<const PreparedRecord*> all;
  size_t total = 0;
  for (std::string_view type : types) total += recordsOf(index, type).size();
  all.reserve(total);
  for (std::string_view type : types) {
    const auto& records = recordsOf(index, type);
    all.insert(all.end(), records.begin(), records.end());
  }
  if (all.size() > limit) {
    // Selecting first and sorting the kept part takes about half the
    // comparisons of a heap-based partial sort when most records are kept.
    const auto keep = all.begin() + static_cast<ptrdiff_t>(limit);
    std::nth_element(all.begin(), keep, all.end(), before);
    all.resize(limit);
    std::sort(all.begin(), all.end(), before);
  } else {
    std::sort(all.begin(), all.end(), before);
  }
  return all;
}

// A recent record of the file store's lists as views into the prepared
// record (and fixed texts). Both the record builder and the JSON writer take
// it, so the two forms cannot drift apart.
struct RecentView {
  std::string_view title;
  std::string_view subtitle;
  std::array<std::pair<std::string_view, std::string_view>, 16> details;
  size_t detail_count = 0;

  // Like a mapping's emplace: the first value given for a name stays.
  void add(std::string_view name, std::string_view value) {
    for (size_t i = 0; i < detail_count; ++i)
      if (details[i].first == name) return;
    details[detail_count++] = {name, value};
  }
  // The details in ascending name order, as a mapping is written.
  std::span<std::pair<std::string_view, std::string_view>> sorted() {
    auto used = std::span(details).first(detail_count);
    std::sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return used;
  }
};

RecentView itemView(const PreparedRecord& r) {
  RecentView v;
  v.title = firstNonEmpty(r.Field(F::kName), r.Record.EntityUUID);
  v.subtitle = r.Field(F::kCode);
  for (F f : {F::kPrice, F::kRetailPrice, F::kCode, F::kCatID, F::kDescription, F::kCompany})
    v.add(fieldName(f), r.Field(f));
  for (F f : {F::kRetailPurchaseEnabled, F::kWholesalePurchaseEnabled})
    v.add(fieldName(f), orDefault(r.Field(f), "1"));
  return v;
}

RecentView partyView(const PreparedRecord& r) {
  RecentView v;
  v.title = firstNonEmpty(r.Field(F::kName), r.Record.EntityUUID);
  v.subtitle = orDefault(r.Field(F::kType), "party");
  for (F f : {F::kUserID, F::kDebit, F::kCredit, F::kBalance, F::kMobile, F::kPhone, F::kCompany, F::kNationalID})
    v.add(fieldName(f), r.Field(f));
  v.add("is_active", orDefault(r.Field(F::kIsActive), "1"));
  return v;
}

RecentView documentView(const PreparedRecord& r) {
  RecentView v;
  v.title = documentTitle(r);
  v.subtitle = documentSubtitle(r);
  for (F f : {F::kPID, F::kSynced, F::kPrice, F::kStatus, F::kMethod, F::kGatewayRef, F::kTax, F::kDes, F::kCode,
              F::kOID, F::kPaidAt})
    v.add(fieldName(f), r.Field(f));
  v.add("total", firstNonEmpty(r.Field(F::kTotal), r.Field(F::kPrice)));
  v.add("description", firstNonEmpty(r.Field(F::kDescription), r.Field(F::kDes)));
  // Invoices carry their further attributes so that editing one keeps its
  // sides and discount.
  const std::string& type = r.Record.EntityType;
  if (type == "sell" || type == "buy") v.add("r_id", r.Field(F::kRID));
  return v;
}

AccountingRecentRecord recentRecord(const PreparedRecord& r, RecentView v) {
  AccountingRecentRecord out;
  out.EntityType = r.Record.EntityType;
  out.UUID = r.Record.EntityUUID;
  out.Title = v.title;
  out.Subtitle = v.subtitle;
  for (const auto& [name, value] : v.sorted()) out.Details.emplace_hint(out.Details.end(), name, value);
  out.UpdatedAt = r.Timestamp;
  return out;
}

void writeRecent(JSONWriter& w, const PreparedRecord& r, RecentView v) {
  w.BeginObject();
  w.Member("entity_type", r.Record.EntityType);
  w.Member("uuid", r.Record.EntityUUID);
  w.Member("title", v.title);
  w.Member("subtitle", v.subtitle);
  if (v.detail_count > 0) {
    w.Key("details");
    w.BeginObject();
    for (const auto& [name, value] : v.sorted()) w.Member(name, value);
    w.EndObject();
  }
  w.Member("updated_at", r.Timestamp);
  w.EndObject();
}

struct LineView {
  std::string_view document_uuid, item_uuid, title, quantity, unit, amount;
};

LineView lineView(const PreparedRecord& r) {
  return {r.Field(F::kSID),
          r.Field(F::kPIDLine),
          firstNonEmpty(r.Field(F::kDescription), r.Record.EntityUUID),
          orDefault(r.Field(F::kTransfer), "0"),
          orDefault(r.Field(F::kUID), "عدد"),
          firstNonEmpty(r.Field(F::kForward), r.Field(F::kUnitCost))};
}

AccountingDocumentLine fileDocumentLine(const PreparedRecord& r) {
  LineView v = lineView(r);
  AccountingDocumentLine out;
  out.EntityType = r.Record.EntityType;
  out.UUID = r.Record.EntityUUID;
  out.DocumentUUID = v.document_uuid;
  out.ItemUUID = v.item_uuid;
  out.Title = v.title;
  out.Quantity = v.quantity;
  out.Unit = v.unit;
  out.Amount = v.amount;
  out.UpdatedAt = r.Timestamp;
  return out;
}

void writeLine(JSONWriter& w, const PreparedRecord& r) {
  LineView v = lineView(r);
  w.BeginObject();
  w.Member("entity_type", r.Record.EntityType);
  w.Member("uuid", r.Record.EntityUUID);
  w.Member("document_uuid", v.document_uuid);
  w.Member("item_uuid", v.item_uuid);
  w.Member("title", v.title);
  w.Member("quantity", v.quantity);
  w.Member("unit", v.unit);
  w.Member("amount", v.amount);
  w.Member("updated_at", r.Timestamp);
  w.EndObject();
}

// "r_id" as text: the interface writes it as JSON text; an object or list
// written as such reads as its JSON text, as the SQL store keeps it.
std::string attributesText(const nlohmann::json& payload) {
  if (payload.is_object()) {
    auto it = payload.find("r_id");
    if (it != payload.end() && (it->is_object() || it->is_array()))
      return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return extractJSONField(payload, "r_id");
}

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

const std::string& PreparedRecord::Field(SnapshotField field) const {
  static const std::string kEmpty;
  for (const auto& [f, text] : Fields)
    if (f == field) return text;
  return kEmpty;
}

PreparedRecord PrepareRecord(QueueItem record, const nlohmann::json& payload) {
  PreparedRecord out;
  for (F f : fieldsOf(record.EntityType)) {
    std::string text = f == F::kRID ? attributesText(payload) : extractJSONField(payload, fieldName(f));
    if (!text.empty()) out.Fields.emplace_back(f, std::move(text));
  }
  out.Fields.shrink_to_fit();
  out.Timestamp = extractJSONField(payload, "updated_at");
  if (out.Timestamp.empty()) out.Timestamp = extractJSONField(payload, "created_at");
  if (out.Timestamp.empty()) out.Timestamp = firstNonEmpty(record.UpdatedAt, record.CreatedAt);
  out.Record = std::move(record);
  return out;
}

PreparedRecord PrepareRecord(QueueItem record) {
  nlohmann::json payload = nlohmann::json::object();
  std::string_view text = record.PayloadJSON;
  if (text.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos)
    payload = ParseJsonOrDiscarded(text);
  return PrepareRecord(std::move(record), payload);
}

std::string sqliteSkeletonDocumentTitle(const PreparedRecord& r) { return std::string(documentTitle(r)); }

std::string sqliteSkeletonDocumentSubtitle(const PreparedRecord& r) { return std::string(documentSubtitle(r)); }

std::string sqliteSkeletonDocumentTitle(const QueueItem& record) { return sqliteSkeletonDocumentTitle(PrepareRecord(record)); }

std::string sqliteSkeletonDocumentSubtitle(const QueueItem& record) {
  return sqliteSkeletonDocumentSubtitle(PrepareRecord(record));
}

bool MoreRecent(const PreparedRecord& a, const PreparedRecord& b) { return moreRecent(&a, &b); }

std::string EncodeSnapshotEntry(const PreparedRecord& r) {
  std::string out;
  JSONWriter w(out);
  const std::string& type = r.Record.EntityType;
  if (type == "items")
    writeRecent(w, r, itemView(r));
  else if (type == "parties")
    writeRecent(w, r, partyView(r));
  else if (type == "sell" || type == "buy" || type == "pay")
    writeRecent(w, r, documentView(r));
  else if (type == "sell_rel" || type == "buy_rel")
    writeLine(w, r);
  return out;
}

AccountingSnapshot buildSQLiteSkeletonSnapshot(const PreparedIndex& index) {
  AccountingSnapshot out;
  out.Counts = countsOf(index);
  for (const PreparedRecord* r : topRecords(index, {"sell", "buy", "pay"}, kDocumentCap, moreRecent))
    out.RecentDocuments.push_back(recentRecord(*r, documentView(*r)));
  for (const PreparedRecord* r : topRecords(index, {"parties"}, kPartyCap, moreRecent))
    out.RecentParties.push_back(recentRecord(*r, partyView(*r)));
  for (const PreparedRecord* r : topRecords(index, {"items"}, kItemCap, moreRecent))
    out.RecentItems.push_back(recentRecord(*r, itemView(*r)));
  for (const PreparedRecord* r : topRecords(index, {"sell_rel", "buy_rel"}, kLineCap, moreRecent))
    out.DocumentLines.push_back(fileDocumentLine(*r));
  return out;
}

AccountingSnapshot buildSQLiteSkeletonSnapshot(const std::map<std::string, std::map<std::string, QueueItem>>& store) {
  std::vector<PreparedRecord> prepared;
  size_t total = 0;
  for (const auto& [type, records] : store) total += records.size();
  prepared.reserve(total);  // pointers below stay valid
  PreparedIndex index;
  for (const auto& [type, records] : store) {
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
    if (out.RecentDocuments.size() >= 8) break;
    size_t room = 8 - out.RecentDocuments.size();
    for (const PreparedRecord* r : topRecords(index, {type}, room, uuidDescending))
      out.RecentDocuments.push_back(memoryRecord(*r, "local document snapshot", {}));
  }
  for (std::string_view type : {"sell_rel", "buy_rel"}) {
    const auto& records = recordsOf(index, type);
    for (const PreparedRecord* r : topRecords(index, {type}, records.size(), uuidDescending)) {
      AccountingDocumentLine line;
      line.EntityType = r->Record.EntityType;
      line.UUID = r->Record.EntityUUID;
      line.DocumentUUID = r->Field(F::kSID);
      line.ItemUUID = r->Field(F::kPIDLine);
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
