#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qov::desktop {

// What the window knows when the user closes it: how many queued changes the
// sync server has not accepted, and whether the page reported a form with
// unsaved edits.
struct CloseState {
  int64_t unsynced_changes = 0;
  bool unsaved_form = false;
};

// The flag of the page's unsaved-form report ({"unsaved": true}); anything
// else, malformed text included, reads as no unsaved form.
bool ParseUnsavedFormReport(std::string_view args_json);

// Whether closing must ask first: anything would be left behind.
bool CloseNeedsQuestion(const CloseState& state);

// The question shown before closing, with the count in Persian digits, e.g.
// "۳ تغییر هنوز به سرور نرسیده است. خروج؟". Empty when nothing needs asking.
std::string CloseQuestionText(const CloseState& state);

inline constexpr const char* kStayLabel = "ماندن";
inline constexpr const char* kLeaveLabel = "خروج";

}  // namespace qov::desktop
