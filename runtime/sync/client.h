#pragma once

// The sync server client: bootstrap, pull and push over HTTP with JSON bodies.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/common/error.h"
#include "runtime/sync/http_transport.h"
#include "runtime/sync/records.h"

namespace qov::sync {

// Whole-request limit of every sync server request in the runtime.
inline constexpr std::chrono::milliseconds kSyncRequestTimeout{20000};
// Largest answer body read from the sync server; a longer one ends the
// request with an error naming the limit.
inline constexpr size_t kSyncMaxAnswer = size_t{64} * 1024 * 1024;
// Redirects a sync request follows, each only within the configured origin.
inline constexpr int kSyncMaxRedirects = 5;

// Keeps no state between calls apart from its identity fields. Requests may
// run on any thread; SetDeviceToken must not run while a request reads the
// token (the runtime sets it before the first request).
class Client {
 public:
  // `http` performs the requests, each bounded by `timeout`.
  Client(std::string base_url, std::string tenant_code, std::string device_id, std::shared_ptr<HttpTransport> http,
         std::chrono::milliseconds timeout = kSyncRequestTimeout);

  const std::string& BaseURL() const { return base_url_; }
  const std::string& TenantCode() const { return tenant_code_; }
  const std::string& DeviceID() const { return device_id_; }
  const std::string& DeviceToken() const { return device_token_; }

  // Every later request sends the new token (empty: no token headers).
  void SetDeviceToken(std::string token);

  // Builds URL (BaseURL + path, nothing trimmed or inserted) and headers.
  // Fails with the JSON writer's error when the body cannot be serialised and
  // with the URL parser's error when the URL is invalid.
  [[nodiscard]] Result<HttpRequest> NewRequest(std::string_view method, std::string_view path,
                                               const nlohmann::json* body) const;

  // GET /sync/bootstrap?... ; zero cursors, zero limit and no types are left
  // out of the query.
  [[nodiscard]] Result<BootstrapResponse> Bootstrap(int64_t cursor, int64_t snapshot_cursor, int64_t limit,
                                                    std::span<const std::string> entity_types) const;
  // GET /sync/pull?... ; the cursor is always sent.
  [[nodiscard]] Result<PullResponse> Pull(int64_t cursor, int64_t limit,
                                          std::span<const std::string> entity_types) const;
  // POST /sync/push with {"changes": changes}; "Idempotency-Key" when the key
  // is not empty.
  [[nodiscard]] Result<PushResponse> Push(const std::vector<nlohmann::json>& changes,
                                          std::string_view idempotency_key) const;

  // Sends the request and applies the status rules: status 400 or above fails
  // with "remote request failed with status %d[: body]" (at most 2048 bytes of
  // the body, cut between characters, invalid UTF-8 replaced); otherwise the
  // body is returned for decoding. Transport errors pass up unchanged, apart
  // from invalid UTF-8 being replaced.
  [[nodiscard]] Result<std::string> Do(const HttpRequest& request) const;

 private:
  std::string base_url_;
  std::string tenant_code_;
  std::string device_id_;
  std::string device_token_;
  std::shared_ptr<HttpTransport> http_;
  std::chrono::milliseconds timeout_;
};

// Whether a request failed because the server answered it with a 4xx
// status: it refused the request, so nothing of it was applied.
bool RefusedByServer(const Error& error);

// A client over the libcurl transport with the 20-second limit and an empty
// device token.
std::shared_ptr<Client> NewClient(std::string base_url, std::string tenant_code, std::string device_id);

struct DeviceFingerprint {
  std::string fingerprint;  // 64 lower-case hex digits
  std::string hostname;
  std::string platform;  // e.g. "linux/amd64"
};

// SHA-256 of host name, "|" and the platform text of this build.
DeviceFingerprint BuildDeviceFingerprint();
// The digest part alone, for a given host name and platform text.
std::string FingerprintOf(std::string_view hostname, std::string_view platform);
// Operating system and processor architecture of this build, joined by "/".
std::string PlatformText();

// Joins entity types with "," in the given order.
std::string joinEntityTypes(std::span<const std::string> entity_types);

// Form encoding of one key or value: space becomes "+", everything but
// letters, digits and "-_.~" becomes %XX (upper-case hex).
std::string FormEscape(std::string_view text);

}  // namespace qov::sync
