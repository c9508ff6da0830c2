/*
 * Reads the page's export request, writes the chosen file and builds the JSON answer.
 * DecodeExportFileRequest checks the JSON shape, the file name and the text size in a fixed order
 * and returns the first failure. WriteExportFile hands the writing to ReplaceFile.
 * ExportFileAnswer builds the reply the page receives.
 */
#include "runtime/desktop/export_file.h"

#include <nlohmann/json.hpp>

#include "runtime/common/durable_file.h"
#include "runtime/common/json_parse.h"
#include "runtime/common/utf8.h"

namespace qov::desktop {
namespace {

constexpr size_t kMaxFileNameBytes = 255;  // the longest name most file systems take

// Refuses both path separators, bytes below 0x20 and DEL. Bytes of 0x80 and above pass here and
// are left to IsValidUtf8.
bool isPlainFileName(std::string_view name) {
  if (name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

Result<ExportFileRequest> DecodeExportFileRequest(std::string_view args_json) {
  nlohmann::json args = ParseJsonOrDiscarded(args_json);
  if (!args.is_object()) return Fail("export file arguments must be a JSON object");
  auto name = args.find("file_name");
  // An empty string is refused just like a missing or non-string name.
  if (name == args.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return Fail("file_name is required");
  }
  const std::string& file_name = name->get_ref<const std::string&>();
  if (!isPlainFileName(file_name) || !IsValidUtf8(file_name)) return Fail("file_name must be a plain file name");
  // Length is counted in bytes, e.g. 252 'a's plus ".csv" is 256 bytes and is refused.
  if (file_name.size() > kMaxFileNameBytes) return Fail("file_name is too long");
  auto text = args.find("text");
  if (text == args.end() || !text->is_string()) return Fail("text is required");
  if (text->get_ref<const std::string&>().size() > kMaxExportBytes) return Fail("text is too large");
  // The text is moved out of the parsed JSON, so up to kMaxExportBytes is not copied a second
  // time.
  return ExportFileRequest{file_name, std::move(text->get_ref<std::string&>())};
}

Result<void> WriteExportFile(const std::string& path, std::string_view text) {
  return ReplaceFile(path, text);
}

std::string ExportFileAnswer(bool saved, std::string_view path) {
  // A mapping: keys in ascending order.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // nlohmann's dump throws on invalid UTF-8 by default, so the chosen path is made valid first.
  out["path"] = saved ? ToValidUtf8(path) : std::string();
  out["status"] = saved ? "saved" : "cancelled";
  return out.dump();
}

}  // namespace qov::desktop
