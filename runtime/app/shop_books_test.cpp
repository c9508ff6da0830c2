/*
 * Tests the shop books exchange against fake transports and stores: what a fetch stores, which
 * local records are selected for the push, what the push body looks like, how the shop's answer
 * becomes marks, and which failures stop a run and with which counts. FakeTransport answers with
 * queued replies in order and records each request, so tests check the number of requests to see
 * whether a POST went out. ShopStore counts import calls and can fail them one by one, while
 * LocalBooks uses a real SQLite store so that marks and concurrent edits can be checked as stored
 * payloads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/app/shop_exchange.h"
#include "runtime/app/shop_test_fakes.h"
#include "runtime/repository/file_store.h"
#include "runtime/repository/memory_store.h"
#include "testsupport/testsupport.h"

namespace qov::app {
namespace {

using nlohmann::json;
using repository::QueueItem;
using testing::FakeTransport;
using testing::ShopStore;

// The ampersand in the key shows that the key is percent-encoded in the request's query.
const ShopSettings kSettings{"https://shop.example", "k&y"};
// A fetch answer with no documents, queued before each push answer.
constexpr const char* kNoDocuments = R"({"documents":[]})";

QueueItem record(std::string type, std::string uuid, std::string payload) {
  QueueItem r;
  r.EntityType = std::move(type);
  r.EntityUUID = std::move(uuid);
  r.PayloadJSON = std::move(payload);
  return r;
}

// Groups records by their type, the shape in which EntityPayloads returns them.
EntityRecords recordsOf(std::initializer_list<QueueItem> list) {
  EntityRecords out;
  for (const QueueItem& r : list) out[r.EntityType].push_back(r);
  return out;
}

// Arguments follow the log order pushed, parties, items, pulled, whatever order the map is built
// in.
ShopCounts counts(int64_t pushed, int64_t parties, int64_t items, int64_t pulled) {
  return ShopCounts{{"items", items}, {"parties", parties}, {"pulled", pulled}, {"pushed", pushed}};
}

// ---- fetch ----

TEST(ShopBooks, NothingToPushMakesNoPostAndCountsTheFetchedDocuments) {
  // Each local record here is already known to the shop (synced flag, user- and item- prefixes),
  // so only the GET goes out; pulled is 3 although the refund and the UUID-less entry are not
  // stored.
  ShopStore store;
  store.Put("sell", "s-done", R"({"number":"1","synced":"1"})");
  store.Put("parties", "user-3", R"({"name":"Shop customer"})");
  store.Put("items", "item-4", R"({"name":"Shop item"})");
  FakeTransport http;
  http.Reply(200, R"({"documents":[
      {"uuid":"online-1","kind":"sell","number":"9","lines":null},
      {"uuid":"online-2","kind":"refund","number":"10"},
      {"uuid":"","kind":"sell"}]})");

  ShopBooksOutcome out = SyncShopBooks(&store, kSettings, http);
  ASSERT_FALSE(out.Err) << out.Err->message;
  EXPECT_EQ(out.Counts, counts(0, 0, 0, 3));
  ASSERT_EQ(http.requests().size(), 1u);
  const sync::HttpRequest& fetch = http.requests()[0];
  EXPECT_EQ(fetch.method, "GET");
  EXPECT_EQ(fetch.url, "https://shop.example/desktop/shop-sync?key=k%26y");
  EXPECT_TRUE(fetch.body.empty());
  EXPECT_EQ(fetch.timeout, std::chrono::seconds(60));
  // 12582912 is 12 MiB, the fetch's body limit.
  EXPECT_EQ(fetch.max_body, 12582912u);
  EXPECT_NE(store.Payload("sell", "online-1"), "<missing>");
}

TEST(ShopBooks, FetchedDocumentsBecomePostedRecordsFollowedByTheirLines) {
  FakeTransport http;
  http.Reply(200, R"({"documents":[
    {"uuid":"online-b1","kind":"buy","number":"B-1","description":"weekly","total":"900","party":"user-5",
     "method":"card","lines":[
       {"uuid":"bl1","title":"Tea","item":"item-7","qty":"2","unit":"kg","amount":"300"},
       {"uuid":"","title":"no uuid"},
       {"uuid":"bl2","title":"Cup","item":null,"qty":"1","unit":"","amount":"600"}]},
    {"uuid":"online-p1","kind":"pay","number":"P-1","total":"50","party":"user-5","method":"receipt",
     "lines":[{"uuid":"pl1","title":"ignored"}]},
    {"uuid":"online-r1","kind":"refund","number":"R-1","lines":[{"uuid":"rl1"}]},
    {"uuid":"online-s1","kind":"sell","number":"S-1"}
  ]})");
  // Decoding keeps all four documents; filtering happens only in recordsFromShopSync.
  auto documents = fetchShopSync(kSettings, http);
  ASSERT_TRUE(documents) << documents.error().message;
  ASSERT_EQ(documents->size(), 4u);

  std::vector<QueueItem> records = recordsFromShopSync(*documents);
  std::vector<std::pair<std::string, std::string>> got;
  for (const QueueItem& r : records) got.emplace_back(r.EntityType + "/" + r.EntityUUID, r.PayloadJSON);
  // Expected payloads have sorted keys from the json dump. The pay line, the refund and the
  // UUID-less line are gone, a null item becomes empty text, and the sell without lines gets only
  // a header with empty texts.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"buy/online-b1",
       R"({"code":"B-1","description":"weekly","method":"card","number":"B-1","oid":"user-5","pid":"user-5","price":"900","status":"posted","synced":"1","total":"900"})"},
      {"buy_rel/bl1",
       R"({"description":"Tea","forward":"300","p_id":"item-7","s_id":"online-b1","transfer":"2","u_id":"kg","unit_cost":"300"})"},
      {"buy_rel/bl2",
       R"({"description":"Cup","forward":"600","p_id":"","s_id":"online-b1","transfer":"1","u_id":"","unit_cost":"600"})"},
      {"pay/online-p1",
       R"({"code":"P-1","description":"","method":"receipt","number":"P-1","oid":"user-5","pid":"user-5","price":"50","status":"posted","synced":"1","total":"50"})"},
      {"sell/online-s1",
       R"({"code":"S-1","description":"","method":"","number":"S-1","oid":"","pid":"","price":"","status":"posted","synced":"1","total":""})"},
  };
  EXPECT_EQ(got, want);
  // Fresh records leave ID, Version and Status for the store to fill.
  for (const QueueItem& r : records) {
    EXPECT_EQ(r.ID, 0);
    EXPECT_EQ(r.Version, 0);
    EXPECT_TRUE(r.Status.empty());
  }
}

TEST(ShopBooks, SellLinesAreStoredAsSalesLines) {
  // Fields in aggregate order: UUID, kind, number, description, total, party, method, lines; each
  // line is UUID, title, item, qty, unit, amount.
  ShopSyncDocument doc{"online-s2", "sell", "S-2", "", "10", "", "", std::vector<ShopSyncLine>{{"sl1", "Tea", "i", "1", "u", "10"}}};
  auto records = recordsFromShopSync(std::vector<ShopSyncDocument>{doc});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].EntityType, "sell_rel");
  EXPECT_EQ(records[1].EntityUUID, "sl1");
}

TEST(ShopBooks, WrongTypeInTheFetchAnswerFailsTheRunAndWritesNothing) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"number total", R"({"documents":[{"uuid":"o1","kind":"sell","total":900}]})"},
      {"boolean kind", R"({"documents":[{"uuid":"o1","kind":true}]})"},
      {"object party", R"({"documents":[{"uuid":"o1","kind":"sell","party":{"id":1}}]})"},
      {"number qty", R"({"documents":[{"uuid":"o1","kind":"sell","lines":[{"uuid":"l","qty":2}]}]})"},
      {"lines an object", R"({"documents":[{"uuid":"o1","kind":"sell","lines":{"uuid":"l"}}]})"},
      {"documents a text", R"({"documents":"none"})"},
      {"document a number", R"({"documents":[7]})"},
      {"not json", "documents"},
  };
  for (const Case& c : cases) {
    ShopStore store;
    // A party that would be pushed shows that a failed fetch stops the run before any POST.
    store.Put("parties", "local-p", R"({"name":"Would be pushed"})");
    FakeTransport http;
    http.Reply(200, c.body);
    ShopBooksOutcome out = SyncShopBooks(&store, kSettings, http);
    ASSERT_TRUE(out.Err) << c.name;
    EXPECT_TRUE(out.Counts.empty()) << c.name;
    // A single mistyped field rejects the whole answer, so no fetched document is imported.
    EXPECT_EQ(store.import_calls, 0) << c.name;
    EXPECT_EQ(http.requests().size(), 1u) << c.name << ": no push after a failed fetch";
  }
}

TEST(ShopBooks, FetchStatusOtherThan200FailsWithoutResult) {
  // 204 is a success status yet still fails, since only 200 is accepted.
  for (long status : {204L, 401L, 503L}) {
    ShopStore store;
    FakeTransport http;
    http.Reply(status, kNoDocuments);
    ShopBooksOutcome out = SyncShopBooks(&store, kSettings, http);
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->message, "shop sync status " + std::to_string(status));
    EXPECT_TRUE(out.Counts.empty());
    EXPECT_EQ(store.import_calls, 0);
  }
}

TEST(ShopBooks, WritingFetchedRecordsFailsWithTheStoreErrorAndNoResult) {
  // Also when the shop sent nothing to store: a store that cannot write is
  // reported, not hidden behind an empty answer.
  for (const char* body : {R"({"documents":[{"uuid":"online-1","kind":"sell"}]})", kNoDocuments}) {
    ShopStore store;
    // Each entry of import_errors answers one import call; here the first, for the fetched
    // records, fails.
    store.import_errors = {"rename: permission denied"};
    FakeTransport http;
    http.Reply(200, body);
    ShopBooksOutcome out = SyncShopBooks(&store, kSettings, http);
    ASSERT_TRUE(out.Err) << body;
    EXPECT_EQ(out.Err->message, "rename: permission denied") << body;
    EXPECT_TRUE(out.Counts.empty()) << body;
    // One request only: the run stops before reading the local books.
    EXPECT_EQ(http.requests().size(), 1u) << body;
  }
}

// ---- selection ----

TEST(ShopBooks, DocumentsCarryShopReferencesForKnownPartiesAndItems) {
  // Parties and items with shop ids become user- and item- references; those with "0" keep their
  // local UUIDs. l2 has no transfer and a numeric forward, so it goes as qty "1", the default unit
  // and "100"; bl1's blank transfer also becomes "1". s2 takes oid, code and price as fallbacks
  // and, without lines, carries nullopt.
  EntityRecords records = recordsOf({
      record("parties", "p-known", R"({"name":"Ali","user_id":42})"),
      record("parties", "p-zero", R"({"name":"Zero","user_id":"0"})"),
      record("items", "i-known", R"({"name":"Tea","server_id":"7"})"),
      record("items", "i-zero", R"({"name":"Cup","server_id":"0"})"),
      record("sell", "s1", R"({"pid":"p-known","number":"S-1","total":"1000","description":"first"})"),
      record("sell", "s2", R"({"oid":"p-zero","code":"S-2","price":"50"})"),
      record("sell_rel", "l1", R"({"s_id":"s1","p_id":"i-known","description":"Tea","transfer":"3","u_id":"kg","forward":"900"})"),
      record("sell_rel", "l2", R"({"s_id":"s1","p_id":"i-zero","description":"Cup","forward":100})"),
      record("buy", "b1", R"({"pid":"unknown-party","number":"B-1","total":"40"})"),
      record("buy_rel", "bl1", R"({"s_id":"b1","p_id":"2","description":"Row","unit_cost":"40","transfer":"  "})"),
  });
  std::vector<ShopSyncDocument> got = localUnsyncedDocuments(records);
  const std::vector<ShopSyncDocument> want = {
      {"s1", "sell", "S-1", "first", "1000", "user-42", "cash",
       std::vector<ShopSyncLine>{{"l1", "Tea", "item-7", "3", "kg", "900"}, {"l2", "Cup", "i-zero", "1", "عدد", "100"}}},
      {"s2", "sell", "S-2", "", "50", "p-zero", "cash", std::nullopt},
      {"b1", "buy", "B-1", "", "40", "unknown-party", "cash",
       std::vector<ShopSyncLine>{{"bl1", "Row", "2", "1", "عدد", "40"}}},
  };
  EXPECT_EQ(got, want);
}

TEST(ShopBooks, TreasuryDocumentsSendTheDirectionAndTheGatewayNote) {
  struct Case {
    const char* name;
    std::string payload;
    std::string method;
    std::string description;
  };
  // A receipt or payment type beats the stored method, the case must match exactly, the note is
  // trimmed and used only when there is no description, and a gateway_ref stored as an object
  // rather than as text adds nothing.
  const Case cases[] = {
      {"receipt wins over card", R"({"method":"card","gateway_ref":"{\"type\":\"receipt\"}"})", "receipt", ""},
      {"payment wins over cash", R"({"gateway_ref":"{\"type\":\"payment\",\"note\":\"rent\"}"})", "payment", "rent"},
      {"card alone", R"({"method":"card"})", "card", ""},
      {"neither", R"({})", "cash", ""},
      {"other type keeps the means", R"({"method":"pos","gateway_ref":"{\"type\":\"Receipt\"}"})", "pos", ""},
      {"description beats the note", R"({"description":"own","gateway_ref":"{\"note\":\"rent\"}"})", "cash", "own"},
      {"note when no description", R"({"method":"cash","gateway_ref":"{\"type\":\"receipt\",\"note\":\" rent \"}"})",
       "receipt", "rent"},
      {"reference as object", R"({"method":"card","gateway_ref":{"type":"receipt","note":"rent"}})", "card", ""},
  };
  for (const Case& c : cases) {
    auto docs = localUnsyncedDocuments(recordsOf({record("pay", "pay-1", c.payload)}));
    ASSERT_EQ(docs.size(), 1u) << c.name;
    EXPECT_EQ(docs[0].Kind, "pay") << c.name;
    EXPECT_EQ(docs[0].Method, c.method) << c.name;
    EXPECT_EQ(docs[0].Description, c.description) << c.name;
  }
}

TEST(ShopBooks, DocumentsTheShopAlreadyHasAreNotPushed) {
  struct Case {
    std::string uuid;
    std::string payload;
    bool pushed;
  };
  // Numeric 1, 1.0 and a padded " 1 " all read as synced; true, "0" and "yes" do not, and an
  // unparseable or empty payload counts as not synced.
  const Case cases[] = {
      {"d1", R"({"synced":"1"})", false},
      {"d2", R"({"synced":1})", false},
      {"d3", R"({"synced":1.0})", false},
      {"d4", R"({"synced":" 1 "})", false},
      {"online-5", R"({"number":"5"})", false},
      {"d6", R"({"synced":true})", true},
      {"d7", R"({"synced":"0"})", true},
      {"d8", R"({"synced":"yes"})", true},
      {"d9", "not json", true},
      {"d10", "", true},
  };
  for (const Case& c : cases) {
    auto docs = localUnsyncedDocuments(recordsOf({record("buy", c.uuid, c.payload)}));
    EXPECT_EQ(docs.size(), c.pushed ? 1u : 0u) << c.uuid << " " << c.payload;
  }
}

// Input order is pay, buy, sell; output follows the kind list and keeps store order within sell.
TEST(ShopBooks, DocumentsGoInKindOrderSellBuyPay) {
  auto docs = localUnsyncedDocuments(recordsOf({record("pay", "p", "{}"), record("buy", "b", "{}"),
                                                record("sell", "s1", "{}"), record("sell", "s2", "{}")}));
  std::vector<std::string> order;
  for (const auto& d : docs) order.push_back(d.UUID);
  EXPECT_EQ(order, (std::vector<std::string>{"s1", "s2", "b", "p"}));
}

TEST(ShopBooks, PartiesTheShopDoesNotKnowArePushed) {
  // Shop-made parties (user- prefix) and those with a non-zero user_id, text or number, stay home;
  // a user_id of "0", 0 or empty still goes. Names are trimmed, a numeric mobile becomes text, and
  // a blank name drops the party.
  const std::vector<QueueItem> parties = {
      record("parties", "user-9", R"({"name":"From shop"})"),
      record("parties", "p-known", R"({"name":"Known","user_id":"15"})"),
      record("parties", "p-known-number", R"({"name":"Known","user_id":15})"),
      record("parties", "p-zero", R"({"name":" Zero ","user_id":"0","mobile":"0912"})"),
      record("parties", "p-zero-number", R"({"name":"Zero2","user_id":0,"mobile":912})"),
      record("parties", "p-empty", R"({"name":"Empty","user_id":""})"),
      record("parties", "p-noname", R"({"name":"  ","mobile":"1"})"),
  };
  const std::vector<ShopPushParty> want = {
      {"p-zero", "Zero", "0912"}, {"p-zero-number", "Zero2", "912"}, {"p-empty", "Empty", ""}};
  EXPECT_EQ(localUnsyncedParties(parties), want);
}

TEST(ShopBooks, ItemsTheShopDoesNotKnowArePushed) {
  // server_id "0" counts as present and keeps i-zero out, as does a numeric 8; price 1500.5 goes
  // as "1500.5" and a blank price as "0".
  const std::vector<QueueItem> items = {
      record("items", "item-3", R"({"name":"From shop"})"),
      record("items", "i-zero", R"({"name":"Zero","server_id":"0"})"),
      record("items", "i-known", R"({"name":"Known","server_id":8})"),
      record("items", "i-new", R"({"name":"Tea","code":"T1","price":1500.5})"),
      record("items", "i-noprice", R"({"name":"Cup","price":" "})"),
      record("items", "i-noname", R"({"code":"X"})"),
  };
  const std::vector<ShopPushItem> want = {{"i-new", "Tea", "T1", "1500.5"}, {"i-noprice", "Cup", "", "0"}};
  EXPECT_EQ(localUnsyncedItems(items), want);
}

// ---- push and marking ----

struct LocalBooks {
  // A SQLite store in a temporary directory, seeded with one party, one item, one sale and its
  // line, all unsynced and each written at version 1.
  qov::testing::TempDir dir;
  std::unique_ptr<repository::SQLiteRepository> store;

  LocalBooks() {
    auto opened = repository::NewSQLiteRepository(dir.file("desktop.sqlite"));
    EXPECT_TRUE(opened) << opened.error().message;
    store = std::move(*opened);
    put("parties", "p1", R"({"name":"Ali","mobile":"0912","type":"customer"})");
    put("items", "i1", R"({"name":"Tea","code":"T1","price":"1500"})");
    put("sell", "s1", R"({"pid":"p1","number":"S-1","total":"3000","tax":"0"})");
    put("sell_rel", "l1", R"({"s_id":"s1","p_id":"i1","description":"Tea","transfer":"2","forward":"3000"})");
  }
  void put(const std::string& type, const std::string& uuid, const std::string& payload) {
    // ApplyRemoteChange is how the tests set a record; version 1 here, other versions only where a
    // test passes them directly.
    EXPECT_TRUE(store->ApplyRemoteChange(type, uuid, "upsert", payload, 1));
  }
  std::string payload(const std::string& type, const std::string& uuid) {
    return testing::StoredPayload(*store, type, uuid);
  }
};

TEST(ShopBooks, PushSendsTheBodyInKeyOrderAndMarksWhatTheShopTook) {
  LocalBooks books;
  FakeTransport http;
  http.Reply(200, kNoDocuments);
  // Two answers queued: the empty fetch, then the push answer giving shop ids 42 and 7.
  http.Reply(200, R"({"accepted":["s1"],"errors":[],"parties":[{"uuid":"p1","id":42}],
                      "items":[{"uuid":"i1","id":7}]})");

  ShopBooksOutcome out = SyncShopBooks(books.store.get(), kSettings, http);
  ASSERT_FALSE(out.Err) << out.Err->message;
  // Counts follow the answer: one accepted document, one party id, one item id, nothing pulled.
  EXPECT_EQ(out.Counts, counts(1, 1, 1, 0));

  ASSERT_EQ(http.requests().size(), 2u);
  const sync::HttpRequest& push = http.requests()[1];
  EXPECT_EQ(push.method, "POST");
  EXPECT_EQ(push.url, "https://shop.example/desktop/shop-sync?key=k%26y");
  EXPECT_EQ(push.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
  EXPECT_EQ(push.timeout, std::chrono::seconds(60));
  // 2097152 is 2 MiB, the push answer's body limit.
  EXPECT_EQ(push.max_body, 2097152u);
  // Document keys follow the to_json order, items and parties are alphabetical, and the line
  // carries the default unit because l1 has no u_id.
  EXPECT_EQ(push.body,
            R"({"documents":[{"uuid":"s1","kind":"sell","number":"S-1","description":"","total":"3000","party":"p1",)"
            R"("method":"cash","lines":[{"uuid":"l1","title":"Tea","item":"i1","qty":"2","unit":"عدد","amount":"3000"}]}],)"
            R"("items":[{"code":"T1","name":"Tea","price":"1500","uuid":"i1"}],)"
            R"("parties":[{"mobile":"0912","name":"Ali","uuid":"p1"}]})");

  // Marked payloads come back with sorted keys because withFields rewrites them through json, with
  // synced and the shop ids added.
  EXPECT_EQ(books.payload("sell", "s1"), R"({"number":"S-1","pid":"p1","synced":"1","tax":"0","total":"3000"})");
  EXPECT_EQ(books.payload("parties", "p1"),
            R"({"mobile":"0912","name":"Ali","synced":"1","type":"customer","user_id":"42"})");
  EXPECT_EQ(books.payload("items", "i1"), R"({"code":"T1","name":"Tea","price":"1500","server_id":"7","synced":"1"})");
  // Lines are not documents; they stay as they were.
  EXPECT_EQ(books.payload("sell_rel", "l1"),
            R"({"s_id":"s1","p_id":"i1","description":"Tea","transfer":"2","forward":"3000"})");

  // The next run has nothing left to send, and a new invoice now names the
  // shop's references.
  books.put("sell", "s2", R"({"pid":"p1","number":"S-2"})");
  books.put("sell_rel", "l2", R"({"s_id":"s2","p_id":"i1"})");
  http.Reply(200, kNoDocuments);
  http.Reply(200, R"({"accepted":["s2"]})");
  out = SyncShopBooks(books.store.get(), kSettings, http);
  ASSERT_FALSE(out.Err) << out.Err->message;
  EXPECT_EQ(out.Counts, counts(1, 0, 0, 0));
  // requests()[3] is the second run's POST: GET, POST, GET, POST.
  json second = json::parse(http.requests()[3].body);
  EXPECT_EQ(second["parties"], json::array());
  EXPECT_EQ(second["items"], json::array());
  ASSERT_EQ(second["documents"].size(), 1u);
  EXPECT_EQ(second["documents"][0]["party"], "user-42");
  EXPECT_EQ(second["documents"][0]["lines"][0]["item"], "item-7");

  // Third run: only the GET, so five requests in all.
  http.Reply(200, kNoDocuments);
  out = SyncShopBooks(books.store.get(), kSettings, http);
  ASSERT_FALSE(out.Err);
  EXPECT_EQ(out.Counts, counts(0, 0, 0, 0));
  EXPECT_EQ(http.requests().size(), 5u) << "nothing to push: no POST";
}

// Runs `during_push` when the push goes out: after the exchange read the
// records and before the shop's answer comes back.
class PushHookTransport : public FakeTransport {
 public:
  std::function<void()> during_push;
  Result<sync::HttpResponse> Do(const sync::HttpRequest& request) override {
    // Only a POST triggers the hook, so the fetch and the read of local books happen before the
    // edits.
    if (request.method == "POST" && during_push) during_push();
    return FakeTransport::Do(request);
  }
};

// Sorted so the check does not depend on the order in which records were read.
std::vector<std::string> uuidsIn(const json& list) {
  std::vector<std::string> out;
  for (const json& entry : list) out.push_back(entry.value("uuid", ""));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ShopBooks, RecordsChangedDuringThePushKeepTheirChangeAndGoToTheShopAgain) {
  LocalBooks books;
  books.put("sell", "s2", R"({"pid":"p1","number":"S-2"})");
  books.put("buy", "b1", R"({"number":"B-1"})");
  // While the push is out, s1 is edited, s2 deleted, b1 saved again with the same payload at
  // version 2, and p1 renamed; i1 is left alone.
  const std::string edited_s1 = R"({"pid":"p1","number":"S-1","total":"3500","tax":"0"})";
  const std::string edited_p1 = R"({"name":"Ali Reza","mobile":"0912","type":"customer"})";
  PushHookTransport http;
  http.Reply(200, kNoDocuments);
  http.Reply(200, R"({"accepted":["s1","s2","b1"],"parties":[{"uuid":"p1","id":42}],"items":[{"uuid":"i1","id":7}]})");
  http.during_push = [&] {
    books.put("sell", "s1", edited_s1);
    EXPECT_TRUE(books.store->ApplyRemoteChange("sell", "s2", "delete", "", 1));
    // Saved again with the same content but a new version.
    EXPECT_TRUE(books.store->ApplyRemoteChange("buy", "b1", "upsert", R"({"number":"B-1"})", 2));
    books.put("parties", "p1", edited_p1);
  };

  ShopBooksOutcome out = SyncShopBooks(books.store.get(), kSettings, http);
  ASSERT_FALSE(out.Err) << out.Err->message;
  // Counts still show 3, 1, 1: they follow the shop's answer, not the writes the store skipped.
  EXPECT_EQ(out.Counts, counts(3, 1, 1, 0));
  EXPECT_EQ(books.payload("sell", "s1"), edited_s1);
  EXPECT_EQ(books.payload("sell", "s2"), "<missing>");
  // b1's payload is unchanged, yet its mark was refused because its version moved from 1 to 2.
  EXPECT_EQ(books.payload("buy", "b1"), R"({"number":"B-1"})");
  EXPECT_EQ(books.payload("parties", "p1"), edited_p1);
  EXPECT_EQ(books.payload("items", "i1"), R"({"code":"T1","name":"Tea","price":"1500","server_id":"7","synced":"1"})");

  // The kept changes go to the shop with the next exchange; the deleted
  // invoice and the marked item do not.
  http.during_push = nullptr;
  http.Reply(200, kNoDocuments);
  http.Reply(200, R"({"accepted":["s1","b1"],"parties":[{"uuid":"p1","id":42}]})");
  out = SyncShopBooks(books.store.get(), kSettings, http);
  ASSERT_FALSE(out.Err) << out.Err->message;
  json again = json::parse(http.requests()[3].body);
  EXPECT_EQ(uuidsIn(again["documents"]), (std::vector<std::string>{"b1", "s1"}));
  EXPECT_EQ(uuidsIn(again["parties"]), (std::vector<std::string>{"p1"}));
  EXPECT_EQ(again["items"], json::array());
  // This time nothing changed during the push, so the marks land on the edited payloads.
  EXPECT_EQ(books.payload("sell", "s1"), R"({"number":"S-1","pid":"p1","synced":"1","tax":"0","total":"3500"})");
  EXPECT_EQ(books.payload("parties", "p1"),
            R"({"mobile":"0912","name":"Ali Reza","synced":"1","type":"customer","user_id":"42"})");
}

TEST(ShopBooks, EmptyListsAreWrittenAsEmptyArrays) {
  // Empty spans still produce all three keys, each as an empty array.
  EXPECT_EQ(shopPushBody({}, {}, {}), R"({"documents":[],"items":[],"parties":[]})");
}

TEST(ShopBooks, PartyIdZeroLeavesThePartyWaitingForTheNextRun) {
  LocalBooks books;
  FakeTransport http;
  http.Reply(200, kNoDocuments);
  // Ids 0 and -3 are ignored, as is the entry with an empty UUID, so only s1 is marked and the
  // counts are 1, 0, 0.
  http.Reply(200, R"({"accepted":["s1"],"parties":[{"uuid":"p1","id":0}],"items":[{"uuid":"i1","id":-3},{"uuid":"","id":9}]})");
  ShopBooksOutcome out = SyncShopBooks(books.store.get(), kSettings, http);
  ASSERT_FALSE(out.Err) << out.Err->message;
  EXPECT_EQ(out.Counts, counts(1, 0, 0, 0));
  EXPECT_EQ(books.payload("parties", "p1"), R"({"name":"Ali","mobile":"0912","type":"customer"})");

  http.Reply(200, kNoDocuments);
  // The second answer accepts nothing and lists p1 twice; without errors an empty accepted list
  // does not fail the run.
  http.Reply(200, R"({"accepted":[],"parties":[{"uuid":"p1","id":5},{"uuid":"p1","id":6}]})");
  out = SyncShopBooks(books.store.get(), kSettings, http);
  ASSERT_FALSE(out.Err) << out.Err->message;
  // s1 was marked in the first run, so this POST has no documents but sends the still-unnumbered
  // party and item again.
  json body = json::parse(http.requests()[3].body);
  ASSERT_EQ(body["parties"].size(), 1u);
  EXPECT_EQ(body["parties"][0]["uuid"], "p1");
  EXPECT_EQ(body["documents"], json::array());
  // The item whose id was negative went again too; a later entry for the
  // same UUID wins.
  EXPECT_EQ(body["items"].size(), 1u);
  // Parties count 1 because the map holds p1 once, with the later id 6.
  EXPECT_EQ(out.Counts, counts(0, 1, 0, 0));
  EXPECT_EQ(books.payload("parties", "p1"),
            R"({"mobile":"0912","name":"Ali","synced":"1","type":"customer","user_id":"6"})");
}

TEST(ShopBooks, ShopErrorsFailTheRunOnlyWhenNothingWasAccepted) {
  struct Case {
    const char* name;
    std::string answer;
    std::optional<std::string> error;
    bool s1_marked;
  };
  // Errors fail the run only when accepted is empty, and then even returned party ids are not
  // written; an empty first message never fails the run, whatever follows it.
  const Case cases[] = {
      {"error, nothing accepted", R"({"accepted":[],"errors":[{"message":"invoice S-1 has no lines"}]})",
       "invoice S-1 has no lines", false},
      {"error with ids, nothing accepted",
       R"({"errors":[{"message":"stock closed"}],"parties":[{"uuid":"p1","id":3}]})", "stock closed", false},
      {"error, one accepted", R"({"accepted":["s1"],"errors":[{"message":"line 2 rejected"}]})", std::nullopt, true},
      {"first error without message", R"({"accepted":[],"errors":[{"message":""},{"message":"second"}]})",
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    LocalBooks books;
    FakeTransport http;
    http.Reply(200, R"({"documents":[{"uuid":"online-1","kind":"sell"}]})");
    http.Reply(200, c.answer);
    ShopBooksOutcome out = SyncShopBooks(books.store.get(), kSettings, http);
    if (c.error) {
      ASSERT_TRUE(out.Err) << c.name;
      EXPECT_EQ(out.Err->message, *c.error) << c.name;
      // On failure the counts still carry the pulled document, and the fetched record stays
      // stored.
      EXPECT_EQ(out.Counts, counts(0, 0, 0, 1)) << c.name;
      EXPECT_EQ(books.payload("parties", "p1"), R"({"name":"Ali","mobile":"0912","type":"customer"})") << c.name;
    } else {
      EXPECT_FALSE(out.Err) << c.name;
    }
    EXPECT_EQ(books.payload("sell", "s1").find("synced") != std::string::npos, c.s1_marked) << c.name;
    EXPECT_NE(books.payload("sell", "online-1"), "<missing>") << c.name << ": fetched documents stay";
  }
}

TEST(ShopBooks, PushFailuresReturnTheCountsSoFarAndMarkNothing) {
  struct Case {
    const char* name;
    std::function<void(FakeTransport&)> answer;
    std::string want;
    bool exact;
  };
  // Two MiB of padding pushes the answer past the push's 2 MiB body limit, so the cut body fails
  // to parse.
  const std::string oversized = R"({"accepted":["s1"],"pad":")" + std::string(2097152, 'x') + "\"}";
  const Case cases[] = {
      {"status", [](FakeTransport& h) { h.Reply(500, R"({"accepted":["s1"]})"); }, "shop push status 500", true},
      {"transport", [](FakeTransport& h) { h.FailWith("timeout"); }, "timeout", true},
      {"not json", [](FakeTransport& h) { h.Reply(200, "ok"); }, "parse error", false},
      {"cut at 2 MiB", [&](FakeTransport& h) { h.Reply(200, oversized); }, "parse error", false},
      {"id as text", [](FakeTransport& h) { h.Reply(200, R"({"accepted":["s1"],"parties":[{"uuid":"p1","id":"42"}]})"); },
       "\"id\" must be an integer", false},
      {"id with a fraction", [](FakeTransport& h) { h.Reply(200, R"({"accepted":["s1"],"items":[{"uuid":"i1","id":7.5}]})"); },
       "\"id\" must be an integer", false},
      {"accepted a number", [](FakeTransport& h) { h.Reply(200, R"({"accepted":[5]})"); }, "\"accepted\" must list texts",
       false},
      {"uuid a number", [](FakeTransport& h) { h.Reply(200, R"({"accepted":["s1"],"items":[{"uuid":1,"id":7}]})"); },
       "\"uuid\" must be text", false},
      {"message a number", [](FakeTransport& h) { h.Reply(200, R"({"accepted":["s1"],"errors":[{"message":1}]})"); },
       "\"message\" must be text", false},
  };
  for (const Case& c : cases) {
    LocalBooks books;
    FakeTransport http;
    // Two fetched documents give pulled 2 in every failure case.
    http.Reply(200, R"({"documents":[{"uuid":"online-1","kind":"buy"},{"uuid":"online-2","kind":"pay"}]})");
    c.answer(http);
    ShopBooksOutcome out = SyncShopBooks(books.store.get(), kSettings, http);
    ASSERT_TRUE(out.Err) << c.name;
    if (c.exact) {
      EXPECT_EQ(out.Err->message, c.want) << c.name;
    } else {
      EXPECT_NE(out.Err->message.find(c.want), std::string::npos) << c.name << ": " << out.Err->message;
    }
    EXPECT_EQ(out.Counts, counts(0, 0, 0, 2)) << c.name;
    EXPECT_EQ(books.payload("sell", "s1"), R"({"pid":"p1","number":"S-1","total":"3000","tax":"0"})") << c.name;
    EXPECT_EQ(books.payload("items", "i1"), R"({"name":"Tea","code":"T1","price":"1500"})") << c.name;
    EXPECT_NE(books.payload("buy", "online-1"), "<missing>") << c.name;
  }
}

TEST(ShopBooks, WritingMarkedRecordsFailsWithTheStoreErrorAndTheCountsSoFar) {
  ShopStore store;
  store.Put("sell", "s1", R"({"number":"1"})");
  store.import_errors = {"", "write failed"};  // the fetched records go through, the marks do not
  FakeTransport http;
  http.Reply(200, R"({"documents":[{"uuid":"online-1","kind":"sell"}]})");
  http.Reply(200, R"({"accepted":["s1"]})");
  ShopBooksOutcome out = SyncShopBooks(&store, kSettings, http);
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err->message, "write failed");
  EXPECT_EQ(out.Counts, counts(0, 0, 0, 1));
  // Two import calls: the fetched records, then the refused marks.
  EXPECT_EQ(store.import_calls, 2);
  EXPECT_EQ(store.Payload("sell", "s1"), R"({"number":"1"})");
}

TEST(ShopBooks, MarkingRewritesPayloadsAndKeepsTheRecordsOtherFields) {
  // Extra fields on the record show that marking copies it and changes only the payload.
  QueueItem sell = record("sell", "s1", R"({"number":"N","total":12.5})");
  sell.ID = 4;
  sell.Version = 3;
  sell.Status = "applied";
  sell.CreatedAt = "2025-03-01T10:00:00Z";
  EntityRecords records = recordsOf({sell, record("buy", "b1", "[1,2]"), record("pay", "p1", "null"),
                                     record("pay", "p2", "{}")});
  // Accepted order is p1, s1, b1, but marks come in kind order; the "[1,2]" and "null" payloads
  // become just the synced flag, "unknown" matches nothing, and p2 was not accepted.
  auto marked = markDocumentsSynced(records, {"p1", "s1", "b1", "unknown"});
  ASSERT_EQ(marked.size(), 3u);
  EXPECT_EQ(marked[0].EntityUUID, "s1");
  EXPECT_EQ(marked[0].PayloadJSON, R"({"number":"N","synced":"1","total":12.5})");
  EXPECT_EQ(marked[0].ID, 4);
  EXPECT_EQ(marked[0].Version, 3);
  EXPECT_EQ(marked[0].CreatedAt, "2025-03-01T10:00:00Z");
  EXPECT_EQ(marked[1].EntityUUID, "b1");
  EXPECT_EQ(marked[1].PayloadJSON, R"({"synced":"1"})");
  EXPECT_EQ(marked[2].EntityUUID, "p1");
  EXPECT_EQ(marked[2].PayloadJSON, R"({"synced":"1"})");

  // An empty server_id is overwritten; i2 has no id in the map and is left out.
  auto masters = markMastersSynced(std::vector<QueueItem>{record("items", "i1", R"({"name":"Tea","server_id":""})"),
                                                          record("items", "i2", R"({"name":"Cup"})")},
                                   {{"i1", "70"}}, "server_id");
  ASSERT_EQ(masters.size(), 1u);
  EXPECT_EQ(masters[0].PayloadJSON, R"({"name":"Tea","server_id":"70","synced":"1"})");
}

// ---- refusals and secrets ----

TEST(ShopBooks, StoresWithoutBothCapabilitiesAreRefusedBeforeAnyRequest) {
  // Each fake lacks at least one of the three capabilities; the in-memory repository is refused
  // too, and no request is made.
  testing::BareStore bare;
  testing::ImporterOnlyStore importer_only;
  testing::PayloadsOnlyStore payloads_only;
  repository::MemoryRepository memory;
  struct Case {
    const char* name;
    repository::LocalRepository* store;
    std::string want;
  };
  const Case cases[] = {
      {"no runtime", nullptr, "app runtime is not initialized"},
      {"bare", &bare, "local store cannot sync shop books"},
      {"importer only", &importer_only, "local store cannot sync shop books"},
      {"payloads only", &payloads_only, "local store cannot sync shop books"},
      {"memory store", &memory, "local store cannot sync shop books"},
  };
  for (const Case& c : cases) {
    FakeTransport http;
    http.Reply(200, kNoDocuments);
    ShopBooksOutcome out = SyncShopBooks(c.store, kSettings, http);
    ASSERT_TRUE(out.Err) << c.name;
    EXPECT_EQ(out.Err->message, c.want) << c.name;
    EXPECT_TRUE(out.Counts.empty()) << c.name;
    EXPECT_TRUE(http.requests().empty()) << c.name;
  }
}

TEST(ShopBooks, MissingSettingsFailBeforeAnyRequest) {
  struct Case {
    ShopSettings settings;
    std::string want;
  };
  // A key of one space counts as not configured.
  const Case cases[] = {
      {{"", "key"}, "shop base address is not configured"},
      {{"https://shop.example", " "}, "shop access key is not configured"},
  };
  for (const Case& c : cases) {
    ShopStore store;
    FakeTransport http;
    ShopBooksOutcome out = SyncShopBooks(&store, c.settings, http);
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->message, c.want);
    EXPECT_TRUE(http.requests().empty());
  }
}

TEST(ShopBooks, KeyNeverAppearsInErrorsOrLogLines) {
  const ShopSettings settings{"https://shop.example", "Kx7/secret value"};
  testing::LogCapture log;
  {
    // A transport error whose text holds the percent-encoded key: that part becomes ***.
    ShopStore store;
    FakeTransport http;
    http.FailWith("no such host for https://shop.example/desktop/shop-sync?key=Kx7%2Fsecret%20value");
    ShopBooksOutcome out = SyncShopBooks(&store, settings, http);
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->message, "no such host for https://shop.example/desktop/shop-sync?key=***");
  }
  {
    // The shop's own error repeats the raw key; it is masked before it reaches the error and the
    // log.
    ShopStore store;
    store.Put("sell", "s1", "{}");
    FakeTransport http;
    http.Reply(200, kNoDocuments);
    http.Reply(200, R"({"errors":[{"message":"bad key Kx7/secret value"}]})");
    ShopBooksOutcome out = SyncShopBooks(&store, settings, http);
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->message, "bad key ***");
    EXPECT_EQ(out.Counts, counts(0, 0, 0, 0));
  }
  std::string lines = log.text();
  EXPECT_NE(lines.find("shop books exchange failed"), std::string::npos) << lines;
  // The log holds the failure line but no fragment of the key.
  EXPECT_EQ(lines.find("Kx7"), std::string::npos) << lines;
}

// The key is redacted where it can appear (the request address, texts the
// shop wrote) and nowhere else, so a short key never garbles other texts.
TEST(ShopExchange, KeyIsRedactedOnlyWhereItCanAppear) {
  struct Case {
    const char* name;
    std::string key;
    bool books;  // SyncShopBooks, else RefreshShopCatalog
    std::function<void(FakeTransport&, ShopStore&)> script;
    std::string want;
    bool exact = true;  // else `want` is a part of the message
  };
  // Each case pairs a source of text with a key: the key, raw or percent-encoded, is masked, while
  // one-letter keys leave transport, store and parser texts untouched.
  const Case cases[] = {
      {"encoded key in the address of a transport error", "Kx7/s", false,
       [](FakeTransport& h, ShopStore&) { h.FailWith("GET https://shop.example/desktop/shop-catalog?key=Kx7%2Fs: timeout"); },
       "GET https://shop.example/desktop/shop-catalog?key=***: timeout"},
      {"raw key in the address of a transport error", "Kx7/s", true,
       [](FakeTransport& h, ShopStore&) { h.FailWith("GET https://shop.example/desktop/shop-sync?key=Kx7/s: timeout"); },
       "GET https://shop.example/desktop/shop-sync?key=***: timeout"},
      {"one-letter key, transport text", "k", false,
       [](FakeTransport& h, ShopStore&) { h.FailWith("lookup shop.example: no such host"); },
       "lookup shop.example: no such host"},
      {"one-letter key, store text", "k", false,
       [](FakeTransport& h, ShopStore& s) {
         // An empty object answers the catalog request, so the failure comes from the store write.
         h.Reply(200, "{}");
         s.import_errors = {"write /data/books.tmp: no space left on device"};
       },
       "write /data/books.tmp: no space left on device"},
      {"one-letter key, store text while marking", "o", true,
       [](FakeTransport& h, ShopStore& s) {
         s.Put("sell", "s1", "{}");
         h.Reply(200, kNoDocuments);
         h.Reply(200, R"({"accepted":["s1"]})");
         // The first import, of the fetched records, succeeds; the second, of the marks, fails.
         s.import_errors = {"", "write /data/books.tmp: no space left on device"};
       },
       "write /data/books.tmp: no space left on device"},
      {"one-letter key, answer of the wrong shape", "e", true,
       [](FakeTransport& h, ShopStore&) { h.Reply(200, R"({"documents":"none"})"); },
       R"(shop answer: fetch answer field "documents" must be a list, not string)"},
      {"one-letter key, the reader's own words", "e", false,
       [](FakeTransport& h, ShopStore&) { h.Reply(200, R"("x)"); },
       R"(syntax error while parsing value - invalid string: missing closing quote; last read: '"x')", false},
      {"key in the body excerpt the reader quotes", "Kx7", false,
       [](FakeTransport& h, ShopStore&) { h.Reply(200, R"("Kx7)"); }, R"(last read: '"***')", false},
      {"key in the shop's own error", "Kx7", true,
       [](FakeTransport& h, ShopStore& s) {
         s.Put("sell", "s1", "{}");
         h.Reply(200, kNoDocuments);
         h.Reply(200, R"({"errors":[{"message":"key Kx7 is not valid"}]})");
       },
       "key *** is not valid"},
      {"encoded key in the shop's own error", "K y", true,
       [](FakeTransport& h, ShopStore& s) {
         s.Put("sell", "s1", "{}");
         h.Reply(200, kNoDocuments);
         // The shop's message carries the key percent-encoded, and that form is masked too.
         h.Reply(200, R"({"errors":[{"message":"key K%20y is not valid"}]})");
       },
       "key *** is not valid"},
  };
  // Each case gets fresh fakes, filled by its script before the settings carry the case's key.
  for (const Case& c : cases) {
    ShopStore store;
    FakeTransport http;
    c.script(http, store);
    const ShopSettings settings{"https://shop.example", c.key};
    std::string message;
    if (c.books) {
      ShopBooksOutcome out = SyncShopBooks(&store, settings, http);
      ASSERT_TRUE(out.Err) << c.name;
      message = out.Err->message;
    } else {
      auto out = RefreshShopCatalog(&store, settings, http);
      ASSERT_FALSE(out) << c.name;
      message = out.error().message;
    }
    // Parser messages are matched in part, since only the quoted excerpt matters.
    if (c.exact) {
      EXPECT_EQ(message, c.want) << c.name;
    } else {
      EXPECT_NE(message.find(c.want), std::string::npos) << c.name << ": " << message;
    }
  }
}

}  // namespace
}  // namespace qov::app
