#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/common/error.h"

namespace qov::sync {

// One HTTP exchange. The URL is complete (query included) and is never put
// into an error text or a log line, because queries may carry secrets.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{20000};  // whole-request limit
  size_t max_body = 0;                        // 0 = no cap; else the body is cut at this many bytes
  // 0 = none; else a longer body ends the request with an error naming the
  // limit. The transfer stops there; the body is never read whole first.
  size_t body_limit = 0;
  int max_redirects = 10;  // more ends the request with an error
  // Redirects only to the request's own origin (scheme, host and port): the
  // headers may carry credentials meant for that server alone. A redirect
  // elsewhere, https to http included, ends the request with an error.
  bool same_origin_redirects = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  bool truncated = false;  // the body was cut at max_body
};

// The HTTP client behind the sync and shop exchanges (TLS, redirects
// followed by the transport itself, so that it decides where the request's
// headers may go). A transport failure is an Error whose text contains
// "connection refused", "no such host" or "timeout" for those cases; an HTTP
// error status is not a failure here.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  [[nodiscard]] virtual Result<HttpResponse> Do(const HttpRequest& request) = 0;
};

// Why a redirect from the address `from` to `to` is not followed for this
// request, or empty text when it may be: only to http and https, never from
// https to http, and with same_origin_redirects only to the scheme, host and
// port of request.url.
std::string RedirectRefusal(const HttpRequest& request, const std::string& from, const std::string& to);

// The libcurl transport. Safe to use from several threads at once.
std::shared_ptr<HttpTransport> NewCurlTransport();

}  // namespace qov::sync
