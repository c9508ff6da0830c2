/*
 * Tests both snapshot builders and the JSON form of snapshots. Helpers build QueueItem records and
 * put them into a nested map store keyed by type and UUID, or prepare them into a vector indexed
 * by type. The file-store builder is run on the store; the memory builder is run on the index. The
 * checks cover counts, ordering, caps, captions, field defaults and JSON text.
 */
#include "runtime/repository/snapshot_builders.h"

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qov::repository {
namespace {

using Store = std::map<std::string, std::map<std::string, QueueItem>>;

// Operation and Status are fixed, CreatedAt keeps its default, and updated_at becomes the record's
// own UpdatedAt.
QueueItem record(std::string type, std::string uuid, std::string payload, std::string updated_at = "") {
  QueueItem r;
  r.EntityType = std::move(type);
  r.EntityUUID = std::move(uuid);
  r.Operation = "upsert";
  r.PayloadJSON = std::move(payload);
  r.Status = "applied";
  r.UpdatedAt = std::move(updated_at);
  return r;
}

// A later put with the same type and UUID replaces the earlier record.
void put(Store& store, QueueItem r) { store[r.EntityType][r.EntityUUID] = std::move(r); }

std::vector<std::string> uuids(const std::vector<AccountingRecentRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.UUID);
  return out;
}

// An empty store must equal a default-constructed snapshot, and its JSON shows every key in
// declared order with [] for each list.
TEST(SnapshotBuilders, EmptyStoreGivesZeroCountsAndEmptyLists) {
  AccountingSnapshot snapshot = buildSQLiteSkeletonSnapshot(Store{});
  EXPECT_EQ(snapshot, AccountingSnapshot{});
  nlohmann::ordered_json j = snapshot;
  EXPECT_EQ(j.dump(),
            R"({"counts":{"items":0,"parties":0,"sell":0,"buy":0,"pay":0},"recent_documents":[],)"
            R"("recent_parties":[],"recent_items":[],"document_lines":[]})");
}

TEST(SnapshotBuilders, RecencyComparesTimestampsAsTextThenUUIDDescending) {
  Store store;
  // The +03:30 record is the earlier instant but the larger text.
  put(store, record("items", "a", R"({"updated_at": "2024-01-01T01:00:00+03:30"})"));
  put(store, record("items", "b", R"({"updated_at": "2023-12-31T23:00:00Z"})"));
  // Equal timestamps: descending UUID.
  put(store, record("items", "c", R"({"created_at": "2023-06-01T00:00:00Z"})"));
  put(store, record("items", "d", "{}", "2023-06-01T00:00:00Z"));
  // Not a date at all, still ordered as text ("n" > "2").
  put(store, record("items", "e", R"({"updated_at": "not a date"})"));
  // payload updated_at beats created_at and the record's own times
  put(store, record("items", "f", R"({"updated_at": "2022-01-01T00:00:00Z", "created_at": "2030-01-01T00:00:00Z"})",
                    "2031-01-01T00:00:00Z"));
  AccountingSnapshot snapshot = buildSQLiteSkeletonSnapshot(store);
  // Expected order: "not a date" is the largest text, then a's 2024 text, then b's 2023-12-31. d
  // and c share a timestamp, so UUID d comes before c. f's payload time of 2022 is the smallest.
  EXPECT_EQ(uuids(snapshot.RecentItems), (std::vector<std::string>{"e", "a", "b", "d", "c", "f"}));
  // UpdatedAt carries the timestamp text used for ordering, not a reformatted date.
  EXPECT_EQ(snapshot.RecentItems[0].UpdatedAt, "not a date");
  EXPECT_EQ(snapshot.RecentItems[3].UpdatedAt, "2023-06-01T00:00:00Z");
}

TEST(SnapshotBuilders, DocumentListHoldsTheMostRecent160OfAllTypes) {
  Store store;
  for (int i = 0; i < 200; ++i)
    put(store, record("sell", fmt::format("s{:03}", i), fmt::format(R"({{"updated_at": "2024-01-01T00:{:02}:{:02}Z"}})", i / 60, i % 60)));
  for (int i = 0; i < 10; ++i)
    put(store, record("pay", fmt::format("p{:02}", i), fmt::format(R"({{"updated_at": "2024-02-01T00:00:{:02}Z"}})", i)));
  AccountingSnapshot snapshot = buildSQLiteSkeletonSnapshot(store);
  ASSERT_EQ(snapshot.RecentDocuments.size(), 160u);
  EXPECT_EQ(snapshot.Counts.Sell, 200);
  EXPECT_EQ(snapshot.Counts.Pay, 10);
  EXPECT_EQ(snapshot.RecentDocuments.front().UUID, "p09");
  // The ten payments take positions 0 to 9 in descending order, p09 down to p00.
  EXPECT_EQ(snapshot.RecentDocuments[9].UUID, "p00");
  EXPECT_EQ(snapshot.RecentDocuments[10].UUID, "s199");
  EXPECT_EQ(snapshot.RecentDocuments.back().UUID, "s050");  // the 150 newest sales follow the 10 payments
}

TEST(SnapshotBuilders, LinesAreCappedAt1600AndItemsAt8000) {
  Store store;
  // Every record shares one timestamp, so order falls to descending UUID: l1699 first among the
  // lines.
  for (int i = 0; i < 1700; ++i) put(store, record("sell_rel", fmt::format("l{:04}", i), "{}", "2024-01-01T00:00:00Z"));
  for (int i = 0; i < 8005; ++i) put(store, record("items", fmt::format("i{:05}", i), "{}", "2024-01-01T00:00:00Z"));
  AccountingSnapshot snapshot = buildSQLiteSkeletonSnapshot(store);
  ASSERT_EQ(snapshot.DocumentLines.size(), 1600u);
  EXPECT_EQ(snapshot.DocumentLines.front().UUID, "l1699");
  ASSERT_EQ(snapshot.RecentItems.size(), 8000u);
  // The 8000 kept items run from i08004 down to i00005, while the count still reports all 8005.
  EXPECT_EQ(snapshot.RecentItems.back().UUID, "i00005");
  EXPECT_EQ(snapshot.Counts.Items, 8005);
}

TEST(SnapshotBuilders, FileStoreFillsCaptionsDetailsAndDefaults) {
  Store store;
  // The timestamps t0 to t3 compare as text, so the sell (t3) precedes the pay (t2) and line-1
  // (t1) precedes line-2 (t0).
  put(store, record("items", "item-1", R"({"code": "C-1", "price": 12.5, "wholesale_purchase_enabled": 0})", "t1"));
  put(store, record("parties", "party-1", R"({"name": "علی", "mobile": "0912"})", "t1"));
  // The empty "number" is dropped at preparation, so the title falls back to the UUID; "des"
  // supplies both the subtitle and the description.
  put(store, record("sell", "sell-1", R"({"number": "", "des": "discount", "total": 100, "pid": "party-1"})", "t3"));
  put(store, record("pay", "pay-1", R"({"code": "P-9", "price": "500"})", "t2"));
  put(store, record("sell_rel", "line-1", R"({"s_id": "sell-1", "p_id": "item-1", "unit_cost": "40"})", "t1"));
  put(store, record("buy_rel", "line-2", R"({"description": "bolt", "transfer": "3", "u_id": "kg", "forward": 7})", "t0"));
  AccountingSnapshot s = buildSQLiteSkeletonSnapshot(store);

  ASSERT_EQ(s.RecentItems.size(), 1u);
  const AccountingRecentRecord& item = s.RecentItems[0];
  EXPECT_EQ(item.Title, "item-1");
  EXPECT_EQ(item.Subtitle, "C-1");
  // Eight keys: six copied fields, two of them empty, plus two flags. The retail flag defaults to
  // "1", while the stored "0" stays.
  EXPECT_EQ(item.Details, (std::map<std::string, std::string>{{"price", "12"},
                                                               {"retail_price", ""},
                                                               {"code", "C-1"},
                                                               {"cat_id", ""},
                                                               {"description", ""},
                                                               {"company", ""},
                                                               {"retail_purchase_enabled", "1"},
                                                               {"wholesale_purchase_enabled", "0"}}));

  ASSERT_EQ(s.RecentParties.size(), 1u);
  EXPECT_EQ(s.RecentParties[0].Title, "علی");
  EXPECT_EQ(s.RecentParties[0].Subtitle, "party");
  EXPECT_EQ(s.RecentParties[0].Details.at("is_active"), "1");
  EXPECT_EQ(s.RecentParties[0].Details.at("mobile"), "0912");
  // Eight copied party fields plus is_active.
  EXPECT_EQ(s.RecentParties[0].Details.size(), 9u);

  ASSERT_EQ(s.RecentDocuments.size(), 2u);
  const AccountingRecentRecord& sell = s.RecentDocuments[0];
  EXPECT_EQ(sell.UUID, "sell-1");
  EXPECT_EQ(sell.Title, "sell-1");
  EXPECT_EQ(sell.Subtitle, "discount");
  EXPECT_EQ(sell.Details.at("total"), "100");
  EXPECT_EQ(sell.Details.at("description"), "discount");
  EXPECT_EQ(sell.Details.at("pid"), "party-1");
  EXPECT_EQ(sell.Details.size(), 14u);
  EXPECT_EQ(sell.Details.at("r_id"), "");
  const AccountingRecentRecord& pay = s.RecentDocuments[1];
  EXPECT_EQ(pay.Title, "P-9");
  // No status is given, so both the subtitle and "total" fall back to price.
  EXPECT_EQ(pay.Subtitle, "500");
  EXPECT_EQ(pay.Details.at("total"), "500");
  EXPECT_EQ(pay.Details.at("oid"), "");
  EXPECT_EQ(pay.Details.at("paid_at"), "");

  ASSERT_EQ(s.DocumentLines.size(), 2u);
  // line-1 has no description, transfer or u_id, so its title is the UUID, its quantity "0" and
  // its unit the default; its amount comes from unit_cost because forward is absent.
  EXPECT_EQ(s.DocumentLines[0], (AccountingDocumentLine{"sell_rel", "line-1", "sell-1", "item-1", "line-1", "0",
                                                         "عدد", "40", "t1"}));
  // line-2 has neither s_id nor p_id, so both UUIDs stay empty; forward 7 is used as the amount.
  EXPECT_EQ(s.DocumentLines[1], (AccountingDocumentLine{"buy_rel", "line-2", "", "", "bolt", "3", "kg", "7", "t0"}));
}

TEST(SnapshotBuilders, DocumentCaptionsByType) {
  struct Case {
    std::string type, payload, title, subtitle;
  };
  // Cases show that fields do not cross types: "number" is ignored for "pay", and "items" always
  // gets the UUID with an empty subtitle. An unparseable payload leaves every field empty.
  const Case cases[] = {
      {"sell", R"({"number": "F-1", "description": "d", "des": "x", "total": 5})", "F-1", "d"},
      {"buy", R"({"des": "x", "total": 5})", "u", "x"},
      {"buy", R"({"total": 5.5})", "u", "6"},
      {"sell", "{}", "u", ""},
      {"pay", R"({"code": "R-1", "status": "draft", "price": 9})", "R-1", "draft"},
      {"pay", R"({"number": "N", "price": 9})", "u", "9"},
      {"items", R"({"name": "n", "number": "N"})", "u", ""},
      {"sell", "not json", "u", ""},
  };
  for (const Case& c : cases) {
    QueueItem r = record(c.type, "u", c.payload);
    EXPECT_EQ(sqliteSkeletonDocumentTitle(r), c.title) << c.type << " " << c.payload;
    EXPECT_EQ(sqliteSkeletonDocumentSubtitle(r), c.subtitle) << c.type << " " << c.payload;
  }
}

// The index holds pointers into records, so the vector must not grow after this call.
PreparedIndex indexOf(const std::vector<PreparedRecord>& records) {
  PreparedIndex index;
  for (const PreparedRecord& r : records) index[r.Record.EntityType].push_back(&r);
  return index;
}

TEST(SnapshotBuilders, MemoryBuilderUsesUUIDOrderSmallCapsAndFixedSubtitles) {
  std::vector<PreparedRecord> records;
  records.reserve(64);
  for (int i = 0; i < 10; ++i) records.push_back(PrepareRecord(record("sell", fmt::format("s{}", i), R"({"number": "N"})")));
  for (int i = 0; i < 3; ++i) records.push_back(PrepareRecord(record("pay", fmt::format("p{}", i), "{}")));
  for (int i = 0; i < 7; ++i) records.push_back(PrepareRecord(record("items", fmt::format("i{}", i), R"({"name": "n", "price": 3})")));
  records.push_back(PrepareRecord(record("parties", "z", R"({"name": "n", "is_active": 0})", "2024")));
  records.push_back(PrepareRecord(record("buy_rel", "b1", R"({"unit_cost": 4})")));
  records.push_back(PrepareRecord(record("sell_rel", "a1", R"({"s_id": "s1", "forward": 2})")));
  records.push_back(PrepareRecord(record("sell_rel", "a2", "{}")));
  AccountingSnapshot s = buildMemorySnapshot(indexOf(records));

  // The summary's field order is items, parties, sell, buy, pay: 7 items, 1 party, 10 sales, no
  // buys, 3 payments.
  EXPECT_EQ(s.Counts, (AccountingCountSummary{7, 1, 10, 0, 3}));
  // The eight highest sale UUIDs fill the document cap, so no payment appears.
  EXPECT_EQ(uuids(s.RecentDocuments), (std::vector<std::string>{"s9", "s8", "s7", "s6", "s5", "s4", "s3", "s2"}));
  EXPECT_EQ(s.RecentDocuments[0].Title, "s9");
  EXPECT_EQ(s.RecentDocuments[0].Subtitle, "local document snapshot");
  EXPECT_TRUE(s.RecentDocuments[0].Details.empty());
  EXPECT_EQ(uuids(s.RecentItems), (std::vector<std::string>{"i6", "i5", "i4", "i3", "i2"}));
  EXPECT_EQ(s.RecentItems[0].Title, "i6");
  EXPECT_EQ(s.RecentItems[0].Subtitle, "local item snapshot");
  // Only the memory detail list is copied, with no defaults: retail_price and code are absent, and
  // the flags stay empty.
  EXPECT_EQ(s.RecentItems[0].Details, (std::map<std::string, std::string>{{"price", "3"},
                                                                           {"cat_id", ""},
                                                                           {"description", ""},
                                                                           {"company", ""},
                                                                           {"retail_purchase_enabled", ""},
                                                                           {"wholesale_purchase_enabled", ""}}));
  ASSERT_EQ(s.RecentParties.size(), 1u);
  EXPECT_EQ(s.RecentParties[0].Subtitle, "local party snapshot");
  // memoryRecord never sets UpdatedAt, so the record's own time "2024" does not appear.
  EXPECT_EQ(s.RecentParties[0].UpdatedAt, "");
  EXPECT_EQ(s.RecentParties[0].Details, (std::map<std::string, std::string>{{"user_id", ""}, {"is_active", "0"}}));
  ASSERT_EQ(s.DocumentLines.size(), 3u);
  // sell_rel lines come first, a2 before a1 by descending UUID, then buy_rel; empty fields get no
  // defaults.
  EXPECT_EQ(s.DocumentLines[0], (AccountingDocumentLine{"sell_rel", "a2", "", "", "", "", "", "", ""}));
  EXPECT_EQ(s.DocumentLines[1], (AccountingDocumentLine{"sell_rel", "a1", "s1", "", "", "", "", "2", ""}));
  EXPECT_EQ(s.DocumentLines[2].UUID, "b1");
  EXPECT_EQ(s.DocumentLines[2].Amount, "4");
}

TEST(SnapshotBuilders, RecentRecordJSONLeavesOutEmptyDetails) {
  AccountingRecentRecord plain{"sell", "u", "t", "s", {}, "x"};
  // Entries are given as b then a, but std::map orders them, so the JSON lists "a" before "b".
  AccountingRecentRecord detailed{"sell", "u", "t", "s", {{"b", "2"}, {"a", "1"}}, "x"};
  EXPECT_EQ(nlohmann::ordered_json(plain).dump(),
            R"({"entity_type":"sell","uuid":"u","title":"t","subtitle":"s","updated_at":"x"})");
  EXPECT_EQ(nlohmann::ordered_json(detailed).dump(),
            R"({"entity_type":"sell","uuid":"u","title":"t","subtitle":"s","details":{"a":"1","b":"2"},"updated_at":"x"})");
}

}  // namespace
}  // namespace qov::repository
