#pragma once

// The one JSON form of records, shared by the bound object and the local HTTP
// API: every record has a to_json beside it (keys in field order, declared
// snake-case keys or field names, mappings in ascending key order, [] for
// promised lists, null for an absent nested record); EncodeRecord writes it
// as compact UTF-8 text.
//
// Decoding reads the first JSON value of the text (anything after it is not
// read); blank text is no input and gives the zero record, as does null.
// Keys the record lacks are ignored, missing or null keys leave zero values;
// a value of the wrong type, a non-object or malformed JSON fails with the
// decoder's message and nothing is decoded.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/app/backup_records.h"
#include "runtime/app/inputs.h"
#include "runtime/app/local_auth_records.h"
#include "runtime/app/status_records.h"
#include "runtime/common/error.h"
#include "runtime/common/json_writer.h"

namespace qov::app {

// Compact JSON text; a text field holding invalid UTF-8 is written with the
// bad bytes replaced instead of failing the whole answer.
std::string DumpJSON(const nlohmann::ordered_json& value);

// Records with a WriteJSON overload are written straight into the text;
// the small ones without it go through the tree, with the same result.
template <class T>
std::string EncodeRecord(const T& record) {
  if constexpr (StreamableRecord<T>) {
    std::string out;
    JSONWriter w(out);
    WriteJSON(w, record);
    return out;
  } else {
    nlohmann::ordered_json out = record;
    return DumpJSON(out);
  }
}

// Input that is not UTF-8 is refused before it is parsed.
inline constexpr std::string_view kErrInvalidUTF8 = "input must be valid UTF-8 text";

[[nodiscard]] Result<OfflineRecordInput> DecodeOfflineRecordInput(std::string_view text);
[[nodiscard]] Result<QueueLocalChangeRequest> DecodeQueueLocalChangeRequest(std::string_view text);
[[nodiscard]] Result<QueueRecordActionInput> DecodeQueueRecordActionInput(std::string_view text);
// {"records": [OfflineBatchRecord, ...]}; each payload keeps its raw bytes.
[[nodiscard]] Result<OfflineBatchInput> DecodeOfflineBatchInput(std::string_view text);
[[nodiscard]] Result<LocalAuthLoginInput> DecodeLocalAuthLoginInput(std::string_view text);
[[nodiscard]] Result<LocalAuthUserSaveInput> DecodeLocalAuthUserSaveInput(std::string_view text);
[[nodiscard]] Result<LocalAuthUserDeleteInput> DecodeLocalAuthUserDeleteInput(std::string_view text);
[[nodiscard]] Result<BackupRestoreInput> DecodeBackupRestoreInput(std::string_view text);

// For routes whose body is ignored but must be a JSON object when present:
// blank text and objects pass, null passes, anything else fails.
[[nodiscard]] Result<void> DecodeIgnoredObject(std::string_view text);

// The span of the first JSON value in text (leading white space skipped),
// or an error when text holds no complete value. Used to split an argument
// list without re-encoding the arguments.
[[nodiscard]] Result<std::string_view> FirstJSONValue(std::string_view text);

}  // namespace qov::app
