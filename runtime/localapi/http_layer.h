#pragma once

// The parts of the local HTTP API that do not depend on the runtime: the
// listen address, the Host and Origin checks and the JSON answers.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/common/error.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qov::localapi {

// The origin of the interface page as the window host serves it
// ("qov://app/"). WebKit sends exactly this as the Origin of the page's
// requests. localStorage is kept per origin, so it never changes.
inline constexpr std::string_view kInterfaceOrigin = "qov://app";
inline constexpr std::string_view kDefaultListenAddress = "127.0.0.1:17891";

struct ListenAddress {
  std::string host;  // as given, without brackets ("127.0.0.1", "::1", "localhost")
  int port = 0;

  // "host:port", the host in brackets when it is an IPv6 address.
  std::string HostPort() const {
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  }
};

// Parses "host:port" or "[v6]:port". An empty host means 127.0.0.1. The host
// must be a loopback address (127.0.0.0/8, "localhost" or "::1"): the API
// serves the books of this machine's user only, never the network.
[[nodiscard]] Result<ListenAddress> ParseListenAddress(std::string_view address);

// Whether a request's Host header names this server by a loopback name:
// "127.0.0.1:PORT", "localhost:PORT", "[::1]:PORT" or the listen host itself
// ("127.0.0.2:PORT"); the port may be left out. Anything else is a
// DNS-rebinding attempt from a web page.
bool HostAllowed(std::string_view host_header, int port, std::string_view listen_host = "");

// Origins whose pages may call the API: the interface page, and in headless
// mode the API's own origin, where a local browser shows the same files.
class OriginPolicy {
 public:
  explicit OriginPolicy(std::vector<std::string> allowed) : allowed_(std::move(allowed)) {}
  bool Allows(std::string_view origin) const;

 private:
  std::vector<std::string> allowed_;
};

// Whether an If-None-Match header value names the entity tag: "*", or one
// of its comma-separated tags equal to it (a weak "W/" prefix is ignored, as
// the weak comparison of a conditional GET wants). An empty tag never matches.
bool ETagMatches(std::string_view if_none_match, std::string_view etag);

// Writes the value as "application/json" followed by one line break. Text
// that is not valid UTF-8 is written with U+FFFD in its place.
void writeJSON(httplib::Response& res, int status, const nlohmann::ordered_json& value);
// The same for JSON text already written.
void writeJSONText(httplib::Response& res, int status, std::string text);
// Writes {"error": message}.
void writeError(httplib::Response& res, int status, std::string_view message);

}  // namespace qov::localapi
