#pragma once

// Encoding and decoding of the file store's files: the state file
// "<db>.skeleton.json" and the device credentials file "<db>.device.json".
//
// The writer's layout is fixed byte for byte: two-blank indentation, one
// member per line, QueueItem members in field order, mapping keys in
// ascending byte order, <, >, &, U+2028 and U+2029 escaped as \uXXXX, no
// final newline. The state file is assembled from pieces that are encoded
// once per change and already indented for their place in the file, so a
// rewrite of the whole file costs little more than copying its bytes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/common/error.h"
#include "runtime/repository/queue_item.h"

namespace qov::repository {

// Appends `text` as a JSON string (with quotes) using the escapes above;
// bytes that are not valid UTF-8 become \ufffd.
void AppendJSONString(std::string& out, std::string_view text);

// A queue item as one element of the "queue" array:
// "    {\n      \"ID\": 1,\n ... \n    }" (no separator, no final newline).
std::string EncodeQueuePiece(const QueueItem& item);
// An entity record as one member of its type's object inside "store":
// "      \"<key>\": {\n        \"ID\": 0,\n ... \n      }".
std::string EncodeStorePiece(std::string_view key, const QueueItem& record);

// The PayloadJSON text held in a piece made by either encoder above. The file
// store keeps payloads only in their pieces and reads them back with this.
std::string PiecePayload(std::string_view piece);

// What a state file holds. Unknown members are ignored when reading.
struct DecodedState {
  std::vector<QueueItem> queue;
  std::map<std::string, int64_t> cursors;
  std::map<std::string, std::map<std::string, QueueItem>> store;
  int64_t next_id = 1;
};

// Reads a state file of any valid layout. Empty or white-space-only content
// is the empty state. Member names match exactly or else without regard to
// letter case; a syntax error, a member of the wrong JSON type or an integer
// member holding a fraction fails with the reader's message.
[[nodiscard]] Result<DecodedState> DecodeState(std::string_view content);

// The device credentials file: {"device_token": "..."} in the same layout.
std::string EncodeDeviceFile(std::string_view token);
[[nodiscard]] Result<std::string> DecodeDeviceFile(std::string_view content);

}  // namespace qov::repository
