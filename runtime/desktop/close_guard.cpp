/*
 * Decides whether closing the window needs a confirmation and builds its Persian text. The inputs
 * are the count of unsynced changes and the page's unsaved-form flag, which is parsed from the
 * page's JSON report.
 */
#include "runtime/desktop/close_guard.h"

#include <nlohmann/json.hpp>

#include "runtime/common/json_parse.h"

namespace qov::desktop {
namespace {

// Maps each ASCII digit to its Persian digit and keeps other characters such as '-' unchanged,
// e.g. 1250 gives "۱۲۵۰".
std::string persianDigits(int64_t value) {
  static constexpr const char* kDigits[] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
  std::string ascii = std::to_string(value);
  std::string out;
  for (char c : ascii) out += (c >= '0' && c <= '9') ? kDigits[c - '0'] : std::string(1, c);
  return out;
}

}  // namespace

bool ParseUnsavedFormReport(std::string_view args_json) {
  nlohmann::json args = ParseJsonOrDiscarded(args_json);
  if (!args.is_object()) return false;
  auto it = args.find("unsaved");
  // Only a JSON true counts; 1, "true" or a missing key read as false.
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// A negative count asks nothing on its own.
bool CloseNeedsQuestion(const CloseState& state) { return state.unsynced_changes > 0 || state.unsaved_form; }

std::string CloseQuestionText(const CloseState& state) {
  if (!CloseNeedsQuestion(state)) return "";
  std::string text;
  // With changes, the count sentence comes first and the form clause is joined to it. Without
  // changes, only the form sentence is used. Both end with the same closing question.
  if (state.unsynced_changes > 0) {
    text = persianDigits(state.unsynced_changes) + " تغییر هنوز به سرور نرسیده است";
    text += state.unsaved_form ? " و فرم باز تغییرات ذخیره‌نشده دارد." : ".";
  } else {
    text = "فرم باز تغییرات ذخیره‌نشده دارد.";
  }
  return text + " خروج؟";
}

}  // namespace qov::desktop
