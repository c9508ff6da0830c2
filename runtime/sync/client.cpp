/*
 * Implements the sync server client. Bootstrap, Pull and Push build a sorted, form-encoded query
 * or a JSON body and pass it to NewRequest. NewRequest checks the URL, adds identity and token
 * headers, and sets the timeout, the body limit and same-origin redirects. Do sends the request
 * through the shared HttpTransport and turns statuses of 400 and above into messages with a fixed
 * prefix, which RefusedByServer later inspects. Successful bodies go to the matching Decode
 * function. The device fingerprint is a SHA-256 hex digest over the host name and the platform
 * text.
 */
#include "runtime/sync/client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "runtime/common/utf8.h"

namespace qov::sync {
namespace {

// Caps how many bytes of an error answer's body go into the status message.
constexpr size_t kErrorBodyLimit = 2048;
// RefusedByServer matches on this same prefix, so the message built in Do and that check must keep
// the same text.
constexpr std::string_view kStatusFailurePrefix = "remote request failed with status ";

std::string hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High nibble first, then low: byte 0xa5 gives "a5".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

// Fails with the URL parser's text; the URL itself never enters the error.
Result<void> checkURL(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return Fail("out of memory");
  // Only parses the text; the handle is freed before the result is checked, and nothing is sent.
  CURLUcode rc = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(handle);
  if (rc != CURLUE_OK) return Fail(std::string("invalid request URL: ") + curl_url_strerror(rc));
  return {};
}

// std::map iterates in key order, so the query is always alphabetical, e.g.
// "cursor=40&limit=200&snapshot_cursor=35".
std::string formQuery(const std::map<std::string, std::string>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += FormEscape(key) + "=" + FormEscape(value);
  }
  return out;
}

}  // namespace

Client::Client(std::string base_url, std::string tenant_code, std::string device_id,
               std::shared_ptr<HttpTransport> http, std::chrono::milliseconds timeout)
    : base_url_(std::move(base_url)),
      tenant_code_(std::move(tenant_code)),
      device_id_(std::move(device_id)),
      http_(std::move(http)),
      timeout_(timeout) {}

void Client::SetDeviceToken(std::string token) { device_token_ = std::move(token); }

Result<HttpRequest> Client::NewRequest(std::string_view method, std::string_view path,
                                       const nlohmann::json* body) const {
  HttpRequest request;
  request.method = std::string(method);
  if (body != nullptr) {
    try {
      // nlohmann's dump throws a type_error on strings that are not valid UTF-8; that text becomes
      // the error.
      request.body = body->dump();
    } catch (const nlohmann::json::exception& e) {
      return Fail(e.what());
    }
  }
  // Plain concatenation: a base ending in "/" gives "//" before the path.
  request.url = base_url_ + std::string(path);
  if (auto ok = checkURL(request.url); !ok) return Fail(ok.error());
  request.headers.emplace_back("Content-Type", "application/json");
  if (!tenant_code_.empty()) request.headers.emplace_back("X-Tenant-Code", tenant_code_);
  if (!device_id_.empty()) request.headers.emplace_back("X-Device-Id", device_id_);
  if (!device_token_.empty()) {
    request.headers.emplace_back("Authorization", "Bearer " + device_token_);
    // The token goes out in two headers, as a Bearer credential and as raw text.
    request.headers.emplace_back("X-Device-Token", device_token_);
  }
  request.timeout = timeout_;
  request.body_limit = kSyncMaxAnswer;
  // The device token and tenant code are for the configured server only.
  request.max_redirects = kSyncMaxRedirects;
  // Lets the transport refuse redirects that would carry the token or tenant code to another
  // origin.
  request.same_origin_redirects = true;
  return request;
}

Result<BootstrapResponse> Client::Bootstrap(int64_t cursor, int64_t snapshot_cursor, int64_t limit,
                                            std::span<const std::string> entity_types) const {
  std::map<std::string, std::string> query;
  // Zero and negative values are left out, so a call with nothing set targets "/sync/bootstrap?"
  // with a bare "?".
  if (cursor > 0) query["cursor"] = std::to_string(cursor);
  if (snapshot_cursor > 0) query["snapshot_cursor"] = std::to_string(snapshot_cursor);
  if (limit > 0) query["limit"] = std::to_string(limit);
  if (!entity_types.empty()) query["entity_types"] = joinEntityTypes(entity_types);
  auto request = NewRequest("GET", "/sync/bootstrap?" + formQuery(query), nullptr);
  if (!request) return Fail(request.error());
  auto body = Do(*request);
  if (!body) return Fail(body.error());
  return DecodeBootstrapResponse(*body);
}

Result<PullResponse> Client::Pull(int64_t cursor, int64_t limit, std::span<const std::string> entity_types) const {
  std::map<std::string, std::string> query;
  // Unlike Bootstrap, the cursor is sent even when it is 0.
  query["cursor"] = std::to_string(cursor);
  if (limit > 0) query["limit"] = std::to_string(limit);
  if (!entity_types.empty()) query["entity_types"] = joinEntityTypes(entity_types);
  auto request = NewRequest("GET", "/sync/pull?" + formQuery(query), nullptr);
  if (!request) return Fail(request.error());
  auto body = Do(*request);
  if (!body) return Fail(body.error());
  return DecodePullResponse(*body);
}

Result<PushResponse> Client::Push(const std::vector<nlohmann::json>& changes,
                                  std::string_view idempotency_key) const {
  nlohmann::json body = nlohmann::json::object();
  body["changes"] = changes;
  auto request = NewRequest("POST", "/sync/push", &body);
  if (!request) return Fail(request.error());
  // Added after NewRequest, so only push requests can carry this header.
  if (!idempotency_key.empty()) request->headers.emplace_back("Idempotency-Key", std::string(idempotency_key));
  auto answer = Do(*request);
  if (!answer) return Fail(answer.error());
  return DecodePushResponse(*answer);
}

Result<std::string> Client::Do(const HttpRequest& request) const {
  if (!http_) return Fail("http transport is not configured");
  auto response = http_->Do(request);
  // The transport's text is kept but made valid UTF-8 before it reaches later records.
  if (!response) return Fail(ToValidUtf8(response.error().message));
  // Redirects are handled inside the transport, so this sees the final status only.
  if (response->status >= 400) {
    // Kept as valid UTF-8: the text travels on into the status records.
    std::string text = KeepUtf8(response->body, kErrorBodyLimit);
    std::string message = std::string(kStatusFailurePrefix) + std::to_string(response->status);
    if (!text.empty()) message += ": " + text;
    return Fail(message);
  }
  // A 2xx answer with an empty body still returns success here; the decoder then fails with its
  // end-of-input error.
  return std::move(response->body);
}

bool RefusedByServer(const Error& error) {
  // The prefix plus "4" matches statuses 400 to 499; 5xx statuses and transport errors do not
  // count as refusals.
  return error.message.starts_with(std::string(kStatusFailurePrefix) + "4");
}

std::shared_ptr<Client> NewClient(std::string base_url, std::string tenant_code, std::string device_id) {
  return std::make_shared<Client>(std::move(base_url), std::move(tenant_code), std::move(device_id),
                                  NewCurlTransport(), kSyncRequestTimeout);
}

std::string PlatformText() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#elif defined(__linux__)
  std::string os = "linux";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  std::string arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  std::string arch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  std::string arch = "386";
#else
  std::string arch = "unknown";
#endif
  return os + "/" + arch;
}

std::string FingerprintOf(std::string_view hostname, std::string_view platform) {
  std::string input = std::string(hostname) + "|" + std::string(platform);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  // SHA-256 sets length to 32, which hex turns into 64 lower-case digits.
  return hex(digest, length);
}

DeviceFingerprint BuildDeviceFingerprint() {
  char name[256] = {};
  std::string hostname;
  // Passing one byte less than the zeroed buffer keeps a terminating NUL even if the name is cut;
  // on failure hostname stays empty and only "|" plus the platform is hashed.
  if (gethostname(name, sizeof name - 1) == 0) hostname = name;
  std::string platform = PlatformText();
  return DeviceFingerprint{FingerprintOf(hostname, platform), hostname, platform};
}

// No escaping here; Bootstrap and Pull escape the joined text later, so "," becomes "%2C".
std::string joinEntityTypes(std::span<const std::string> entity_types) {
  std::string out;
  for (size_t i = 0; i < entity_types.size(); ++i) {
    if (i > 0) out += ',';
    out += entity_types[i];
  }
  return out;
}

std::string FormEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The unreserved set is letters, digits and "-_.~"; each passes through unchanged.
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // Each byte is escaped separately: "," (0x2C) becomes "%2C", and a two-byte UTF-8 character
      // becomes two %XX groups.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

}  // namespace qov::sync
