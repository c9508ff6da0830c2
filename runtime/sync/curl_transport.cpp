#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/sync/http_transport.h"

namespace qov::sync {
namespace {

std::once_flag g_curl_init;

struct Sink {
  std::string* body;
  size_t max;
  bool truncated = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->max > 0 && sink->body->size() + n > sink->max) {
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
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return out;
}

std::string transportError(CURL* curl, CURLcode code, const HttpRequest& request, const char* detail) {
  std::string where = hostPort(request.url);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: {
      std::string host = where.substr(0, where.rfind(':'));
      return "lookup " + host + ": no such host";
    }
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy lookup failed: no such host";
    case CURLE_OPERATION_TIMEDOUT:
      return request.method + " " + where + ": request timeout after " + std::to_string(request.timeout.count()) +
             "ms (deadline exceeded)";
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno == ECONNREFUSED) return "dial tcp " + where + ": connection refused";
      if (os_errno != 0) return "dial tcp " + where + ": " + std::strerror(static_cast<int>(os_errno));
      break;
    }
    default:
      break;
  }
  // curl's detail text can quote a redirect target; keep it only when it
  // cannot carry a query.
  std::string text = detail != nullptr && detail[0] != '\0' && std::strchr(detail, '?') == nullptr
                         ? std::string(detail)
                         : std::string(curl_easy_strerror(code));
  return request.method + " " + where + ": " + text;
}

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport() {
    std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  // One easy handle per request keeps concurrent calls independent.
  Result<HttpResponse> Do(const HttpRequest& request) override {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return Fail("cannot create http request");
    HttpResponse response;
    Sink sink{&response.body, request.max_body};
    char detail[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (request.method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
      // CURLOPT_POST lets a 301/302/303 redirect continue as GET, as browsers do.
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (!request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      }
    }

    CURLcode code = curl_easy_perform(curl);
    Result<HttpResponse> result;
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.truncated)) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
      response.truncated = sink.truncated;
      result = std::move(response);
    } else {
      result = Fail(transportError(curl, code, request, detail));
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
  }
};

}  // namespace

std::shared_ptr<HttpTransport> NewCurlTransport() { return std::make_shared<CurlTransport>(); }

}  // namespace qov::sync
