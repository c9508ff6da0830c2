/*
 * Reads and writes two JSON files. The state file holds a queue of items, named cursor positions,
 * a store of records grouped by type, and a next id; the device file holds a single token. Output
 * is built by hand: AppendJSONString escapes text, appendMembers writes an item's ten members one
 * per line at a fixed indent, and the Encode functions wrap them in indented fragments.
 * PiecePayload gets PayloadJSON back out of such a fragment by scanning the text rather than
 * parsing it. Input goes through ParseJson, and an absent or null member keeps its default. The
 * first type mismatch or integer overflow stops decoding with an error that names the path, such
 * as "queue[2].Version".
 */
#include "runtime/repository/state_file.h"

#include <cstdio>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "runtime/common/json_parse.h"

namespace qov::repository {
namespace {

using nlohmann::json;

// Length of the valid UTF-8 sequence starting at s[i], or 0 if invalid.
size_t utf8Length(std::string_view s, size_t i) {
  // Past the end, at returns 0x100, which no range below accepts, so a sequence cut off by the end
  // of the string gives 0 without a bounds check at each step.
  auto at = [&](size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100u; };
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(k) >= lo && at(k) <= hi; };
  unsigned c = at(i);
  // Lead bytes C0, C1 and F5 to FF are not listed and fall through to 0. C0 and C1 could only
  // start overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  // The narrowed second-byte ranges reject overlong forms (E0, F0), surrogates D800 to DFFF (ED)
  // and code points above U+10FFFF (F4).
  if (c == 0xE0) return cont(i + 1, 0xA0, 0xBF) && cont(i + 2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(i + 1) && cont(i + 2) ? 3 : 0;
  if (c == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
  if (c == 0xF0) return cont(i + 1, 0x90, 0xBF) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c == 0xF4) return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  return 0;
}

void appendInt(std::string& out, int64_t value) {
  // 24 bytes hold the 20 characters of the most negative int64 plus the terminator, so n is always
  // the full length.
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
  out.append(buf, static_cast<size_t>(n));
}

// Members go out in a fixed order, each line starting with pad. Only UpdatedAt omits the trailing
// comma, so the caller can close the brace straight after.
void appendMembers(std::string& out, const QueueItem& item, std::string_view pad) {
  auto text = [&](std::string_view key, std::string_view value, bool last = false) {
    out += pad;
    out += key;
    AppendJSONString(out, value);
    out += last ? "\n" : ",\n";
  };
  auto number = [&](std::string_view key, int64_t value) {
    out += pad;
    out += key;
    appendInt(out, value);
    out += ",\n";
  };
  number("\"ID\": ", item.ID);
  text("\"EntityType\": ", item.EntityType);
  text("\"EntityUUID\": ", item.EntityUUID);
  text("\"Operation\": ", item.Operation);
  text("\"PayloadJSON\": ", item.PayloadJSON);
  number("\"Version\": ", item.Version);
  text("\"Status\": ", item.Status);
  number("\"RetryCount\": ", item.RetryCount);
  text("\"CreatedAt\": ", item.CreatedAt);
  text("\"UpdatedAt\": ", item.UpdatedAt, true);
}

// ---- reading ----

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The member named `name`: exact match first, else the first whose name
// matches without regard to letter case.
const json* member(const json& object, std::string_view name) {
  // The exact name is tried first, so it wins when a differently cased duplicate is also present.
  if (auto it = object.find(name); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (equalFoldASCII(it.key(), name)) return &*it;
  return nullptr;
}

std::string describe(const json& value) {
  // A float is shown with its value, so a field holding 1.5 reports "number 1.5" rather than only
  // its type.
  if (value.is_number_float()) return "number " + value.dump();
  return value.type_name();
}

Error typeError(std::string_view where, const json& value, std::string_view want) {
  return Error("state file: cannot read " + describe(value) + " as " + std::string(want) + " at " + std::string(where));
}

Result<int64_t> readInt(const json& value, const std::string& where) {
  if (value.is_number_integer()) {
    // An unsigned value above INT64_MAX, such as 9223372036854775808, cannot fit in int64_t and is
    // reported as an overflow. A float such as 3.0 is not an integer here and fails below.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Fail(Error("state file: number " + value.dump() + " overflows an integer at " + where));
    return value.get<int64_t>();
  }
  return Fail(typeError(where, value, "an integer"));
}

// Null leaves the target unchanged, as for every optional member.
Result<void> readIntInto(const json& object, std::string_view name, const std::string& where, int64_t& target) {
  const json* value = member(object, name);
  if (!value || value->is_null()) return {};
  // The error path gets the member name appended, for example "queue[0]" becomes "queue[0].ID".
  auto n = readInt(*value, where + "." + std::string(name));
  if (!n) return Fail(n.error());
  target = *n;
  return {};
}

Result<void> readTextInto(const json& object, std::string_view name, const std::string& where, std::string& target) {
  const json* value = member(object, name);
  if (!value || value->is_null()) return {};
  if (!value->is_string()) return Fail(typeError(where + "." + std::string(name), *value, "a string"));
  target = value->get<std::string>();
  return {};
}

Result<QueueItem> readItem(const json& value, const std::string& where) {
  QueueItem item;
  // A null item becomes a default QueueItem rather than an error.
  if (value.is_null()) return item;
  if (!value.is_object()) return Fail(typeError(where, value, "an object"));
  Result<void> r;
  // Reading stops at the first bad member, so later members are not checked.
  if (r = readIntInto(value, "ID", where, item.ID); !r) return Fail(r.error());
  if (r = readTextInto(value, "EntityType", where, item.EntityType); !r) return Fail(r.error());
  if (r = readTextInto(value, "EntityUUID", where, item.EntityUUID); !r) return Fail(r.error());
  if (r = readTextInto(value, "Operation", where, item.Operation); !r) return Fail(r.error());
  if (r = readTextInto(value, "PayloadJSON", where, item.PayloadJSON); !r) return Fail(r.error());
  if (r = readIntInto(value, "Version", where, item.Version); !r) return Fail(r.error());
  if (r = readTextInto(value, "Status", where, item.Status); !r) return Fail(r.error());
  if (r = readIntInto(value, "RetryCount", where, item.RetryCount); !r) return Fail(r.error());
  if (r = readTextInto(value, "CreatedAt", where, item.CreatedAt); !r) return Fail(r.error());
  if (r = readTextInto(value, "UpdatedAt", where, item.UpdatedAt); !r) return Fail(r.error());
  return item;
}

// Empty or whitespace-only content counts as blank, and both decoders return defaults without
// parsing it.
bool blank(std::string_view content) { return content.find_first_not_of(" \t\r\n") == std::string_view::npos; }

Result<json> parse(std::string_view content) { return ParseJson(content); }

}  // namespace

// Plain bytes are copied in bulk runs. Before each escape, flush appends the pending run, and run
// then moves past the bytes just handled.
void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  auto flush = [&] { out.append(s.data() + run, i - run); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t len = utf8Length(s, i);
      if (len == 0) {
        flush();
        out += "\\ufffd";
        run = ++i;
      } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        // U+2028 and U+2029 (E2 80 A8/A9) are written as escapes, so the output carries no raw
        // line or paragraph separators.
        flush();
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        run = i += 3;
      } else {
        i += len;
      }
      continue;
    }
    // Besides quote, backslash and control bytes, the characters <, > and & are escaped too,
    // through the default case below.
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    flush();
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    run = ++i;
  }
  flush();
  out += '"';
}

std::string EncodeQueuePiece(const QueueItem& item) {
  std::string out;
  // The reserve is the payload length plus room for the fixed member names, indentation and
  // numbers.
  out.reserve(item.PayloadJSON.size() + 320);
  out += "    {\n";
  appendMembers(out, item, "      ");
  out += "    }";
  return out;
}

// The key line sits at six spaces and the members at eight, two deeper than a queue piece.
std::string EncodeStorePiece(std::string_view key, const QueueItem& record) {
  std::string out;
  out.reserve(record.PayloadJSON.size() + key.size() + 360);
  out += "      ";
  AppendJSONString(out, key);
  out += ": {\n";
  appendMembers(out, record, "        ");
  out += "      }";
  return out;
}

std::string PiecePayload(std::string_view piece) {
  // Member names start their line; inside a string every quote is escaped,
  // so this marker can only be the member itself.
  static constexpr std::string_view kMarker = "\"PayloadJSON\": \"";
  size_t at = piece.find(kMarker);
  // A piece with no PayloadJSON member gives the same empty string as an empty payload.
  if (at == std::string_view::npos) return "";
  std::string out;
  size_t i = at + kMarker.size();
  // hex4 takes up to four characters without checking that they are hex digits, and stops early at
  // the end of the piece.
  auto hex4 = [&](size_t k) {
    unsigned v = 0;
    for (size_t j = k; j < k + 4 && j < piece.size(); ++j) {
      char c = piece[j];
      // OR-ing with 0x20 lowercases A to F, so "00E9" and "00e9" both give 0xE9.
      v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
  };
  // Code points are written as UTF-8 bytes, for example 0xE9 becomes C3 A9.
  auto putUTF8 = [&](unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  while (i < piece.size()) {
    // Text up to the next backslash or quote is copied as it is, and an unescaped quote ends the
    // value.
    size_t stop = piece.find_first_of("\\\"", i);
    if (stop == std::string_view::npos) break;
    out.append(piece.data() + i, stop - i);
    i = stop;
    if (piece[i] == '"') break;
    // A backslash as the last byte is treated as an escaped backslash, and i moves past the end,
    // ending the loop.
    char e = i + 1 < piece.size() ? piece[i + 1] : '\\';
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        unsigned cp = hex4(i);
        i += 4;
        // The writer never splits a character into surrogates, but a pair
        // is decoded all the same.
        if (cp >= 0xD800 && cp < 0xDC00 && piece.substr(i, 2) == "\\u") {
          unsigned low = hex4(i + 2);
          if (low >= 0xDC00 && low < 0xE000) {
            // For example, the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        putUTF8(cp);
        break;
      }
      // Escaped quote, backslash and slash each give the character itself.
      default: out += e;  // \" \\ \/
    }
  }
  return out;
}

Result<DecodedState> DecodeState(std::string_view content) {
  DecodedState state;
  if (blank(content)) return state;
  auto parsed = parse(content);
  if (!parsed) return Fail(parsed.error());
  const json& root = *parsed;
  if (!root.is_object()) return Fail(typeError("the top level", root, "an object"));

  // Each section is optional, and a null section is treated as absent.
  if (const json* queue = member(root, "queue"); queue && !queue->is_null()) {
    if (!queue->is_array()) return Fail(typeError("queue", *queue, "an array"));
    state.queue.reserve(queue->size());
    for (size_t i = 0; i < queue->size(); ++i) {
      auto item = readItem((*queue)[i], "queue[" + std::to_string(i) + "]");
      if (!item) return Fail(item.error());
      state.queue.push_back(std::move(*item));
    }
  }
  if (const json* cursors = member(root, "cursors"); cursors && !cursors->is_null()) {
    if (!cursors->is_object()) return Fail(typeError("cursors", *cursors, "an object"));
    for (auto it = cursors->begin(); it != cursors->end(); ++it) {
      int64_t position = 0;
      // A null cursor is stored as position 0 rather than skipped.
      if (!it->is_null()) {
        auto n = readInt(*it, "cursors." + it.key());
        if (!n) return Fail(n.error());
        position = *n;
      }
      state.cursors[it.key()] = position;
    }
  }
  if (const json* store = member(root, "store"); store && !store->is_null()) {
    if (!store->is_object()) return Fail(typeError("store", *store, "an object"));
    for (auto type = store->begin(); type != store->end(); ++type) {
      // The type entry is created before the null check, so a null type still appears, as an empty
      // group.
      auto& records = state.store[type.key()];
      if (type->is_null()) continue;
      if (!type->is_object()) return Fail(typeError("store." + type.key(), *type, "an object"));
      for (auto rec = type->begin(); rec != type->end(); ++rec) {
        auto item = readItem(*rec, "store." + type.key() + "." + rec.key());
        if (!item) return Fail(item.error());
        records.emplace(rec.key(), std::move(*item));
      }
    }
  }
  int64_t next_id = 0;
  if (auto r = readIntInto(root, "next_id", "the top level", next_id); !r) return Fail(r.error());
  // Only a positive next_id replaces the state's default. Zero, negative, null or absent values
  // leave it as it is.
  if (next_id > 0) state.next_id = next_id;
  return state;
}

std::string EncodeDeviceFile(std::string_view token) {
  std::string out = "{\n  \"device_token\": ";
  AppendJSONString(out, token);
  out += "\n}";
  return out;
}

Result<std::string> DecodeDeviceFile(std::string_view content) {
  // Blank content means no token yet, and gives an empty string.
  if (blank(content)) return std::string();
  auto parsed = parse(content);
  if (!parsed) return Fail(parsed.error());
  if (!parsed->is_object()) return Fail(Error("device file: cannot read " + describe(*parsed) + " as an object"));
  std::string token;
  // A missing or null device_token also gives an empty string. Only a non-string value is an
  // error.
  if (const json* value = member(*parsed, "device_token"); value && !value->is_null()) {
    if (!value->is_string()) return Fail(Error("device file: cannot read " + describe(*value) + " as a string"));
    token = value->get<std::string>();
  }
  return token;
}

}  // namespace qov::repository
