/*
 * Decodes the sync server's bootstrap, pull and push response bodies into the record types. It
 * also serialises those records, plus worker results and diagnostics, back to ordered JSON.
 * Decoding parses the first JSON value and reads each known field with a strict type check. Each
 * change's payload becomes the exact text it had in the body: RawScanner re-scans the raw body,
 * and its spans are matched to the parsed arrays by index. Serialisation writes fixed key orders
 * and turns stored payload text back into JSON values.
 */
#include "runtime/sync/records.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/common/json_parse.h"

namespace qov::sync {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- raw payload spans ----------------------------------------------------

// nlohmann re-serialises values (key order, number form), so the exact
// payload text is cut from the body by this scanner, which walks only text
// the JSON parser has already accepted.
class RawScanner {
 public:
  explicit RawScanner(std::string_view text) : s_(text) {}

  // For each of "changes" and "tombstones" in the top-level object (the last
  // occurrence counts, as in the parsed value): per array element, the raw
  // text of its "payload" value, or nullopt when the element has none.
  std::map<std::string, std::vector<std::optional<std::string>>> PayloadSpans() {
    std::map<std::string, std::vector<std::optional<std::string>>> out;
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // the parser skips a UTF-8 byte order mark too
    ws();
    if (!peek('{')) return out;
    ++pos_;
    // Only a changes or tombstones member that is an array gets spans. Any other member, or one of
    // those two with a non-array value, is skipped whole.
    forEachMember([&](const std::string& key) {
      if ((key == "changes" || key == "tombstones") && peek('[')) {
        out[key] = arrayPayloads();
      } else {
        skipValue();
      }
    });
    return out;
  }

 private:
  bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

  void ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // pos_ is just past "{"; calls on_member with pos_ at each member's value,
  // which on_member must consume.
  template <class F>
  void forEachMember(F&& on_member) {
    // Members are split on the scanner's own position: commas are stepped over, a closing brace
    // ends the object, and anything else starts a quoted key.
    while (pos_ < s_.size()) {
      ws();
      if (peek('}')) {
        ++pos_;
        return;
      }
      if (peek(',')) {
        ++pos_;
        continue;
      }
      size_t start = pos_;
      skipString();
      // The key goes through the JSON parser, so a key spelled with escapes compares equal to its
      // decoded text, as it does in the parsed value.
      std::string key = decodeKey(s_.substr(start, pos_ - start));
      ws();
      if (peek(':')) ++pos_;
      ws();
      on_member(key);
    }
  }

  std::vector<std::optional<std::string>> arrayPayloads() {
    std::vector<std::optional<std::string>> out;
    ++pos_;  // "["
    while (pos_ < s_.size()) {
      ws();
      if (peek(']')) {
        ++pos_;
        break;
      }
      if (peek(',')) {
        ++pos_;
        continue;
      }
      // Every element, object or not, adds one slot, so slot i lines up with array element i in
      // the parsed value. Null and non-object elements get nullopt.
      std::optional<std::string> payload;
      if (peek('{')) {
        ++pos_;
        forEachMember([&](const std::string& key) {
          size_t start = pos_;
          skipValue();
          // The span runs from the value's first byte to just past its end, so nested objects and
          // arrays are copied with their original spacing and key order.
          if (key == "payload") payload = std::string(s_.substr(start, pos_ - start));
        });
      } else {
        skipValue();
      }
      out.push_back(std::move(payload));
    }
    return out;
  }

  static std::string decodeKey(std::string_view literal) {
    auto key = ParseJson(literal);
    return key && key->is_string() ? key->get<std::string>() : std::string();
  }

  void skipString() {
    ++pos_;  // opening quote
    while (pos_ < s_.size() && s_[pos_] != '"') pos_ += s_[pos_] == '\\' ? 2 : 1;
    ++pos_;  // closing quote
  }

  void skipValue() {
    if (peek('"')) {
      skipString();
      return;
    }
    if (peek('{') || peek('[')) {
      // Strings inside a nested value are skipped whole, so brackets in their text do not change
      // the depth. The value ends when the depth returns to 0.
      int depth = 0;
      while (pos_ < s_.size()) {
        char c = s_[pos_];
        if (c == '"') {
          skipString();
          continue;
        }
        ++pos_;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return;
      }
      return;
    }
    // A number, true, false or null ends at the first comma, closing bracket or whitespace.
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r') return;
      ++pos_;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// ---- typed field reading --------------------------------------------------

// A key that is absent or null leaves the field as it is.
const json* member(const json& obj, const char* key) {
  // Treating null like a missing key lets the server send null for any field and keep the default.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// The error text names the key, the wanted kind and nlohmann's type name for what came, e.g.
// cannot decode "id": expected integer, got string.
Error typeError(const char* key, const char* want, const json& got) {
  return Error(std::string("cannot decode \"") + key + "\": expected " + want + ", got " + got.type_name());
}

Result<void> readString(const json& obj, const char* key, std::string& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return Fail(typeError(key, "string", *v));
  out = v->get<std::string>();
  return {};
}

Result<void> readInt(const json& obj, const char* key, int64_t& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return {};
  // nlohmann keeps a non-negative integer literal as unsigned, so most ids take the second branch.
  // That branch accepts values up to INT64_MAX: 9223372036854775807 reads, while
  // 9223372036854775808 fails with an integer error, as does any floating number.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v->get<uint64_t>());
    return {};
  }
  return Fail(typeError(key, "integer", *v));
}

Result<void> readBool(const json& obj, const char* key, bool& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_boolean()) return Fail(typeError(key, "boolean", *v));
  out = v->get<bool>();
  return {};
}

Result<void> readObjectShape(const json& v, const char* what) {
  if (v.is_object()) return {};
  return Fail(std::string("cannot decode ") + what + ": expected object, got " + v.type_name());
}

Result<std::vector<RemoteChange>> readChanges(const json& obj, const char* key,
                                              const std::vector<std::optional<std::string>>* payloads) {
  std::vector<RemoteChange> out;
  const json* list = member(obj, key);
  if (list == nullptr) return out;
  if (!list->is_array()) return Fail(typeError(key, "array", *list));
  for (size_t i = 0; i < list->size(); ++i) {
    const json& entry = (*list)[i];
    RemoteChange change;
    // A null element becomes a default change and still takes its slot, keeping the payload index
    // aligned.
    if (entry.is_null()) {
      out.push_back(change);
      continue;
    }
    // Fields are read in a fixed order, and the first bad one ends decoding of the whole list with
    // its error.
    if (auto r = readObjectShape(entry, key); !r) return Fail(r.error());
    if (auto r = readInt(entry, "id", change.ID); !r) return Fail(r.error());
    if (auto r = readString(entry, "entity_type", change.EntityType); !r) return Fail(r.error());
    if (auto r = readString(entry, "entity_uuid", change.EntityUUID); !r) return Fail(r.error());
    if (auto r = readString(entry, "operation", change.Operation); !r) return Fail(r.error());
    if (auto r = readInt(entry, "version", change.Version); !r) return Fail(r.error());
    if (auto r = readString(entry, "occurred_at", change.OccurredAt); !r) return Fail(r.error());
    // The payload is the raw text found at the same index; a missing span list or an empty slot
    // leaves Payload empty.
    if (payloads != nullptr && i < payloads->size() && (*payloads)[i]) change.Payload = *(*payloads)[i];
    out.push_back(std::move(change));
  }
  return out;
}

// Parses the first JSON value of the body; text after it is not read.
Result<json> parseFirstValue(std::string_view body) { return ParseFirstJson(body); }

// The fields shared by bootstrap and pull pages.
template <class Page>
Result<void> readPage(std::string_view body, const json& obj, Page& page) {
  // The first field that fails stops the page. Fields set before it stay written, but the Decode
  // functions then return the error and drop the page.
  if (auto r = readString(obj, "server_time", page.ServerTime); !r) return r;
  if (auto r = readString(obj, "device_id", page.DeviceID); !r) return r;
  if (auto r = readInt(obj, "cursor", page.Cursor); !r) return r;
  if (auto r = readInt(obj, "next_cursor", page.NextCursor); !r) return r;
  if (auto r = readBool(obj, "has_more", page.HasMore); !r) return r;
  // The scanner is given the whole body but stops at the top-level object's closing brace, in step
  // with parseFirstValue ignoring text after the first value.
  auto spans = RawScanner(body).PayloadSpans();
  // contains is checked first so operator[] never inserts an empty entry; no entry means no spans
  // and empty payloads.
  auto changes = readChanges(obj, "changes", spans.contains("changes") ? &spans["changes"] : nullptr);
  if (!changes) return Fail(changes.error());
  auto tombstones = readChanges(obj, "tombstones", spans.contains("tombstones") ? &spans["tombstones"] : nullptr);
  if (!tombstones) return Fail(tombstones.error());
  page.Changes = std::move(*changes);
  page.Tombstones = std::move(*tombstones);
  return {};
}

ordered_json rawJSON(const std::string& text) {
  // Empty payload text is written as JSON null, and so is text that does not parse; ordered_json
  // keeps the payload's own key order.
  if (text.empty()) return nullptr;
  auto value = ParseJson<ordered_json>(text);
  return value ? std::move(*value) : ordered_json(nullptr);
}

template <class T>
ordered_json optionalJSON(const std::optional<T>& value) {
  // An absent optional is written as null rather than left out, so the key is always present.
  if (!value) return nullptr;
  return ordered_json(*value);
}

}  // namespace

void to_json(ordered_json& out, const RemoteChange& change) {
  out = ordered_json::object();
  out["id"] = change.ID;
  out["entity_type"] = change.EntityType;
  out["entity_uuid"] = change.EntityUUID;
  out["operation"] = change.Operation;
  out["version"] = change.Version;
  out["payload"] = rawJSON(change.Payload);
  out["occurred_at"] = change.OccurredAt;
}

void to_json(ordered_json& out, const BootstrapResponse& page) {
  out = ordered_json::object();
  out["server_time"] = page.ServerTime;
  out["mode"] = page.Mode;
  out["device_id"] = page.DeviceID;
  out["cursor"] = page.Cursor;
  out["snapshot_cursor"] = page.SnapshotCursor;
  out["next_cursor"] = page.NextCursor;
  out["has_more"] = page.HasMore;
  out["changes"] = page.Changes;
  out["tombstones"] = page.Tombstones;
}

void to_json(ordered_json& out, const PullResponse& page) {
  out = ordered_json::object();
  out["server_time"] = page.ServerTime;
  out["device_id"] = page.DeviceID;
  out["cursor"] = page.Cursor;
  out["next_cursor"] = page.NextCursor;
  out["has_more"] = page.HasMore;
  out["changes"] = page.Changes;
  out["tombstones"] = page.Tombstones;
}

void to_json(ordered_json& out, const PushResult& result) {
  out = ordered_json::object();
  out["entity_type"] = result.EntityType;
  out["entity_uuid"] = result.EntityUUID;
  out["status"] = result.Status;
  out["reason"] = result.Reason;
}

void to_json(ordered_json& out, const PushResponse& response) {
  out = ordered_json::object();
  out["server_time"] = response.ServerTime;
  out["device_id"] = response.DeviceID;
  out["accepted"] = response.Accepted;
  out["rejected"] = response.Rejected;
  out["results"] = response.Results;
}

void to_json(ordered_json& out, const WorkerResult& result) {
  out = ordered_json::object();
  // These keys keep the member names' capitalisation, unlike the snake_case keys of the server
  // records.
  out["Status"] = result.Status;
  out["Message"] = result.Message;
  out["PendingCount"] = result.PendingCount;
  out["NextRunAfter"] = result.NextRunAfter;
  out["RetryScheduledAt"] = result.RetryScheduledAt;
  out["RemoteReady"] = result.RemoteReady;
  out["LastBootstrap"] = optionalJSON(result.LastBootstrap);
  out["LastPush"] = optionalJSON(result.LastPush);
  out["LastPull"] = optionalJSON(result.LastPull);
  out["RetryAttempt"] = result.RetryAttempt;
  out["RetryScheduledAfter"] = result.RetryScheduledAfter;
}

void to_json(ordered_json& out, const DiagnosticEvent& event) {
  out = ordered_json::object();
  out["Level"] = event.Level;
  out["Message"] = event.Message;
  out["Status"] = event.Status;
  out["CreatedAt"] = event.CreatedAt;
}

void to_json(ordered_json& out, const DiagnosticsSnapshot& snapshot) {
  out = ordered_json::object();
  out["ConnectivityState"] = snapshot.ConnectivityState;
  out["ConsecutiveFailures"] = snapshot.ConsecutiveFailures;
  out["LastError"] = snapshot.LastError;
  out["LastSuccessAt"] = snapshot.LastSuccessAt;
  out["LastFailureAt"] = snapshot.LastFailureAt;
  out["LastResult"] = snapshot.LastResult;
  // Events starts as an empty array, so a snapshot with no events writes [] rather than null.
  out["Events"] = ordered_json::array();
  for (const auto& event : snapshot.Events) out["Events"].push_back(event);
}

Result<BootstrapResponse> DecodeBootstrapResponse(std::string_view body) {
  auto value = parseFirstValue(body);
  if (!value) return Fail(value.error());
  BootstrapResponse page;
  // A body of literal null decodes to a default page, not an error; any other non-object fails
  // with an expected-object error.
  if (value->is_null()) return page;
  if (auto r = readObjectShape(*value, "bootstrap response"); !r) return Fail(r.error());
  if (auto r = readString(*value, "mode", page.Mode); !r) return Fail(r.error());
  if (auto r = readInt(*value, "snapshot_cursor", page.SnapshotCursor); !r) return Fail(r.error());
  if (auto r = readPage(body, *value, page); !r) return Fail(r.error());
  return page;
}

Result<PullResponse> DecodePullResponse(std::string_view body) {
  auto value = parseFirstValue(body);
  if (!value) return Fail(value.error());
  PullResponse page;
  if (value->is_null()) return page;
  if (auto r = readObjectShape(*value, "pull response"); !r) return Fail(r.error());
  if (auto r = readPage(body, *value, page); !r) return Fail(r.error());
  return page;
}

Result<PushResponse> DecodePushResponse(std::string_view body) {
  auto value = parseFirstValue(body);
  if (!value) return Fail(value.error());
  PushResponse response;
  if (value->is_null()) return response;
  const json& obj = *value;
  if (auto r = readObjectShape(obj, "push response"); !r) return Fail(r.error());
  if (auto r = readString(obj, "server_time", response.ServerTime); !r) return Fail(r.error());
  if (auto r = readString(obj, "device_id", response.DeviceID); !r) return Fail(r.error());
  if (auto r = readInt(obj, "accepted", response.Accepted); !r) return Fail(r.error());
  if (auto r = readInt(obj, "rejected", response.Rejected); !r) return Fail(r.error());
  // Missing or null results leave the list empty. A null entry inside it becomes a default
  // PushResult, keeping positions.
  const json* results = member(obj, "results");
  if (results == nullptr) return response;
  if (!results->is_array()) return Fail(typeError("results", "array", *results));
  for (const json& entry : *results) {
    PushResult result;
    if (!entry.is_null()) {
      if (auto r = readObjectShape(entry, "results"); !r) return Fail(r.error());
      if (auto r = readString(entry, "entity_type", result.EntityType); !r) return Fail(r.error());
      if (auto r = readString(entry, "entity_uuid", result.EntityUUID); !r) return Fail(r.error());
      if (auto r = readString(entry, "status", result.Status); !r) return Fail(r.error());
      if (auto r = readString(entry, "reason", result.Reason); !r) return Fail(r.error());
    }
    response.Results.push_back(std::move(result));
  }
  return response;
}

}  // namespace qov::sync
