// The prompt that SpeedButton1 opens over Form2: how it looks to the window
// manager and to assistive technology, and every way of dismissing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "cases.hpp"
#include "twoforms.hpp"

namespace e2e {
namespace {

// One program shared by the whole suite, brought back to "Form2 shown, no
// prompt" before each test (relaunched if a test left it otherwise).
class InputDialog : public ::testing::Test {
protected:
  static void TearDownTestSuite() { app_.reset(); }

  void SetUp() override {
    if (!app_ || !ready()) {
      app_ = std::make_unique<Twoforms>();
      ASSERT_NE(press_button1(x(), app_->pid()), 0u) << "Form2 never showed";
    }
    form2_ = app_->windows("Form2").front();
    ASSERT_TRUE(poll_until([&] {
      speed_ =
          app_->widget("Form2", "SpeedButton1", {ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_TOGGLE_BUTTON});
      return speed_ && app_->x().active_window() == form2_;
    })) << "Form2 not active or has no SpeedButton1";
    form2_rect_ = app_->x().client_rect(form2_);
  }

  // Form2 is the only window shown and the process runs.
  bool ready() {
    if (!app_->process().alive())
      return false;
    auto shown = app_->viewable_windows();
    return shown.size() == 1 && app_->x().title(shown[0]) == "Form2";
  }

  X11& x() { return app_->x(); }

  // Clicks SpeedButton1 and waits for the prompt over Form2 with its field focused.
  Window open_dialog() {
    const Window dialog = open_prompt(x(), app_->pid(), form2_);
    if (dialog)
      poll_until([&] {
        field_ = field();
        return field_ && a11y::has_state(field_.get(), ATSPI_STATE_FOCUSED);
      });
    return dialog;
  }

  Acc field() {
    Acc dialog = app_->dialog_acc("dd");
    return dialog ? a11y::find(dialog.get(), a11y::is_text_field) : nullptr;
  }

  Acc dialog_button(const char* name) {
    Acc dialog = app_->dialog_acc("dd");
    return dialog ? a11y::find_named(dialog.get(), name, {ATSPI_ROLE_PUSH_BUTTON}) : nullptr;
  }

  bool field_reads(const std::string& want) {
    auto t = field_ ? a11y::text(field_.get()) : std::nullopt;
    return t && *t == want;
  }

  // Every dismissal ends alike: prompt gone, Form2 unchanged and active again,
  // the focus not on SpeedButton1.
  void expect_dismissed(Window dialog) {
    ASSERT_TRUE(poll_until([&] { return !x().viewable(dialog); })) << "prompt still shown";
    ASSERT_TRUE(app_->settle());
    EXPECT_EQ(app_->viewable_windows(), std::vector<Window>{form2_});
    EXPECT_EQ(x().client_rect(form2_), form2_rect_) << "Form2 moved or resized";
    EXPECT_TRUE(poll_until([&] { return x().active_window() == form2_; }))
        << "Form2 did not get the focus back";
    Acc form2_acc = app_->window_acc("Form2");
    EXPECT_TRUE(form2_acc &&
                poll_until([&] { return a11y::has_state(form2_acc.get(), ATSPI_STATE_ACTIVE); }));
    EXPECT_FALSE(a11y::has_state(speed_.get(), ATSPI_STATE_FOCUSED));
    EXPECT_TRUE(app_->process().alive());
  }

  static std::unique_ptr<Twoforms> app_;
  Window form2_ = 0;
  Rect form2_rect_;
  Acc speed_;
  Acc field_;
};

std::unique_ptr<Twoforms> InputDialog::app_;

TEST_F(InputDialog, IsFixedSizeModalAndCentredForWindowManager) {
  const Window dialog = open_dialog();
  ASSERT_NE(dialog, 0u) << "no single viewable dialog over Form2";
  EXPECT_EQ(x().title(dialog), "dd");
  const Rect client = x().client_rect(dialog);

  auto hints = x().normal_hints(dialog);
  ASSERT_TRUE(hints);
  ASSERT_TRUE((hints->flags & PMinSize) && (hints->flags & PMaxSize)) << "no min/max size";
  EXPECT_EQ(hints->min_width, hints->max_width);
  EXPECT_EQ(hints->min_height, hints->max_height);
  EXPECT_EQ(hints->min_width, client.width);
  EXPECT_EQ(hints->min_height, client.height);

  EXPECT_EQ(x().transient_for(dialog), std::optional<Window>(form2_));
  EXPECT_TRUE(contains(x().atom_names(dialog, "_NET_WM_STATE"), "_NET_WM_STATE_MODAL"));

  // Title bar: close only; the window can still be moved.
  const auto actions = x().atom_names(dialog, "_NET_WM_ALLOWED_ACTIONS");
  EXPECT_TRUE(contains(actions, "_NET_WM_ACTION_CLOSE"));
  EXPECT_TRUE(contains(actions, "_NET_WM_ACTION_MOVE"));
  for (const char* absent :
       {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
    EXPECT_FALSE(contains(actions, absent)) << absent;
  // openbox keeps minimizing allowed for any dialog; it drops the button only
  // when the client's Motif hints leave out that decoration.
  if (contains(actions, "_NET_WM_ACTION_MINIMIZE")) {
    const auto mwm = x().longs(dialog, "_MOTIF_WM_HINTS");
    const long kDecorationsFlag = 1L << 1, kAll = 1L << 0, kMinimize = 1L << 5, kMaximize = 1L << 6;
    // With the "all" bit set the other bits name what to remove.
    const bool buttons_dropped = mwm.size() >= 3 && (mwm[0] & kDecorationsFlag) &&
                                 ((mwm[2] & kAll) ? (mwm[2] & kMinimize) && (mwm[2] & kMaximize)
                                                  : !(mwm[2] & (kMinimize | kMaximize)));
    EXPECT_TRUE(buttons_dropped) << "title bar would show a minimize button";
  }

  std::optional<FrameExtents> frame;
  ASSERT_TRUE(poll_until([&] { return (frame = x().frame_extents(dialog)).has_value(); }));
  // Centred on the screen: whether the toolkit centres the client area or the
  // frame, the frame's centre lies within half the frame's thickness of it.
  const int cx = x().screen_width() / 2, cy = x().screen_height() / 2;
  const int frame_cx = client.x - frame->left + (client.width + frame->left + frame->right) / 2;
  const int frame_cy = client.y - frame->top + (client.height + frame->top + frame->bottom) / 2;
  const long slack_x = (frame->left + frame->right) / 2 + 2;
  const long slack_y = (frame->top + frame->bottom) / 2 + 2;
  EXPECT_LE(std::abs(frame_cx - cx), slack_x) << "frame centre x " << frame_cx << ", screen " << cx;
  EXPECT_LE(std::abs(frame_cy - cy), slack_y) << "frame centre y " << frame_cy << ", screen " << cy;

  x().key("Escape");
  expect_dismissed(dialog);
}

TEST_F(InputDialog, IsLabelledModalPromptForAssistiveTechnology) {
  const Window dialog = open_dialog();
  ASSERT_NE(dialog, 0u);
  Acc dialog_acc = app_->window_acc("dd");
  ASSERT_TRUE(dialog_acc);
  EXPECT_EQ(a11y::role(dialog_acc.get()), ATSPI_ROLE_DIALOG);
  EXPECT_TRUE(a11y::has_state(dialog_acc.get(), ATSPI_STATE_MODAL));

  ASSERT_TRUE(field_) << "no text field in the prompt";
  EXPECT_TRUE(a11y::has_state(field_.get(), ATSPI_STATE_FOCUSED));
  EXPECT_TRUE(a11y::has_state(field_.get(), ATSPI_STATE_SINGLE_LINE));
  EXPECT_TRUE(a11y::has_state(field_.get(), ATSPI_STATE_EDITABLE));
  EXPECT_EQ(a11y::text(field_.get()), std::optional<std::string>(""));
  EXPECT_EQ(a11y::find_all(dialog_acc.get(), a11y::is_text_field).size(), 1u);

  const auto labels = a11y::relation_targets(field_.get(), ATSPI_RELATION_LABELLED_BY);
  ASSERT_EQ(labels.size(), 1u) << "field not labelled";
  EXPECT_EQ(a11y::role(labels[0].get()), ATSPI_ROLE_LABEL);
  EXPECT_EQ(a11y::name(labels[0].get()), "dd");

  Acc ok = dialog_button("OK");
  Acc cancel = dialog_button("Cancel");
  ASSERT_TRUE(ok) << "no button OK";
  ASSERT_TRUE(cancel) << "no button Cancel";
  EXPECT_TRUE(a11y::has_state(ok.get(), ATSPI_STATE_SHOWING));
  EXPECT_TRUE(a11y::has_state(cancel.get(), ATSPI_STATE_SHOWING));
  EXPECT_TRUE(a11y::has_state(ok.get(), ATSPI_STATE_IS_DEFAULT)) << "Enter should mean OK";

  // The speed button took no focus when clicked, and never can.
  EXPECT_FALSE(a11y::has_state(speed_.get(), ATSPI_STATE_FOCUSABLE));
  EXPECT_FALSE(a11y::has_state(speed_.get(), ATSPI_STATE_FOCUSED));

  x().key("Escape");
  expect_dismissed(dialog);
}

struct DismissCase : Labelled {
  std::function<void(Twoforms&, Window dialog, AtspiAccessible* ok, AtspiAccessible* cancel)>
      dismiss;
};

class Dismiss : public InputDialog, public ::testing::WithParamInterface<DismissCase> {};

TEST_P(Dismiss, ClosesPromptAndReturnsToForm2) {
  const Window dialog = open_dialog();
  ASSERT_NE(dialog, 0u);
  ASSERT_TRUE(field_);
  ASSERT_TRUE(poll_until([&] { return field_reads(""); })) << "field does not start empty";
  x().type("an answer");
  ASSERT_TRUE(poll_until([&] { return field_reads("an answer"); }))
      << "typing did not reach the field";
  Acc ok = dialog_button("OK");
  Acc cancel = dialog_button("Cancel");
  ASSERT_TRUE(ok && cancel);

  GetParam().dismiss(*app_, dialog, ok.get(), cancel.get());
  expect_dismissed(dialog);
}

const DismissCase kDismissals[] = {
    {"ok_click",
     [](Twoforms& app, Window, AtspiAccessible* ok, AtspiAccessible*) { app.click_center(ok); }},
    {"return_in_field",
     [](Twoforms& app, Window, AtspiAccessible*, AtspiAccessible*) { app.x().key("Return"); }},
    {"alt_o", [](Twoforms& app, Window, AtspiAccessible*,
                 AtspiAccessible*) { app.x().key("o", {"Alt_L"}); }},
    {"cancel_click", [](Twoforms& app, Window, AtspiAccessible*,
                        AtspiAccessible* cancel) { app.click_center(cancel); }},
    {"alt_c", [](Twoforms& app, Window, AtspiAccessible*,
                 AtspiAccessible*) { app.x().key("c", {"Alt_L"}); }},
    {"escape",
     [](Twoforms& app, Window, AtspiAccessible*, AtspiAccessible*) { app.x().key("Escape"); }},
    {"window_manager_close", [](Twoforms& app, Window dialog, AtspiAccessible*,
                                AtspiAccessible*) { app.x().wm_close(dialog); }},
};

INSTANTIATE_TEST_SUITE_P(Ways, Dismiss, ::testing::ValuesIn(kDismissals), by_label);

TEST_F(InputDialog, NextPromptStartsEmptyAfterAnAnswer) {
  Window dialog = open_dialog();
  ASSERT_NE(dialog, 0u);
  x().type("first answer");
  ASSERT_TRUE(poll_until([&] { return field_reads("first answer"); }));
  x().key("Return");
  expect_dismissed(dialog);

  dialog = open_dialog();
  ASSERT_NE(dialog, 0u) << "no second prompt";
  ASSERT_TRUE(field_);
  EXPECT_EQ(a11y::text(field_.get()), std::optional<std::string>(""));
  x().key("Escape");
  expect_dismissed(dialog);
}

TEST_F(InputDialog, SpeedButtonIsInertWhileOpen) {
  const Window dialog = open_dialog();
  ASSERT_NE(dialog, 0u);
  auto speed_rect = a11y::extents(speed_.get());
  ASSERT_TRUE(speed_rect);
  const int px = speed_rect->x + speed_rect->width / 2, py = speed_rect->y + speed_rect->height / 2;
  ASSERT_FALSE(x().client_rect(dialog).contains(px, py)) << "prompt covers SpeedButton1";

  x().click_at(px, py);
  ASSERT_TRUE(app_->settle());
  // A key typed now lands in the first prompt only if no second one took over.
  x().type("z");
  EXPECT_TRUE(poll_until([&] { return field_reads("z"); }))
      << "the first prompt's field did not get the key";
  const std::vector<Window> shown = x().client_windows(
      app_->pid(), [&](Window w) { return x().is_dialog(w) && x().viewable(w); });
  EXPECT_EQ(shown, std::vector<Window>{dialog});

  for (Window w : shown)
    x().wm_close(w);
  expect_dismissed(dialog);
}

TEST_F(InputDialog, AccessibleClickBehindItDoesNothingThenOrLater) {
  const Window dialog = open_dialog();
  ASSERT_NE(dialog, 0u);
  // As a screen reader, switch access or voice control sends it. The program's
  // refusal does not come back over the bus: the bridge answers "done" before
  // it hands the action on (the layer's tests check the refusal itself).
  ASSERT_TRUE(a11y::do_action(speed_.get(), "click"));
  auto shown_prompts = [&] {
    std::vector<Window> shown;
    for (Window w : x().dialogs(app_->pid()))
      if (x().viewable(w))
        shown.push_back(w);
    return shown;
  };
  // Long enough for a second prompt to show, had the press been deferred.
  pump_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(shown_prompts(), std::vector<Window>{dialog});

  // The prompt's own button answers its action.
  Acc ok = dialog_button("OK");
  ASSERT_TRUE(ok);
  ASSERT_TRUE(a11y::do_action(ok.get(), "click"));
  expect_dismissed(dialog);
  pump_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(shown_prompts(), std::vector<Window>{}) << "a press was queued for after the prompt";

  // With no prompt open the action works.
  ASSERT_TRUE(a11y::do_action(speed_.get(), "click"));
  const Window again = app_->wait_dialog(form2_);
  ASSERT_NE(again, 0u) << "the action on SpeedButton1 opened no prompt";
  x().key("Escape");
  expect_dismissed(again);
}

TEST_F(InputDialog, SpeedButtonIsNeverAFocusStop) {
  for (int i = 0; i < 3; ++i)
    x().key("Tab");
  x().key("Tab", {"Shift_L"});
  ASSERT_TRUE(app_->settle());
  EXPECT_FALSE(a11y::has_state(speed_.get(), ATSPI_STATE_FOCUSED));
  EXPECT_FALSE(a11y::has_state(speed_.get(), ATSPI_STATE_FOCUSABLE));
}

} // namespace
} // namespace e2e
