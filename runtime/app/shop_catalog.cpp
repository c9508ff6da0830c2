/*
 * Downloads the shop catalog over HTTP, decodes its parties and items from JSON into plain
 * structs, turns each usable entry into a queue record, and hands all records to the local store's
 * applied importer in a single call. RefreshShopCatalog is the public entry point: it wraps
 * refreshCatalog and logs either the failure message or the counts. The steps run in a fixed order
 * (request, status check, body parse, decode, record building, import), and any failing step
 * returns its error and stops the rest, so nothing from a bad response is imported.
 */
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/app/shop_exchange.h"
#include "runtime/app/shop_wire.h"
#include "runtime/common/log.h"

namespace qov::app {
namespace {

using nlohmann::json;
using repository::QueueItem;

struct CatalogParty {
  std::string UUID;
  std::string Name;
  std::string UserID;
  std::string Mobile;
};

struct CatalogItem {
  std::string UUID;
  std::string Name;
  std::string Code;
  std::string Price;
  std::string RetailPrice;
};

struct CatalogPayload {
  std::vector<CatalogParty> Parties;
  std::vector<CatalogItem> Items;
};

// Every field must be text (or null); one wrong type makes the whole answer
// unreadable, so a half-understood catalog never reaches the store.
Result<CatalogPayload> decodeCatalog(const json& root) {
  if (auto ok = shopwire::requireObject(root, "catalog"); !ok) return Fail(ok.error());
  CatalogPayload out;
  auto parties = shopwire::listAt(root, "parties", "catalog");
  if (!parties) return Fail(parties.error());
  // A false value here means the list is absent, which leaves Parties empty instead of failing the
  // decode.
  if (*parties) {
    for (const json& entry : **parties) {
      if (auto ok = shopwire::requireObject(entry, "catalog party"); !ok) return Fail(ok.error());
      CatalogParty party;
      // The keys are read one by one, and the first bad field aborts the whole decode. A party
      // with an unreadable "mobile" therefore discards every party and item already read.
      for (auto [key, target] : {std::pair{"uuid", &party.UUID}, std::pair{"name", &party.Name},
                                 std::pair{"user_id", &party.UserID}, std::pair{"mobile", &party.Mobile}}) {
        auto text = shopwire::textAt(entry, key, "catalog party");
        if (!text) return Fail(text.error());
        *target = std::move(*text);
      }
      out.Parties.push_back(std::move(party));
    }
  }
  auto items = shopwire::listAt(root, "items", "catalog");
  if (!items) return Fail(items.error());
  if (*items) {
    for (const json& entry : **items) {
      if (auto ok = shopwire::requireObject(entry, "catalog item"); !ok) return Fail(ok.error());
      CatalogItem item;
      for (auto [key, target] : {std::pair{"uuid", &item.UUID}, std::pair{"name", &item.Name},
                                 std::pair{"code", &item.Code}, std::pair{"price", &item.Price},
                                 std::pair{"retail_price", &item.RetailPrice}}) {
        auto text = shopwire::textAt(entry, key, "catalog item");
        if (!text) return Fail(text.error());
        *target = std::move(*text);
      }
      out.Items.push_back(std::move(item));
    }
  }
  return out;
}

QueueItem appliedRecord(std::string entity_type, std::string uuid, const json& payload) {
  QueueItem record;
  record.EntityType = std::move(entity_type);
  record.EntityUUID = std::move(uuid);
  record.PayloadJSON = payload.dump();  // json keeps keys sorted: alphabetical payload
  return record;
}

std::vector<QueueItem> catalogRecords(const CatalogPayload& catalog) {
  std::vector<QueueItem> records;
  for (const CatalogParty& party : catalog.Parties) {
    // Entries without a UUID or a name are skipped here, but they still count in the totals
    // returned by refreshCatalog.
    if (party.UUID.empty() || party.Name.empty()) continue;
    // Every party is stored as an active customer; user_id and mobile may be empty strings.
    json payload = {{"name", party.Name},
                    {"type", "customer"},
                    {"user_id", party.UserID},
                    {"is_active", 1},
                    {"mobile", party.Mobile}};
    records.push_back(appliedRecord("parties", party.UUID, payload));
  }
  for (const CatalogItem& item : catalog.Items) {
    if (item.UUID.empty() || item.Name.empty()) continue;
    json payload = {
        {"name", item.Name}, {"code", item.Code}, {"price", item.Price}, {"retail_price", item.RetailPrice}};
    records.push_back(appliedRecord("items", item.UUID, payload));
  }
  return records;
}

Result<ShopCounts> refreshCatalog(repository::LocalRepository* repo, const ShopSettings& settings,
                                  sync::HttpTransport& http) {
  // The repository is checked before the settings, so an uninitialized runtime fails before any
  // request is built.
  if (repo == nullptr) return Fail("app runtime is not initialized");
  if (auto ok = shopwire::checkSettings(settings); !ok) return Fail(ok.error());

  sync::HttpRequest request;
  request.method = "GET";
  request.url = shopURL(settings, "/desktop/shop-catalog");
  request.timeout = kShopCatalogTimeout;
  request.max_body = kShopCatalogMaxBody;
  auto response = shopwire::send(http, settings, std::move(request));
  if (!response) return Fail(response.error());
  // Only an exact 200 is accepted; a 204, for example, fails with "shop catalog status 204".
  if (response->status != 200) return Fail("shop catalog status " + std::to_string(response->status));

  auto root = shopwire::parseBody(response->body, settings);
  if (!root) return Fail(root.error());
  auto catalog = decodeCatalog(*root);
  if (!catalog) return Fail(catalog.error());
  std::vector<QueueItem> records = catalogRecords(*catalog);

  // The store must also implement AppliedImporter. Any other repository fails only here, after the
  // download and decode have already run.
  auto* importer = dynamic_cast<repository::AppliedImporter*>(repo);
  if (importer == nullptr) return Fail("local store cannot import the shop catalog");
  // Written also when nothing was listed, so that a store that cannot write
  // is reported rather than hidden behind an empty catalog.
  if (auto ok = importer->ImportApplied(records); !ok) return Fail(ok.error());
  // The counts come from the decoded lists, not from the records. Three parties with one unnamed
  // give two records but a "parties" count of 3.
  return ShopCounts{{"parties", static_cast<int64_t>(catalog->Parties.size())},
                    {"items", static_cast<int64_t>(catalog->Items.size())}};
}

}  // namespace

Result<ShopCounts> RefreshShopCatalog(repository::LocalRepository* repo, const ShopSettings& settings,
                                      sync::HttpTransport& http) {
  auto result = refreshCatalog(repo, settings, http);
  if (!result) {
    QOV_LOG("shop catalog refresh failed: {}", result.error().message);
    return result;
  }
  // refreshCatalog sets both keys on every success, so these lookups always find them.
  QOV_LOG("shop catalog refreshed: {} parties, {} items", result->at("parties"), result->at("items"));
  return result;
}

}  // namespace qov::app
