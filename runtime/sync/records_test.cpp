/*
 * Checks the decoders and JSON writers declared in records.h. Decode tests feed a literal body and
 * compare the decoded record, failure cases look for a fragment in the error text, and writer
 * tests compare exact dump() output or key order. Raw payload text, duplicate keys, escaped keys
 * and a prefix before the body are covered because the decoder keeps each payload as the text the
 * server sent.
 */
#include "runtime/sync/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qov::sync {
namespace {

// The unknown "extra" object must be skipped without error, and the payload object must come back
// as its exact source text.
TEST(SyncRecords, DecodesEveryBootstrapField) {
  auto page = DecodeBootstrapResponse(
      R"({"server_time":"2025-03-01T10:00:00Z","mode":"snapshot","device_id":"d1","cursor":5,)"
      R"("snapshot_cursor":90,"next_cursor":25,"has_more":true,"extra":{"ignored":[1,2]},)"
      R"("changes":[{"id":6,"entity_type":"items","entity_uuid":"u","operation":"upsert","version":3,)"
      R"("payload":{"name":"Tea"},"occurred_at":"2025-02-01T00:00:00Z"}],"tombstones":[]})");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->ServerTime, "2025-03-01T10:00:00Z");
  EXPECT_EQ(page->Mode, "snapshot");
  EXPECT_EQ(page->DeviceID, "d1");
  EXPECT_EQ(page->Cursor, 5);
  EXPECT_EQ(page->SnapshotCursor, 90);
  EXPECT_EQ(page->NextCursor, 25);
  EXPECT_TRUE(page->HasMore);
  ASSERT_EQ(page->Changes.size(), 1u);
  EXPECT_EQ(page->Changes[0],
            (RemoteChange{6, "items", "u", "upsert", 3, R"({"name":"Tea"})", "2025-02-01T00:00:00Z"}));
  EXPECT_TRUE(page->Tombstones.empty());
}

TEST(SyncRecords, AbsentAndNullKeysLeaveFieldsEmpty) {
  // A body of null decodes like an empty object, and null values count as absent, so all three
  // bodies must equal a default PullResponse.
  for (const char* body : {"{}", "null", R"({"cursor":null,"changes":null,"has_more":null})"}) {
    auto page = DecodePullResponse(body);
    ASSERT_TRUE(page) << body << ": " << page.error().message;
    EXPECT_EQ(*page, PullResponse{}) << body;
  }
}

// The second "changes" array replaces the first, and within it the second "payload" wins; Payload
// keeps the spaces of "[ 1 ,2 ]", so it is cut from the body rather than rebuilt.
TEST(SyncRecords, RawPayloadFollowsTheLastDuplicateKeyLikeTheParsedValue) {
  auto page = DecodePullResponse(
      R"({"changes":[{"id":1}],"changes":[{"id":2,"payload":1,"payload":[ 1 ,2 ]}]})");
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->Changes.size(), 1u);
  EXPECT_EQ(page->Changes[0].ID, 2);
  EXPECT_EQ(page->Changes[0].Payload, "[ 1 ,2 ]");
}

// The leading bytes must not shift the offsets used to cut the raw payload, so the inner space in
// {"a": 1} has to survive.
TEST(SyncRecords, ByteOrderMarkBeforeTheBodyKeepsRawPayloads) {
  auto page = DecodePullResponse("\xEF\xBB\xBF{\"changes\":[{\"payload\":{\"a\": 1}}]}");
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->Changes.size(), 1u);
  EXPECT_EQ(page->Changes[0].Payload, R"({"a": 1})");
}

// Escaped key names must still match "changes" and "payload", and the brace inside the string "v}"
// must not end the raw payload early.
TEST(SyncRecords, EscapedKeyNamesStillFindThePayload) {
  auto page = DecodePullResponse(R"({"chang\u0065s":[{"p\u0061yload":{"k":"v}"}}]})");
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->Changes.size(), 1u);
  EXPECT_EQ(page->Changes[0].Payload, R"({"k":"v}"})");
}

TEST(SyncRecords, RejectsMalformedBodiesAndWrongTypes) {
  struct Case {
    const char* body;
    const char* want_part;
  };
  // Blank or truncated bodies report end of input, a top-level array is not an object, and typed
  // fields report the key, the expected type and, for integers, the type found.
  std::vector<Case> cases = {
      {"", "end of input"},
      {"   ", "end of input"},
      {R"({"cursor":)", "end of input"},
      {"[1,2]", "expected object"},
      {R"({"cursor":"12"})", "\"cursor\": expected integer, got string"},
      {R"({"cursor":1.5})", "\"cursor\": expected integer, got number"},
      {R"({"has_more":"yes"})", "\"has_more\": expected boolean"},
      {R"({"changes":{}})", "\"changes\": expected array"},
      {R"({"changes":[{"entity_uuid":7}]})", "\"entity_uuid\": expected string"},
      {R"({"next_cursor":18446744073709551615})", "\"next_cursor\": expected integer"},
  };
  for (const auto& c : cases) {
    auto page = DecodePullResponse(c.body);
    ASSERT_FALSE(page) << c.body;
    EXPECT_NE(page.error().message.find(c.want_part), std::string::npos) << c.body << ": " << page.error().message;
  }
  // Push results are checked too: a boolean where the status string belongs fails with the key in
  // the message.
  auto push = DecodePushResponse(R"({"results":[{"status":true}]})");
  ASSERT_FALSE(push);
  EXPECT_NE(push.error().message.find("\"status\": expected string"), std::string::npos);
}

// Accepted and rejected are read from their own keys, and a rejected result keeps its reason.
TEST(SyncRecords, DecodesPushAnswers) {
  auto push = DecodePushResponse(
      R"({"server_time":"t","device_id":"d","accepted":2,"rejected":1,"results":[)"
      R"({"entity_type":"items","entity_uuid":"a","status":"accepted"},)"
      R"({"entity_type":"pay","entity_uuid":"b","status":"rejected","reason":"bad amount"}]})");
  ASSERT_TRUE(push) << push.error().message;
  EXPECT_EQ(push->Accepted, 2);
  EXPECT_EQ(push->Rejected, 1);
  ASSERT_EQ(push->Results.size(), 2u);
  EXPECT_EQ(push->Results[1], (PushResult{"pay", "b", "rejected", "bad amount"}));
}

// WorkerResult keys are the C++ field names in declaration order, the unset LastBootstrap writes
// null, and nested responses use the server's snake_case keys.
TEST(SyncRecords, WorkerResultJSONUsesFieldNamesInOrderWithNullForAbsentResponses) {
  WorkerResult result;
  result.Status = "ok";
  result.Message = "sync worker tick completed";
  result.PendingCount = 3;
  result.NextRunAfter = "5m0s";
  result.RemoteReady = true;
  result.LastPush = PushResponse{"t", "d", 1, 0, {PushResult{"items", "u", "accepted", ""}}};
  PullResponse pull;
  pull.NextCursor = 9;
  // The payload text {"b":1,"a":2} must reappear with b still before a.
  pull.Changes.push_back(RemoteChange{9, "items", "u", "upsert", 2, R"({"b":1,"a":2})", ""});
  // An empty Payload is written as null, as the tombstone in the expected text shows.
  pull.Tombstones.push_back(RemoteChange{10, "items", "v", "delete", 3, "", ""});
  result.LastPull = pull;

  nlohmann::ordered_json out = result;
  EXPECT_EQ(out.dump(),
            R"({"Status":"ok","Message":"sync worker tick completed","PendingCount":3,"NextRunAfter":"5m0s",)"
            R"("RetryScheduledAt":"","RemoteReady":true,"LastBootstrap":null,)"
            R"("LastPush":{"server_time":"t","device_id":"d","accepted":1,"rejected":0,)"
            R"("results":[{"entity_type":"items","entity_uuid":"u","status":"accepted","reason":""}]},)"
            R"("LastPull":{"server_time":"","device_id":"","cursor":0,"next_cursor":9,"has_more":false,)"
            R"("changes":[{"id":9,"entity_type":"items","entity_uuid":"u","operation":"upsert","version":2,)"
            R"("payload":{"b":1,"a":2},"occurred_at":""}],)"
            R"("tombstones":[{"id":10,"entity_type":"items","entity_uuid":"v","operation":"delete","version":3,)"
            R"("payload":null,"occurred_at":""}]},"RetryAttempt":0,"RetryScheduledAfter":""})");
}

TEST(SyncRecords, BootstrapAndSnapshotJSONKeysFollowFieldOrder) {
  BootstrapResponse page;
  page.Mode = "full";
  nlohmann::ordered_json out = page;
  EXPECT_EQ(out.dump(),
            R"({"server_time":"","mode":"full","device_id":"","cursor":0,"snapshot_cursor":0,"next_cursor":0,)"
            R"("has_more":false,"changes":[],"tombstones":[]})");

  DiagnosticsSnapshot snapshot;
  snapshot.ConnectivityState = "idle";
  snapshot.Events.push_back(DiagnosticEvent{"warn", "m", "offline", "2025-03-01T14:05:09+03:30"});
  nlohmann::ordered_json snap = snapshot;
  std::vector<std::string> keys;
  // Iterating an ordered_json object yields keys in insertion order, so this list checks the
  // declared field order.
  for (auto it = snap.begin(); it != snap.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ConnectivityState", "ConsecutiveFailures", "LastError", "LastSuccessAt",
                                            "LastFailureAt", "LastResult", "Events"}));
  EXPECT_EQ(snap["Events"].dump(),
            R"([{"Level":"warn","Message":"m","Status":"offline","CreatedAt":"2025-03-01T14:05:09+03:30"}])");
  EXPECT_TRUE(snap["LastResult"].is_object());

  // An empty event list must still write an array, not null.
  nlohmann::ordered_json empty_events = DiagnosticsSnapshot{};
  EXPECT_EQ(empty_events["Events"].dump(), "[]");
}

}  // namespace
}  // namespace qov::sync
