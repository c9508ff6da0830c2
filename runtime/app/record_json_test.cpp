/*
 * Tests the single JSON form of records in both directions. Encoding tests parse EncodeRecord
 * output back into an ordered tree and check key order, empty lists, nulls and replacement of
 * invalid UTF-8. Decoding tests feed text to the Decode functions and check zero values, exact
 * payload bytes, first-value reading, type strictness and UTF-8 refusal. The last part fills
 * records through small builder functions and checks that EncodeRecord's streaming path writes the
 * same bytes as DumpJSON over the to_json tree. No state is shared between tests; each builds its
 * own records.
 */
#include "runtime/app/record_json.h"

#include <gtest/gtest.h>

#include <vector>

namespace qov::app {
namespace {

// items() on an ordered_json yields keys in insertion order, so comparing this list checks the
// order the encoder wrote keys in, not a sorted order.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// ordered_json keeps keys in text order when parsing, which keysOf depends on; parse throws on
// malformed text, which fails the test instead of comparing anything.
nlohmann::ordered_json parsed(const std::string& text) { return nlohmann::ordered_json::parse(text); }

// Only four fields are set, yet all fourteen keys appear, so zero fields are written rather than
// left out.
TEST(RecordJSON, StartupStatusUsesFieldNamesInFieldOrder) {
  StartupStatus s;
  s.RepositoryMode = "memory";
  s.APIBaseURL = "http://127.0.0.1:8080/qov/api/v1";
  s.PullCursor = 12;
  s.ReadyForOffline = true;
  auto j = parsed(EncodeRecord(s));
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"RepositoryMode", "APIBaseURL", "LocalAPIBaseURL", "TenantCode",
                                                 "DeviceID", "DeviceToken", "HealthState", "HealthMessage",
                                                 "PullCursor", "PendingQueueCount", "HasLocalSnapshot",
                                                 "DeviceTokenLoaded", "ReadyForOffline", "ReadyForSync"}));
  // Integers stay JSON numbers and booleans stay JSON booleans; neither is written as text.
  EXPECT_EQ(j["PullCursor"], 12);
  EXPECT_EQ(j["ReadyForOffline"], true);
  EXPECT_EQ(j["APIBaseURL"], "http://127.0.0.1:8080/qov/api/v1");
}

// The panel and queue use snake-case keys while the nested startup and diagnostics records keep
// field names, so each record is encoded by its own rule rather than its parent's.
TEST(RecordJSON, StatusPanelNestsEachRecordByItsOwnRule) {
  StatusPanel panel;
  // The nine values follow the queue record's field order, as the key list checked below shows: id
  // 3 first, retry count 1, then the two times.
  panel.Queue.Records.push_back({3, "sell", "u1", "upsert", "rejected", "bad", 1, "c", "u"});
  auto j = parsed(EncodeRecord(panel));
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"startup", "queue", "diagnostics"}));
  EXPECT_TRUE(j["startup"].contains("RepositoryMode"));
  EXPECT_EQ(keysOf(j["queue"]), (std::vector<std::string>{"pending_count", "entities", "records", "health"}));
  // No entity was added, yet the key holds [] rather than null, since lists are promised.
  EXPECT_EQ(j["queue"]["entities"], nlohmann::ordered_json::array());
  EXPECT_EQ(keysOf(j["queue"]["records"][0]),
            (std::vector<std::string>{"id", "entity_type", "entity_uuid", "operation", "status", "reason",
                                      "retry_count", "created_at", "updated_at"}));
  EXPECT_EQ(keysOf(j["queue"]["health"]),
            (std::vector<std::string>{"state", "stuck", "stuck_reason", "oldest_created_at", "oldest_age_minutes",
                                      "retry_attempt", "retry_after", "last_error", "last_error_friendly"}));
  // The diagnostics view keeps field names, and a result without a push has null.
  EXPECT_TRUE(j["diagnostics"].contains("ConnectivityState"));
  EXPECT_TRUE(j["diagnostics"]["LastResult"]["LastPush"].is_null());
}

// Only two fields are set; every list, including the one nested in local_data, must still come out
// as [].
TEST(RecordJSON, DashboardWritesEmptyListsAndTheLocalDataSnapshot) {
  AccountingDashboardSnapshot d;
  d.HealthScore = 93;
  d.HealthState = "خوب";
  auto j = parsed(EncodeRecord(d));
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"health_score", "health_state", "pending_queue_count",
                                                 "diagnostics_count", "pull_cursor", "ready_for_sync",
                                                 "ready_for_offline", "repository_mode", "device_token_loaded",
                                                 "has_local_snapshot", "last_sync_status", "last_sync_message",
                                                 "queue_entity_types", "top_attention_titles", "local_data",
                                                 "sync_states"}));
  EXPECT_EQ(j["queue_entity_types"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["top_attention_titles"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["local_data"]["recent_documents"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["sync_states"], nlohmann::ordered_json::array());
  // Non-ASCII text is written as UTF-8, so it compares equal after parsing.
  EXPECT_EQ(j["health_state"], "خوب");
}

// Each sync state becomes an array, not an object: two elements when the reason is empty and three
// when one is given; the uuid keeps its case as written.
TEST(RecordJSON, DashboardSyncStatesAreUuidStatusPairsWithTheReasonOnlyWhenGiven) {
  AccountingDashboardSnapshot d;
  d.SyncStates = {{"A-UPPER", "pending", ""}, {"b", "rejected", "شماره تکراری است"}, {"c", "synced", ""}};
  auto j = parsed(EncodeRecord(d));
  EXPECT_EQ(j["sync_states"], nlohmann::ordered_json::parse(
                                  R"([["A-UPPER","pending"],["b","rejected","شماره تکراری است"],["c","synced"]])"));
}

// The bundle's own keys are snake-case while the nested runtime_snapshot keeps field names at its
// top level; paths and support use their declared keys.
TEST(RecordJSON, SnapshotPathsSupportAndBundleUseTheirKeys) {
  DiagnosticsBundle b;
  b.GeneratedAt = "2025-03-01T14:05:09+03:30";
  auto j = parsed(EncodeRecord(b));
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"generated_at", "runtime_snapshot", "status_panel",
                                                 "accounting_dashboard", "paths", "support"}));
  EXPECT_EQ(keysOf(j["runtime_snapshot"]), (std::vector<std::string>{"Startup", "Diagnostics", "Paths", "Support"}));
  EXPECT_EQ(keysOf(j["paths"]), (std::vector<std::string>{"working_directory", "app_data_dir", "app_data_dir_abs",
                                                          "sqlite_database", "sqlite_database_abs", "log_file",
                                                          "log_file_abs", "repository_storage_path"}));
  EXPECT_EQ(keysOf(j["support"]),
            (std::vector<std::string>{"last_sync_error", "last_sync_error_friendly", "recommended_action"}));
}

// The user's permissions were given sales first, then dashboard, but are written in ascending key
// order; the user's key list has no password entry.
TEST(RecordJSON, LocalAuthRecordsWriteSortedPermissionsAndNoPassword) {
  LocalAuthStatus status;
  status.DefaultAdminUsername = "admin";
  status.PermissionKeys = {"dashboard", "sales"};
  status.Users.push_back({1, "admin", "مدیر آفلاین", true, {{"sales", true}, {"dashboard", false}}, "c", "u"});
  auto j = parsed(EncodeRecord(status));
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"default_admin_username", "storage_path", "permission_keys",
                                                 "users"}));
  const auto& user = j["users"][0];
  EXPECT_EQ(keysOf(user), (std::vector<std::string>{"id", "username", "display_name", "is_admin", "permissions",
                                                    "created_at", "updated_at"}));
  EXPECT_EQ(keysOf(user["permissions"]), (std::vector<std::string>{"dashboard", "sales"}));
  // The exact text of the zero status: empty strings, [] for both lists, and no white space
  // anywhere.
  EXPECT_EQ(EncodeRecord(LocalAuthStatus{}),
            R"({"default_admin_username":"","storage_path":"","permission_keys":[],"users":[]})");
}

// Payload holds JSON text and is written as an embedded JSON value, not as a quoted string; once
// emptied it is written as null.
TEST(RecordJSON, InputRecordsWriteTheRawPayloadAsJSON) {
  OfflineRecordInput in{"sell", "u1", R"({"total":"12","lines":[1,2]})", 3};
  EXPECT_EQ(EncodeRecord(in),
            R"({"entity_type":"sell","entity_uuid":"u1","payload":{"total":"12","lines":[1,2]},"version":3})");
  in.Payload.clear();
  EXPECT_EQ(parsed(EncodeRecord(in))["payload"], nullptr);
}

// 0xFF can never appear in UTF-8; the encoder still succeeds and writes the three bytes of the
// replacement character in its place.
TEST(RecordJSON, EncoderReplacesInvalidUTF8InsteadOfFailing) {
  StartupStatus s;
  s.TenantCode = "bad\xff";
  auto text = EncodeRecord(s);
  EXPECT_NE(text.find("\"TenantCode\":\"bad\xEF\xBF\xBD\""), std::string::npos) << text;
}

// The unknown "extra" key is skipped even though it holds nested values, "version":null leaves 0,
// and the absent uuid and payload stay empty.
TEST(RecordJSON, DecodingIgnoresUnknownKeysAndLeavesMissingOnesZero) {
  auto in = DecodeOfflineRecordInput(R"({"entity_type":"sell","extra":{"a":[1,2]},"version":null})");
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(*in, (OfflineRecordInput{"sell", "", "", 0}));

  // Empty text, white space only and the literal null all give the zero request without failing.
  for (const char* blank : {"", "  \n", "null"}) {
    auto zero = DecodeQueueLocalChangeRequest(blank);
    ASSERT_TRUE(zero) << blank;
    EXPECT_EQ(*zero, QueueLocalChangeRequest{});
  }
}

// The payload is cut from the input rather than re-encoded, so spacing, key order and the trailing
// zero of 2.50 survive as written.
TEST(RecordJSON, DecodingKeepsThePayloadBytesExactly) {
  struct Case {
    const char* text;
    const char* payload;
  };
  // A null payload gives the text "null" while an absent one gives an empty string; a payload key
  // inside another object is not taken; a leading byte order mark and white space are skipped.
  const std::vector<Case> cases = {
      {R"({"payload": {"b":1, "a" : 2.50}, "entity_type":"x"})", R"({"b":1, "a" : 2.50})"},
      {R"({"payload":null})", "null"},
      {R"({"payload":"text"})", R"("text")"},
      {R"({"payload":[1,{"x":"}"}]})", R"([1,{"x":"}"}])"},
      {R"({"payload":{"q":"a\"b"}})", R"({"q":"a\"b"})"},
      {R"({"payload":1,"payload":{"second":true}})", R"({"second":true})"},  // the last key wins
      {R"({"nested":{"payload":1}})", ""},
      {"\xEF\xBB\xBF {\"payload\":{\"a\":1}}", R"({"a":1})"},  // after a byte order mark
  };
  for (const auto& c : cases) {
    auto in = DecodeOfflineRecordInput(c.text);
    ASSERT_TRUE(in) << c.text << ": " << in.error().message;
    EXPECT_EQ(in->Payload, c.payload) << c.text;
  }
}

// The text holds a second object and a trailing word after the first object; only the first is
// read, so IDs are 3 and 4 and the rest causes no failure.
TEST(RecordJSON, DecodingReadsOnlyTheFirstValue) {
  auto in = DecodeQueueRecordActionInput("{\"ids\":[3,4]}\n{\"ids\":[9]} trailing");
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(in->IDs, (std::vector<int64_t>{3, 4}));
}

// Each decoder is wrapped in a captureless lambda returning Result<void>, which converts to the
// plain function pointer in Case, so one table can mix decoders of different record types.
TEST(RecordJSON, DecodingFailsOnWrongTypesAndBrokenJSON) {
  struct Case {
    const char* name;
    Result<void> (*decode)(std::string_view);
    const char* text;
  };
  auto offline = [](std::string_view t) -> Result<void> {
    auto r = DecodeOfflineRecordInput(t);
    return r ? Result<void>{} : Fail(r.error());
  };
  auto ids = [](std::string_view t) -> Result<void> {
    auto r = DecodeQueueRecordActionInput(t);
    return r ? Result<void>{} : Fail(r.error());
  };
  auto save = [](std::string_view t) -> Result<void> {
    auto r = DecodeLocalAuthUserSaveInput(t);
    return r ? Result<void>{} : Fail(r.error());
  };
  // No coercion is done: "7" as text, 7.5 and 2^63 (one past INT64_MAX) all fail for the integer
  // version, and a top-level array fails because records are objects.
  const std::vector<Case> cases = {
      {"version as text", offline, R"({"version":"7"})"},
      {"version with a fraction", offline, R"({"version":7.5})"},
      {"version beyond 64 bits", offline, R"({"version":9223372036854775808})"},
      {"entity type as number", offline, R"({"entity_type":5})"},
      {"a list at the top", offline, "[]"},
      {"broken object", offline, "{abc"},
      {"unterminated", offline, R"({"entity_type":"sell")"},
      {"ids as object", ids, R"({"ids":{"a":1}})"},
      {"id as text in list", ids, R"({"ids":[1,"2"]})"},
      {"is_admin as text", save, R"({"is_admin":"true"})"},
      {"permission as number", save, R"({"permissions":{"sales":1}})"},
  };
  for (const auto& c : cases) {
    auto r = c.decode(c.text);
    EXPECT_FALSE(r) << c.name;
    if (!r) {
      EXPECT_FALSE(r.error().message.empty()) << c.name;
    }
  }
  // Beyond failing, the message names the key whose value had the wrong type.
  auto typed = DecodeOfflineRecordInput(R"({"version":"7"})");
  ASSERT_FALSE(typed);
  EXPECT_NE(typed.error().message.find("version"), std::string::npos) << typed.error().message;
}

// The 0xFF placed after the object still fails with the UTF-8 message although the parser reads
// only the first value, so the check covers the whole text before parsing; DecodeIgnoredObject
// does the same.
TEST(RecordJSON, DecodingRefusesTextThatIsNotUTF8) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"stray 0xFF in a value", "{\"entity_type\":\"items\xff\"}"},
      {"0xFF outside strings", "{\"entity_type\":\"items\"}\xff"},
      {"cut character", "{\"name\":\"\xd8\"}"},
      {"overlong slash", "{\"name\":\"\xc0\xaf\"}"},
      {"surrogate", "{\"name\":\"\xed\xa0\x80\"}"},
      {"past U+10FFFF", "{\"name\":\"\xf4\x90\x80\x80\"}"},
      {"Latin-1 text", "{\"name\":\"caf\xe9\"}"},
  };
  for (const auto& c : cases) {
    auto offline = DecodeOfflineRecordInput(c.text);
    ASSERT_FALSE(offline) << c.name;
    EXPECT_EQ(offline.error().message, kErrInvalidUTF8) << c.name;
    auto ignored = DecodeIgnoredObject(c.text);
    ASSERT_FALSE(ignored) << c.name;
    EXPECT_EQ(ignored.error().message, kErrInvalidUTF8) << c.name;
  }
  // Persian text passes; a parse error right after it quotes only whole
  // characters, so the message itself is valid UTF-8.
  EXPECT_TRUE(DecodeLocalAuthLoginInput("{\"username\":\"علی\"}"));
  // The parse error comes right after multibyte letters; dumping the message through
  // nlohmann::json throws on invalid UTF-8, so not throwing shows the quoted context holds only
  // whole characters.
  auto broken = DecodeOfflineRecordInput("{\"entity_type\": ضض}");
  ASSERT_FALSE(broken);
  EXPECT_NO_THROW((void)nlohmann::json(broken.error().message).dump()) << broken.error().message;
}

// Permissions is optional: absent and null both leave it without a value, while {} gives a present
// but empty mapping, so the two cases can be told apart.
TEST(RecordJSON, PermissionsNullAndAbsentDifferFromAnEmptyMapping) {
  auto absent = DecodeLocalAuthUserSaveInput(R"({"username":"ali"})");
  auto null = DecodeLocalAuthUserSaveInput(R"({"permissions":null})");
  auto empty = DecodeLocalAuthUserSaveInput(R"({"permissions":{}})");
  auto some = DecodeLocalAuthUserSaveInput(
      R"({"id":4,"username":"ali","display_name":"Ali","password":"pw","is_admin":false,"permissions":{"sales":true,"tax":false}})");
  ASSERT_TRUE(absent && null && empty && some);
  EXPECT_FALSE(absent->Permissions.has_value());
  EXPECT_FALSE(null->Permissions.has_value());
  ASSERT_TRUE(empty->Permissions.has_value());
  EXPECT_TRUE(empty->Permissions->empty());
  // The full record is compared positionally, with the permission map in the last place.
  EXPECT_EQ(*some, (LocalAuthUserSaveInput{4, "ali", "Ali", "pw", false,
                                           std::map<std::string, bool>{{"sales", true}, {"tax", false}}}));
}

// Only empty text and objects pass; an array, a string and an unclosed object all fail.
TEST(RecordJSON, IgnoredBodiesMustBeObjectsWhenPresent) {
  EXPECT_TRUE(DecodeIgnoredObject(""));
  EXPECT_TRUE(DecodeIgnoredObject("{}"));
  EXPECT_TRUE(DecodeIgnoredObject(R"({"anything":[1]})"));
  EXPECT_FALSE(DecodeIgnoredObject("[]"));
  EXPECT_FALSE(DecodeIgnoredObject("\"text\""));
  EXPECT_FALSE(DecodeIgnoredObject("{"));
}

// The scanner tracks strings, so the "]" inside the "a" value does not close the outer array; the
// span ends at the real closing bracket and leaves out " rest".
TEST(RecordJSON, FirstValueSpansNestedValuesAndRejectsIncompleteOnes) {
  auto v = FirstJSONValue(R"(  [{"a":"]"}, 2] rest)");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, R"([{"a":"]"}, 2])");
  EXPECT_FALSE(FirstJSONValue("  "));
  EXPECT_FALSE(FirstJSONValue(R"([{"a":1})"));
}

// ---- the streaming writer against the tree encoder ----

repository::AccountingRecentRecord recent(std::string type, std::string uuid, std::string title,
                                          std::map<std::string, std::string> details) {
  // Every recent record gets the fixed subtitle "sub" and the same time, so only the given fields
  // vary between cases.
  return {std::move(type), std::move(uuid), std::move(title), "sub", std::move(details), "2025-03-01T10:00:00Z"};
}

// A dashboard whose texts hold the given text in every place a text goes.
AccountingDashboardSnapshot dashboardWith(const std::string& text, size_t records) {
  // INT64_MAX and INT64_MIN in several fields make both encoders format integers at both ends of
  // the range.
  AccountingDashboardSnapshot d;
  d.HealthScore = 42;
  d.HealthState = text;
  d.PendingQueueCount = INT64_MAX;
  d.PullCursor = INT64_MIN;
  d.ReadyForOffline = true;
  d.LastSyncMessage = text;
  d.QueueEntityTypes = {"sell", text};
  d.TopAttentionTitles = {text, "sync"};
  d.LocalData.Counts = {static_cast<int64_t>(records), 2, 3, 4, INT64_MAX};
  // Each pass adds one record to each of the four lists and one sync state; even i gives synced
  // with no reason, odd i rejected with the text as reason, so both array lengths occur.
  for (size_t i = 0; i < records; ++i) {
    const std::string n = std::to_string(i);
    d.LocalData.RecentItems.push_back(recent("items", "i" + n, text, {{"price", "12"}, {"description", text}}));
    d.LocalData.RecentParties.push_back(recent("parties", "p" + n, text, {}));
    d.LocalData.RecentDocuments.push_back(recent("sell", "s" + n, text, {{"r_id", R"({"sides":[1]})"}}));
    d.LocalData.DocumentLines.push_back({"sell_rel", "l" + n, "s" + n, "i" + n, text, "2", "عدد", "10", text});
    d.SyncStates.push_back({"s" + n, i % 2 ? "rejected" : "synced", i % 2 ? text : ""});
  }
  return d;
}

sync::DiagnosticsSnapshot diagnosticsWith(const std::string& text) {
  sync::DiagnosticsSnapshot d;
  d.ConnectivityState = "error";
  d.ConsecutiveFailures = 3;
  d.LastError = text;
  d.LastResult.Status = "error";
  d.LastResult.Message = text;
  sync::PullResponse pull;
  pull.Cursor = 9;
  // The pull carries a payload of nested JSON text with a decimal, an empty payload and a non-JSON
  // one, so the two encoders must agree on every payload form.
  pull.Changes.push_back({1, "parties", "p1", "upsert", 1, R"({"name":"علی","n":1.50,"deep":{"a":[null,true]}})", text});
  pull.Changes.push_back({2, "items", "i1", "delete", 2, "", ""});
  pull.Tombstones.push_back({3, "items", "i2", "delete", 3, "not json", ""});
  d.LastResult.LastPull = pull;
  sync::PushResponse push;
  push.Results.push_back({"sell", "s1", "rejected", text});
  // Setting LastPull and LastPush makes both present, unlike the zero records compared at the end
  // of the byte-for-byte test.
  d.LastResult.LastPush = push;
  d.Events.push_back({"error", text, "error", "2025-03-01T10:00:00+03:30"});
  return d;
}

StatusPanel panelWith(const std::string& text) {
  StatusPanel p;
  p.Startup.RepositoryMode = "sql";
  p.Startup.HealthMessage = text;
  p.Startup.PullCursor = INT64_MAX;
  p.Queue.PendingCount = 2;
  p.Queue.Entities.push_back({"sell", 2});
  // INT64_MIN as the id, with the case text in both the uuid and the reason.
  p.Queue.Records.push_back({INT64_MIN, "sell", text, "upsert", "rejected", text, 7, "c", "u"});
  p.Queue.Health.StuckReason = text;
  p.Queue.Health.Stuck = true;
  p.Diagnostics = diagnosticsWith(text);
  return p;
}

template <class T>
std::string treeText(const T& record) {
  // The reference text: the record goes through its to_json tree and DumpJSON, the path
  // EncodeRecord takes for records without a WriteJSON overload.
  return DumpJSON(nlohmann::ordered_json(record));
}

// Byte equality shows the streaming path and the tree path agree on key order, escaping, number
// formatting and UTF-8 replacement for each record shape.
TEST(RecordJSON, StreamingWriterMatchesTheTreeEncoderByteForByte) {
  struct Case {
    const char* name;
    std::string text;
    size_t records;
  };
  // The control-character text is built with an explicit length so its NUL bytes are kept; the
  // plain C-string constructor would stop at the first one.
  const Case cases[] = {
      {"empty", "", 0},
      {"capped lists", "x", 200},
      {"Persian text", "فاکتور فروش «۱۲» — نیازمند رسیدگی", 3},
      {"control characters", std::string("a\0b\x01\x1f\"\\\b\f\n\r\t\x7f</>", 17), 2},
      {"invalid UTF-8 replaced", "\xD8\xB3\xD9 caf\xE9 \xFF\xC0\xAF \xED\xA0\x80 end \xE2\x80", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccountingDashboardSnapshot dashboard = dashboardWith(c.text, c.records);
    EXPECT_EQ(EncodeRecord(dashboard), treeText(dashboard));
    const StatusPanel panel = panelWith(c.text);
    EXPECT_EQ(EncodeRecord(panel), treeText(panel));
    // The runtime snapshot reuses the panel's startup and diagnostics; the case text fills the
    // first path slot and the support fields, and the last path is empty.
    RuntimeSnapshot runtime{panel.Startup, panel.Diagnostics, {c.text, "a", "b", "c", "d", "e", "f", ""},
                            {c.text, c.text, "ok"}};
    EXPECT_EQ(EncodeRecord(runtime), treeText(runtime));
    // The bundle nests every record built above, so the whole chain is compared in one text.
    DiagnosticsBundle bundle{c.text, runtime, panel, dashboard, runtime.Paths, runtime.Support};
    EXPECT_EQ(EncodeRecord(bundle), treeText(bundle));
  }
  // The zero records: empty lists, null for absent results.
  EXPECT_EQ(EncodeRecord(StatusPanel{}), treeText(StatusPanel{}));
  EXPECT_EQ(EncodeRecord(DiagnosticsBundle{}), treeText(DiagnosticsBundle{}));
}

TEST(RecordJSON, EveryAnswerIsValidUTF8WhateverTheRecordHolds) {
  const std::string bad = "\xD8\xB3\xD9";  // a Persian letter cut after its first byte
  const std::string text = EncodeRecord(panelWith(bad));
  // The strict reader accepts it: the cut letter became U+FFFD.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  ASSERT_FALSE(parsed.is_discarded());
  // The first two bytes form a whole character and are kept; only the dangling last byte becomes
  // the replacement character.
  EXPECT_EQ(parsed["diagnostics"]["LastError"], "\xD8\xB3\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qov::app
