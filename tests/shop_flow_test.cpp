// The shop books exchange racing local edits: the development shop holds its
// answer to the push back while invoices are edited and deleted through the
// local API.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/rig.h"

namespace qov::blackbox {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr auto kShopDelay = 1500ms;

// Waits until the shop has received `count` pushes (the exchange then waits
// for the delayed answer); false after a few seconds.
bool waitForPush(const devshop::DevShop& shop, int count) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (shop.RequestCount(devshop::kPushRoute) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The state file of the default store, read from disk.
nlohmann::json stateFile(const Rig& rig) {
  return nlohmann::json::parse(qov::testing::ReadFile(rig.dir.file("desktop.sqlite.skeleton.json")), nullptr, false);
}

std::string storedPayload(const nlohmann::json& state, const std::string& type, const std::string& uuid) {
  if (!state.contains("store") || !state["store"].contains(type) || !state["store"][type].contains(uuid)) {
    return "<missing>";
  }
  return state["store"][type][uuid]["PayloadJSON"].get<std::string>();
}

// "operation uuid" of every pending queue item, in queue order.
std::vector<std::string> pendingChanges(const nlohmann::json& state) {
  std::vector<std::string> out;
  for (const auto& item : state["queue"]) {
    if (item["Status"] == "pending") out.push_back(item["Operation"].get<std::string>() + " " + item["EntityUUID"].get<std::string>());
  }
  return out;
}

std::vector<std::string> pushedUuids(const nlohmann::json& push) {
  std::vector<std::string> out;
  for (const auto& doc : push["documents"]) out.push_back(doc["uuid"].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ShopFlow, EditsMadeWhileTheShopAnswersKeepTheirChangeAndGoToTheShopAgain) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  const ordered_json first = {{"number", "S-1"}, {"total", "1000"}};
  const ordered_json second = {{"number", "S-2"}, {"total", "2000"}};
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("sell", "sell-1", first)).status, 200);
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("sell", "sell-2", second)).status, 200);

  rig.shop.SetDelay(devshop::kPushRoute, kShopDelay);
  auto exchange = std::async(std::launch::async, [&] { return rig.post("/api/catalog/sync", ordered_json::object()); });
  ASSERT_TRUE(waitForPush(rig.shop, 1)) << rig.program.Output();

  const ordered_json edited = {{"number", "S-1"}, {"total", "1500"}};
  Answer edit = rig.post("/api/offline/save", SaveBody("sell", "sell-1", edited, 2));
  ASSERT_EQ(edit.status, 200) << edit.body;
  Answer removed = rig.post("/api/offline/delete", SaveBody("sell", "sell-2", ordered_json::object(), 2));
  ASSERT_EQ(removed.status, 200) << removed.body;
  ASSERT_EQ(exchange.wait_for(0ms), std::future_status::timeout) << "the edits landed while the shop was answering";

  Answer books = exchange.get();
  ASSERT_EQ(books.status, 200) << books.body;
  EXPECT_EQ(books.json["pushed"], 2) << books.body;

  // The local books keep the edit and the delete, and so does the queue that
  // takes them to the sync server.
  nlohmann::json state = stateFile(rig);
  ASSERT_FALSE(state.is_discarded());
  EXPECT_EQ(nlohmann::json::parse(storedPayload(state, "sell", "sell-1")), nlohmann::json(edited));
  EXPECT_EQ(storedPayload(state, "sell", "sell-2"), "<missing>");
  EXPECT_EQ(pendingChanges(state),
            (std::vector<std::string>{"upsert sell-1", "upsert sell-2", "upsert sell-1", "delete sell-2"}));
  const auto listed = Uuids(rig.dashboard()["local_data"]["recent_documents"]);
  EXPECT_EQ(listed, std::vector<std::string>{"sell-1"});

  // The next exchange offers the edited invoice again; the deleted one is gone.
  rig.shop.SetDelay(devshop::kPushRoute, 0ms);
  books = rig.post("/api/catalog/sync", ordered_json::object());
  ASSERT_EQ(books.status, 200) << books.body;
  auto pushes = rig.shop.PushBodies();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushedUuids(pushes[0]), (std::vector<std::string>{"sell-1", "sell-2"}));
  EXPECT_EQ(pushedUuids(pushes[1]), std::vector<std::string>{"sell-1"});
  EXPECT_EQ(pushes[1]["documents"][0]["total"], "1500");
  state = stateFile(rig);
  EXPECT_EQ(nlohmann::json::parse(storedPayload(state, "sell", "sell-1"))["synced"], "1");
}

TEST(ShopFlow, SecondExchangeWhileOneRunsIsRefused) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("sell", "sell-1", {{"number", "S-1"}})).status, 200);
  rig.shop.SetDelay(devshop::kPushRoute, kShopDelay);
  auto exchange = std::async(std::launch::async, [&] { return rig.post("/api/catalog/sync", ordered_json::object()); });
  ASSERT_TRUE(waitForPush(rig.shop, 1)) << rig.program.Output();

  Answer second = rig.post("/api/catalog/sync", ordered_json::object());
  ASSERT_EQ(exchange.wait_for(0ms), std::future_status::timeout) << "the first exchange was still running";
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, "{\"error\":\"shop books exchange is already running\"}\n");

  Answer first = exchange.get();
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["pushed"], 1);
  EXPECT_EQ(rig.shop.RequestCount(devshop::kFetchRoute), 1) << "the refused call sent nothing";
  EXPECT_EQ(rig.shop.RequestCount(devshop::kPushRoute), 1);

  // Once the first is done, the next call runs.
  Answer third = rig.post("/api/catalog/sync", ordered_json::object());
  EXPECT_EQ(third.status, 200) << third.body;
}

}  // namespace
}  // namespace qov::blackbox
