/*
 * Exchanges accounting documents, parties and items between the local store and a shop server in
 * one run: it fetches the shop's documents and writes them as already-synced records, reads back
 * the local book types, selects what the shop has not seen, posts it, and marks what the shop
 * accepted. Decoders turn the shop's JSON into the ShopSync structs and fail on any field of the
 * wrong type, while the to_json overloads write the push body in a fixed key order. Marks are
 * written only over records unchanged since they were read, so local edits made during the push
 * survive and are sent again next run.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/app/shop_exchange.h"
#include "runtime/app/shop_wire.h"
#include "runtime/common/log.h"

namespace qov::app {
namespace {

using nlohmann::json;
using repository::QueueItem;

// Document kinds exchanged with the shop, in the order local documents are pushed and marked;
// fetched documents of any other kind are dropped.
constexpr std::string_view kDocumentKinds[] = {"sell", "buy", "pay"};

// The record types one run reads back after importing the fetched documents.
const std::vector<std::string> kBookTypes = {"sell", "buy", "pay", "sell_rel", "buy_rel", "parties", "items"};

// An empty prefix always matches; a text shorter than the prefix is compared whole and so fails.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A missing type yields a shared empty list, so callers can iterate without checking; the returned
// reference stays valid for the life of the program.
const std::vector<QueueItem>& recordsOf(const EntityRecords& records, std::string_view type) {
  static const std::vector<QueueItem> kNone;
  auto it = records.find(std::string(type));
  return it == records.end() ? kNone : it->second;
}

// Decodes one fetched line, failing the whole line with the first field textAt rejects.
Result<ShopSyncLine> decodeLine(const json& entry) {
  if (auto ok = shopwire::requireObject(entry, "shop line"); !ok) return Fail(ok.error());
  ShopSyncLine line;
  // Each pair ties a JSON key to the member it fills, so one loop reads all six text fields.
  for (auto [key, target] : {std::pair{"uuid", &line.UUID}, std::pair{"title", &line.Title},
                             std::pair{"item", &line.Item}, std::pair{"qty", &line.Qty},
                             std::pair{"unit", &line.Unit}, std::pair{"amount", &line.Amount}}) {
    auto text = shopwire::textAt(entry, key, "shop line");
    if (!text) return Fail(text.error());
    *target = std::move(*text);
  }
  return line;
}

// Decodes one fetched document: seven text fields as for lines, then an optional lines list. When
// listAt finds no list, Lines stays nullopt, which recordsFromShopSync treats as no lines; any
// list that is present, even an empty one, engages it.
Result<ShopSyncDocument> decodeDocument(const json& entry) {
  if (auto ok = shopwire::requireObject(entry, "shop document"); !ok) return Fail(ok.error());
  ShopSyncDocument doc;
  for (auto [key, target] :
       {std::pair{"uuid", &doc.UUID}, std::pair{"kind", &doc.Kind}, std::pair{"number", &doc.Number},
        std::pair{"description", &doc.Description}, std::pair{"total", &doc.Total},
        std::pair{"party", &doc.Party}, std::pair{"method", &doc.Method}}) {
    auto text = shopwire::textAt(entry, key, "shop document");
    if (!text) return Fail(text.error());
    *target = std::move(*text);
  }
  auto lines = shopwire::listAt(entry, "lines", "shop document");
  if (!lines) return Fail(lines.error());
  if (*lines) {
    doc.Lines.emplace();
    // One bad line fails the whole document, and with it the whole fetch.
    for (const json& line_entry : **lines) {
      auto line = decodeLine(line_entry);
      if (!line) return Fail(line.error());
      doc.Lines->push_back(std::move(*line));
    }
  }
  return doc;
}

// {"uuid": text, "id": integer} entries; ids of 0 or less are not mapped.
Result<std::map<std::string, std::string>> decodeIDs(const json& root, std::string_view key) {
  std::map<std::string, std::string> ids;
  auto list = shopwire::listAt(root, key, "push answer");
  if (!list) return Fail(list.error());
  // No list at all is not an error: it yields an empty map, so nothing of that master type gets
  // marked.
  if (*list == nullptr) return ids;
  for (const json& entry : **list) {
    if (auto ok = shopwire::requireObject(entry, "push answer id"); !ok) return Fail(ok.error());
    auto uuid = shopwire::textAt(entry, "uuid", "push answer id");
    if (!uuid) return Fail(uuid.error());
    int64_t id = 0;
    if (entry.is_object()) {
      auto it = entry.find("id");
      if (it != entry.end() && !it->is_null()) {
        // JSON parsing stores non-negative integers as unsigned, so a plain 42 takes the second
        // branch and -3 the first; an unsigned value above INT64_MAX, a text such as "42" or a
        // float such as 7.5 fails the whole answer rather than being truncated.
        if (it->is_number_integer() && !it->is_number_unsigned()) {
          id = it->get<int64_t>();
        } else if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(INT64_MAX)) {
          id = static_cast<int64_t>(it->get<uint64_t>());
        } else {
          return Fail("shop answer: push answer id field \"id\" must be an integer, not " +
                      std::string(it->type_name()));
        }
      }
    }
    // Zero, negative or UUID-less entries are dropped without error; a kept id is stored as
    // decimal text, so 42 becomes "42" for the user_id or server_id field.
    if (!uuid->empty() && id > 0) ids[*uuid] = std::to_string(id);  // a later entry wins
  }
  return ids;
}

// Reads the shop's push answer: accepted UUIDs, error messages, and new party and item ids. An
// entry of the wrong type anywhere fails the whole answer, so a partly understood answer never
// leads to marking.
Result<ShopPushResult> decodePushAnswer(const json& root, const ShopSettings& settings) {
  if (auto ok = shopwire::requireObject(root, "push answer"); !ok) return Fail(ok.error());
  ShopPushResult out;
  auto accepted = shopwire::listAt(root, "accepted", "push answer");
  if (!accepted) return Fail(accepted.error());
  if (*accepted) {
    for (const json& entry : **accepted) {
      // A null entry keeps its place as an empty text; it still counts toward the size of
      // Accepted.
      if (entry.is_null()) {
        out.Accepted.emplace_back();
        continue;
      }
      if (!entry.is_string()) {
        return Fail("shop answer: push answer field \"accepted\" must list texts, not " +
                    std::string(entry.type_name()));
      }
      out.Accepted.push_back(entry.get<std::string>());
    }
  }
  std::string first_error;
  auto errors = shopwire::listAt(root, "errors", "push answer");
  if (!errors) return Fail(errors.error());
  if (*errors) {
    // Every error entry is type-checked, but only the first one's message is kept; an empty first
    // message means no failure even when later entries have text.
    for (size_t i = 0; i < (*errors)->size(); ++i) {
      const json& entry = (**errors)[i];
      if (auto ok = shopwire::requireObject(entry, "push answer error"); !ok) return Fail(ok.error());
      auto message = shopwire::textAt(entry, "message", "push answer error");
      if (!message) return Fail(message.error());
      if (i == 0) first_error = std::move(*message);
    }
  }
  auto parties = decodeIDs(root, "parties");
  if (!parties) return Fail(parties.error());
  auto items = decodeIDs(root, "items");
  if (!items) return Fail(items.error());
  out.PartyIDs = std::move(*parties);
  out.ItemIDs = std::move(*items);
  // The shop's own complaint only counts when it took nothing: with some
  // documents accepted, those must still be marked.
  if (!first_error.empty() && out.Accepted.empty()) return Fail(shopwire::redactQuoted(first_error, settings));
  return out;
}

// Copy of a record whose payload has the given text fields set; nullopt when
// the payload cannot be written back (for example invalid UTF-8).
std::optional<QueueItem> withFields(const QueueItem& record,
                                    std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  // A payload that does not parse or is not an object, such as "[1,2]" or "null", is replaced by a
  // fresh object, so the mark then holds only the given fields; existing keys with the same name
  // are overwritten.
  json payload = shopwire::parsePayload(record.PayloadJSON);
  if (!payload.is_object()) payload = json::object();
  for (const auto& [key, value] : fields) payload[std::string(key)] = value;
  QueueItem out = record;
  try {
    // A record whose dump throws is left out of the marks, so it stays unsynced and goes to the
    // shop again next run.
    out.PayloadJSON = payload.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return out;
}

// Failures before the fetch completes carry empty counts; later failures pass the counts built so
// far.
ShopBooksOutcome failed(Error error, ShopCounts counts = {}) { return ShopBooksOutcome{std::move(counts), error}; }

// Pairs each marked copy with the stored payload and version it was made
// from, so that the store writes it only over an unchanged record.
std::vector<repository::ConditionalImport> againstRead(const EntityRecords& records,
                                                       std::vector<QueueItem> marked) {
  // Index of the records as read, keyed by type and UUID; the views point into records, which must
  // outlive this map.
  std::map<std::pair<std::string_view, std::string_view>, const QueueItem*> read;
  for (const auto& [type, list] : records) {
    for (const QueueItem& record : list) read[{record.EntityType, record.EntityUUID}] = &record;
  }
  std::vector<repository::ConditionalImport> out;
  out.reserve(marked.size());
  for (QueueItem& record : marked) {
    auto it = read.find({record.EntityType, record.EntityUUID});
    // A marked copy with no read record under its type and UUID is dropped rather than written
    // without a condition.
    if (it == read.end()) continue;
    repository::ConditionalImport entry;
    entry.ReadPayloadJSON = it->second->PayloadJSON;
    entry.ReadVersion = it->second->Version;
    entry.Record = std::move(record);
    out.push_back(std::move(entry));
  }
  return out;
}

// Runs one exchange. The fetched documents are imported before the local books are read, so they
// come back already marked synced and are never selected for the push.
ShopBooksOutcome syncBooks(repository::LocalRepository* repo, const ShopSettings& settings,
                           sync::HttpTransport& http) {
  if (repo == nullptr) return failed(Error("app runtime is not initialized"));
  // All three capabilities are found by dynamic_cast; if any one is missing the run is refused
  // before any request.
  auto* source = dynamic_cast<repository::EntityPayloadSource*>(repo);
  auto* importer = dynamic_cast<repository::AppliedImporter*>(repo);
  // Marking must not undo a local edit made while the shop was answering, so
  // a store that cannot compare before writing is refused as well.
  auto* marker = dynamic_cast<repository::ConditionalImporter*>(repo);
  if (source == nullptr || importer == nullptr || marker == nullptr) {
    return failed(Error("local store cannot sync shop books"));
  }
  // Settings are checked after the store and before the first network request.
  if (auto ok = shopwire::checkSettings(settings); !ok) return failed(ok.error());

  auto fetched = fetchShopSync(settings, http);
  if (!fetched) return failed(fetched.error());
  // Written also when the shop sent nothing, so that a store that cannot
  // write is reported rather than hidden behind an empty answer.
  if (auto ok = importer->ImportApplied(recordsFromShopSync(*fetched)); !ok) return failed(ok.error());

  // All seven book types are read in one call; documents, their lines and the masters come from
  // this one snapshot, which also supplies the payloads and versions the marks are compared
  // against.
  auto records = source->EntityPayloads(kBookTypes);
  if (!records) return failed(records.error());
  std::vector<ShopSyncDocument> documents = localUnsyncedDocuments(*records);
  std::vector<ShopPushParty> parties = localUnsyncedParties(recordsOf(*records, "parties"));
  std::vector<ShopPushItem> items = localUnsyncedItems(recordsOf(*records, "items"));

  // Pulled counts every decoded document, including those recordsFromShopSync skipped: three
  // fetched entries with one unknown kind and one empty UUID still give pulled 3.
  ShopCounts counts{
      {"pushed", 0}, {"parties", 0}, {"items", 0}, {"pulled", static_cast<int64_t>(fetched->size())}};
  // With nothing local to send, no POST is made and the run succeeds with pushed, parties and
  // items at zero.
  if (documents.empty() && parties.empty() && items.empty()) return {counts, std::nullopt};

  auto pushed = pushShopSync(settings, http, documents, parties, items);
  if (!pushed) return failed(pushed.error(), counts);

  // Documents are marked by the accepted UUIDs and masters by the returned ids, each master
  // getting its shop id under user_id or server_id along with synced.
  std::vector<QueueItem> marked = markDocumentsSynced(*records, pushed->Accepted);
  for (auto& record : markMastersSynced(recordsOf(*records, "parties"), pushed->PartyIDs, "user_id")) {
    marked.push_back(std::move(record));
  }
  for (auto& record : markMastersSynced(recordsOf(*records, "items"), pushed->ItemIDs, "server_id")) {
    marked.push_back(std::move(record));
  }
  // A record saved or deleted locally since it was read keeps that change;
  // without its mark it goes to the shop again with the next exchange.
  std::vector<repository::ConditionalImport> imports = againstRead(*records, std::move(marked));
  // The store returns how many entries it wrote; fewer than asked means some records no longer
  // matched what was read, and those keep their change.
  auto written = marker->ImportAppliedIfUnchanged(imports);
  if (!written) return failed(written.error(), counts);
  if (*written < imports.size()) {
    QOV_LOG("shop books exchange: {} records changed locally during the exchange keep their change and wait for "
            "the next exchange",
            imports.size() - *written);
  }
  // The counts report what the shop answered, not what was written, so a skipped mark still counts
  // as pushed.
  counts["pushed"] = static_cast<int64_t>(pushed->Accepted.size());
  counts["parties"] = static_cast<int64_t>(pushed->PartyIDs.size());
  counts["items"] = static_cast<int64_t>(pushed->ItemIDs.size());
  return {counts, std::nullopt};
}

}  // namespace

// Keys go into an ordered_json in member order, so a line reaches the shop as uuid, title, item,
// qty, unit, amount.
void to_json(nlohmann::ordered_json& out, const ShopSyncLine& line) {
  out = nlohmann::ordered_json::object();
  out["uuid"] = line.UUID;
  out["title"] = line.Title;
  out["item"] = line.Item;
  out["qty"] = line.Qty;
  out["unit"] = line.Unit;
  out["amount"] = line.Amount;
}

// A document without lines (nullopt) is sent with lines null, distinct from an empty array.
void to_json(nlohmann::ordered_json& out, const ShopSyncDocument& doc) {
  out = nlohmann::ordered_json::object();
  out["uuid"] = doc.UUID;
  out["kind"] = doc.Kind;
  out["number"] = doc.Number;
  out["description"] = doc.Description;
  out["total"] = doc.Total;
  out["party"] = doc.Party;
  out["method"] = doc.Method;
  if (doc.Lines) {
    out["lines"] = nlohmann::ordered_json::array();
    for (const ShopSyncLine& line : *doc.Lines) out["lines"].push_back(line);
  } else {
    out["lines"] = nullptr;
  }
}

// Party and item keys are written in alphabetical order.
void to_json(nlohmann::ordered_json& out, const ShopPushParty& party) {
  out = nlohmann::ordered_json::object();
  out["mobile"] = party.Mobile;
  out["name"] = party.Name;
  out["uuid"] = party.UUID;
}

void to_json(nlohmann::ordered_json& out, const ShopPushItem& item) {
  out = nlohmann::ordered_json::object();
  out["code"] = item.Code;
  out["name"] = item.Name;
  out["price"] = item.Price;
  out["uuid"] = item.UUID;
}

// Top-level keys go out as documents, items, parties, each always an array, so an empty push is
// three empty arrays.
std::string shopPushBody(std::span<const ShopSyncDocument> documents, std::span<const ShopPushParty> parties,
                         std::span<const ShopPushItem> items) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["documents"] = nlohmann::ordered_json::array();
  for (const auto& doc : documents) body["documents"].push_back(doc);
  body["items"] = nlohmann::ordered_json::array();
  for (const auto& item : items) body["items"].push_back(item);
  body["parties"] = nlohmann::ordered_json::array();
  for (const auto& party : parties) body["parties"].push_back(party);
  // Local texts may hold invalid UTF-8; replace rather than fail the push.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Fetches the shop's documents. Any status other than 200, even 204, fails; the answer must be an
// object, and when listAt finds no documents list the result is empty.
Result<std::vector<ShopSyncDocument>> fetchShopSync(const ShopSettings& settings, sync::HttpTransport& http) {
  sync::HttpRequest request;
  request.method = "GET";
  request.url = shopURL(settings, "/desktop/shop-sync");
  request.timeout = kShopBooksTimeout;
  // The fetch uses the catalog's body limit, larger than the limit for a push answer.
  request.max_body = kShopCatalogMaxBody;
  auto response = shopwire::send(http, settings, std::move(request));
  if (!response) return Fail(response.error());
  if (response->status != 200) return Fail("shop sync status " + std::to_string(response->status));
  auto root = shopwire::parseBody(response->body, settings);
  if (!root) return Fail(root.error());
  if (auto ok = shopwire::requireObject(*root, "fetch answer"); !ok) return Fail(ok.error());
  auto list = shopwire::listAt(*root, "documents", "fetch answer");
  if (!list) return Fail(list.error());
  std::vector<ShopSyncDocument> documents;
  if (*list) {
    for (const json& entry : **list) {
      auto doc = decodeDocument(entry);
      if (!doc) return Fail(doc.error());
      documents.push_back(std::move(*doc));
    }
  }
  return documents;
}

// Turns fetched documents into local records, each header followed by its lines. Documents with an
// empty UUID or an unknown kind are skipped, so there can be fewer records than fetched documents.
std::vector<QueueItem> recordsFromShopSync(std::span<const ShopSyncDocument> documents) {
  std::vector<QueueItem> records;
  for (const ShopSyncDocument& doc : documents) {
    if (doc.UUID.empty()) continue;
    if (std::find(std::begin(kDocumentKinds), std::end(kDocumentKinds), doc.Kind) == std::end(kDocumentKinds)) {
      continue;
    }
    // Number is stored under number and code, total under total and price, party under pid and
    // oid, matching the aliases localUnsyncedDocuments reads; status posted and synced "1" keep
    // the record out of the next push.
    json header = {{"number", doc.Number}, {"code", doc.Number},  {"description", doc.Description},
                   {"total", doc.Total},   {"price", doc.Total},   {"pid", doc.Party},
                   {"oid", doc.Party},     {"method", doc.Method}, {"status", "posted"},
                   {"synced", "1"}};
    QueueItem record;
    record.EntityType = doc.Kind;
    record.EntityUUID = doc.UUID;
    // Records leave ID, Version and Status at their defaults; the replace handler keeps invalid
    // UTF-8 from failing the import, and json's sorted keys give the stored payload a stable
    // order.
    record.PayloadJSON = header.dump(-1, ' ', false, json::error_handler_t::replace);
    records.push_back(std::move(record));
    // Payment documents never get line records, even when the shop sent lines.
    if (doc.Kind == "pay" || !doc.Lines) continue;
    std::string line_type = doc.Kind == "buy" ? "buy_rel" : "sell_rel";
    for (const ShopSyncLine& line : *doc.Lines) {
      if (line.UUID.empty()) continue;
      // The line's amount fills both forward and unit_cost, and s_id ties the line to its header's
      // UUID.
      json payload = {{"s_id", doc.UUID},      {"p_id", line.Item},      {"description", line.Title},
                      {"transfer", line.Qty},  {"u_id", line.Unit},      {"forward", line.Amount},
                      {"unit_cost", line.Amount}};
      QueueItem line_record;
      line_record.EntityType = line_type;
      line_record.EntityUUID = line.UUID;
      line_record.PayloadJSON = payload.dump(-1, ' ', false, json::error_handler_t::replace);
      records.push_back(std::move(line_record));
    }
  }
  return records;
}

// A party is pushed only when its UUID lacks the user- prefix, it has no shop id (user_id empty or
// "0"), and its name is not empty; it goes out as UUID, name and mobile.
std::vector<ShopPushParty> localUnsyncedParties(std::span<const QueueItem> parties) {
  std::vector<ShopPushParty> out;
  for (const QueueItem& record : parties) {
    if (startsWith(record.EntityUUID, "user-")) continue;
    json payload = shopwire::parsePayload(record.PayloadJSON);
    std::string user_id = shopwire::fieldText(payload, "user_id");
    if (!user_id.empty() && user_id != "0") continue;
    std::string name = shopwire::fieldText(payload, "name");
    if (name.empty()) continue;
    out.push_back({record.EntityUUID, std::move(name), shopwire::fieldText(payload, "mobile")});
  }
  return out;
}

std::vector<ShopPushItem> localUnsyncedItems(std::span<const QueueItem> items) {
  std::vector<ShopPushItem> out;
  for (const QueueItem& record : items) {
    // Items from the shop carry the item- prefix. Any non-empty server_id, "0" included, keeps an
    // item out, and an empty price goes out as "0".
    if (startsWith(record.EntityUUID, "item-")) continue;
    json payload = shopwire::parsePayload(record.PayloadJSON);
    if (!shopwire::fieldText(payload, "server_id").empty()) continue;
    std::string name = shopwire::fieldText(payload, "name");
    if (name.empty()) continue;
    out.push_back({record.EntityUUID, std::move(name), shopwire::fieldText(payload, "code"),
                   firstText({shopwire::fieldText(payload, "price"), "0"})});
  }
  return out;
}

// Builds the push list of local documents in three passes: lines grouped by their s_id, maps from
// local party and item UUIDs to the shop's references, then the documents of each kind in sell,
// buy, pay order.
std::vector<ShopSyncDocument> localUnsyncedDocuments(const EntityRecords& records) {
  std::unordered_map<std::string, std::vector<ShopSyncLine>> lines_by_document;
  // sell_rel and buy_rel share one map, keyed only by the header UUID each line names.
  for (std::string_view line_type : {"sell_rel", "buy_rel"}) {
    for (const QueueItem& record : recordsOf(records, line_type)) {
      json payload = shopwire::parsePayload(record.PayloadJSON);
      ShopSyncLine line;
      line.UUID = record.EntityUUID;
      line.Title = shopwire::fieldText(payload, "description");
      line.Item = shopwire::fieldText(payload, "p_id");
      // Defaults: quantity "1", a fixed unit text, and the amount from forward, else unit_cost.
      line.Qty = firstText({shopwire::fieldText(payload, "transfer"), "1"});
      line.Unit = firstText({shopwire::fieldText(payload, "u_id"), "عدد"});
      line.Amount = firstText({shopwire::fieldText(payload, "forward"), shopwire::fieldText(payload, "unit_cost")});
      lines_by_document[shopwire::fieldText(payload, "s_id")].push_back(std::move(line));
    }
  }

  // Only masters the shop has numbered are mapped: a party with user_id 42 makes references to it
  // read "user-42", the form the shop's own parties use.
  std::unordered_map<std::string, std::string> party_refs;
  for (const QueueItem& record : recordsOf(records, "parties")) {
    std::string user_id = jsonField(record.PayloadJSON, "user_id");
    if (!user_id.empty() && user_id != "0") party_refs[record.EntityUUID] = "user-" + user_id;
  }
  std::unordered_map<std::string, std::string> item_refs;
  for (const QueueItem& record : recordsOf(records, "items")) {
    std::string server_id = jsonField(record.PayloadJSON, "server_id");
    if (!server_id.empty() && server_id != "0") item_refs[record.EntityUUID] = "item-" + server_id;
  }

  std::vector<ShopSyncDocument> out;
  for (std::string_view kind : kDocumentKinds) {
    for (const QueueItem& record : recordsOf(records, kind)) {
      json payload = shopwire::parsePayload(record.PayloadJSON);
      // Documents already synced, and those whose UUID starts with online-, came from the shop and
      // are not sent back.
      if (shopwire::fieldText(payload, "synced") == "1" || startsWith(record.EntityUUID, "online-")) continue;

      ShopSyncDocument doc;
      doc.UUID = record.EntityUUID;
      doc.Kind = std::string(kind);
      // Party comes from pid, else oid, and is then rewritten to the shop reference when one is
      // known; an unknown party goes as it stands.
      doc.Party = firstText({shopwire::fieldText(payload, "pid"), shopwire::fieldText(payload, "oid")});
      if (auto ref = party_refs.find(doc.Party); ref != party_refs.end()) doc.Party = ref->second;

      // A document with no line records keeps Lines nullopt and is sent with lines null; lines are
      // copied so each document's item references can be rewritten.
      if (auto found = lines_by_document.find(record.EntityUUID); found != lines_by_document.end()) {
        doc.Lines = found->second;
        for (ShopSyncLine& line : *doc.Lines) {
          if (auto ref = item_refs.find(line.Item); ref != item_refs.end()) line.Item = ref->second;
        }
      }

      // gateway_ref holds a JSON text; only an exact type of payment or receipt replaces the
      // method, so "Receipt" keeps the stored means.
      std::string gateway_ref = shopwire::fieldText(payload, "gateway_ref");
      doc.Method = firstText({shopwire::fieldText(payload, "method"), "cash"});
      if (!gateway_ref.empty()) {
        // A treasury document tells the shop the direction of the money
        // (payment or receipt) rather than its means.
        std::string type = jsonField(gateway_ref, "type");
        if (type == "payment" || type == "receipt") doc.Method = type;
      }
      // Each text prefers the first key and falls back to its alias, the same pairs
      // recordsFromShopSync writes; the note inside gateway_ref stands in for a missing
      // description.
      doc.Number = firstText({shopwire::fieldText(payload, "number"), shopwire::fieldText(payload, "code")});
      doc.Description = firstText({shopwire::fieldText(payload, "description"), jsonField(gateway_ref, "note")});
      doc.Total = firstText({shopwire::fieldText(payload, "total"), shopwire::fieldText(payload, "price")});
      out.push_back(std::move(doc));
    }
  }
  return out;
}

// Posts the whole selection in one request and decodes the answer; any failure here leaves the
// store as the fetch left it.
Result<ShopPushResult> pushShopSync(const ShopSettings& settings, sync::HttpTransport& http,
                                    std::span<const ShopSyncDocument> documents,
                                    std::span<const ShopPushParty> parties, std::span<const ShopPushItem> items) {
  sync::HttpRequest request;
  request.method = "POST";
  request.url = shopURL(settings, "/desktop/shop-sync");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = shopPushBody(documents, parties, items);
  request.timeout = kShopBooksTimeout;
  request.max_body = kShopPushMaxBody;
  auto response = shopwire::send(http, settings, std::move(request));
  if (!response) return Fail(response.error());
  if (response->status != 200) return Fail("shop push status " + std::to_string(response->status));
  auto root = shopwire::parseBody(response->body, settings);
  if (!root) return Fail(root.error());
  return decodePushAnswer(*root, settings);
}

// Marks accepted documents in kind order and store order, not in the order of the accepted list;
// UUIDs the store lacks are ignored, and line records are never marked.
std::vector<QueueItem> markDocumentsSynced(const EntityRecords& records, const std::vector<std::string>& accepted) {
  std::unordered_set<std::string> accepted_set(accepted.begin(), accepted.end());
  std::vector<QueueItem> out;
  for (std::string_view kind : kDocumentKinds) {
    for (const QueueItem& record : recordsOf(records, kind)) {
      if (!accepted_set.contains(record.EntityUUID)) continue;
      if (auto marked = withFields(record, {{"synced", "1"}})) out.push_back(std::move(*marked));
    }
  }
  return out;
}

// Sets the shop id under the given field together with synced; records without an id in the map
// are left out.
std::vector<QueueItem> markMastersSynced(std::span<const QueueItem> records,
                                         const std::map<std::string, std::string>& ids, std::string_view field) {
  std::vector<QueueItem> out;
  for (const QueueItem& record : records) {
    auto id = ids.find(record.EntityUUID);
    if (id == ids.end()) continue;
    if (auto marked = withFields(record, {{field, id->second}, {"synced", "1"}})) out.push_back(std::move(*marked));
  }
  return out;
}

// Runs the exchange and logs one line either way. Every success path of syncBooks fills all four
// counters, so at() finds each of them.
ShopBooksOutcome SyncShopBooks(repository::LocalRepository* repo, const ShopSettings& settings,
                               sync::HttpTransport& http) {
  ShopBooksOutcome outcome = syncBooks(repo, settings, http);
  if (outcome.Err) {
    QOV_LOG("shop books exchange failed: {}", outcome.Err->message);
  } else {
    QOV_LOG("shop books exchanged: pulled {}, pushed {}, parties {}, items {}", outcome.Counts.at("pulled"),
            outcome.Counts.at("pushed"), outcome.Counts.at("parties"), outcome.Counts.at("items"));
  }
  return outcome;
}

}  // namespace qov::app
