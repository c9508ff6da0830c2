/*
 * Sends HTTP requests through libcurl and follows redirects by hand. Do builds the header list and
 * one easy handle, then perform runs one curl_easy_perform per hop. Each hop gets a fresh Sink and
 * the time left on a deadline shared by the whole chain. After each hop, perform turns size-limit
 * and curl failures into short messages that never include the path or the query. For a redirect
 * answer, followRedirect applies the redirect count, RedirectRefusal's origin checks and the
 * method rewrite before the next hop.
 */
#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/common/utf8.h"
#include "runtime/sync/http_transport.h"

namespace qov::sync {
namespace {

// Set only inside the CurlTransport constructor, so libcurl's global init runs once per process,
// before the first handle exists.
std::once_flag g_curl_init;

// Per-hop write target: max cuts the body short but still counts as an answer, while limit fails
// the whole request; a zero disables either check.
struct Sink {
  std::string* body;
  size_t max;
  size_t limit;
  bool truncated = false;
  bool over_limit = false;
};

// Limit is tested before max, so a chunk that breaks both ends in failure. Example with limit 100:
// body 90 plus chunk 20 is 110, which sets over_limit. Returning anything other than n makes curl
// stop with CURLE_WRITE_ERROR, which perform reads together with these flags.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->limit > 0 && sink->body->size() + n > sink->limit) {
    sink->over_limit = true;
    return 0;  // stops the transfer; Do reports the limit
  }
  if (sink->max > 0 && sink->body->size() + n > sink->max) {
    // Appends only the room left: with max 100 and 90 bytes held, 10 bytes of the chunk are kept.
    sink->body->append(data, sink->max - sink->body->size());
    sink->truncated = true;
    return 0;  // stops the transfer; Do treats it as a complete, cut body
  }
  sink->body->append(data, n);
  return n;
}

// "host:port" of the request, for error texts: the path and the query stay
// out of every message because the query may carry secrets.
std::string hostPort(const std::string& url) {
  // Returned unchanged when the handle cannot be made or the URL does not parse.
  std::string out = "remote host";
  CURLU* handle = curl_url();
  if (handle == nullptr) return out;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      out = host;
      if (curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) out += std::string(":") + port;
    }
    // curl_free accepts null, so both are freed whether or not each get succeeded.
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return out;
}

// A few curl codes get fixed phrasings; every other code falls through to "METHOD host:port:
// text".
std::string transportError(CURL* curl, CURLcode code, const HttpRequest& request, const char* detail) {
  std::string where = hostPort(request.url);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: {
      // Drops the ":port" part, so "db.local:443" becomes "db.local". The fallback "remote host"
      // has no colon, so rfind gives npos and the text is kept whole.
      std::string host = where.substr(0, where.rfind(':'));
      return "lookup " + host + ": no such host";
    }
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy lookup failed: no such host";
    case CURLE_OPERATION_TIMEDOUT:
      // Reports the configured timeout rather than the time left, even when perform's deadline
      // runs out between hops.
      return request.method + " " + where + ": request timeout after " + std::to_string(request.timeout.count()) +
             "ms (deadline exceeded)";
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      // The socket errno tells a refusal apart from other connect failures; when it is 0, the
      // generic text below is used.
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno == ECONNREFUSED) return "dial tcp " + where + ": connection refused";
      if (os_errno != 0) return "dial tcp " + where + ": " + std::strerror(static_cast<int>(os_errno));
      break;
    }
    default:
      break;
  }
  // curl's detail text can quote a redirect target; keep it only when it
  // cannot carry a query. It can also quote what the server sent.
  std::string text = detail != nullptr && detail[0] != '\0' && std::strchr(detail, '?') == nullptr
                         ? ToValidUtf8(detail)
                         : std::string(curl_easy_strerror(code));
  return request.method + " " + where + ": " + text;
}

// Scheme, host and port of a URL, lower case, the port filled in from the
// scheme; nullopt when the URL does not parse.
struct Origin {
  // Together with host and port, this field decides equality in RedirectRefusal's same-origin
  // check.
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// Only ASCII letters change; bytes of 0x80 and above pass through unchanged.
std::string lowerASCII(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Gives a value only if all four curl steps succeed; the strings are freed on every path.
std::optional<Origin> originOf(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<Origin> out;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out = Origin{lowerASCII(scheme), lowerASCII(host), port};
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(handle);
  return out;
}

// Picks the largest unit that divides exactly: 67108864 gives "64 MiB", 2048 gives "2 KiB", 1536
// gives "1536 bytes", and 0 gives "0 MiB".
std::string sizeText(size_t bytes) {
  constexpr size_t kMiB = 1024 * 1024;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Other 3xx codes, such as 304, come back to the caller as ordinary responses.
bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request as it travels: the address and method change along redirects.
struct Hop {
  std::string url;
  std::string method;
  // False once a redirect has turned the request into a bodiless GET; setMethod then sends no
  // body.
  bool send_body = true;
};

// The next hop after a redirect answer, or the error that ends the request.
Result<Hop> followRedirect(const HttpRequest& request, const Hop& hop, long status, const std::string& target,
                           int redirects_so_far) {
  // Built from the original method and URL, not the hop's, so every error names where the request
  // started.
  const std::string prefix = request.method + " " + hostPort(request.url) + ": ";
  // Counts redirects already followed: with max_redirects 0, the first redirect answer fails; with
  // 3, the fourth one does.
  if (redirects_so_far >= request.max_redirects) {
    return Fail(prefix + "stopped after " + std::to_string(request.max_redirects) + " redirects");
  }
  if (std::string refusal = RedirectRefusal(request, hop.url, target); !refusal.empty()) return Fail(prefix + refusal);
  Hop next{target, hop.method, hop.send_body};
  // As browsers do: 303 always continues as GET, 301 and 302 turn a POST
  // into a GET; 307 and 308 repeat the request as it was.
  if ((status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST")) {
    next.method = "GET";
    next.send_body = false;
  }
  return next;
}

void setMethod(CURL* curl, const Hop& hop, const HttpRequest& request) {
  // The handle is reused across hops, so the previous hop's custom verb has to be cleared first.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  if (hop.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  // POST always sends its body, even an empty one. Other methods send one only when the request
  // has a body, so a DELETE with no body goes out as HTTPGET with the verb replaced.
  const bool body = hop.send_body && (hop.method == "POST" || !request.body.empty());
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // POSTFIELDS points into request.body without copying, which holds because the request
    // outlives every perform.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  // POST keeps curl's own verb; any other method replaces it on the request line but keeps the
  // body choice made above.
  if (hop.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
}

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport() {
    std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  // One easy handle per request keeps concurrent calls independent; it is
  // kept across the request's redirects so the connection can be reused.
  Result<HttpResponse> Do(const HttpRequest& request) override {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return Fail("cannot create http request");
    curl_slist* headers = nullptr;
    // One header list serves every hop. The empty "Expect:" header stops curl from adding its
    // automatic 100-continue wait when a body is sent.
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    headers = curl_slist_append(headers, "Expect:");
    Result<HttpResponse> result = perform(curl, headers, request);
    // Freed only after perform returns, whichever of perform's many exits was taken.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
  }

 private:
  static Result<HttpResponse> perform(CURL* curl, curl_slist* headers, const HttpRequest& request) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole redirect chain, not each hop.
    const auto deadline = Clock::now() + request.timeout;
    // curl writes failure text here for the whole call; the buffer is cleared before each hop so
    // an old message cannot show up again.
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed below, where their target is checked first.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // The empty string accepts every encoding curl supports, so writeBody and its limits see
    // decoded bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    if (request.body_limit > 0) {
      // Lets curl refuse an answer whose announced size is too large; that gives
      // CURLE_FILESIZE_EXCEEDED, which is reported like over_limit.
      curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_limit));
    }

    Hop hop{request.url, request.method, true};
    for (int redirects = 0;; ++redirects) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Fail(transportError(curl, CURLE_OPERATION_TIMEDOUT, request, nullptr));
      HttpResponse response;
      // A fresh response and sink per hop, so a redirect answer's body is dropped and never counts
      // toward the next hop.
      Sink sink{&response.body, request.max_body, request.body_limit};
      detail[0] = '\0';
      curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
      setMethod(curl, hop, request);

      const CURLcode code = curl_easy_perform(curl);
      // Checked before other errors, because an over-limit stop also shows up as a write error.
      if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
        return Fail(request.method + " " + hostPort(request.url) + ": answer is larger than the " +
                    sizeText(request.body_limit) + " limit");
      }
      // A write error after a deliberate cut at max is a complete, truncated answer, not a
      // failure.
      if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.truncated)) {
        return Fail(transportError(curl, code, request, detail));
      }
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
      char* location = nullptr;
      // Filled in even with FOLLOWLOCATION off; a redirect status with no usable target is
      // returned as a plain response.
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
      if (!isRedirect(response.status) || location == nullptr || location[0] == '\0') {
        response.truncated = sink.truncated;
        return response;
      }
      auto next = followRedirect(request, hop, response.status, location, redirects);
      if (!next) return Fail(next.error());
      hop = std::move(*next);
    }
  }
};

}  // namespace

// Runs three checks in order and returns the first refusal; an empty string means the redirect may
// go ahead.
std::string RedirectRefusal(const HttpRequest& request, const std::string& from, const std::string& to) {
  std::optional<Origin> target = originOf(to);
  if (!target || (target->scheme != "http" && target->scheme != "https")) return "redirect to an unusable address";
  std::optional<Origin> source = originOf(from);
  // When the source does not parse, the https-to-http check is skipped.
  if (source && source->scheme == "https" && target->scheme == "http") return "redirect from https to http is refused";
  std::optional<Origin> home = originOf(request.url);
  // Compares against the request's first URL rather than the previous hop, so a chain cannot drift
  // step by step to another origin.
  if (request.same_origin_redirects && (!home || *home != *target)) {
    return "redirect to another origin (" + target->host + ":" + target->port + ") is refused";
  }
  return "";
}

std::shared_ptr<HttpTransport> NewCurlTransport() { return std::make_shared<CurlTransport>(); }

}  // namespace qov::sync
