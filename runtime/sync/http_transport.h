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
};

struct HttpResponse {
  long status = 0;
  std::string body;
  bool truncated = false;  // the body was cut at max_body
};

// The HTTP client behind the sync and shop exchanges (TLS, redirects
// followed). A transport failure is an Error whose text contains
// "connection refused", "no such host" or "timeout" for those cases; an HTTP
// error status is not a failure here.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  [[nodiscard]] virtual Result<HttpResponse> Do(const HttpRequest& request) = 0;
};

// The libcurl transport. Safe to use from several threads at once.
std::shared_ptr<HttpTransport> NewCurlTransport();

}  // namespace qov::sync
