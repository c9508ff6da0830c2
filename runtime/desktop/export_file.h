#pragma once

// The window's way of saving a file the page made (a list exported as CSV):
// the page calls the bound method SaveExportFile with a suggested file name
// and the text; the window asks where with its save dialog and writes the
// file. This header holds the parts that need no display: reading the call's
// argument, writing the file and the answer's text.
#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/common/error.h"

namespace qov::desktop {

// The bound method the window host answers itself; the runtime has no part
// in it.
inline constexpr std::string_view kSaveExportFileMethod = "SaveExportFile";

// The largest text the page may hand over; a list of a few hundred thousand
// rows stays well below it.
inline constexpr size_t kMaxExportBytes = 64u << 20;

struct ExportFileRequest {
  std::string file_name;  // suggested name only: no directory part
  std::string text;       // written as given (the page puts the byte order mark first)
};

// Reads {"file_name": "...", "text": "..."}. Fails with
// "export file arguments must be a JSON object", "file_name is required",
// "file_name must be a plain file name" (a directory part, "." or "..", a
// control character), "file_name is too long" (over 255 bytes),
// "text is required" or "text is too large".
[[nodiscard]] Result<ExportFileRequest> DecodeExportFileRequest(std::string_view args_json);

// Writes the file so that it is either wholly the new text or left as it
// was: a temporary file beside it, flushed, then renamed over it.
[[nodiscard]] Result<void> WriteExportFile(const std::string& path, std::string_view text);

// {"path": "...", "status": "saved"} or {"path": "", "status": "cancelled"}.
std::string ExportFileAnswer(bool saved, std::string_view path);

}  // namespace qov::desktop
