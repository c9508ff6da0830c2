#pragma once

// The records the sync engine reads from the sync server and reports to the
// runtime. Each is written as JSON by to_json with keys in field order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/common/error.h"

namespace qov::sync {

// One entry of a change feed. Payload holds the exact JSON text the server
// sent for "payload" (empty when the key was absent, "null" for null).
struct RemoteChange {
  int64_t ID = 0;
  std::string EntityType;
  std::string EntityUUID;
  std::string Operation;
  int64_t Version = 0;
  std::string Payload;
  std::string OccurredAt;

  bool operator==(const RemoteChange&) const = default;
};

// One page of the initial data set.
struct BootstrapResponse {
  std::string ServerTime;
  std::string Mode;
  std::string DeviceID;
  int64_t Cursor = 0;
  int64_t SnapshotCursor = 0;
  int64_t NextCursor = 0;
  bool HasMore = false;
  std::vector<RemoteChange> Changes;
  std::vector<RemoteChange> Tombstones;

  bool operator==(const BootstrapResponse&) const = default;
};

// One page of the change feed.
struct PullResponse {
  std::string ServerTime;
  std::string DeviceID;
  int64_t Cursor = 0;
  int64_t NextCursor = 0;
  bool HasMore = false;
  std::vector<RemoteChange> Changes;
  std::vector<RemoteChange> Tombstones;

  bool operator==(const PullResponse&) const = default;
};

// The server's verdict on one pushed change.
struct PushResult {
  std::string EntityType;
  std::string EntityUUID;
  std::string Status;
  std::string Reason;

  bool operator==(const PushResult&) const = default;
};

struct PushResponse {
  std::string ServerTime;
  std::string DeviceID;
  int64_t Accepted = 0;
  int64_t Rejected = 0;
  std::vector<PushResult> Results;

  bool operator==(const PushResponse&) const = default;
};

// The outcome of one sync run. Durations are duration text ("30s", "8m0s"),
// RetryScheduledAt is RFC 3339 local time; absent responses are nullopt.
struct WorkerResult {
  std::string Status;
  std::string Message;
  int64_t PendingCount = 0;
  std::string NextRunAfter;
  std::string RetryScheduledAt;
  bool RemoteReady = false;
  std::optional<BootstrapResponse> LastBootstrap;
  std::optional<PushResponse> LastPush;
  std::optional<PullResponse> LastPull;
  int64_t RetryAttempt = 0;
  std::string RetryScheduledAfter;

  bool operator==(const WorkerResult&) const = default;
};

// One entry of the diagnostics log.
struct DiagnosticEvent {
  std::string Level;
  std::string Message;
  std::string Status;
  std::string CreatedAt;

  bool operator==(const DiagnosticEvent&) const = default;
};

// Read-only view of the connectivity monitor and the diagnostics log.
struct DiagnosticsSnapshot {
  std::string ConnectivityState;
  int64_t ConsecutiveFailures = 0;
  std::string LastError;
  std::string LastSuccessAt;
  std::string LastFailureAt;
  WorkerResult LastResult;
  std::vector<DiagnosticEvent> Events;

  bool operator==(const DiagnosticsSnapshot&) const = default;
};

// JSON keys: the server's keys for the protocol records, the field names for
// WorkerResult, DiagnosticEvent and DiagnosticsSnapshot. Raw payloads are
// embedded as the JSON they hold (empty payload: null).
void to_json(nlohmann::ordered_json& out, const RemoteChange& change);
void to_json(nlohmann::ordered_json& out, const BootstrapResponse& page);
void to_json(nlohmann::ordered_json& out, const PullResponse& page);
void to_json(nlohmann::ordered_json& out, const PushResult& result);
void to_json(nlohmann::ordered_json& out, const PushResponse& response);
void to_json(nlohmann::ordered_json& out, const WorkerResult& result);
void to_json(nlohmann::ordered_json& out, const DiagnosticEvent& event);
void to_json(nlohmann::ordered_json& out, const DiagnosticsSnapshot& snapshot);

// Decode the first JSON value of a response body; text after it is ignored.
// A body nested deeper than kMaxJsonDepth fails with kJsonTooDeepMessage.
// Absent or null keys leave fields empty; a key of the wrong type, an empty
// body or malformed JSON fails with the reader's error text.
[[nodiscard]] Result<BootstrapResponse> DecodeBootstrapResponse(std::string_view body);
[[nodiscard]] Result<PullResponse> DecodePullResponse(std::string_view body);
[[nodiscard]] Result<PushResponse> DecodePushResponse(std::string_view body);

}  // namespace qov::sync
