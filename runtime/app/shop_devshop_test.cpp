// The shop exchange over real HTTP: the libcurl transport against the
// development shop server on loopback, with the file store.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "runtime/app/shop_exchange.h"
#include "runtime/app/shop_test_fakes.h"
#include "runtime/repository/file_store.h"
#include "testsupport/testsupport.h"
#include "tools/devshop/devshop.h"

namespace qov::app {
namespace {

using nlohmann::json;

// A key with characters that must be percent-encoded to arrive intact.
const std::string kKey = "k y/&=?#+%é";

// Per-test fixture: a fresh SQLite file in a temporary directory, a development shop server built
// with kKey, and the real libcurl transport. Members are built in declaration order, so the server
// exists before the constructor starts it, and settings are filled only after Start gives the
// server a base address.
struct ShopRig {
  qov::testing::TempDir dir;
  std::unique_ptr<repository::SQLiteRepository> store;
  devshop::DevShop shop{kKey};
  std::shared_ptr<sync::HttpTransport> http = sync::NewCurlTransport();
  ShopSettings settings;

  ShopRig() {
    auto opened = repository::NewSQLiteRepository(dir.file("desktop.sqlite"));
    EXPECT_TRUE(opened) << opened.error().message;
    store = std::move(*opened);
    auto port = shop.Start();
    EXPECT_TRUE(port) << port.error().message;
    settings = {shop.BaseURL(), kKey};
  }
  // Reads one stored payload through StoredPayload, which gives "<missing>" for an absent record
  // and "<error>" when listing fails.
  std::string payload(const std::string& type, const std::string& uuid) {
    return testing::StoredPayload(*store, type, uuid);
  }
};

// Full round trip over HTTP: a catalog import, then locally applied records, then one books
// exchange that pulls the server's online document and pushes the local ones.
TEST(ShopDevServer, CatalogAndBooksTravelBothWays) {
  ShopRig rig;
  rig.shop.SetCatalog(json::parse(R"({
    "parties":[{"uuid":"user-1","name":"Sara","user_id":"1","mobile":"0912"},{"uuid":"user-2","name":""}],
    "items":[{"uuid":"item-5","name":"Tea","code":"T","price":"100","retail_price":"120"}]})"));
  rig.shop.SetDocuments(json::parse(R"([
    {"uuid":"online-9","kind":"sell","number":"W-9","total":"240","party":"user-1","method":"card",
     "lines":[{"uuid":"online-9-1","title":"Tea","item":"item-5","qty":"2","unit":"box","amount":"240"}]}])"));

  auto catalog = RefreshShopCatalog(rig.store.get(), rig.settings, *rig.http);
  ASSERT_TRUE(catalog) << catalog.error().message;
  // parties 2 includes user-2, which is listed but not stored because its name is empty.
  EXPECT_EQ(*catalog, (ShopCounts{{"items", 1}, {"parties", 2}}));
  EXPECT_EQ(rig.payload("parties", "user-1"),
            R"({"is_active":1,"mobile":"0912","name":"Sara","type":"customer","user_id":"1"})");

  // The local sale points at the catalog party user-1 and its line at the catalog item item-5,
  // while p-local and i-local are masters the shop has not seen yet.
  ASSERT_TRUE(rig.store->ApplyRemoteChange("parties", "p-local", "upsert", R"({"name":"Nima","mobile":"0935"})", 1));
  ASSERT_TRUE(rig.store->ApplyRemoteChange("items", "i-local", "upsert", R"({"name":"Cup","price":"30"})", 1));
  ASSERT_TRUE(rig.store->ApplyRemoteChange("sell", "s-local", "upsert", R"({"pid":"user-1","number":"7"})", 1));
  ASSERT_TRUE(rig.store->ApplyRemoteChange("sell_rel", "s-local-1", "upsert",
                                           R"({"s_id":"s-local","p_id":"item-5","forward":"100"})", 1));

  ShopBooksOutcome out = SyncShopBooks(rig.store.get(), rig.settings, *rig.http);
  ASSERT_FALSE(out.Err) << out.Err->message;
  // pulled 1 is online-9, pushed 1 is s-local, and parties 1 and items 1 are p-local and i-local,
  // for which the shop returned ids.
  EXPECT_EQ(out.Counts, (ShopCounts{{"items", 1}, {"parties", 1}, {"pulled", 1}, {"pushed", 1}}));
  // Zero rejections means every request's key reached the server intact despite its space, slash,
  // &, =, ?, #, +, % and non-ASCII character.
  EXPECT_EQ(rig.shop.RejectedKeyCount(), 0) << "the key did not survive the query encoding";
  // No request target contains a raw space or "&=", so the key's & and = were encoded instead of
  // splitting the query.
  for (const std::string& target : rig.shop.Targets()) {
    EXPECT_EQ(target.find(' '), std::string::npos) << target;
    EXPECT_EQ(target.find("&="), std::string::npos) << target;
  }

  auto pushes = rig.shop.PushBodies();
  ASSERT_EQ(pushes.size(), 1u);
  const json& body = pushes[0];
  ASSERT_EQ(body["documents"].size(), 1u) << "the fetched online document must not go back";
  EXPECT_EQ(body["documents"][0]["uuid"], "s-local");
  EXPECT_EQ(body["documents"][0]["party"], "user-1");  // not a local UUID: the catalog party's own
  EXPECT_EQ(body["documents"][0]["lines"][0]["item"], "item-5");
  // Pushed masters carry only their own fields, with keys in alphabetical order. The item had no
  // code, so it goes out as "".
  EXPECT_EQ(body["parties"], json::parse(R"([{"mobile":"0935","name":"Nima","uuid":"p-local"}])"));
  EXPECT_EQ(body["items"], json::parse(R"([{"code":"","name":"Cup","price":"30","uuid":"i-local"}])"));

  // The ids the server assigned are read back to build the expected payloads: a pushed party
  // stores its id in user_id, an item stores its id in server_id, and both gain synced "1".
  const std::string party_id = std::to_string(rig.shop.PartyIDs().at("p-local"));
  const std::string item_id = std::to_string(rig.shop.ItemIDs().at("i-local"));
  EXPECT_EQ(rig.payload("parties", "p-local"),
            R"({"mobile":"0935","name":"Nima","synced":"1","user_id":")" + party_id + "\"}");
  EXPECT_EQ(rig.payload("items", "i-local"),
            R"({"name":"Cup","price":"30","server_id":")" + item_id + R"(","synced":"1"})");
  // The accepted sale gains synced "1", and its pid stays the catalog party's uuid.
  EXPECT_EQ(rig.payload("sell", "s-local"), R"({"number":"7","pid":"user-1","synced":"1"})");
  // The pulled line is stored under its online uuid with the shop fields renamed: title to
  // description, qty to transfer, unit to u_id, amount to both forward and unit_cost, the document
  // to s_id and the item to p_id.
  EXPECT_EQ(rig.payload("sell_rel", "online-9-1"),
            R"({"description":"Tea","forward":"240","p_id":"item-5","s_id":"online-9","transfer":"2","u_id":"box","unit_cost":"240"})");

  // Everything is known now: the next run only fetches.
  out = SyncShopBooks(rig.store.get(), rig.settings, *rig.http);
  ASSERT_FALSE(out.Err) << out.Err->message;
  // pulled is 1 again because the server still lists online-9. The push route was hit once over
  // both runs, so a run with nothing unsynced sends no push.
  EXPECT_EQ(out.Counts, (ShopCounts{{"items", 0}, {"parties", 0}, {"pulled", 1}, {"pushed", 0}}));
  EXPECT_EQ(rig.shop.RequestCount(devshop::kPushRoute), 1);
}

// Both commands get 401, and the message prefix shows which command failed: "catalog" or "sync".
// The server counts both rejected keys.
TEST(ShopDevServer, WrongKeyIsAStatusError) {
  ShopRig rig;
  ShopSettings wrong{rig.shop.BaseURL(), "not-the-key"};
  auto catalog = RefreshShopCatalog(rig.store.get(), wrong, *rig.http);
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error().message, "shop catalog status 401");
  ShopBooksOutcome out = SyncShopBooks(rig.store.get(), wrong, *rig.http);
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err->message, "shop sync status 401");
  EXPECT_EQ(rig.shop.RejectedKeyCount(), 2);
}

TEST(ShopDevServer, ServerFaultsBecomeTheExchangeErrors) {
  struct Case {
    const char* name;
    std::string_view route;
    devshop::Fault fault;
    std::string want;  // part of the error
    // Records whether the outcome must carry counts. A failure before the fetched documents are
    // stored leaves Counts empty; a push failure comes after them and carries both the counts and
    // the error.
    bool counts_returned;
  };
  // Each oversized answer exceeds its route's limit: 13 MiB and 12 MiB + 1 against the 12 MiB
  // catalog and fetch cap, 3 MiB against the 2 MiB push cap. The cut body then fails to parse.
  const Case cases[] = {
      {"catalog status", devshop::kCatalogRoute, devshop::Fault::Status(503), "shop catalog status 503", false},
      {"catalog cut at 12 MiB", devshop::kCatalogRoute, devshop::Fault::Oversized(13 * 1024 * 1024), "parse error",
       false},
      {"fetch status", devshop::kFetchRoute, devshop::Fault::Status(500), "shop sync status 500", false},
      {"fetch malformed", devshop::kFetchRoute, devshop::Fault::Malformed(), "parse error", false},
      {"fetch cut at 12 MiB", devshop::kFetchRoute, devshop::Fault::Oversized(12 * 1024 * 1024 + 1), "parse error",
       false},
      {"push status", devshop::kPushRoute, devshop::Fault::Status(502), "shop push status 502", true},
      {"push malformed", devshop::kPushRoute, devshop::Fault::Malformed(), "parse error", true},
      {"push cut at 2 MiB", devshop::kPushRoute, devshop::Fault::Oversized(3 * 1024 * 1024), "parse error", true},
  };
  for (const Case& c : cases) {
    ShopRig rig;
    // This unsynced party would be pushed and marked after a successful push; an unchanged payload
    // shows that no failing case marked it.
    ASSERT_TRUE(rig.store->ApplyRemoteChange("parties", "p-local", "upsert", R"({"name":"Nima"})", 1));
    rig.shop.SetFault(c.route, c.fault);
    std::string error;
    if (c.route == devshop::kCatalogRoute) {
      auto catalog = RefreshShopCatalog(rig.store.get(), rig.settings, *rig.http);
      ASSERT_FALSE(catalog) << c.name;
      error = catalog.error().message;
    } else {
      ShopBooksOutcome out = SyncShopBooks(rig.store.get(), rig.settings, *rig.http);
      ASSERT_TRUE(out.Err) << c.name;
      error = out.Err->message;
      EXPECT_EQ(!out.Counts.empty(), c.counts_returned) << c.name;
    }
    EXPECT_NE(error.find(c.want), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(rig.payload("parties", "p-local"), R"({"name":"Nima"})") << c.name;
  }
}

TEST(ShopDevServer, ShopErrorsWithAndWithoutAcceptedDocuments) {
  for (bool accept : {false, true}) {
    ShopRig rig;
    ASSERT_TRUE(rig.store->ApplyRemoteChange("buy", "b-local", "upsert", R"({"number":"B"})", 1));
    // The shop reports "stock is closed" in both runs, and the flag decides whether it also
    // accepts the document.
    rig.shop.SetPushBehaviour({{"stock is closed"}, accept, false});
    ShopBooksOutcome out = SyncShopBooks(rig.store.get(), rig.settings, *rig.http);
    if (accept) {
      ASSERT_FALSE(out.Err) << out.Err->message;
      EXPECT_EQ(out.Counts.at("pushed"), 1);
      EXPECT_EQ(rig.payload("buy", "b-local"), R"({"number":"B","synced":"1"})");
    } else {
      ASSERT_TRUE(out.Err);
      EXPECT_EQ(out.Err->message, "stock is closed");
      // Counts are filled although Err is set, because the failure came after the fetch. Nothing
      // is counted as pushed, and the buy record stays unmarked.
      EXPECT_EQ(out.Counts, (ShopCounts{{"items", 0}, {"parties", 0}, {"pulled", 0}, {"pushed", 0}}));
      EXPECT_EQ(rig.payload("buy", "b-local"), R"({"number":"B"})");
    }
  }
}

TEST(ShopDevServer, ZeroIdsLeaveMastersToBePushedAgain) {
  ShopRig rig;
  ASSERT_TRUE(rig.store->ApplyRemoteChange("parties", "p-local", "upsert", R"({"name":"Nima"})", 1));
  // With this push behaviour the party gets no usable shop id, so it is neither counted nor marked
  // and goes out again on the second run.
  rig.shop.SetPushBehaviour({{}, true, true});
  for (int run = 0; run < 2; ++run) {
    ShopBooksOutcome out = SyncShopBooks(rig.store.get(), rig.settings, *rig.http);
    ASSERT_FALSE(out.Err) << out.Err->message;
    EXPECT_EQ(out.Counts.at("parties"), 0);
  }
  // Two push bodies show that the unmarked party was sent on each run.
  EXPECT_EQ(rig.shop.PushBodies().size(), 2u);
  EXPECT_EQ(rig.payload("parties", "p-local"), R"({"name":"Nima"})");
}

// Stopping the server leaves a base address with no listener, so both commands fail with the
// transport's "connection refused" text.
TEST(ShopDevServer, UnreachableShopGivesTheTransportErrorWithoutTheKey) {
  ShopRig rig;
  std::string base = rig.shop.BaseURL();
  rig.shop.Stop();
  testing::LogCapture log;
  auto catalog = RefreshShopCatalog(rig.store.get(), {base, kKey}, *rig.http);
  ASSERT_FALSE(catalog);
  EXPECT_NE(catalog.error().message.find("connection refused"), std::string::npos) << catalog.error().message;
  ShopBooksOutcome out = SyncShopBooks(rig.store.get(), {base, kKey}, *rig.http);
  ASSERT_TRUE(out.Err);
  EXPECT_NE(out.Err->message.find("connection refused"), std::string::npos) << out.Err->message;
  // Neither error text nor the captured log may contain the key raw ("k y") or encoded ("k%20y").
  for (const std::string& text : {catalog.error().message, out.Err->message, log.text()}) {
    EXPECT_EQ(text.find("k y"), std::string::npos) << text;
    EXPECT_EQ(text.find("k%20y"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qov::app
