/*
 * Decodes the runtime's input records from JSON text and writes records back as ordered JSON.
 * Decoding reads only the first JSON value of the text. A small scanner finds the byte span of
 * that value and of each member inside it. ParseJson checks and parses the span. FieldReader then
 * reads typed fields from the parsed object and takes raw payload bytes from the matching span.
 * decodeRecord ties these steps together for each record type, and each Decode function lists its
 * keys and their types in a lambda.
 */
#include "runtime/app/record_json.h"

#include <limits>
#include <utility>
#include <vector>

#include "runtime/common/json_parse.h"
#include "runtime/common/utf8.h"

namespace qov::app {
namespace {

using json = nlohmann::json;

// Nesting deeper than this is refused rather than followed: the scanner
// recurses, and no input record comes anywhere near it.
constexpr int kMaxDepth = 256;
// Marks a failed scan. Every scan returns either this or the position just past the value.
constexpr size_t kNoValue = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  return pos;
}

// Where the first value starts: past white space and past a UTF-8 byte
// order mark, which the parser skips too (some Windows tools send one).
size_t valueStart(std::string_view text) { return skipSpace(text, text.starts_with("\xEF\xBB\xBF") ? 3 : 0); }

// pos must be at the opening quote. A backslash skips the byte after it, so an escaped quote does
// not end the string. An unterminated string gives kNoValue, and nothing inside the string is
// checked.
size_t scanString(std::string_view text, size_t pos) {
  ++pos;  // opening quote
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '\\') {
      pos += 2;
    } else if (c == '"') {
      return pos + 1;
    } else {
      ++pos;
    }
  }
  return kNoValue;
}

// End of the value that starts at pos, or kNoValue. The scan only finds the
// extent; the text inside is checked by the real parser afterwards.
size_t scanValue(std::string_view text, size_t pos, int depth) {
  // Depth counts open containers. The top value is scanned at 0 and each nested value one deeper,
  // so a value nested more than 256 levels deep gives kNoValue.
  if (pos >= text.size() || depth > kMaxDepth) return kNoValue;
  char c = text[pos];
  if (c == '"') return scanString(text, pos);
  if (c == '{' || c == '[') {
    const char close = c == '{' ? '}' : ']';
    pos = skipSpace(text, pos + 1);
    // An empty container such as "{ }" ends at its closing byte.
    if (pos < text.size() && text[pos] == close) return pos + 1;
    while (true) {
      pos = skipSpace(text, pos);
      if (c == '{') {
        // Object members need a quoted key and a colon, while array elements go straight to the
        // value.
        if (pos >= text.size() || text[pos] != '"') return kNoValue;
        pos = scanString(text, pos);
        if (pos == kNoValue) return kNoValue;
        pos = skipSpace(text, pos);
        if (pos >= text.size() || text[pos] != ':') return kNoValue;
        pos = skipSpace(text, pos + 1);
      }
      pos = scanValue(text, pos, depth + 1);
      if (pos == kNoValue) return kNoValue;
      pos = skipSpace(text, pos);
      if (pos >= text.size()) return kNoValue;
      if (text[pos] == close) return pos + 1;
      // Any byte other than a comma or the matching close ends the scan with kNoValue. A trailing
      // comma fails at the next scanValue, because '}' or ']' starts no value.
      if (text[pos] != ',') return kNoValue;
      ++pos;
    }
  }
  // Any other value is a run of letters, digits, signs and dots, which covers numbers and the
  // words true, false and null. The run is not checked here, so "tru" or "1.2.3" scans and is left
  // for the parser to refuse. A byte that starts no value gives kNoValue.
  size_t start = pos;
  while (pos < text.size()) {
    char d = text[pos];
    bool literal = (d >= '0' && d <= '9') || (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || d == '+' ||
                   d == '-' || d == '.';
    if (!literal) break;
    ++pos;
  }
  return pos == start ? kNoValue : pos;
}

// Raw text of each member of a well-formed object span, in order.
std::vector<std::pair<std::string, std::string_view>> objectMembers(std::string_view object) {
  std::vector<std::pair<std::string, std::string_view>> members;
  // Position 1 is just past the opening brace. Any failure in the loop stops the walk and returns
  // the members found so far. The span has already been accepted by the parser, so such a failure
  // is not expected.
  size_t pos = skipSpace(object, 1);
  if (pos < object.size() && object[pos] == '}') return members;
  while (pos < object.size()) {
    pos = skipSpace(object, pos);
    size_t key_end = scanString(object, pos);
    if (key_end == kNoValue) break;
    auto parsed_key = ParseJson(object.substr(pos, key_end - pos));
    if (!parsed_key || !parsed_key->is_string()) break;
    std::string key = parsed_key->get<std::string>();
    // Skips the space after the key, the colon, and the space after the colon. The colon itself is
    // not checked, since the parser has already accepted the span.
    pos = skipSpace(object, skipSpace(object, key_end) + 1);
    // Depth starts at 1 because the members sit one level inside the object.
    size_t value_end = scanValue(object, pos, 1);
    if (value_end == kNoValue) break;
    members.emplace_back(std::move(key), object.substr(pos, value_end - pos));
    pos = skipSpace(object, value_end);
    if (pos >= object.size() || object[pos] != ',') break;
    ++pos;
  }
  return members;
}

// Raw text of each element of a well-formed array span, in order.
std::vector<std::string_view> arrayElements(std::string_view array) {
  std::vector<std::string_view> elements;
  // The same walk as objectMembers, without keys.
  size_t pos = skipSpace(array, 1);
  if (pos < array.size() && array[pos] == ']') return elements;
  while (pos < array.size()) {
    size_t end = scanValue(array, pos, 1);
    if (end == kNoValue) break;
    elements.push_back(array.substr(pos, end - pos));
    pos = skipSpace(array, end);
    if (pos >= array.size() || array[pos] != ',') break;
    pos = skipSpace(array, pos + 1);
  }
  return elements;
}

// The first value of text, parsed, with its raw span. A blank text gives a
// null value.
struct FirstValue {
  json value;
  std::string_view raw;
};

Result<FirstValue> readFirst(std::string_view text) {
  // The UTF-8 check comes first, so invalid bytes always give kErrInvalidUTF8, whatever else is
  // wrong with the text.
  if (!IsValidUtf8(text)) return Fail(std::string(kErrInvalidUTF8));
  size_t start = valueStart(text);
  // Text that is empty, only white space, or only a byte order mark decodes as null.
  if (start == text.size()) return FirstValue{json(nullptr), {}};
  size_t end = scanValue(text, start, 0);
  // When the scan succeeds, only the first value's span reaches the parser, so text after it is
  // never read. When the scan fails, the rest of the text goes to the parser, so the error comes
  // from the parser.
  std::string_view raw = end == kNoValue ? text.substr(start) : text.substr(start, end - start);
  auto value = ParseJson(raw);
  if (!value) return Fail(value.error());
  return FirstValue{std::move(*value), raw};
}

// Reads the fields of one input record from a parsed object.
class FieldReader {
 public:
  // The reader keeps a reference to the parsed object and views of the raw span and the record
  // name. All three must outlive the reader, as the FirstValue in decodeRecord does.
  FieldReader(const json& object, std::string_view raw, std::string_view record)
      : object_(object), raw_(raw), record_(record) {}

  // An absent or null key leaves out unchanged, so the field keeps its default. A present value of
  // the wrong type gives an error naming the record, key, wanted type and found value, e.g.
  // "cannot decode LocalAuthLoginInput.username: want text, got number 5".
  Result<void> Text(const char* key, std::string& out) const {
    const json* v = find(key);
    if (!v) return {};
    if (!v->is_string()) return typeError(key, "text", *v);
    out = v->get<std::string>();
    return {};
  }

  Result<void> Int(const char* key, int64_t& out) const {
    const json* v = find(key);
    if (!v) return {};
    return intValue(key, *v, out);
  }

  Result<void> Bool(const char* key, bool& out) const {
    const json* v = find(key);
    if (!v) return {};
    if (!v->is_boolean()) return typeError(key, "boolean", *v);
    out = v->get<bool>();
    return {};
  }

  // Null elements read as 0, so [1, null, 3] gives {1, 0, 3}. out is replaced only after every
  // element has been read, so an error leaves it untouched.
  Result<void> IntList(const char* key, std::vector<int64_t>& out) const {
    const json* v = find(key);
    if (!v) return {};
    if (!v->is_array()) return typeError(key, "list of integers", *v);
    std::vector<int64_t> values;
    values.reserve(v->size());
    for (const json& element : *v) {
      int64_t n = 0;
      if (!element.is_null()) {
        if (auto ok = intValue(key, element, n); !ok) return ok;
      }
      values.push_back(n);
    }
    out = std::move(values);
    return {};
  }

  // Null values read as false. Any present object, even {}, sets out to a map, while an absent or
  // null key leaves it nullopt. The header relies on this difference for a new account's default
  // permission.
  Result<void> BoolMap(const char* key, std::optional<std::map<std::string, bool>>& out) const {
    const json* v = find(key);
    if (!v) return {};
    if (!v->is_object()) return typeError(key, "object of booleans", *v);
    std::map<std::string, bool> values;
    for (const auto& [name, element] : v->items()) {
      if (element.is_null()) {
        values[name] = false;
        continue;
      }
      if (!element.is_boolean()) return typeError(key, "object of booleans", element);
      values[name] = element.get<bool>();
    }
    out = std::move(values);
    return {};
  }

  // The bytes of the value as received. Null stays the word null.
  void Raw(const char* key, std::string& out) const {
    // Uses contains rather than find, so a JSON null is kept as the four bytes "null" while an
    // absent key leaves out empty. The bytes are the value's exact text, spacing and escapes
    // included.
    if (!object_.contains(key)) return;
    out = std::string(rawOf(key));
  }

  // A list of records, each element an object read by fill(FieldReader&, T&)
  // with its own raw bytes, so raw values inside keep their bytes.
  template <class T, class Fill>
  Result<void> RecordList(const char* key, std::string_view element_record, std::vector<T>& out, Fill fill) const {
    const json* v = find(key);
    if (!v) return {};
    if (!v->is_array()) return typeError(key, "list of objects", *v);
    // The parsed array supplies the types and the scanned spans supply the raw bytes. The counts
    // are compared so that element i matches span i; a mismatch fails the whole list.
    std::vector<std::string_view> raws = arrayElements(rawOf(key));
    if (raws.size() != v->size()) return Fail("cannot decode " + std::string(record_) + "." + key);
    // Elements that are null keep a default-constructed record.
    std::vector<T> values(v->size());
    for (size_t i = 0; i < raws.size(); ++i) {
      const json& element = (*v)[i];
      if (element.is_null()) continue;
      if (!element.is_object()) return typeError(key, "list of objects", element);
      // Each element gets a reader over its own span, so Raw inside fill reads that record's
      // payload bytes.
      FieldReader reader(element, raws[i], element_record);
      if (auto ok = fill(reader, values[i]); !ok) return ok;
    }
    out = std::move(values);
    return {};
  }

 private:
  // The raw bytes of the member's last occurrence (the parser keeps the last).
  std::string_view rawOf(const char* key) const {
    // The members are rescanned on every call. With a duplicate key, the last span wins, matching
    // the value the parser keeps.
    std::string_view last;
    for (const auto& [name, value] : objectMembers(raw_)) {
      if (name == key) last = value;
    }
    return last;
  }

  // The member, or nullptr when absent or null (both leave the zero value).
  const json* find(const char* key) const {
    auto it = object_.find(key);
    // Null is treated as absent, so every typed reader skips it.
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  Result<void> intValue(const char* key, const json& v, int64_t& out) const {
    // Integers are accepted directly when they fit int64. Non-negative integers that the parser
    // stores as unsigned are accepted up to 9223372036854775807, so 9223372036854775808 fails with
    // the overflow message. Floating values, even 1.0, are refused as non-integers.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      out = v.get<int64_t>();
      return {};
    }
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Fail("cannot decode " + std::string(record_) + "." + key + ": number " + v.dump() +
                    " overflows a 64-bit integer");
      }
      out = static_cast<int64_t>(u);
      return {};
    }
    return typeError(key, "integer", v);
  }

  Result<void> typeError(const char* key, const char* want, const json& got) const {
    // Numbers are shown by value and other types by the library's type name, such as "string" or
    // "array".
    std::string got_text = got.is_number() ? "number " + got.dump() : std::string(got.type_name());
    return Fail("cannot decode " + std::string(record_) + "." + key + ": want " + want + ", got " + got_text);
  }

  const json& object_;
  std::string_view raw_;
  std::string_view record_;
};

// Parses the first value and hands a FieldReader to fill; null and blank
// input leave the record zero.
template <class T, class Fill>
Result<T> decodeRecord(std::string_view text, std::string_view record, Fill fill) {
  auto first = readFirst(text);
  if (!first) return Fail(first.error());
  // out is value-initialized, so fields that are not read keep their declared defaults.
  T out{};
  // Blank and null input give a default record with no error.
  if (first->value.is_null()) return out;
  if (!first->value.is_object()) {
    // A first value that is not an object, such as an array, fails as "cannot decode array into
    // OfflineRecordInput".
    return Fail("cannot decode " + std::string(first->value.type_name()) + " into " + std::string(record));
  }
  FieldReader reader(first->value, first->raw, record);
  // The first field error ends the fill, and its message is returned unchanged.
  if (auto ok = fill(reader, out); !ok) return Fail(ok.error());
  return out;
}

// Writes a raw payload as the JSON it holds; empty is null. Bytes that are
// not JSON (never accepted by the commands) are written as a string.
nlohmann::ordered_json rawJSON(const std::string& payload) {
  if (payload.empty()) return nullptr;
  // Parsing into ordered_json keeps the payload's key order when it is written out.
  auto value = ParseJson<nlohmann::ordered_json>(payload);
  if (value) return std::move(*value);
  return payload;
}

}  // namespace

std::string DumpJSON(const nlohmann::ordered_json& value) {
  // Writes compact output without ASCII escaping. Invalid UTF-8 inside a string is replaced rather
  // than raising an exception.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void to_json(nlohmann::ordered_json& out, const OfflineRecordInput& in) {
  out = nlohmann::ordered_json::object();
  out["entity_type"] = in.EntityType;
  out["entity_uuid"] = in.EntityUUID;
  out["payload"] = rawJSON(in.Payload);
  // Version is written as stored; zero or negative values are not turned into 1 here.
  out["version"] = in.Version;
}

void to_json(nlohmann::ordered_json& out, const QueueLocalChangeRequest& in) {
  out = nlohmann::ordered_json::object();
  out["entity_type"] = in.EntityType;
  out["entity_uuid"] = in.EntityUUID;
  out["operation"] = in.Operation;
  out["payload"] = rawJSON(in.Payload);
  out["version"] = in.Version;
}

void to_json(nlohmann::ordered_json& out, const QueueRecordActionInput& in) {
  out = nlohmann::ordered_json::object();
  out["ids"] = in.IDs;
}

void to_json(nlohmann::ordered_json& out, const LocalUserSummary& user) {
  out = nlohmann::ordered_json::object();
  out["id"] = user.ID;
  out["username"] = user.Username;
  out["display_name"] = user.DisplayName;
  out["is_admin"] = user.IsAdmin;
  nlohmann::ordered_json permissions = nlohmann::ordered_json::object();
  // std::map yields keys in ascending order, which sets the order they are written in.
  for (const auto& [key, allowed] : user.Permissions) permissions[key] = allowed;
  out["permissions"] = std::move(permissions);
  out["created_at"] = user.CreatedAt;
  out["updated_at"] = user.UpdatedAt;
}

void to_json(nlohmann::ordered_json& out, const LocalAuthStatus& status) {
  out = nlohmann::ordered_json::object();
  out["default_admin_username"] = status.DefaultAdminUsername;
  out["storage_path"] = status.StoragePath;
  // Each list is set to an empty array first, so an empty list is written as [] and not null.
  out["permission_keys"] = nlohmann::ordered_json::array();
  for (const auto& key : status.PermissionKeys) out["permission_keys"].push_back(key);
  out["users"] = nlohmann::ordered_json::array();
  for (const auto& user : status.Users) out["users"].push_back(user);
}

Result<OfflineRecordInput> DecodeOfflineRecordInput(std::string_view text) {
  return decodeRecord<OfflineRecordInput>(text, "OfflineRecordInput",
                                          [](const FieldReader& r, OfflineRecordInput& out) -> Result<void> {
                                            if (auto ok = r.Text("entity_type", out.EntityType); !ok) return ok;
                                            if (auto ok = r.Text("entity_uuid", out.EntityUUID); !ok) return ok;
                                            if (auto ok = r.Int("version", out.Version); !ok) return ok;
                                            // Raw cannot fail, so the payload needs no error
                                            // check.
                                            r.Raw("payload", out.Payload);
                                            return {};
                                          });
}

Result<QueueLocalChangeRequest> DecodeQueueLocalChangeRequest(std::string_view text) {
  return decodeRecord<QueueLocalChangeRequest>(
      text, "QueueLocalChangeRequest", [](const FieldReader& r, QueueLocalChangeRequest& out) -> Result<void> {
        if (auto ok = r.Text("entity_type", out.EntityType); !ok) return ok;
        if (auto ok = r.Text("entity_uuid", out.EntityUUID); !ok) return ok;
        if (auto ok = r.Text("operation", out.Operation); !ok) return ok;
        if (auto ok = r.Int("version", out.Version); !ok) return ok;
        r.Raw("payload", out.Payload);
        return {};
      });
}

Result<QueueRecordActionInput> DecodeQueueRecordActionInput(std::string_view text) {
  return decodeRecord<QueueRecordActionInput>(
      text, "QueueRecordActionInput",
      [](const FieldReader& r, QueueRecordActionInput& out) -> Result<void> { return r.IntList("ids", out.IDs); });
}

Result<LocalAuthLoginInput> DecodeLocalAuthLoginInput(std::string_view text) {
  return decodeRecord<LocalAuthLoginInput>(text, "LocalAuthLoginInput",
                                           [](const FieldReader& r, LocalAuthLoginInput& out) -> Result<void> {
                                             if (auto ok = r.Text("username", out.Username); !ok) return ok;
                                             return r.Text("password", out.Password);
                                           });
}

Result<LocalAuthUserSaveInput> DecodeLocalAuthUserSaveInput(std::string_view text) {
  return decodeRecord<LocalAuthUserSaveInput>(
      text, "LocalAuthUserSaveInput", [](const FieldReader& r, LocalAuthUserSaveInput& out) -> Result<void> {
        if (auto ok = r.Int("id", out.ID); !ok) return ok;
        if (auto ok = r.Text("username", out.Username); !ok) return ok;
        if (auto ok = r.Text("display_name", out.DisplayName); !ok) return ok;
        if (auto ok = r.Text("password", out.Password); !ok) return ok;
        if (auto ok = r.Bool("is_admin", out.IsAdmin); !ok) return ok;
        return r.BoolMap("permissions", out.Permissions);
      });
}

Result<LocalAuthUserDeleteInput> DecodeLocalAuthUserDeleteInput(std::string_view text) {
  return decodeRecord<LocalAuthUserDeleteInput>(
      text, "LocalAuthUserDeleteInput",
      [](const FieldReader& r, LocalAuthUserDeleteInput& out) -> Result<void> { return r.Int("id", out.ID); });
}

Result<BackupRestoreInput> DecodeBackupRestoreInput(std::string_view text) {
  return decodeRecord<BackupRestoreInput>(
      text, "BackupRestoreInput",
      [](const FieldReader& r, BackupRestoreInput& out) -> Result<void> { return r.Text("name", out.Name); });
}

void to_json(nlohmann::ordered_json& out, const BackupSummary& backup) {
  out = nlohmann::ordered_json::object();
  out["name"] = backup.Name;
  out["created_at"] = backup.CreatedAt;
  out["size_bytes"] = backup.SizeBytes;
}

void to_json(nlohmann::ordered_json& out, const BackupList& list) {
  out = nlohmann::ordered_json::object();
  // As with the user lists, an empty backup list is written as [].
  out["backups"] = nlohmann::ordered_json::array();
  for (const auto& backup : list.Backups) out["backups"].push_back(backup);
}

void to_json(nlohmann::ordered_json& out, const BackupCreated& created) {
  out = nlohmann::ordered_json::object();
  out["backup"] = created.Backup;
}

void to_json(nlohmann::ordered_json& out, const BackupRestored& restored) {
  out = nlohmann::ordered_json::object();
  out["restored"] = restored.Restored;
  out["safety_backup"] = restored.SafetyBackup;
  out["pending_queue_count"] = restored.PendingQueueCount;
}

Result<OfflineBatchInput> DecodeOfflineBatchInput(std::string_view text) {
  return decodeRecord<OfflineBatchInput>(
      text, "OfflineBatchInput", [](const FieldReader& r, OfflineBatchInput& out) -> Result<void> {
        // Each record is read from its own element of "records" with the same keys as
        // OfflineRecordInput plus "operation". A null element gives a record with empty fields and
        // version 0.
        return r.RecordList("records", "OfflineBatchRecord", out.Records,
                            [](const FieldReader& e, OfflineBatchRecord& rec) -> Result<void> {
                              if (auto ok = e.Text("entity_type", rec.EntityType); !ok) return ok;
                              if (auto ok = e.Text("entity_uuid", rec.EntityUUID); !ok) return ok;
                              if (auto ok = e.Text("operation", rec.Operation); !ok) return ok;
                              if (auto ok = e.Int("version", rec.Version); !ok) return ok;
                              e.Raw("payload", rec.Payload);
                              return {};
                            });
      });
}

// Accepts blank text, null or any object, and ignores the contents. Any other first value fails
// with its type name, and invalid UTF-8 or malformed text fails as in readFirst.
Result<void> DecodeIgnoredObject(std::string_view text) {
  auto first = readFirst(text);
  if (!first) return Fail(first.error());
  if (!first->value.is_null() && !first->value.is_object()) {
    return Fail("cannot decode " + std::string(first->value.type_name()) + " into an object");
  }
  return {};
}

// Returns the raw span of the first value without parsing it. For blank text, or a span the
// scanner cannot close, readFirst is called so that invalid UTF-8 or a parser error is reported.
// When readFirst succeeds anyway, as it does for blank text, the error is "unexpected end of JSON
// input".
Result<std::string_view> FirstJSONValue(std::string_view text) {
  size_t start = valueStart(text);
  size_t end = scanValue(text, start, 0);
  if (start == text.size() || end == kNoValue) {
    auto first = readFirst(text);
    if (!first) return Fail(first.error());
    return Fail("unexpected end of JSON input");
  }
  return text.substr(start, end - start);
}

}  // namespace qov::app
