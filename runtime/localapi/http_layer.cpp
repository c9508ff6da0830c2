#include "runtime/localapi/http_layer.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <charconv>

namespace qov::localapi {
namespace {

Result<int> parsePort(std::string_view text) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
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

bool isLoopbackHost(const std::string& host) {
  if (lower(host) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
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
    if (out.host.find(':') != std::string::npos) return Fail("listen address must be host:port");
    port_text = address.substr(colon + 1);
  }
  if (out.host.empty()) out.host = "127.0.0.1";
  auto port = parsePort(port_text);
  if (!port) return Fail(port.error());
  out.port = *port;
  if (!isLoopbackHost(out.host)) {
    return Fail("listen address must be a loopback address (127.0.0.0/8, localhost or [::1])");
  }
  return out;
}

bool HostAllowed(std::string_view host_header, int port, std::string_view listen_host) {
  std::string host = lower(host_header);
  std::string suffix = ":" + std::to_string(port);
  std::string own = lower(listen_host);
  if (own.find(':') != std::string::npos) own = "[" + own + "]";
  for (const std::string& name : {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"), own}) {
    if (name.empty()) continue;
    if (host == name || host == name + suffix) return true;
  }
  return false;
}

bool OriginPolicy::Allows(std::string_view origin) const {
  return std::find(allowed_.begin(), allowed_.end(), origin) != allowed_.end();
}

bool ETagMatches(std::string_view if_none_match, std::string_view etag) {
  if (etag.empty()) return false;
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  auto weakless = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
  const std::string_view want = weakless(etag);
  while (!if_none_match.empty()) {
    size_t comma = if_none_match.find(',');
    std::string_view tag = trim(if_none_match.substr(0, comma));
    if (tag == "*" || (!tag.empty() && weakless(tag) == want)) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

void writeJSON(httplib::Response& res, int status, const nlohmann::ordered_json& value) {
  writeJSONText(res, status, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void writeJSONText(httplib::Response& res, int status, std::string text) {
  res.status = status;
  text += '\n';
  // Moved in rather than copied by set_content: answers can be megabytes.
  res.body = std::move(text);
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", "application/json");
}

void writeError(httplib::Response& res, int status, std::string_view message) {
  nlohmann::ordered_json body;
  body["error"] = message;
  writeJSON(res, status, body);
}

}  // namespace qov::localapi
