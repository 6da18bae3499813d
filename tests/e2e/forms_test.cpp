// Going from Form1 to Form2 by every way of pressing Button1, and closing
// either form from the window manager.
#include <gtest/gtest.h>

#include <functional>

#include "cases.hpp"
#include "layout.hpp"
#include "twoforms.hpp"

namespace e2e {
namespace {

// The keyboard cases ignore button1 and send their keys to whatever has the focus, so they only
// mean something from the state start() waits for.
struct PressCase : Labelled {
  std::function<void(Twoforms&, AtspiAccessible* button1)> press;
};

// Form1 up, active, with Button1 focused: the state every case starts from.
struct Started {
  Window form1 = 0;
  Acc button1;
};

// Asserts nothing itself: form1 is 0 when the window never showed, and button1 is then null. The
// result of the second wait is dropped, so a Started can also come back with button1 null or
// unfocused, and callers check what they depend on.
Started start(Twoforms& app) {
  Started s;
  s.form1 = wait_form1(app.x(), app.pid());
  if (!s.form1)
    return s;
  // Looks the button up afresh each round and wants both the widget's focus and the window active,
  // since the two can arrive at different moments.
  poll_until([&] {
    s.button1 = app.widget("Form1", "Button1", {ATSPI_ROLE_PUSH_BUTTON});
    return s.button1 && a11y::has_state(s.button1.get(), ATSPI_STATE_FOCUSED) &&
           app.x().active_window() == s.form1;
  });
  return s;
}

class PressButton1 : public ::testing::TestWithParam<PressCase> {
protected:
  // GoogleTest builds a new fixture for each case, so every way of pressing starts with its own
  // program and no Form2 left from another case.
  Twoforms app_;
};

TEST_P(PressButton1, HidesForm1AndShowsSingleForm2) {
  Started s = start(app_);
  ASSERT_NE(s.form1, 0u) << "Form1 never showed";
  ASSERT_TRUE(s.button1 && a11y::has_state(s.button1.get(), ATSPI_STATE_FOCUSED))
      << "Button1 has no focus to start from";

  GetParam().press(app_, s.button1.get());

  const Window form2 = app_.wait_viewable("Form2");
  ASSERT_NE(form2, 0u) << "no single viewable Form2; Form2 windows: "
                       << app_.windows("Form2").size();
  // Polled because Form2 may be on screen before Form1 has gone.
  EXPECT_TRUE(poll_until([&] { return app_.x().unmapped(s.form1); })) << "Form1 still mapped";
  EXPECT_TRUE(app_.x().exists(s.form1)) << "Form1 was destroyed rather than hidden";

  // Anything a repeated click would cause has happened once the program has
  // handled all the clicks.
  ASSERT_TRUE(app_.settle());
  // Comparing with the exact window found earlier catches both a second Form2 and one that
  // replaced the first.
  EXPECT_EQ(app_.windows("Form2"), std::vector<Window>{form2});
  // Counts windows of any title, so a prompt opened by a surplus click or key fails here too.
  EXPECT_EQ(app_.viewable_windows(), std::vector<Window>{form2});
  EXPECT_TRUE(app_.x().unmapped(s.form1));
  EXPECT_TRUE(app_.process().alive());

  EXPECT_EQ(app_.x().client_rect(form2).size(), kForm2Size);
  Acc speed;
  ASSERT_TRUE(poll_until([&] {
    speed =
        app_.widget("Form2", "SpeedButton1", {ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_TOGGLE_BUTTON});
    return speed != nullptr;
  })) << "no SpeedButton1 in Form2";
  auto r = app_.rect_in(form2, speed.get());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, kSpeedButton1);
}

const PressCase kPresses[] = {
    {"click", [](Twoforms& app, AtspiAccessible* b) { app.click_center(b); }},
    {"double_click", [](Twoforms& app, AtspiAccessible* b) { app.click_center(b, 2); }},
    {"triple_click", [](Twoforms& app, AtspiAccessible* b) { app.click_center(b, 3); }},
    {"return_key", [](Twoforms& app, AtspiAccessible*) { app.x().key("Return"); }},
    {"space_key", [](Twoforms& app, AtspiAccessible*) { app.x().key("space"); }},
    {"return_twice",
     [](Twoforms& app, AtspiAccessible*) {
       // The second Return goes out without waiting for the first to take effect, so it may reach
       // either form; the outcome must be the same single Form2.
       app.x().key("Return");
       app.x().key("Return");
     }},
    // Button1 is the only tab stop, so Tab must leave the focus on it.
    {"tab_then_space",
     [](Twoforms& app, AtspiAccessible*) {
       app.x().key("Tab");
       app.x().key("space");
     }},
    {"shift_tab_then_return",
     [](Twoforms& app, AtspiAccessible*) {
       app.x().key("Tab", {"Shift_L"});
       app.x().key("Tab", {"Shift_L"});
       app.x().key("Return");
     }},
};

INSTANTIATE_TEST_SUITE_P(Ways, PressButton1, ::testing::ValuesIn(kPresses), by_label);

class CloseFromWindowManager : public ::testing::Test {
protected:
  // After a close: no window left on screen, the process alive and idle.
  void expect_idle_without_windows() {
    ASSERT_TRUE(app_.settle()) << "program stopped answering";
    EXPECT_TRUE(app_.viewable_windows().empty());
    // An empty string means no problem was found; otherwise the failure prints the text.
    EXPECT_EQ(app_.idle_problem(), "");
    EXPECT_TRUE(app_.process().alive());
  }
  Twoforms app_;
};

TEST_F(CloseFromWindowManager, Form1HidesWithoutOpeningForm2) {
  const Started s = start(app_);
  ASSERT_NE(s.form1, 0u);
  app_.x().wm_close(s.form1);
  ASSERT_TRUE(poll_until([&] { return app_.x().unmapped(s.form1); })) << "Form1 still shown";
  expect_idle_without_windows();
  // Checked after settling, so that a Form2 opened late by the close would be seen.
  EXPECT_TRUE(app_.windows("Form2").empty()) << "closing Form1 created Form2";
}

TEST_F(CloseFromWindowManager, Form2HidesAndForm1StaysHidden) {
  const Started s = start(app_);
  ASSERT_NE(s.form1, 0u);
  app_.click_center(s.button1.get());
  const Window form2 = app_.wait_viewable("Form2");
  ASSERT_NE(form2, 0u);
  app_.x().wm_close(form2);
  ASSERT_TRUE(poll_until([&] { return app_.x().unmapped(form2); })) << "Form2 still shown";
  expect_idle_without_windows();
  // Closing Form2 must not bring Form1 back.
  EXPECT_TRUE(app_.x().unmapped(s.form1));
}

} // namespace
} // namespace e2e
