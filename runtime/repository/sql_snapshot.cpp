// The accounting snapshot of the SQL store: counts and newest-first lists of
// live rows (deleted_at IS NULL), built by one query per list.
#include <algorithm>
#include <array>
#include <span>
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
  "'' AS code, '' AS price, '' AS oid, '' AS method, '' AS gateway_ref, '' AS paid_at, '' AS status, "      \
  "r_id FROM " type " WHERE deleted_at IS NULL"

// Detail names in the column order of kDocumentsQuery, from column 5 on.
// "r_id" (the interface's further attributes of an invoice) is carried so
// that editing a stored invoice keeps them; pay rows have none.
constexpr std::array<const char*, 14> kDocumentDetails = {"pid",   "total", "tax",    "tprice", "des",
                                                          "description", "code", "price", "oid", "method",
                                                          "gateway_ref", "paid_at", "status", "r_id"};

constexpr const char* kDocumentsQuery =
    "SELECT entity_type, uuid, title, subtitle, updated_at, "
    "pid, total, tax, tprice, des, description, code, price, oid, method, gateway_ref, paid_at, status, r_id FROM ("
    QOV_INVOICE_BRANCH("sell") " UNION ALL " QOV_INVOICE_BRANCH("buy") " UNION ALL "
    "SELECT 'pay' AS entity_type, uuid, COALESCE(code, uuid) AS title, COALESCE(status, price, '') AS subtitle, "
    "COALESCE(updated_at, created_at, '') AS updated_at, id, "
    "'' AS pid, '' AS total, '' AS tax, '' AS tprice, '' AS des, '' AS description, "
    "code, COALESCE(price, '0') AS price, oid, method, gateway_ref, paid_at, status, NULL AS r_id "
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

constexpr std::array<const char*, 5> kCountQueries = {
    "SELECT COUNT(1) FROM items WHERE deleted_at IS NULL", "SELECT COUNT(1) FROM parties WHERE deleted_at IS NULL",
    "SELECT COUNT(1) FROM sell WHERE deleted_at IS NULL", "SELECT COUNT(1) FROM buy WHERE deleted_at IS NULL",
    "SELECT COUNT(1) FROM pay WHERE deleted_at IS NULL"};

constexpr std::array<const char*, 6> kItemDetails = {
    "price", "cat_id", "description", "company", "retail_purchase_enabled", "wholesale_purchase_enabled"};
constexpr std::array<const char*, 2> kPartyDetails = {"user_id", "is_active"};

// Where a list's columns are: the entity type (a column, or fixed for the
// whole list), uuid, title, subtitle, updated_at, then the details.
struct ListShape {
  const char* fixed_type;  // nullptr: the type is column 0
  int first;               // column of the uuid
};

// Runs the snapshot's queries in their order and hands each row to the
// sink: Counts once, then per list Begin, one Recent or Line per row, End.
// Both the record builder and the JSON writer are such sinks, so the two
// forms cannot drift apart.
template <class Sink>
Result<void> visitSnapshot(Connection& conn, Sink& sink) {
  AccountingCountSummary counts;
  int64_t* targets[] = {&counts.Items, &counts.Parties, &counts.Sell, &counts.Buy, &counts.Pay};
  for (size_t i = 0; i < kCountQueries.size(); ++i) {
    auto r = conn.Query(kCountQueries[i], {}, [&](const Row& row) {
      *targets[i] = row.Int(0);
      return Result<void>{};
    });
    if (!r) return r;
  }
  sink.Counts(counts);

  auto recentList = [&](const char* key, const char* sql, ListShape shape, std::span<const char* const> details) {
    sink.Begin(key);
    auto r = conn.Query(sql, {}, [&](const Row& row) {
      sink.Recent(row, shape, details);
      return Result<void>{};
    });
    sink.End();
    return r;
  };
  if (auto r = recentList("recent_documents", kDocumentsQuery, {nullptr, 1}, kDocumentDetails); !r) return r;
  if (auto r = recentList("recent_parties", kPartiesQuery, {"parties", 0}, kPartyDetails); !r) return r;
  if (auto r = recentList("recent_items", kItemsQuery, {"items", 0}, kItemDetails); !r) return r;
  sink.Begin("document_lines");
  auto lines = conn.Query(kLinesQuery, {}, [&](const Row& row) {
    sink.Line(row);
    return Result<void>{};
  });
  sink.End();
  return lines;
}

// Builds the record. The lists are filled in the record's own order;
// the query order above matches it.
class RecordSink {
 public:
  explicit RecordSink(AccountingSnapshot& out) : out_(out) {}

  void Counts(const AccountingCountSummary& counts) { out_.Counts = counts; }
  void Begin(std::string_view key) {
    list_ = key == "recent_documents" ? &out_.RecentDocuments
            : key == "recent_parties" ? &out_.RecentParties
                                      : &out_.RecentItems;
  }
  void End() {}
  void Recent(const Row& row, ListShape shape, std::span<const char* const> details) {
    AccountingRecentRecord record;
    record.EntityType = shape.fixed_type ? std::string(shape.fixed_type) : row.Text(0);
    record.UUID = row.Text(shape.first);
    record.Title = row.Text(shape.first + 1);
    record.Subtitle = row.Text(shape.first + 2);
    record.UpdatedAt = row.Text(shape.first + 3);
    for (size_t i = 0; i < details.size(); ++i) {
      const int column = shape.first + 4 + static_cast<int>(i);
      if (!row.IsNull(column)) record.Details.emplace(details[i], row.Text(column));
    }
    list_->push_back(std::move(record));
  }
  void Line(const Row& row) {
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
    out_.DocumentLines.push_back(std::move(line));
  }

 private:
  AccountingSnapshot& out_;
  std::vector<AccountingRecentRecord>* list_ = nullptr;
};

// Writes the JSON text of the record straight from the rows, in the form
// WriteJSON gives the record (details in ascending name order, left out
// when every detail is null).
class JSONSink {
 public:
  explicit JSONSink(std::string& out) : w_(out) { w_.BeginObject(); }

  void Counts(const AccountingCountSummary& counts) {
    w_.Key("counts");
    WriteJSON(w_, counts);
  }
  void Begin(std::string_view key) {
    w_.Key(key);
    w_.BeginArray();
  }
  void End() { w_.EndArray(); }
  void Finish() { w_.EndObject(); }

  void Recent(const Row& row, ListShape shape, std::span<const char* const> details) {
    w_.BeginObject();
    w_.Key("entity_type");
    if (shape.fixed_type)
      w_.String(shape.fixed_type);
    else
      w_.String(row.View(0));
    w_.Member("uuid", row.View(shape.first));
    w_.Member("title", row.View(shape.first + 1));
    w_.Member("subtitle", row.View(shape.first + 2));
    const std::vector<size_t>& order = detailOrder(details);
    bool opened = false;
    for (size_t i : order) {
      const int column = shape.first + 4 + static_cast<int>(i);
      if (row.IsNull(column)) continue;
      if (!opened) {
        w_.Key("details");
        w_.BeginObject();
        opened = true;
      }
      w_.Member(details[i], row.View(column));
    }
    if (opened) w_.EndObject();
    w_.Member("updated_at", row.View(shape.first + 3));
    w_.EndObject();
  }

  void Line(const Row& row) {
    static constexpr const char* kKeys[] = {"entity_type", "uuid", "document_uuid", "item_uuid", "title",
                                            "quantity",    "unit", "amount",        "updated_at"};
    w_.BeginObject();
    for (int i = 0; i < 9; ++i) w_.Member(kKeys[i], row.View(i));
    w_.EndObject();
  }

 private:
  // The detail indexes in ascending name order, worked out once per list.
  const std::vector<size_t>& detailOrder(std::span<const char* const> details) {
    if (order_for_ != details.data()) {
      order_.resize(details.size());
      for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
      std::sort(order_.begin(), order_.end(),
                [&](size_t a, size_t b) { return std::string_view(details[a]) < std::string_view(details[b]); });
      order_for_ = details.data();
    }
    return order_;
  }

  JSONWriter w_;
  const char* const* order_for_ = nullptr;
  std::vector<size_t> order_;
};

}  // namespace

Result<AccountingSnapshot> buildSQLSnapshot(Connection& conn) {
  AccountingSnapshot snapshot;
  RecordSink sink(snapshot);
  if (auto r = visitSnapshot(conn, sink); !r) return Fail(r.error());
  return snapshot;
}

Result<void> appendSQLSnapshotJSON(Connection& conn, std::string& out) {
  JSONSink sink(out);
  if (auto r = visitSnapshot(conn, sink); !r) return r;
  sink.Finish();
  return {};
}

Result<bool> sqlHasAccountingData(Connection& conn) {
  bool found = false;
  auto r = conn.Query(
      "SELECT EXISTS(SELECT 1 FROM items WHERE deleted_at IS NULL) OR "
      "EXISTS(SELECT 1 FROM parties WHERE deleted_at IS NULL) OR "
      "EXISTS(SELECT 1 FROM sell WHERE deleted_at IS NULL) OR EXISTS(SELECT 1 FROM buy WHERE deleted_at IS NULL) OR "
      "EXISTS(SELECT 1 FROM pay WHERE deleted_at IS NULL) OR "
      "EXISTS(SELECT 1 FROM sell_rel WHERE deleted_at IS NULL) OR "
      "EXISTS(SELECT 1 FROM buy_rel WHERE deleted_at IS NULL)",
      {}, [&](const Row& row) {
        found = row.Int(0) != 0;
        return Result<void>{};
      });
  if (!r) return Fail(r.error());
  return found;
}

}  // namespace qov::repository
