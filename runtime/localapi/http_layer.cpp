/*
 * Parses a listen address into host and port, checks a Host header against the loopback names at
 * this server's port, matches an Origin against a fixed list, and writes JSON answers to an
 * httplib response. The helper parsePort serves the address parse, and lower makes the Host
 * compare ignore case. writeError builds a one-key object and sends it through writeJSON.
 */
#include "runtime/localapi/http_layer.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>

namespace qov::localapi {
namespace {

Result<int> parsePort(std::string_view text) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end check refuses text after the digits, as in "80x"; "70000" parses but fails the range.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return Fail("invalid port in listen address");
  }
  return port;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

Result<ListenAddress> ParseListenAddress(std::string_view address) {
  ListenAddress out;
  std::string_view port_text;
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':') {
      return Fail("listen address must be host:port");
    }
    out.host = std::string(address.substr(1, close - 1));
    port_text = address.substr(close + 2);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return Fail("listen address must be host:port");
    out.host = std::string(address.substr(0, colon));
    // Split at the last colon, "::1:80" leaves host "::1", which still holds a colon and is
    // refused, so an IPv6 host must come in brackets.
    if (out.host.find(':') != std::string::npos) return Fail("listen address must be host:port");
    port_text = address.substr(colon + 1);
  }
  // ":9000" leaves the host empty, so it becomes 127.0.0.1.
  if (out.host.empty()) out.host = "127.0.0.1";
  auto port = parsePort(port_text);
  if (!port) return Fail(port.error());
  out.port = *port;
  return out;
}

bool HostAllowed(std::string_view host_header, int port) {
  std::string host = lower(host_header);
  std::string suffix = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host == name || host == name + suffix) return true;
  }
  return false;
}

bool OriginPolicy::Allows(std::string_view origin) const {
  return std::find(allowed_.begin(), allowed_.end(), origin) != allowed_.end();
}

void writeJSON(httplib::Response& res, int status, const nlohmann::ordered_json& value) {
  res.status = status;
  // Texts that hold invalid UTF-8 (a parser's message quoting the bytes it
  // stopped at) get U+FFFD instead of failing the whole answer.
  res.set_content(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n",
                  "application/json");
}

void writeError(httplib::Response& res, int status, std::string_view message) {
  nlohmann::ordered_json body;
  body["error"] = message;
  writeJSON(res, status, body);
}

}  // namespace qov::localapi
