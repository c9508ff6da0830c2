// Any bytes as the shop server's answers: the catalog, the documents fetched
// by the books exchange and the answer to its push, each run through the
// whole command against an in-memory store, plus the payload field reader.
// Beyond not crashing: the access key never shows in an error text, and
// every record the exchange stores holds a JSON object.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "fuzz/check.h"
#include "runtime/app/shop_exchange.h"
#include "runtime/app/shop_test_fakes.h"

namespace {

using qov::app::testing::FakeTransport;
using qov::app::testing::ShopStore;

const qov::app::ShopSettings kSettings{"http://shop.invalid/", "shopkey"};

void checkError(const qov::Error& error) {
  QOV_FUZZ_CHECK(error.message.find(kSettings.AccessKey) == std::string::npos, "the access key is in an error text");
}

void checkStored(const ShopStore& store) {
  for (const auto& [type, records] : store.records) {
    for (const auto& record : records) {
      bool object = false;
      try {
        object = nlohmann::json::parse(record.PayloadJSON).is_object();
      } catch (const nlohmann::json::exception&) {
      }
      QOV_FUZZ_CHECK(object, "a stored payload is not a JSON object");
    }
  }
}

// Local records the shop does not know yet, so that every run pushes.
void seedLocal(ShopStore& store) {
  store.Put("parties", "p-local", R"({"name":"Ali","mobile":"0912"})");
  store.Put("items", "i-local", R"({"name":"Tea","code":"T1","price":"120000"})");
  store.Put("sell", "s-local", R"({"number":"12","pid":"p-local","total":"240000"})");
  store.Put("sell_rel", "l-local", R"({"s_id":"s-local","p_id":"i-local","transfer":"2","forward":"120000"})");
}

void books(std::string_view fetch_answer, std::string_view push_answer) {
  ShopStore store;
  seedLocal(store);
  FakeTransport http;
  http.Reply(200, std::string(fetch_answer));
  http.Reply(200, std::string(push_answer));
  auto outcome = qov::app::SyncShopBooks(&store, kSettings, http);
  if (outcome.Err) checkError(*outcome.Err);
  checkStored(store);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::default_logger()->set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  {
    ShopStore store;
    FakeTransport http;
    http.Reply(200, body);
    auto counts = qov::app::RefreshShopCatalog(&store, kSettings, http);
    if (!counts) checkError(counts.error());
    checkStored(store);
  }
  books(body, body);
  books(R"({"documents":[]})", body);
  (void)qov::app::jsonField(body, "name");
  (void)qov::app::refNote(body);
  return 0;
}
