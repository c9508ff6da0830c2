// Any bytes as the sync server's answer body: decoded as a bootstrap page, a
// pull page and a push answer, directly and through the client (as a success
// and as an error status), then written out the way status records are.
// Beyond not crashing, the raw payload text the reader cuts out of the body
// must hold exactly the value the JSON parser saw for that change.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/check.h"
#include "runtime/sync/client.h"
#include "runtime/sync/records.h"

namespace {

using nlohmann::json;
using namespace qov::sync;

class OneAnswer final : public HttpTransport {
 public:
  OneAnswer(long status, std::string body) : status_(status), body_(std::move(body)) {}
  qov::Result<HttpResponse> Do(const HttpRequest&) override { return HttpResponse{status_, body_, false}; }

 private:
  long status_;
  std::string body_;
};

// What the status records do with a page: build its JSON and write it.
template <class Record>
void writeOut(const Record& record) {
  nlohmann::ordered_json out = record;
  (void)out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The first JSON value of the body, as the reader parses it.
std::optional<json> firstValue(const std::string& body) {
  std::istringstream in(body);
  json value;
  try {
    in >> value;
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return value;
}

void checkPayloads(const json& root, const char* key, const std::vector<RemoteChange>& changes) {
  if (!root.is_object() || !root.contains(key) || !root[key].is_array()) return;
  const json& list = root[key];
  QOV_FUZZ_CHECK(list.size() == changes.size(), "change count differs from the parsed list");
  for (size_t i = 0; i < changes.size(); ++i) {
    const json& entry = list[i];
    if (!entry.is_object() || !entry.contains("payload")) {
      QOV_FUZZ_CHECK(changes[i].Payload.empty(), "a change without payload got payload text");
      continue;
    }
    json raw;
    try {
      raw = json::parse(changes[i].Payload);
    } catch (const json::exception&) {
      QOV_FUZZ_CHECK(false, "raw payload text is not JSON");
    }
    QOV_FUZZ_CHECK(raw == entry["payload"], "raw payload text differs from the parsed payload");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);

  auto bootstrap = DecodeBootstrapResponse(body);
  auto pull = DecodePullResponse(body);
  auto push = DecodePushResponse(body);
  if (bootstrap) writeOut(*bootstrap);
  if (pull) writeOut(*pull);
  if (push) writeOut(*push);
  if (bootstrap || pull) {
    auto root = firstValue(body);
    QOV_FUZZ_CHECK(root.has_value(), "a page was decoded from a body the parser refuses");
    if (pull) {
      checkPayloads(*root, "changes", pull->Changes);
      checkPayloads(*root, "tombstones", pull->Tombstones);
    }
    if (bootstrap) {
      checkPayloads(*root, "changes", bootstrap->Changes);
      checkPayloads(*root, "tombstones", bootstrap->Tombstones);
    }
  }

  const std::vector<std::string> types = {"items", "parties"};
  Client ok("http://sync.invalid", "tenant", "device", std::make_shared<OneAnswer>(200, body));
  auto via_client = ok.Pull(7, 100, types);
  QOV_FUZZ_CHECK(via_client.has_value() == pull.has_value(), "the client and the reader disagree on a pull page");
  (void)ok.Bootstrap(0, 0, 0, types);
  (void)ok.Push({json::object()}, "key");

  Client failing("http://sync.invalid", "tenant", "device", std::make_shared<OneAnswer>(503, body));
  auto refused = failing.Pull(0, 0, {});
  QOV_FUZZ_CHECK(!refused.has_value(), "an error status was taken as a page");
  WorkerResult result;
  result.Status = "error";
  result.Message = refused.error().message;
  writeOut(result);
  return 0;
}
