/*
 * Tests a change feed that keeps records by entity type and uuid and gives each appended change a
 * rising cursor, starting at 1. Small helpers append entries, build page requests and list the
 * uuids a page returns. Bootstrap tests check that paging up to a fixed snapshot cursor yields
 * each record's latest entry once, in feed order, and hands over to Pull at the snapshot. Pull
 * tests check cursor paging and type filtering. Push and Append tests check which inputs are
 * refused, with which messages, and that only accepted changes advance Head.
 */
#include "tools/devsync/sync_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qov::devsync {
namespace {

using ordered_json = nlohmann::ordered_json;

// Minimal record body; add passes the uuid as the name, so each entry's payload differs.
ordered_json payload(const std::string& name) { return ordered_json{{"name", name}}; }

// Deletes carry no body and upserts always do, since Append refuses an upsert without a payload. A
// fatal ASSERT here returns only from this helper, not from the calling test.
void add(SyncFeed& feed, const std::string& type, const std::string& uuid, const std::string& op, int64_t version) {
  std::optional<ordered_json> body;
  if (op != "delete") body = payload(uuid);
  ASSERT_TRUE(feed.Append(type, uuid, op, body, version).has_value());
}

// An empty types set means no type filter in these tests; Pull calls here pass 0 as the snapshot.
PageRequest request(int64_t cursor, int64_t snapshot, int limit, std::set<std::string> types = {}) {
  PageRequest r;
  r.cursor = cursor;
  r.snapshot_cursor = snapshot;
  r.limit = limit;
  r.entity_types = std::move(types);
  return r;
}

// Keeps page order, so comparisons check ordering as well as membership.
std::vector<std::string> uuids(const Page& page) {
  std::vector<std::string> out;
  for (const FeedEntry* e : page.entries) out.push_back(e->EntityUUID);
  return out;
}

// Ids run 1 to 6; a and c are rewritten at 5 and 6, so the latest states in feed order are b(2),
// d(4), a(5), c(6).
TEST(SyncFeed, BootstrapPagesTheLatestStateOfEveryRecordInFeedOrder) {
  SyncFeed feed;
  add(feed, "items", "a", "upsert", 1);    // 1, superseded by 5
  add(feed, "items", "b", "upsert", 1);    // 2
  add(feed, "parties", "c", "upsert", 1);  // 3, superseded by 6
  add(feed, "items", "d", "upsert", 1);    // 4
  add(feed, "items", "a", "upsert", 2);    // 5
  add(feed, "parties", "c", "delete", 2);  // 6

  // A zero snapshot on the first call comes back as the feed head, 6; limit 2 takes b and d, and
  // next_cursor is d's id, 4.
  auto first = feed.Bootstrap(request(0, 0, 2));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->snapshot_cursor, 6);
  EXPECT_EQ(uuids(*first), (std::vector<std::string>{"b", "d"}));
  EXPECT_TRUE(first->has_more);
  EXPECT_EQ(first->next_cursor, 4);

  // The client sends back the snapshot it was given; from cursor 4 only a(5) and c(6) remain, and
  // c arrives as its delete entry.
  auto second = feed.Bootstrap(request(4, 6, 2));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(uuids(*second), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(second->entries[1]->Operation, "delete");
  EXPECT_FALSE(second->has_more);
  EXPECT_EQ(second->next_cursor, 6) << "the last page hands over to the feed at the snapshot";
}

TEST(SyncFeed, ChangesAfterTheSnapshotComeThroughThePullFromAnyBootstrapCursor) {
  SyncFeed feed;
  for (const char* uuid : {"a", "b", "c", "d"}) add(feed, "items", uuid, "upsert", 1);
  auto first = feed.Bootstrap(request(0, 0, 2));
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->next_cursor, 2);

  // The snapshot was fixed at 4 by the first page, so both appends lie past it.
  add(feed, "items", "c", "upsert", 2);  // changed mid-bootstrap: 5
  add(feed, "items", "e", "upsert", 1);  // new after the snapshot: 6

  // c is left out although its entry 3 is after cursor 2, because its latest entry, 5, lies past
  // snapshot 4; next_cursor stops at the snapshot.
  auto rest = feed.Bootstrap(request(2, first->snapshot_cursor, 2));
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(uuids(*rest), (std::vector<std::string>{"d"}));
  EXPECT_EQ(rest->next_cursor, 4);

  // Pulling from the snapshot delivers exactly the post-snapshot entries, c(5) and e(6).
  auto pulled = feed.Pull(request(rest->next_cursor, 0, 10));
  ASSERT_TRUE(pulled.has_value());
  EXPECT_EQ(uuids(*pulled), (std::vector<std::string>{"c", "e"}));
  EXPECT_EQ(pulled->entries[0]->Version, 2);

  // A device that stopped after the first page pulls from its cursor and
  // still gets every record the bootstrap had not yet delivered.
  auto resumed = feed.Pull(request(2, 0, 10));
  // Pull returns every entry after the cursor, not only latest states, so c appears twice: entry 3
  // and its update at 5.
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(uuids(*resumed), (std::vector<std::string>{"c", "d", "c", "e"}));
}

// Head is 1 here: a snapshot of 5 is ahead of it, and cursor 2 lies past snapshot 1.
TEST(SyncFeed, BootstrapRefusesCursorsOutsideTheSnapshot) {
  SyncFeed feed;
  add(feed, "items", "a", "upsert", 1);
  struct Case {
    int64_t cursor, snapshot;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{0, 5, "snapshot_cursor is ahead of the change feed"},
                                         {2, 1, "cursor is past snapshot_cursor"}}) {
    auto page = feed.Bootstrap(request(c.cursor, c.snapshot, 10));
    ASSERT_FALSE(page.has_value()) << c.want;
    EXPECT_EQ(page.error().message, c.want);
  }
}

// With no entries the head is 0, so the snapshot and next_cursor both stay 0.
TEST(SyncFeed, EmptyFeedBootstrapEndsAtCursorZero) {
  SyncFeed feed;
  auto page = feed.Bootstrap(request(0, 0, 200));
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->entries.empty());
  EXPECT_FALSE(page->has_more);
  EXPECT_EQ(page->next_cursor, 0);
}

TEST(SyncFeed, PullPagesAfterTheCursorAndSkipsFilteredTypesWithoutStalling) {
  SyncFeed feed;
  add(feed, "items", "i1", "upsert", 1);    // 1
  add(feed, "parties", "p1", "upsert", 1);  // 2
  add(feed, "parties", "p2", "upsert", 1);  // 3
  add(feed, "items", "i2", "delete", 1);    // 4
  add(feed, "parties", "p3", "upsert", 1);  // 5

  // Entry 1 is excluded because Pull starts after the cursor; limit 2 stops at id 3 with has_more
  // set.
  auto page = feed.Pull(request(1, 0, 2));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(uuids(*page), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->next_cursor, 3);

  // With the items filter and limit 1, i2 at 4 is taken and parties entry 5 is scanned past, so
  // next_cursor is 5 and has_more is false.
  auto items = feed.Pull(request(1, 0, 1, {"items"}));
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(uuids(*items), (std::vector<std::string>{"i2"}));
  EXPECT_FALSE(items->has_more);
  EXPECT_EQ(items->next_cursor, 5) << "entries of other types are passed over, not asked for again";

  // A cursor past the head, 5, returns nothing and keeps the cursor as given.
  auto beyond = feed.Pull(request(9, 0, 2));
  ASSERT_TRUE(beyond.has_value());
  EXPECT_TRUE(beyond->entries.empty());
  EXPECT_EQ(beyond->next_cursor, 9);
  EXPECT_FALSE(beyond->has_more);
}

TEST(SyncFeed, PushVerdictsFollowTypeOperationDataAndVersion) {
  struct Case {
    std::string name;
    ordered_json change;
    std::string status;
    std::string reason;
  };
  // Only upserts get a data object; version is taken as JSON so a text version can be tested.
  auto change = [](std::string type, std::string uuid, std::string op, ordered_json version) {
    ordered_json c{{"entity_type", type}, {"entity_uuid", uuid}, {"operation", op}, {"version", version}};
    if (op == "upsert") c["data"] = {{"name", "x"}};
    return c;
  };
  ordered_json no_data = change("items", "stored", "upsert", 9);
  no_data.erase("data");
  // Each case runs on a fresh feed holding items/stored at version 3; versions of 3 or more win,
  // while 2 conflicts and the reason names the stored version.
  const std::vector<Case> cases = {
      {"newer version", change("items", "stored", "upsert", 4), "accepted", ""},
      {"equal version", change("items", "stored", "upsert", 3), "accepted", ""},
      {"new record", change("pay", "fresh", "upsert", 1), "accepted", ""},
      {"delete", change("items", "stored", "delete", 3), "accepted", ""},
      {"lower version", change("items", "stored", "upsert", 2), "conflict", "version mismatch: server has version 3"},
      {"unknown type", change("invoices", "u1", "upsert", 1), "rejected", "unknown entity type"},
      {"empty uuid", change("items", "", "upsert", 1), "rejected", "entity uuid is required"},
      {"unknown operation", change("items", "u1", "merge", 1), "rejected", "unknown operation"},
      {"upsert without data", no_data, "rejected", "upsert needs a data object"},
      {"version as text", change("items", "u1", "upsert", "1"), "rejected", "version must be an integer"},
      {"not an object", ordered_json::array(), "rejected", "change must be a JSON object"},
  };
  for (const Case& c : cases) {
    SyncFeed feed;
    ASSERT_TRUE(feed.Append("items", "stored", "upsert", payload("old"), 3).has_value());
    PushVerdict verdict = feed.ApplyPushed(c.change);
    EXPECT_EQ(verdict.Status, c.status) << c.name;
    EXPECT_EQ(verdict.Reason, c.reason) << c.name;
    EXPECT_EQ(feed.Head(), c.status == "accepted" ? 2 : 1) << c.name << ": only accepted changes enter the feed";
  }
}

// The same change pushed twice is accepted both times because equal versions pass; PushApplied
// counts 2 and ChangeID points at the second entry.
TEST(SyncFeed, AcceptedPushBecomesTheRecordAndCountsItsApplications) {
  SyncFeed feed;
  ordered_json change{{"entity_type", "parties"},
                      {"entity_uuid", "p1"},
                      {"operation", "upsert"},
                      {"version", 2},
                      {"data", {{"name", "Ali"}}}};
  ASSERT_EQ(feed.ApplyPushed(change).Status, "accepted");
  ASSERT_EQ(feed.ApplyPushed(change).Status, "accepted");
  auto record = feed.Record("parties", "p1");
  ASSERT_TRUE(record.has_value());
  // data is stored as compact JSON text.
  EXPECT_EQ(record->PayloadJSON, R"({"name":"Ali"})");
  EXPECT_EQ(record->Version, 2);
  EXPECT_EQ(record->PushApplied, 2);
  EXPECT_EQ(record->ChangeID, 2);

  // A delete at the same version keeps the record, marked Deleted with an empty payload.
  change["operation"] = "delete";
  ASSERT_EQ(feed.ApplyPushed(change).Status, "accepted");
  record = feed.Record("parties", "p1");
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->Deleted);
  EXPECT_EQ(record->PayloadJSON, "");
}

// Operation matching is case-sensitive, and Append's missing-body message says payload where
// ApplyPushed says data object; Head 0 shows no refused call took an id.
TEST(SyncFeed, AppendRefusesWhatTheFeedCannotServe) {
  SyncFeed feed;
  EXPECT_EQ(feed.Append("orders", "a", "upsert", payload("a"), 1).error().message, "unknown entity type");
  EXPECT_EQ(feed.Append("items", "", "upsert", payload("a"), 1).error().message, "entity uuid is required");
  EXPECT_EQ(feed.Append("items", "a", "UPSERT", payload("a"), 1).error().message, "unknown operation");
  EXPECT_EQ(feed.Append("items", "a", "upsert", std::nullopt, 1).error().message, "upsert needs a payload");
  EXPECT_EQ(feed.Head(), 0);
}

}  // namespace
}  // namespace qov::devsync
