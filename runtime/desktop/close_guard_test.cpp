/*
 * Tests for the close question: when it is asked, its exact Persian text for each mix of unsynced
 * count and unsaved form, the strict reading of the unsaved flag, and the page script's matching
 * report call.
 */
#include "runtime/desktop/close_guard.h"

#include "runtime/desktop/window_host.h"

#include <gtest/gtest.h>

namespace qov::desktop {
namespace {

TEST(CloseGuard, AsksOnlyWhenSomethingWouldBeLeftBehind) {
  struct Case {
    CloseState state;
    bool asks;
    std::string text;
  };
  // The rows cover nothing pending, an unreadable count of -1, counts alone including a four-digit
  // one, a form alone, and both together.
  const Case cases[] = {
      {{0, false}, false, ""},
      {{-1, false}, false, ""},  // a count that could not be read asks nothing on its own
      {{3, false}, true, "۳ تغییر هنوز به سرور نرسیده است. خروج؟"},
      {{1250, false}, true, "۱۲۵۰ تغییر هنوز به سرور نرسیده است. خروج؟"},
      {{0, true}, true, "فرم باز تغییرات ذخیره‌نشده دارد. خروج؟"},
      {{2, true}, true, "۲ تغییر هنوز به سرور نرسیده است و فرم باز تغییرات ذخیره‌نشده دارد. خروج؟"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state.unsynced_changes);
    EXPECT_EQ(CloseNeedsQuestion(c.state), c.asks);
    EXPECT_EQ(CloseQuestionText(c.state), c.text);
  }
}

TEST(CloseGuard, OnlyATrueUnsavedFlagCountsAsAnUnsavedForm) {
  struct Case {
    const char* args;
    bool unsaved;
  };
  const Case cases[] = {
      {R"({"unsaved":true})", true},   {R"({"unsaved":false})", false}, {R"({"unsaved":1})", false},
      {R"({"unsaved":"true"})", false}, {R"({})", false},               {"[true]", false},
      {"not json", false},              {"", false},
  };
  // Arrays, malformed text and the empty string all read as no unsaved form.
  for (const Case& c : cases) EXPECT_EQ(ParseUnsavedFormReport(c.args), c.unsaved) << c.args;
}

// The script coerces the argument with !! before sending it, so the page always reports a JSON
// boolean, the only form ParseUnsavedFormReport accepts.
TEST(UserScript, OffersTheWindowsUnsavedFormReport) {
  const std::string script = BuildUserScript(WindowSettings{}, "nonce");
  EXPECT_NE(script.find("SetUnsavedForm: function (unsaved)"), std::string::npos);
  EXPECT_NE(script.find("call('SetUnsavedForm', JSON.stringify({ unsaved: !!unsaved }))"), std::string::npos);
  // The frozen window.qov object is expected to carry both the app part and the window host.
  EXPECT_NE(script.find("window.qov = Object.freeze({ app: Object.freeze(app), window: host });"), std::string::npos);
}

}  // namespace
}  // namespace qov::desktop
