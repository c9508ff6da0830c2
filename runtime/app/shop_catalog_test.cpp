/*
 * Drives RefreshShopCatalog with a scripted FakeTransport and either a real SQLite file store or
 * the in-memory ShopStore double, checking the request it sends, the payloads it writes and the
 * counts it returns. Each test queues its answers with Reply or FailWith before the call, because
 * FakeTransport answers in order and fails any request beyond its script. ShopStore's import_calls
 * and Count let the failure tests show that nothing reached ImportApplied and that a record
 * already in the store survives. Error texts are checked exactly or as a substring, and the key
 * test also captures the process log.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/app/shop_exchange.h"
#include "runtime/app/shop_test_fakes.h"
#include "runtime/repository/file_store.h"
#include "runtime/repository/memory_store.h"
#include "testsupport/testsupport.h"

namespace qov::app {
namespace {

using testing::FakeTransport;
using testing::ShopStore;

// The key holds a space and a slash so the request test can check that both are percent-encoded in
// the query, as %20 and %2F.
const ShopSettings kSettings{"https://shop.example", "s3cret key/42"};

// Three parties and two items. user-2 has an empty name, user-3 has an empty user_id, a null
// mobile and an unlisted "extra" field, and local-9 has a null code, so one answer covers
// skipping, null read as "" and dropping of unknown fields.
constexpr const char* kCatalog = R"({
  "parties": [
    {"uuid": "user-1", "name": "Sara", "user_id": "1", "mobile": "0912"},
    {"uuid": "user-2", "name": "", "user_id": "2", "mobile": "0913"},
    {"uuid": "user-3", "name": "Reza", "user_id": "", "mobile": null, "extra": 5}
  ],
  "items": [
    {"uuid": "item-7", "name": "Tea", "code": "T7", "price": "1500", "retail_price": "1700"},
    {"uuid": "local-9", "name": "Cup", "code": null, "price": "90.5", "retail_price": ""}
  ]
})";

// The party count is 3 while only two parties are stored, because the counts are the entries the
// shop listed and the unnamed user-2 is among them.
TEST(ShopCatalog, WritesNamedPartiesAndItemsAndCountsEveryListedEntry) {
  qov::testing::TempDir dir;
  auto store = repository::NewSQLiteRepository(dir.file("desktop.sqlite"));
  ASSERT_TRUE(store) << store.error().message;
  FakeTransport http;
  http.Reply(200, kCatalog);

  auto counts = RefreshShopCatalog(store->get(), kSettings, http);
  ASSERT_TRUE(counts) << counts.error().message;
  // ShopCounts is a std::map, so the comparison does not depend on insertion order and keys come
  // out alphabetically.
  EXPECT_EQ(*counts, (ShopCounts{{"items", 2}, {"parties", 3}}));

  ASSERT_EQ(http.requests().size(), 1u);
  const sync::HttpRequest& request = http.requests()[0];
  EXPECT_EQ(request.method, "GET");
  // The base, the path and the encoded key are joined; the key's space becomes %20 and its slash
  // %2F.
  EXPECT_EQ(request.url, "https://shop.example/desktop/shop-catalog?key=s3cret%20key%2F42");
  EXPECT_TRUE(request.body.empty());
  EXPECT_TRUE(request.headers.empty());
  // 45 s and 12 × 1024 × 1024 = 12582912 bytes match kShopCatalogTimeout and kShopCatalogMaxBody
  // in the exchange header.
  EXPECT_EQ(request.timeout, std::chrono::seconds(45));
  EXPECT_EQ(request.max_body, 12582912u);

  std::vector<std::string> types = {"parties", "items"};
  auto records = (*store)->EntityPayloads(types);
  ASSERT_TRUE(records);
  std::map<std::string, std::string> parties, items;
  for (const auto& r : (*records)["parties"]) parties[r.EntityUUID] = r.PayloadJSON;
  for (const auto& r : (*records)["items"]) items[r.EntityUUID] = r.PayloadJSON;
  // Stored parties gain is_active 1 and type "customer", and their keys are written
  // alphabetically. user-3's null mobile reads as "" and its "extra" field is dropped. user-2,
  // whose name is empty, is not stored.
  EXPECT_EQ(parties, (std::map<std::string, std::string>{
                         {"user-1", R"({"is_active":1,"mobile":"0912","name":"Sara","type":"customer","user_id":"1"})"},
                         {"user-3", R"({"is_active":1,"mobile":"","name":"Reza","type":"customer","user_id":""})"},
                     }));
  // Both items are stored. The null code becomes "", the empty retail_price stays "", and the
  // prices stay the text exactly as sent.
  EXPECT_EQ(items, (std::map<std::string, std::string>{
                       {"item-7", R"({"code":"T7","name":"Tea","price":"1500","retail_price":"1700"})"},
                       {"local-9", R"({"code":"","name":"Cup","price":"90.5","retail_price":""})"},
                   }));
  // Applied records, nothing queued for the sync server.
  auto queue = (*store)->ListQueueItems();
  ASSERT_TRUE(queue);
  EXPECT_TRUE(queue->empty());
}

// ShopStore keeps each type's records in first-write order, so the vectors show the order in which
// the import handed the records over.
TEST(ShopCatalog, WritesPartiesBeforeItemsInTheOrderReceived) {
  ShopStore store;
  FakeTransport http;
  http.Reply(200, R"({"items":[{"uuid":"i2","name":"B"},{"uuid":"i1","name":"A"}],
                      "parties":[{"uuid":"p2","name":"Y"},{"uuid":"p1","name":"X"}]})");
  ASSERT_TRUE(RefreshShopCatalog(&store, kSettings, http));
  // A single ImportApplied call carries both types, so the whole catalog goes to the store as one
  // batch.
  EXPECT_EQ(store.import_calls, 1);
  ASSERT_EQ(store.records["parties"].size(), 2u);
  // p2 comes before p1: the answer's order is kept, not sorted by UUID.
  EXPECT_EQ(store.records["parties"][0].EntityUUID, "p2");
  EXPECT_EQ(store.records["parties"][1].EntityUUID, "p1");
  ASSERT_EQ(store.records["items"].size(), 2u);
  EXPECT_EQ(store.records["items"][0].EntityUUID, "i2");
}

// Each refresh sends exactly one request, so two identical answers are scripted for the two runs
// against the same SQLite file.
TEST(ShopCatalog, RunningTwiceLeavesTheSameRecords) {
  qov::testing::TempDir dir;
  auto store = repository::NewSQLiteRepository(dir.file("desktop.sqlite"));
  ASSERT_TRUE(store);
  FakeTransport http;
  http.Reply(200, kCatalog);
  http.Reply(200, kCatalog);
  std::vector<std::string> types = {"parties", "items"};
  ASSERT_TRUE(RefreshShopCatalog(store->get(), kSettings, http));
  auto first = (*store)->EntityPayloads(types);
  ASSERT_TRUE(RefreshShopCatalog(store->get(), kSettings, http));
  auto second = (*store)->EntityPayloads(types);
  ASSERT_TRUE(first && second);
  // Flattens the records to "type/uuid" → payload so the comparison ignores record order and any
  // other record fields.
  auto payloads = [](const auto& map) {
    std::map<std::string, std::string> out;
    for (const auto& [type, list] : map) {
      for (const auto& r : list) out[type + "/" + r.EntityUUID] = r.PayloadJSON;
    }
    return out;
  };
  EXPECT_EQ(payloads(*first), payloads(*second));
  // 4 is two parties (user-2 skipped) plus two items, so the second run replaced records rather
  // than adding copies.
  EXPECT_EQ(payloads(*second).size(), 4u);
}

TEST(ShopCatalog, EmptyAnswerWritesNothingAndCountsZero) {
  // "{}" has neither list, and the second body has one null list and one empty list; both count 0
  // for each type.
  for (const char* body : {"{}", R"({"parties":null,"items":[]})"}) {
    ShopStore store;
    FakeTransport http;
    http.Reply(200, body);
    auto counts = RefreshShopCatalog(&store, kSettings, http);
    ASSERT_TRUE(counts) << body;
    EXPECT_EQ(*counts, (ShopCounts{{"items", 0}, {"parties", 0}}));
    // Count sums the records of every type. An empty catalog may still reach ImportApplied with an
    // empty batch, which the store-error test relies on for "{}".
    EXPECT_EQ(store.Count(), 0u);
  }
}

// Any value of the wrong type makes the whole answer unreadable.
TEST(ShopCatalog, WrongTypeAnywhereFailsTheWholeImportAndWritesNothing) {
  struct Case {
    const char* name;
    std::string body;
    std::string want_part;
  };
  // Each body holds one badly typed value, sometimes next to valid entries. want_part is a
  // substring of the error that names the field and the JSON kind found.
  const Case cases[] = {
      {"number price", R"({"parties":[{"uuid":"p","name":"P"}],"items":[{"uuid":"i","name":"I","price":1500}]})",
       "\"price\" must be text, not number"},
      {"boolean name", R"({"parties":[{"uuid":"p","name":true}]})", "\"name\" must be text, not boolean"},
      {"object user id", R"({"parties":[{"uuid":"p","name":"P","user_id":{}}]})", "\"user_id\" must be text"},
      {"array uuid", R"({"items":[{"uuid":["i"],"name":"I"}]})", "\"uuid\" must be text, not array"},
      {"parties not a list", R"({"parties":{"uuid":"p"}})", "\"parties\" must be a list"},
      {"entry not an object", R"({"items":["i"]})", "must be an object"},
      {"answer not an object", R"([{"uuid":"p"}])", "must be an object"},
  };
  for (const Case& c : cases) {
    ShopStore store;
    FakeTransport http;
    http.Reply(200, c.body);
    auto counts = RefreshShopCatalog(&store, kSettings, http);
    ASSERT_FALSE(counts) << c.name;
    EXPECT_NE(counts.error().message.find(c.want_part), std::string::npos) << c.name << ": " << counts.error().message;
    // import_calls 0 shows that the whole answer is checked before any of it is handed to the
    // store.
    EXPECT_EQ(store.import_calls, 0) << c.name;
    EXPECT_EQ(store.Count(), 0u) << c.name;
  }
}

// Each case first seeds one record, then scripts a failure that happens before the import; the
// record must remain and import_calls must stay 0.
TEST(ShopCatalog, FailuresBeforeTheImportLeaveTheStoreUntouched) {
  struct Case {
    const char* name;
    std::function<void(FakeTransport&)> script;
    std::string want;  // exact error, or a part of it when want_exact is false
    bool want_exact;
  };
  // The padding alone is 12582912 bytes, so with the JSON around it the body exceeds max_body.
  // FakeTransport cuts it inside the string, and the reader reports a parse error.
  const std::string oversized = R"({"parties":[],"items":[],"pad":")" + std::string(12582912, 'x') + "\"}";
  // Only 200 counts as success, so 201 fails like 401 and 500 with the exact text "shop catalog
  // status N". A transport failure's message passes through unchanged.
  const Case cases[] = {
      {"unauthorised", [](FakeTransport& h) { h.Reply(401, R"({"errors":[]})"); }, "shop catalog status 401", true},
      {"server error", [](FakeTransport& h) { h.Reply(500, kCatalog); }, "shop catalog status 500", true},
      {"created is not ok", [](FakeTransport& h) { h.Reply(201, kCatalog); }, "shop catalog status 201", true},
      {"transport", [](FakeTransport& h) { h.FailWith("connection refused"); }, "connection refused", true},
      {"not json", [](FakeTransport& h) { h.Reply(200, "<html>"); }, "parse error", false},
      {"cut at 12 MiB", [&](FakeTransport& h) { h.Reply(200, oversized); }, "parse error", false},
  };
  for (const Case& c : cases) {
    ShopStore store;
    store.Put("parties", "keep", R"({"name":"Keep"})");
    FakeTransport http;
    c.script(http);
    auto counts = RefreshShopCatalog(&store, kSettings, http);
    ASSERT_FALSE(counts) << c.name;
    if (c.want_exact) {
      EXPECT_EQ(counts.error().message, c.want) << c.name;
    } else {
      EXPECT_NE(counts.error().message.find(c.want), std::string::npos) << c.name << ": " << counts.error().message;
    }
    // The reader quotes where it stopped; a body cut inside a 12 MiB string
    // must not turn into an error text of that size.
    EXPECT_LT(counts.error().message.size(), 300u) << c.name;
    EXPECT_EQ(store.import_calls, 0) << c.name;
    // The one remaining record is the seeded "keep" party.
    EXPECT_EQ(store.Count(), 1u) << c.name;
  }
}

TEST(ShopCatalog, StoreErrorIsReturnedUnchanged) {
  // Also for a catalog with nothing to import: the failing store is reported.
  for (const char* body : {kCatalog, "{}"}) {
    ShopStore store;
    // The next ImportApplied fails with this text, and the refresh must return it verbatim; with
    // "{}" this also shows that the import is attempted when there is nothing to write.
    store.import_errors = {"write /x/desktop.sqlite.skeleton.json.tmp: no space left on device"};
    FakeTransport http;
    http.Reply(200, body);
    auto counts = RefreshShopCatalog(&store, kSettings, http);
    ASSERT_FALSE(counts) << body;
    EXPECT_EQ(counts.error().message, "write /x/desktop.sqlite.skeleton.json.tmp: no space left on device") << body;
  }
}

// MemoryRepository lacks the shop capabilities, so the refresh fails with its own refusal text.
// The snapshot then confirms that no parties or items were written.
TEST(ShopCatalog, MemoryStoreCannotImport) {
  repository::MemoryRepository store;
  FakeTransport http;
  http.Reply(200, kCatalog);
  auto counts = RefreshShopCatalog(&store, kSettings, http);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().message, "local store cannot import the shop catalog");
  auto snapshot = store.LoadAccountingSnapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->Counts.Parties + snapshot->Counts.Items, 0);
}

TEST(ShopCatalog, MissingRuntimeOrSettingsFailBeforeAnyRequest) {
  struct Case {
    const char* name;
    bool with_store;
    ShopSettings settings;
    std::string want;
  };
  // The null store is checked first, then the base, then the key. "neither" therefore reports the
  // base, and a base of blanks counts as missing.
  const Case cases[] = {
      {"no store", false, kSettings, "app runtime is not initialized"},
      {"no base", true, {"", "k"}, "shop base address is not configured"},
      {"blank base", true, {"  ", "k"}, "shop base address is not configured"},
      {"no key", true, {"https://shop.example", ""}, "shop access key is not configured"},
      {"neither", true, {"", ""}, "shop base address is not configured"},
  };
  for (const Case& c : cases) {
    ShopStore store;
    FakeTransport http;
    http.Reply(200, kCatalog);
    auto counts = RefreshShopCatalog(c.with_store ? &store : nullptr, c.settings, http);
    ASSERT_FALSE(counts) << c.name;
    EXPECT_EQ(counts.error().message, c.want) << c.name;
    // No request is sent in any case, so these checks run before the transport is used.
    EXPECT_TRUE(http.requests().empty()) << c.name;
  }
}

TEST(ShopCatalog, KeyNeverAppearsInErrorsOrLogLines) {
  // The key holds a space and a slash, so it has different raw and encoded forms. Searching for
  // the prefix "Zq9" catches both.
  const ShopSettings settings{"https://shop.example", "Zq9 very/secret"};
  testing::LogCapture log;
  struct Case {
    const char* name;
    std::function<void(FakeTransport&)> script;
  };
  // A transport or a reader that echoes the address would carry the key.
  const Case cases[] = {
      {"raw key in transport error",
       [](FakeTransport& h) { h.FailWith("timeout: GET /desktop/shop-catalog?key=Zq9 very/secret"); }},
      {"encoded key in transport error",
       [](FakeTransport& h) { h.FailWith("timeout: GET /desktop/shop-catalog?key=Zq9%20very%2Fsecret"); }},
      {"key in a body the reader quotes", [](FakeTransport& h) { h.Reply(200, R"({"parties": "Zq9 very/secret)"); }},
      {"status", [](FakeTransport& h) { h.Reply(403, "{}"); }},
  };
  // Each failure path must leave no trace of the key in the error: a transport text that echoes
  // the address, a reader that quotes the body, and a plain status.
  for (const Case& c : cases) {
    ShopStore store;
    FakeTransport http;
    c.script(http);
    auto counts = RefreshShopCatalog(&store, settings, http);
    ASSERT_FALSE(counts) << c.name;
    EXPECT_EQ(counts.error().message.find("Zq9"), std::string::npos) << c.name << ": " << counts.error().message;
  }
  // A successful run guarantees that something was logged, so the later check for the key does not
  // pass merely because the log is empty.
  ShopStore store;
  FakeTransport http;
  http.Reply(200, kCatalog);
  ASSERT_TRUE(RefreshShopCatalog(&store, settings, http));
  std::string lines = log.text();
  EXPECT_NE(lines.find("shop catalog"), std::string::npos) << "the runs were not logged at all";
  EXPECT_EQ(lines.find("Zq9"), std::string::npos) << lines;
}

}  // namespace
}  // namespace qov::app
