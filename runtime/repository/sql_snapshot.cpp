// The accounting snapshot of the SQL store: counts and newest-first lists of
// live rows (deleted_at IS NULL), built by one query per list.
#include <array>
#include <utility>

#include "runtime/repository/sql_store.h"

namespace qov::repository {

using sqlite::Connection;
using sqlite::Row;

namespace {

// Live rows only, newest first; ties by insertion order, newest first.
#define QOV_LIVE_RECENT " WHERE deleted_at IS NULL ORDER BY COALESCE(updated_at, created_at, '') DESC, id DESC"

constexpr const char* kItemsQuery =
    "SELECT uuid, COALESCE(name, uuid), COALESCE(code, ''), COALESCE(updated_at, created_at, ''), "
    "COALESCE(CAST(price AS TEXT), '0'), COALESCE(cat_id, ''), COALESCE(description, ''), COALESCE(company, ''), "
    "COALESCE(CAST(retail_purchase_enabled AS TEXT), '1'), COALESCE(CAST(wholesale_purchase_enabled AS TEXT), '1') "
    "FROM items" QOV_LIVE_RECENT;

constexpr const char* kPartiesQuery =
    "SELECT uuid, COALESCE(name, uuid), COALESCE(type, ''), COALESCE(updated_at, created_at, ''), "
    "COALESCE(CAST(user_id AS TEXT), ''), COALESCE(CAST(is_active AS TEXT), '1') "
    "FROM parties" QOV_LIVE_RECENT;

#define QOV_INVOICE_BRANCH(type)                                                                            \
  "SELECT '" type "' AS entity_type, uuid, COALESCE(number, uuid) AS title, "                               \
  "COALESCE(description, total, '') AS subtitle, COALESCE(updated_at, created_at, '') AS updated_at, id, " \
  "pid, COALESCE(total, '0') AS total, tax, tprice, des, description, "                                     \
  "'' AS code, '' AS price, '' AS oid, '' AS method, '' AS gateway_ref, '' AS paid_at, '' AS status "       \
  "FROM " type " WHERE deleted_at IS NULL"

// Detail names in the column order of kDocumentsQuery, from column 5 on.
constexpr std::array<const char*, 13> kDocumentDetails = {"pid",   "total", "tax",    "tprice", "des",
                                                          "description", "code", "price", "oid", "method",
                                                          "gateway_ref", "paid_at", "status"};

constexpr const char* kDocumentsQuery =
    "SELECT entity_type, uuid, title, subtitle, updated_at, "
    "pid, total, tax, tprice, des, description, code, price, oid, method, gateway_ref, paid_at, status FROM ("
    QOV_INVOICE_BRANCH("sell") " UNION ALL " QOV_INVOICE_BRANCH("buy") " UNION ALL "
    "SELECT 'pay' AS entity_type, uuid, COALESCE(code, uuid) AS title, COALESCE(status, price, '') AS subtitle, "
    "COALESCE(updated_at, created_at, '') AS updated_at, id, "
    "'' AS pid, '' AS total, '' AS tax, '' AS tprice, '' AS des, '' AS description, "
    "code, COALESCE(price, '0') AS price, oid, method, gateway_ref, paid_at, status "
    "FROM pay WHERE deleted_at IS NULL"
    ") ORDER BY updated_at DESC, id DESC";

#define QOV_LINE_BRANCH(type, amount)                                                                      \
  "SELECT '" type "' AS entity_type, uuid, COALESCE(s_id, '') AS document_uuid, "                          \
  "COALESCE(p_id, '') AS item_uuid, COALESCE(description, uuid) AS title, COALESCE(transfer, '') AS quantity, " \
  "COALESCE(u_id, '') AS unit, COALESCE(" amount ", '') AS amount, "                                          \
  "COALESCE(updated_at, created_at, '') AS updated_at, id FROM " type " WHERE deleted_at IS NULL"

constexpr const char* kLinesQuery =
    "SELECT entity_type, uuid, document_uuid, item_uuid, title, quantity, unit, amount, updated_at FROM ("
    QOV_LINE_BRANCH("sell_rel", "forward") " UNION ALL " QOV_LINE_BRANCH("buy_rel", "unit_cost")
    ") ORDER BY updated_at DESC, id DESC";

// Fills the fixed part of a recent record from columns 0-3 (uuid, title,
// subtitle, updated_at) and the named details from the columns after them.
template <size_t N>
AccountingRecentRecord recentRecord(std::string entity_type, const Row& row, const std::array<const char*, N>& details) {
  AccountingRecentRecord record;
  record.EntityType = std::move(entity_type);
  record.UUID = row.Text(0);
  record.Title = row.Text(1);
  record.Subtitle = row.Text(2);
  record.UpdatedAt = row.Text(3);
  for (size_t i = 0; i < N; ++i) {
    const int column = static_cast<int>(4 + i);
    if (!row.IsNull(column)) record.Details.emplace(details[i], row.Text(column));
  }
  return record;
}

}  // namespace

Result<AccountingSnapshot> buildSQLSnapshot(Connection& conn) {
  AccountingSnapshot snapshot;
  const std::pair<const char*, int64_t*> counts[] = {
      {"SELECT COUNT(1) FROM items WHERE deleted_at IS NULL", &snapshot.Counts.Items},
      {"SELECT COUNT(1) FROM parties WHERE deleted_at IS NULL", &snapshot.Counts.Parties},
      {"SELECT COUNT(1) FROM sell WHERE deleted_at IS NULL", &snapshot.Counts.Sell},
      {"SELECT COUNT(1) FROM buy WHERE deleted_at IS NULL", &snapshot.Counts.Buy},
      {"SELECT COUNT(1) FROM pay WHERE deleted_at IS NULL", &snapshot.Counts.Pay},
  };
  for (const auto& [sql, target] : counts) {
    auto r = conn.Query(sql, {}, [target](const Row& row) {
      *target = row.Int(0);
      return Result<void>{};
    });
    if (!r) return Fail(r.error());
  }

  static constexpr std::array<const char*, 6> kItemDetails = {
      "price", "cat_id", "description", "company", "retail_purchase_enabled", "wholesale_purchase_enabled"};
  auto items = conn.Query(kItemsQuery, {}, [&](const Row& row) {
    snapshot.RecentItems.push_back(recentRecord("items", row, kItemDetails));
    return Result<void>{};
  });
  if (!items) return Fail(items.error());

  static constexpr std::array<const char*, 2> kPartyDetails = {"user_id", "is_active"};
  auto parties = conn.Query(kPartiesQuery, {}, [&](const Row& row) {
    snapshot.RecentParties.push_back(recentRecord("parties", row, kPartyDetails));
    return Result<void>{};
  });
  if (!parties) return Fail(parties.error());

  auto documents = conn.Query(kDocumentsQuery, {}, [&](const Row& row) {
    // Column 0 is the entity type; the record helper reads from column 0 on,
    // so the document columns are read here by position.
    AccountingRecentRecord record;
    record.EntityType = row.Text(0);
    record.UUID = row.Text(1);
    record.Title = row.Text(2);
    record.Subtitle = row.Text(3);
    record.UpdatedAt = row.Text(4);
    for (size_t i = 0; i < kDocumentDetails.size(); ++i) {
      const int column = static_cast<int>(5 + i);
      if (!row.IsNull(column)) record.Details.emplace(kDocumentDetails[i], row.Text(column));
    }
    snapshot.RecentDocuments.push_back(std::move(record));
    return Result<void>{};
  });
  if (!documents) return Fail(documents.error());

  auto lines = conn.Query(kLinesQuery, {}, [&](const Row& row) {
    AccountingDocumentLine line;
    line.EntityType = row.Text(0);
    line.UUID = row.Text(1);
    line.DocumentUUID = row.Text(2);
    line.ItemUUID = row.Text(3);
    line.Title = row.Text(4);
    line.Quantity = row.Text(5);
    line.Unit = row.Text(6);
    line.Amount = row.Text(7);
    line.UpdatedAt = row.Text(8);
    snapshot.DocumentLines.push_back(std::move(line));
    return Result<void>{};
  });
  if (!lines) return Fail(lines.error());
  return snapshot;
}

}  // namespace qov::repository
