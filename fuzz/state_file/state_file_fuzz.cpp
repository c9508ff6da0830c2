// Any bytes as the file store's state file and device file. Beyond not
// crashing, every record read must survive the file store's own handling:
// it keeps each record as an encoded piece and reads the payload back out of
// that piece, so the payload must come back byte for byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "runtime/repository/state_file.h"

namespace {

using qov::repository::QueueItem;

void checkPieces(std::string_view key, const QueueItem& item) {
  QOV_FUZZ_CHECK(qov::repository::PiecePayload(qov::repository::EncodeQueuePiece(item)) == item.PayloadJSON,
                 "payload read back from a queue piece differs");
  QOV_FUZZ_CHECK(qov::repository::PiecePayload(qov::repository::EncodeStorePiece(key, item)) == item.PayloadJSON,
                 "payload read back from a store piece differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  if (auto state = qov::repository::DecodeState(content)) {
    for (const QueueItem& item : state->queue) checkPieces("", item);
    for (const auto& [type, records] : state->store) {
      for (const auto& [uuid, record] : records) checkPieces(uuid, record);
    }
    QOV_FUZZ_CHECK(state->next_id >= 1, "next id below 1");
  }
  if (auto token = qov::repository::DecodeDeviceFile(content)) {
    auto again = qov::repository::DecodeDeviceFile(qov::repository::EncodeDeviceFile(*token));
    QOV_FUZZ_CHECK(again && *again == *token, "device token does not survive a rewrite");
  }
  return 0;
}
