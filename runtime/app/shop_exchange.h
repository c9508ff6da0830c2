#pragma once

// The exchange with the business's online shop server: the catalog import
// (parties and items into the local store) and the books exchange (documents
// both ways, plus the parties and items the shop does not know yet).
//
// Both commands are free functions so that App can wrap them in one line and
// tests can drive them with any store and any HttpTransport. They keep no
// state and take no lock of their own; the store serialises its operations.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/common/error.h"
#include "runtime/repository/local_repository.h"
#include "runtime/repository/queue_item.h"
#include "runtime/sync/http_transport.h"

namespace qov::app {

// Where the shop server lives and the key it expects in the query parameter
// "key". Both come from the installation (QOV_SHOP_BASE_URL,
// QOV_SHOP_ACCESS_KEY); the key is a secret and never appears in an error
// text or a log line.
struct ShopSettings {
  std::string BaseURL;
  std::string AccessKey;
};

inline constexpr std::chrono::milliseconds kShopCatalogTimeout{45000};
inline constexpr std::chrono::milliseconds kShopBooksTimeout{60000};
inline constexpr size_t kShopCatalogMaxBody = 12 * 1024 * 1024;  // catalog and fetch answers
inline constexpr size_t kShopPushMaxBody = 2 * 1024 * 1024;      // push answer

// Text → integer counts, written with keys in ascending order.
using ShopCounts = std::map<std::string, int64_t>;

// Fetches the shop's parties and items and writes them into the store as
// applied records (nothing is queued). Returns {"items": n, "parties": n},
// the numbers of entries the shop listed, skipped ones included. Fails before
// sending anything when repo is null or a setting is missing; every failure
// before the final ImportApplied leaves the store untouched.
[[nodiscard]] Result<ShopCounts> RefreshShopCatalog(repository::LocalRepository* repo, const ShopSettings& settings,
                                                    sync::HttpTransport& http);

// The outcome of one books exchange. A failure after the fetched documents
// were stored (push, marking) carries both the counts so far and the error;
// an earlier failure carries the error alone (Counts empty).
struct ShopBooksOutcome {
  ShopCounts Counts;         // "items", "parties", "pulled", "pushed"; empty when there is no result
  std::optional<Error> Err;  // set when the run failed
};

// Pulls the shop's documents into the store, pushes the local documents,
// parties and items the shop does not have yet and marks what the shop took.
// Needs a store offering both EntityPayloadSource and AppliedImporter.
[[nodiscard]] ShopBooksOutcome SyncShopBooks(repository::LocalRepository* repo, const ShopSettings& settings,
                                             sync::HttpTransport& http);

// ---- Steps of the books exchange, public so tests can pin each rule down ----

struct ShopSyncLine {
  std::string UUID;
  std::string Title;
  std::string Item;
  std::string Qty;
  std::string Unit;
  std::string Amount;
  bool operator==(const ShopSyncLine&) const = default;
};

struct ShopSyncDocument {
  std::string UUID;
  std::string Kind;
  std::string Number;
  std::string Description;
  std::string Total;
  std::string Party;
  std::string Method;
  std::optional<std::vector<ShopSyncLine>> Lines;  // nullopt is written as null
  bool operator==(const ShopSyncDocument&) const = default;
};

struct ShopPushParty {
  std::string UUID;
  std::string Name;
  std::string Mobile;
  bool operator==(const ShopPushParty&) const = default;
};

struct ShopPushItem {
  std::string UUID;
  std::string Name;
  std::string Code;
  std::string Price;
  bool operator==(const ShopPushItem&) const = default;
};

struct ShopPushResult {
  std::vector<std::string> Accepted;
  std::map<std::string, std::string> PartyIDs;  // local party UUID → shop user id (decimal)
  std::map<std::string, std::string> ItemIDs;   // local item UUID → shop item id (decimal)
};

// Field order is key order (documents, lines); party and item keys are
// alphabetical.
void to_json(nlohmann::ordered_json& out, const ShopSyncLine& line);
void to_json(nlohmann::ordered_json& out, const ShopSyncDocument& doc);
void to_json(nlohmann::ordered_json& out, const ShopPushParty& party);
void to_json(nlohmann::ordered_json& out, const ShopPushItem& item);

// The push body: {"documents": [...], "items": [...], "parties": [...]}.
std::string shopPushBody(std::span<const ShopSyncDocument> documents, std::span<const ShopPushParty> parties,
                         std::span<const ShopPushItem> items);

// The complete request address: base (trailing "/" removed) + path + "?key="
// + the percent-encoded key.
std::string shopURL(const ShopSettings& settings, std::string_view path);

[[nodiscard]] Result<std::vector<ShopSyncDocument>> fetchShopSync(const ShopSettings& settings,
                                                                  sync::HttpTransport& http);
std::vector<repository::QueueItem> recordsFromShopSync(std::span<const ShopSyncDocument> documents);

// `records` maps entity type → records as EntityPayloads gives them.
using EntityRecords = std::map<std::string, std::vector<repository::QueueItem>>;
std::vector<ShopSyncDocument> localUnsyncedDocuments(const EntityRecords& records);
std::vector<ShopPushParty> localUnsyncedParties(std::span<const repository::QueueItem> parties);
std::vector<ShopPushItem> localUnsyncedItems(std::span<const repository::QueueItem> items);

[[nodiscard]] Result<ShopPushResult> pushShopSync(const ShopSettings& settings, sync::HttpTransport& http,
                                                  std::span<const ShopSyncDocument> documents,
                                                  std::span<const ShopPushParty> parties,
                                                  std::span<const ShopPushItem> items);

std::vector<repository::QueueItem> markDocumentsSynced(const EntityRecords& records,
                                                       const std::vector<std::string>& accepted);
std::vector<repository::QueueItem> markMastersSynced(std::span<const repository::QueueItem> records,
                                                     const std::map<std::string, std::string>& ids,
                                                     std::string_view field);

// Field of a payload object read as text by the shop exchange's own rule:
// strings trimmed, numbers in shortest plain decimal (never exponent form),
// booleans "true"/"false"; absent, null, objects, arrays and payloads that
// are not JSON objects read as "".
std::string jsonField(std::string_view payload_json, std::string_view field);
// The first text that is non-empty after trimming, trimmed; "" if none.
std::string firstText(std::initializer_list<std::string_view> texts);
// The "note" of the JSON text held in the payload's "gateway_ref".
std::string refNote(std::string_view payload_json);

}  // namespace qov::app
