// Any bytes as a local API request body (and as the argument of a bound
// call), through every input decoder and the answer the route writes: the
// decoded record or the decoder's error. Beyond not crashing: a raw payload
// holds exactly the value the JSON parser saw, and every answer is JSON.
// The same bytes also go through the Host and Origin checks and the listen
// address parser.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fuzz/check.h"
#include "runtime/app/record_json.h"
#include "runtime/localapi/http_layer.h"

namespace {

using nlohmann::json;

// What a route answers: 200 with the record, or 400 with the error.
template <class T>
void answer(const qov::Result<T>& decoded) {
  httplib::Response res;
  if (!decoded) {
    qov::localapi::writeError(res, 400, decoded.error().message);
  } else {
    qov::localapi::writeJSON(res, 200, nlohmann::ordered_json(*decoded));
  }
  QOV_FUZZ_CHECK(json::accept(res.body), "a route answer is not JSON");
}

template <class T>
void decodeOnly(const qov::Result<T>& decoded) {
  if (!decoded) {
    httplib::Response res;
    qov::localapi::writeError(res, 400, decoded.error().message);
    QOV_FUZZ_CHECK(json::accept(res.body), "an error answer is not JSON");
  }
}

// The first JSON value of the text, as a reader that ignores what follows
// it parses it.
json firstValue(std::string_view body) {
  std::istringstream in{std::string(body)};
  json value;
  in >> value;
  return value;
}

// The payload text kept for a save must be the value the parser accepted.
void checkRawPayload(std::string_view body, const std::string& payload) {
  // Decoders skip a leading byte order mark as the JSON parser does, so a
  // body of only a mark and blanks is as blank as an empty one.
  std::string_view text = body.starts_with("\xEF\xBB\xBF") ? body.substr(3) : body;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    QOV_FUZZ_CHECK(payload.empty(), "payload text from a blank body");
    return;
  }
  json parsed;
  try {
    parsed = firstValue(body);
  } catch (const json::exception&) {
    QOV_FUZZ_CHECK(false, "a record was decoded from text without a first value");
  }
  if (!parsed.is_object() || !parsed.contains("payload")) {
    QOV_FUZZ_CHECK(payload.empty(), "payload text without a payload key");
    return;
  }
  json raw;
  try {
    raw = json::parse(payload);
  } catch (const json::exception&) {
    QOV_FUZZ_CHECK(false, "raw payload text is not JSON");
  }
  QOV_FUZZ_CHECK(raw == parsed["payload"], "raw payload text differs from the parsed payload");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);

  auto offline = qov::app::DecodeOfflineRecordInput(body);
  answer(offline);
  if (offline) checkRawPayload(body, offline->Payload);
  auto change = qov::app::DecodeQueueLocalChangeRequest(body);
  answer(change);
  if (change) checkRawPayload(body, change->Payload);
  answer(qov::app::DecodeQueueRecordActionInput(body));
  decodeOnly(qov::app::DecodeLocalAuthLoginInput(body));
  decodeOnly(qov::app::DecodeLocalAuthUserSaveInput(body));
  decodeOnly(qov::app::DecodeLocalAuthUserDeleteInput(body));
  auto ignored = qov::app::DecodeIgnoredObject(body);
  if (!ignored) {
    httplib::Response res;
    qov::localapi::writeError(res, 400, ignored.error().message);
    QOV_FUZZ_CHECK(json::accept(res.body), "an error answer is not JSON");
  }
  if (auto first = qov::app::FirstJSONValue(body)) {
    QOV_FUZZ_CHECK(first->data() >= body.data() && first->data() + first->size() <= body.data() + body.size(),
                   "the first value lies outside the text");
  }

  (void)qov::localapi::HostAllowed(body, 17891);
  (void)qov::localapi::OriginPolicy({"qov://app", "http://127.0.0.1:17891"}).Allows(body);
  (void)qov::localapi::ParseListenAddress(body);
  return 0;
}
